// Reading an old item's values by the item's accessor names, with what a missing or mistyped value becomes: the
// shared vocabulary of the per-item conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

/// Sets a value of a record unless the record already holds it. A setter of a registered record is a tracked change
/// (index entries moved, texts indexed again, smart groups asked) even when the value stays the same, and a new
/// record or a copy already holds many of the values an old item brings.
/// Floating-point values count as held only with the same bits: 0 and -0 compare equal but are stored apart.
template <class Record, class Value, class Getter, class Setter>
void setIfDifferent(Record& record, Getter get, Setter set, Value&& value) {
    using Held = std::decay_t<decltype((record.*get)())>;
    if constexpr (std::is_floating_point_v<Held>) {
        const Held held = (record.*get)(), wanted = static_cast<Held>(value);
        if (std::memcmp(&held, &wanted, sizeof held) == 0) return;
        (record.*set)(wanted);
    } else {
        if ((record.*get)() == value) return;
        (record.*set)(std::forward<Value>(value));
    }
}

}  // namespace imp
