// Sorting a set of old-store objects by one key.
#pragma once

#include <string_view>

#include "QFKit/ValueSet.h"
#include "platform/Value.h"

namespace qf {
/// -1, 0 or 1: nil first, then numbers by value, strings by code point, dates by time; values of different kinds
/// by kind.
int compareValues(const plat::Value& a, const plat::Value& b);
}  // namespace qf

/// The objects sorted ascending by their value for the key (stable). sortObjects:withSortDescriptorKey:
plat::Array sortObjects(const plat::Array& objects, std::string_view key);
/// The same for the members of a set (also a set held in a value; any other value gives an empty array).
inline plat::Array sortObjects(const qf::ValueSet& objects, std::string_view key) {
    return sortObjects(objects.allObjects(), key);
}
plat::Array sortObjects(const plat::Value& objects, std::string_view key);
