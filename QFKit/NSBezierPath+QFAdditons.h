// Shape paths of the kit as element lists (pill, rounded, rounded-top, triangle and round-cornered rectangles) and
// the colour functions of its vertical gradient fills. Drawing them is the host's business; this system draws
// nothing, so only the geometry and the colours are computed here.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/Geometry.h"

namespace qf {

/// One element of a path. Angles are in degrees; arcs about a centre run counterclockwise.
struct PathElement {
    enum class Kind { MoveTo, LineTo, Arc, ArcToPoint, RoundedRect, Close };
    Kind kind = Kind::Close;
    /// MoveTo/LineTo: the point; Arc: the centre; ArcToPoint: the corner point.
    plat::Point point;
    /// ArcToPoint: the point the arc heads towards.
    plat::Point towards;
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    /// RoundedRect: the rectangle, with `radius` as both corner radii.
    plat::Rect rect;
    bool operator==(const PathElement&) const = default;
};

struct BezierPath {
    std::vector<PathElement> elements;
    void moveTo(plat::Point p) { add(PathElement::Kind::MoveTo).point = p; }
    void lineTo(plat::Point p) { add(PathElement::Kind::LineTo).point = p; }
    void arc(plat::Point centre, double radius, double start, double end) {
        PathElement& e = add(PathElement::Kind::Arc);
        e.point = centre;
        e.radius = radius;
        e.startAngle = start;
        e.endAngle = end;
    }
    void arcFromPoint(plat::Point corner, plat::Point towards, double radius) {
        PathElement& e = add(PathElement::Kind::ArcToPoint);
        e.point = corner;
        e.towards = towards;
        e.radius = radius;
    }
    void close() { add(PathElement::Kind::Close); }
    PathElement& add(PathElement::Kind kind) {
        elements.emplace_back();
        elements.back().kind = kind;
        return elements.back();
    }
};

/// A colour's components, each from 0 to 1.
struct RGBA {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const RGBA&) const = default;
};

}  // namespace qf

/// Triangle orientations; any other value points right.
enum : int32_t { QFTriangleUp = 0, QFTriangleDown = 1, QFTriangleLeft = 2, QFTriangleRight = 3 };

/// A pill: half circles of radius h/2 at both ends. bezierPathWithPlateInRect:
qf::BezierPath bezierPathWithPlateInRect(const plat::Rect& rect);
/// Appends nothing when the height is 0 or less. appendBezierPathWithPlateInRect:
void appendBezierPathWithPlateInRect(qf::BezierPath& path, const plat::Rect& rect);
/// bezierPathWithRoundedRect:cornerRadius:
qf::BezierPath bezierPathWithRoundedRect(const plat::Rect& rect, float cornerRadius);
/// appendBezierPathWithRoundedRect:cornerRadius:
void appendBezierPathWithRoundedRect(qf::BezierPath& path, const plat::Rect& rect, float cornerRadius);
/// Square bottom corners, rounded top corners. bezierPathForRectWithRoundedTopCorners:cornerRadius:
qf::BezierPath bezierPathForRectWithRoundedTopCorners(const plat::Rect& rect, float cornerRadius);
/// bezierPathWithTriangleInRect:orientation:
qf::BezierPath bezierPathWithTriangleInRect(const plat::Rect& rect, int32_t orientation);
/// appendBezierPathWithTriangleInRect:orientation:
void appendBezierPathWithTriangleInRect(qf::BezierPath& path, const plat::Rect& rect, int32_t orientation);
/// Four corners rounded by arcs through the corner points. bezierPathWithRoundRectInRect:radius:
qf::BezierPath bezierPathWithRoundRectInRect(const plat::Rect& rect, float radius);

/// The colour at t (0 at the lowest y, 1 at the highest) of the linear fill from start to end.
qf::RGBA linearGradientColor(const qf::RGBA& startColor, const qf::RGBA& endColor, double t);
/// The colour at t of the bilinear fill: the inner colour at both ends, the outer colour in the middle.
qf::RGBA bilinearGradientColor(const qf::RGBA& outerColor, const qf::RGBA& innerColor, double t);
