// Shape paths and gradient colours.
#include "QFKit/NSBezierPath+QFAdditons.h"

namespace {

qf::RGBA mix(const qf::RGBA& first, const qf::RGBA& second, double u) {
    // Each component moves in a straight line from `first` at u = 0 to `second` at u = 1. `u` is
    // not limited here, so a value outside that range goes past the end colours.
    return {first.red + u * (second.red - first.red), first.green + u * (second.green - first.green),
            first.blue + u * (second.blue - first.blue), first.alpha + u * (second.alpha - first.alpha)};
}

}  // namespace

void appendBezierPathWithPlateInRect(qf::BezierPath& path, const plat::Rect& rect) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // With no height there is no cap radius; the path stays as it was, and
    // bezierPathWithPlateInRect answers an empty one.
    if (h <= 0) return;
    double r = h / 2;
    // The start is the top of the left cap, where its arc begins at 90 degrees. That arc runs down
    // the left side to 270, and the second runs from the bottom of the right cap up to its top.
    // For a 100 by 20 rectangle at the origin the radius is 10 and the centres are (10, 10) and
    // (90, 10). The long edges get no LineTo of their own.
    path.moveTo({x + r, y + h});
    path.arc({x + r, y + r}, r, 90, 270);
    path.arc({x + w - r, y + r}, r, 270, 90);
    path.close();
}

qf::BezierPath bezierPathWithPlateInRect(const plat::Rect& rect) {
    qf::BezierPath path;
    appendBezierPathWithPlateInRect(path, rect);
    return path;
}

void appendBezierPathWithRoundedRect(qf::BezierPath& path, const plat::Rect& rect, float cornerRadius) {
    // The shape is kept as one element instead of being broken into arcs, so code that walks the
    // elements must handle the RoundedRect kind.
    qf::PathElement element;
    element.kind = qf::PathElement::Kind::RoundedRect;
    element.rect = rect;
    element.radius = cornerRadius;
    path.elements.push_back(element);
}

qf::BezierPath bezierPathWithRoundedRect(const plat::Rect& rect, float cornerRadius) {
    qf::BezierPath path;
    appendBezierPathWithRoundedRect(path, rect, cornerRadius);
    return path;
}

qf::BezierPath bezierPathForRectWithRoundedTopCorners(const plat::Rect& rect, float cornerRadius) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, top = y + rect.size.height;
    double r = cornerRadius;
    qf::BezierPath path;
    path.moveTo({x, y});
    path.lineTo({x + w, y});
    // 360 is the same direction as 0: the arc starts on the right edge, `r` below the top, and
    // turns counterclockwise to the top edge. The next arc continues from 90 to the left edge.
    path.arc({x + w - r, top - r}, r, 360, 90);
    path.arc({x + r, top - r}, r, 90, 180);
    path.lineTo({x, y});
    path.close();
    return path;
}

void appendBezierPathWithTriangleInRect(qf::BezierPath& path, const plat::Rect& rect, int32_t orientation) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    plat::Point corners[3];
    switch (orientation) {
        // y grows upwards, so the tip lies at y + h: a 10 by 6 rectangle at the origin gives (0,
        // 0), (5, 6) and (10, 0).
        case QFTriangleUp: corners[0] = {x, y}, corners[1] = {x + w / 2, y + h}, corners[2] = {x + w, y}; break;
        case QFTriangleDown: corners[0] = {x, y + h}, corners[1] = {x + w / 2, y}, corners[2] = {x + w, y + h}; break;
        case QFTriangleLeft: corners[0] = {x + w, y + h}, corners[1] = {x + w, y}, corners[2] = {x, y + h / 2}; break;
        default: corners[0] = {x, y}, corners[1] = {x, y + h}, corners[2] = {x + w, y + h / 2}; break;
    }
    path.moveTo(corners[0]);
    path.lineTo(corners[1]);
    path.lineTo(corners[2]);
    path.close();
}

qf::BezierPath bezierPathWithTriangleInRect(const plat::Rect& rect, int32_t orientation) {
    qf::BezierPath path;
    appendBezierPathWithTriangleInRect(path, rect, orientation);
    return path;
}

qf::BezierPath bezierPathWithRoundRectInRect(const plat::Rect& rect, float radius) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    qf::BezierPath path;
    // The start lies on the left edge above the bottom corner because the first corner arc takes
    // its incoming direction from the current point. The corners then follow counterclockwise, and
    // closing draws the rest of the left edge.
    path.moveTo({x, y + radius});
    path.arcFromPoint({x, y}, {x + w, y}, radius);
    path.arcFromPoint({x + w, y}, {x + w, y + h}, radius);
    path.arcFromPoint({x + w, y + h}, {x, y + h}, radius);
    path.arcFromPoint({x, y + h}, {x, y}, radius);
    path.close();
    return path;
}

qf::RGBA linearGradientColor(const qf::RGBA& startColor, const qf::RGBA& endColor, double t) {
    return mix(startColor, endColor, t);
}

qf::RGBA bilinearGradientColor(const qf::RGBA& outerColor, const qf::RGBA& innerColor, double t) {
    // `u` rises from 0 to 1 and falls back: t = 0.25 and t = 0.75 both give 0.5. Both branches
    // give 1 at t = 0.5, so the colour does not jump there.
    double u = t <= 0.5 ? 2 * t : 2 - 2 * t;
    // The inner colour comes first because `u` is 0 at the two ends.
    return mix(innerColor, outerColor, u);
}
