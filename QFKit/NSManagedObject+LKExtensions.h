// Sorting a set of old-store objects by one key.
#pragma once

#include <string_view>

#include "platform/Value.h"

namespace qf {
/// -1, 0 or 1: nil first, then numbers by value, strings by code point, dates by time; values of different kinds
/// by kind.
int compareValues(const plat::Value& a, const plat::Value& b);
}  // namespace qf

/// The objects sorted ascending by their value for the key (stable). sortObjects:withSortDescriptorKey:
plat::Array sortObjects(const plat::Array& objects, std::string_view key);
