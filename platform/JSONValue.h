// Values to and from JSON: the one conversion between plat::Value and nlohmann::json.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "platform/Value.h"

namespace plat {

/// How deep a JSON tree is converted by default; anything nested further converts to nil.
inline constexpr size_t kMaxJSONValueDepth = 256;

/// Objects become dictionaries, arrays arrays, null the null object, booleans boolean numbers; integers keep their
/// signed or unsigned kind and other numbers are doubles. A level deeper than `maxDepth` converts to nil.
Value valueFromJSON(const nlohmann::json& json, size_t maxDepth = kMaxJSONValueDepth);

/// The JSON of a value built of dictionaries, arrays, strings, numbers and the null object; nullopt when anything
/// else (a date, data, an object, nil) is in it.
std::optional<nlohmann::json> jsonFromValue(const Value& value);

}  // namespace plat
