// Key-value reads on values (dictionaries by entry, objects through plat::Object::valueForKey, arrays element by
// element), key-value changes that report whether anything changed, and value lists by key.
#pragma once

#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace qf {
/// A dictionary's entry, an object's property, or for an array the array of its elements' values (nil ones left
/// out); nil for anything else.
plat::Value valueForKey(const plat::Value& receiver, std::string_view key);
/// valueForKey step by step along the "."-separated path.
plat::Value valueForKeyPath(const plat::Value& receiver, std::string_view keyPath);
}  // namespace qf

/// Sets `newValue` under `key` only when it differs from the current value (both nil count as equal; numbers
/// compare numerically), then sets *wasChanged to YES. The flag is never set to NO, so one flag can collect
/// several calls. The receiver needs valueForKey(key) and setValueForKey(value, key). changeValue:forKey:wasChanged:
template <class Receiver>
void changeValue(Receiver& receiver, const plat::Value& newValue, std::string_view key, bool* wasChanged) {
    if (receiver.valueForKey(key) == newValue) return;
    receiver.setValueForKey(newValue, key);
    if (wasChanged) *wasChanged = true;
}
/// The same for a dictionary (nil removes the entry).
void changeValue(plat::Dictionary& receiver, const plat::Value& newValue, std::string_view key, bool* wasChanged);

/// The values for the keys in order, `undefinedMarker` standing for each nil. valuesForKeysInArray:undefinedMarker:
plat::Array valuesForKeysInArray(const plat::Value& receiver, const std::vector<std::string>& keys,
                                 const plat::Value& undefinedMarker);
/// The same for key paths. valuesForKeyPathsInArray:undefinedMarker:
plat::Array valuesForKeyPathsInArray(const plat::Value& receiver, const std::vector<std::string>& keyPaths,
                                     const plat::Value& undefinedMarker);
