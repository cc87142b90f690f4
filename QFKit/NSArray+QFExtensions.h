// The kit's array helpers: searching by key, sorting, localizing and joining, collecting values, equal-value tests,
// deep copies and splits. Keys are read with qf::valueForKey (dictionaries and objects); a nil value never matches.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

/// The index answered when nothing is found.
inline constexpr int64_t kQFNotFound = std::numeric_limits<int64_t>::max();

/// The strings sorted by compareByLocalizedStringValue. sortedArrayByLocalizedStringValue
plat::Array sortedArrayByLocalizedStringValue(const plat::Array& array);
/// Each element's text looked up in the main bundle's string table (the default table when empty), joined.
/// localizedComponentsFromTable:joinedByString:
std::string localizedComponentsFromTable(const plat::Array& array, const std::string& table,
                                         std::string_view separator);
/// localizedComponentsJoinedByString:
std::string localizedComponentsJoinedByString(const plat::Array& array, std::string_view separator);
/// Sorted ascending by integer value (numbers, numeric strings). sortedArrayByIntValue
plat::Array sortedArrayByIntValue(const plat::Array& array);

/// objectsWithValueForKey:equalTo:
plat::Array objectsWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value);
/// firstObjectWithValueForKey:equalTo: (nil when none matches)
plat::Value firstObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value);
/// firstObjectWithValueForKeyPath:equalTo:
plat::Value firstObjectWithValueForKeyPath(const plat::Array& array, std::string_view keyPath,
                                           const plat::Value& value);
/// kQFNotFound when none matches. indexOfFirstObjectWithValueForKey:equalTo:
int64_t indexOfFirstObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value);
/// lastObjectWithValueForKey:equalTo:
plat::Value lastObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value);
/// The elements' values for the key in order, nil ones left out; an array value stays one element.
/// arrayByMergingObjectValuesForKey:
plat::Array arrayByMergingObjectValuesForKey(const plat::Array& array, std::string_view key);
/// containsAllObjectsFromArray:
bool containsAllObjectsFromArray(const plat::Array& array, const plat::Array& other);
/// Sets every entry of `values` on every dictionary element. setObjectValuesForKeysWithDictionary:
void setObjectValuesForKeysWithDictionary(plat::Array& array, const plat::Dictionary& values);
/// Whether all elements have equal values (two nils are equal) for each key path. allObjectsHaveEqualValuesForKeys:
bool allObjectsHaveEqualValuesForKeys(const plat::Array& array, const std::vector<std::string>& keyPaths);
/// A copy with nested arrays and dictionaries copied too (objects are shared). vqMakeMutableArrayDeep
plat::Array vqMakeMutableArrayDeep(const plat::Array& array);
/// Element i into array i mod n (n limited to the count; 0 or an empty array gives no arrays).
/// splitIntoSubarrays:
std::vector<plat::Array> splitIntoSubarrays(const plat::Array& array, int64_t count);
/// Consecutive runs of count/n elements, the last one taking the rest. splitIntoContinousSubarrays:
std::vector<plat::Array> splitIntoContinousSubarrays(const plat::Array& array, int64_t count);
