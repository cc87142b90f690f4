// View, window and menu arithmetic.
#include "QFKit/NSView+QFExtensions.h"

#include <algorithm>
#include <limits>

// Computes sizes, positions and titles from plain values and leaves applying them to the caller.
// The functions keep no state, and a missing rectangle counts as a zero one. The toolbar height is
// a separate result that the window frame calculation takes as input and adds to the new content
// height.
plat::Size areaOccupiedBySubviews(const std::vector<qf::SubviewFrame>& subviews) {
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = 0, maxY = 0;
    bool any = false;
    for (const auto& view : subviews) {
        if (view.hidden) continue;
        any = true;
        const plat::Rect& f = view.frame;
        minX = std::min(minX, f.origin.x);
        minY = std::min(minY, f.origin.y);
        maxX = std::max(maxX, f.origin.x + f.size.width);
        maxY = std::max(maxY, f.origin.y + f.size.height);
    }
    // Without this exit the starting values would give a huge negative size.
    if (!any) return {};
    return {maxX - minX, maxY - minY};
}

plat::Point centeredOriginInSuperviewFrame(const std::optional<plat::Rect>& superviewFrame, plat::Size viewSize) {
    plat::Rect super = superviewFrame.value_or(plat::Rect{});
    // A view larger than its superview gets a negative origin: width 140 in 100 gives x = -20, an
    // equal overhang on both sides.
    return {(super.size.width - viewSize.width) / 2, (super.size.height - viewSize.height) / 2};
}

float toolbarHeight(bool hasToolbar, double windowFrameHeight, double contentViewHeight) {
    if (!hasToolbar) return 0;
    return static_cast<float>(windowFrameHeight - contentViewHeight);
}

plat::Rect windowFrameForNewContentView(const std::optional<plat::Rect>& oldContentScreenRect, plat::Size newViewSize,
                                        float toolbarHeight) {
    plat::Rect old = oldContentScreenRect.value_or(plat::Rect{});
    double dW = newViewSize.width - old.size.width;
    double dH = newViewSize.height - old.size.height;
    // The origin is the lower left corner, so it drops by the added height: y 200 with height 300
    // has its top at 500, and height 400 gives y 100 with the same top.
    return {{old.origin.x - dW / 2, old.origin.y - dH}, {newViewSize.width, newViewSize.height + toolbarHeight}};
}

std::vector<plat::Point> shakeWindowPath(plat::Point origin, double width) {
    // A width of 400 gives a step of 5.
    double step = 0.0125 * width;
    std::vector<plat::Point> points{origin};
    for (int i = 0; i < 2; ++i) {
        points.push_back({origin.x - step, origin.y});
        points.push_back({origin.x + step, origin.y});
    }
    points.push_back(origin);  // the path is closed
    return points;
}

std::string uniqueMenuItemTitle(const std::string& title, const std::vector<std::string>& existingTitles) {
    std::string unique = title;
    while (std::find(existingTitles.begin(), existingTitles.end(), unique) != existingTitles.end()) unique += " ";
    return unique;
}
