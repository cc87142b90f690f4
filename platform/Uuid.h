// UUID strings: 36 upper-case hexadecimal characters with hyphens.
#pragma once

#include <string>
#include <string_view>

namespace plat {

/// A new random UUID string; never fails.
std::string newUUIDString();
/// Whether the text is a UUID in the 8-4-4-4-12 form (either case).
bool isUUIDString(std::string_view text);

}  // namespace plat
