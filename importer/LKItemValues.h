// Reading an old item's values by the item's accessor names, with what a missing or mistyped value becomes: the
// shared vocabulary of the per-item conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "LK6_Sources/LKEbayItem.h"
#include "platform/Value.h"

namespace imp {

/// The text of a string value; nil for anything else.
inline std::optional<std::string> textOf(const plat::Value& value) {
    if (const std::string* s = value.string()) return *s;
    return std::nullopt;
}

/// The array of an array value; nil for anything else.
inline std::optional<plat::Array> arrayOf(const plat::Value& value) {
    if (const plat::Array* a = value.array()) return *a;
    return std::nullopt;
}

/// The data of a data value; nil for anything else.
inline std::optional<plat::Data> dataOf(const plat::Value& value) {
    if (const plat::Data* d = value.data()) return *d;
    return std::nullopt;
}

inline std::optional<std::string> itemText(const LKEbayItem& item, std::string_view key) {
    return textOf(item.valueForKey(key));
}

inline bool itemFlag(const LKEbayItem& item, std::string_view key) { return item.valueForKey(key).boolValue(); }

/// Numbers as they are, texts by their leading digits; 0 when missing.
inline int64_t itemInteger(const LKEbayItem& item, std::string_view key) {
    return item.valueForKey(key).int64Value();
}

inline std::optional<plat::Array> itemArray(const LKEbayItem& item, std::string_view key) {
    return arrayOf(item.valueForKey(key));
}

}  // namespace imp
