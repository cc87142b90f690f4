// A reader of binary property lists ("bplist00") into plat::Value that bounds its work before it starts: the object
// graph is checked (references in range, no cycles, nesting depth, size once shared objects are expanded) by one
// iterative pass, then values are made in time linear in their size. PropertyList.h is the public entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace plat {

/// Deepest nesting of arrays and dictionaries accepted in a property list.
inline constexpr int kMaxPropertyListDepth = 512;

/// The value of binary property-list bytes; nil with the reason in `why` when they are malformed, nest deeper than
/// kMaxPropertyListDepth, hold a cycle, expand to more values than the input has bytes (shared containers), or hold
/// a kind with no value form (null, fill, unknown markers).
std::optional<Value> readBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* why);

}  // namespace plat
