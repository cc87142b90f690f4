// Shape paths as element lists and the colours of the vertical gradient fills.
#include "QFKit/NSBezierPath+QFAdditons.h"

#include <gtest/gtest.h>

namespace {

using Kind = qf::PathElement::Kind;

/// "M x y", "L x y", "A cx cy r start end", "T x y tx ty r", "Z": a compact text of a path.
std::string text(const qf::BezierPath& path) {
    // Each element adds a letter and its numbers, joined by ", ", so one string comparison checks
    // the kinds, the order and the values together. A path without elements gives the empty
    // string.
    std::string out;
    // The %g format keeps six significant digits and drops trailing zeros, so 30.0 becomes "30"
    // and tiny rounding errors in computed points do not reach the text.
    auto num = [](double v) {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%g", v);
        return std::string(buffer);
    };
    for (const auto& e : path.elements) {
        if (!out.empty()) out += ", ";
        switch (e.kind) {
            case Kind::MoveTo: out += "M " + num(e.point.x) + " " + num(e.point.y); break;
            case Kind::LineTo: out += "L " + num(e.point.x) + " " + num(e.point.y); break;
            case Kind::Arc:
                out += "A " + num(e.point.x) + " " + num(e.point.y) + " " + num(e.radius) + " " + num(e.startAngle) +
                       " " + num(e.endAngle);
                break;
            case Kind::ArcToPoint:
                out += "T " + num(e.point.x) + " " + num(e.point.y) + " " + num(e.towards.x) + " " +
                       num(e.towards.y) + " " + num(e.radius);
                break;
            // The text of a rounded rectangle holds just its width and radius, so a wrong origin
            // or height does not show up in the comparison.
            case Kind::RoundedRect: out += "R " + num(e.rect.size.width) + " " + num(e.radius); break;
            case Kind::Close: out += "Z"; break;
        }
    }
    return out;
}

TEST(NSBezierPathTest, Shapes) {
    // The rectangle spans x 10 to 110 and y 20 to 60. The pill takes half the height as its
    // radius, 20, which puts the arc centres at x 30 and x 90 on y 40. With height 0 no elements
    // are made. For the rounded top with radius 5 the centres lie 5 inside the corners, at (105,
    // 55) and (15, 55).
    plat::Rect r{{10, 20}, {100, 40}};
    struct Case {
        const char* name;
        qf::BezierPath path;
        const char* expected;
    } cases[] = {
        {"pill", bezierPathWithPlateInRect(r), "M 30 60, A 30 40 20 90 270, A 90 40 20 270 90, Z"},
        {"flat pill", bezierPathWithPlateInRect({{0, 0}, {50, 0}}), ""},
        {"rounded top", bezierPathForRectWithRoundedTopCorners(r, 5),
         "M 10 20, L 110 20, A 105 55 5 360 90, A 15 55 5 90 180, L 10 20, Z"},
        {"up", bezierPathWithTriangleInRect(r, QFTriangleUp), "M 10 20, L 60 60, L 110 20, Z"},
        {"down", bezierPathWithTriangleInRect(r, QFTriangleDown), "M 10 60, L 60 20, L 110 60, Z"},
        {"left", bezierPathWithTriangleInRect(r, QFTriangleLeft), "M 110 60, L 110 20, L 10 40, Z"},
        {"right", bezierPathWithTriangleInRect(r, QFTriangleRight), "M 10 20, L 10 60, L 110 40, Z"},
        {"other is right", bezierPathWithTriangleInRect(r, 7), "M 10 20, L 10 60, L 110 40, Z"},
        {"round rect", bezierPathWithRoundRectInRect(r, 4),
         "M 10 24, T 10 20 110 20 4, T 110 20 110 60 4, T 110 60 10 60 4, T 10 60 10 20 4, Z"},
        {"rounded rect", bezierPathWithRoundedRect(r, 6), "R 100 6"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the path text alone does not tell which
        // function made it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.path), c.expected);
    }
}

TEST(NSBezierPathTest, GradientColours) {
    // The alphas differ as well as the colours, so the checks also catch an alpha that is not
    // blended.
    qf::RGBA black{0, 0, 0, 1}, white{1, 1, 1, 0.5};
    EXPECT_EQ(linearGradientColor(black, white, 0), black);
    EXPECT_EQ(linearGradientColor(black, white, 1), white);
    // A quarter of the way from black to white: each colour channel is 0 + 0.25 * 1 = 0.25, and
    // alpha is 1 - 0.25 * 0.5 = 0.875.
    EXPECT_EQ(linearGradientColor(black, white, 0.25), (qf::RGBA{0.25, 0.25, 0.25, 0.875}));
    // Bilinear: the inner colour (second argument) at both ends, the outer one in the middle.
    EXPECT_EQ(bilinearGradientColor(white, black, 0), black);
    EXPECT_EQ(bilinearGradientColor(white, black, 0.5), white);
    EXPECT_EQ(bilinearGradientColor(white, black, 1), black);
    // Position 0.75 is halfway between the middle (white) and the end (black), so the channels are
    // 0.5 and alpha is (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(bilinearGradientColor(white, black, 0.75), (qf::RGBA{0.5, 0.5, 0.5, 0.75}));
}

}  // namespace
