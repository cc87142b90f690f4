// Text forms of geometry values.
#include "platform/image/Geometry.h"

#include <charconv>

namespace plat {
namespace {

std::string shortest(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string stringFromSize(Size size) { return "{" + shortest(size.width) + ", " + shortest(size.height) + "}"; }

}  // namespace plat
