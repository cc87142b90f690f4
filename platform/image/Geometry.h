// Sizes, points, rectangles and edge insets in points (double precision), with the origin at the lower left.
#pragma once

#include <string>

namespace plat {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

/// The text form of a size, "{width, height}" with each number in its shortest exact form ("{0.5, 10}").
std::string stringFromSize(Size size);

}  // namespace plat
