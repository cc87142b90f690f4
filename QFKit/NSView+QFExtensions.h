// The frame arithmetic of the kit's view, window and menu helpers: occupied areas, centring, content-view swaps
// that keep a window's top edge, the shake path, toolbar heights and unique menu titles. The views and windows
// themselves belong to the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/image/Geometry.h"

namespace qf {

/// A subview as the arithmetic sees it.
struct SubviewFrame {
    plat::Rect frame;
    bool hidden = false;
};

}  // namespace qf

/// The size of the box the visible subviews occupy: from the smallest origin to the largest far corner (at least 0)
/// per axis; a zero size when none is visible. areaOccupiedBySubviews
plat::Size areaOccupiedBySubviews(const std::vector<qf::SubviewFrame>& subviews);

/// The origin that centres a view of `viewSize` in its superview's frame (nil: no superview, a zero frame).
/// centerInSuperviewFrame
plat::Point centeredOriginInSuperviewFrame(const std::optional<plat::Rect>& superviewFrame, plat::Size viewSize);

/// 0 without a toolbar; otherwise the window frame's height minus the content view's. toolbarHeight
float toolbarHeight(bool hasToolbar, double windowFrameHeight, double contentViewHeight);

/// The window frame after the content view is replaced by one of `newViewSize`: the top edge stays and the window
/// stays centred horizontally. `oldContentScreenRect` is the old content view's rectangle on the screen (nil: none).
/// changeContentViewToView:display:animate:
plat::Rect windowFrameForNewContentView(const std::optional<plat::Rect>& oldContentScreenRect, plat::Size newViewSize,
                                        float toolbarHeight);

/// The points of the shake animation's path: from the origin twice to the left by 1.25 % of the width and back to
/// the right, then closed at the origin. shakeWindow
std::vector<plat::Point> shakeWindowPath(plat::Point origin, double width);

/// The title with one more space appended while a menu item already has it. addItemWithUniqueTitle:action:
/// keyEquivalent:
std::string uniqueMenuItemTitle(const std::string& title, const std::vector<std::string>& existingTitles);
