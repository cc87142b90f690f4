// A bound on JSON nesting checked before a parser builds a tree that later code copies, prints or walks recursively.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

/// Deepest nesting of arrays and objects accepted in JSON from outside.
inline constexpr int kMaxJSONDepth = 512;

/// Whether the arrays and objects of the JSON text nest no deeper than `limit` (brackets inside strings do not
/// count). One linear pass without parsing; malformed text is left to the parser.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJSONDepth);

}  // namespace plat
