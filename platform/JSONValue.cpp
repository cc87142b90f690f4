// Values to and from JSON.
#include "platform/JSONValue.h"

#include <nlohmann/json.hpp>

namespace plat {

namespace {

// Converts trees between nlohmann::json and Value by recursion, one function for each direction.
// Reading bends where it must: convert counts levels and puts nil in place of whatever lies below
// the limit, so the rest of the tree survives. Writing is strict: jsonFromValue gives up the whole
// tree at the first part that has no JSON form. Neither keeps state between calls.
Value convert(const nlohmann::json& json, size_t depth, size_t maxDepth) {
    // The root counts as depth 0. With maxDepth 1, [[1]] keeps both arrays (depths 0 and 1), while
    // the number at depth 2 becomes nil.
    if (depth > maxDepth) return {};
    switch (json.type()) {
        case nlohmann::json::value_t::object: {
            Dictionary dictionary;
            for (const auto& [key, element] : json.items()) dictionary[key] = convert(element, depth + 1, maxDepth);
            return Value(std::move(dictionary));
        }
        case nlohmann::json::value_t::array: {
            Array array;
            array.reserve(json.size());
            for (const auto& element : json) array.push_back(convert(element, depth + 1, maxDepth));
            return Value(std::move(array));
        }
        case nlohmann::json::value_t::string:
            return Value(json.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean:
            return Value(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value(Number::fromInt64(json.get<int64_t>()));
        // The parser stores non-negative integers as unsigned, so values above the int64 maximum
        // arrive here and keep their magnitude.
        case nlohmann::json::value_t::number_unsigned:
            return Value(Number::fromUInt64(json.get<uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return Value(json.get<double>());
        case nlohmann::json::value_t::null:
            return Value::null();
        default:
            return {};
    }
}

}  // namespace

Value valueFromJSON(const nlohmann::json& json, size_t maxDepth) { return convert(json, 0, maxDepth); }

std::optional<nlohmann::json> jsonFromValue(const Value& value) {
    switch (value.type()) {
        case ValueType::Dictionary: {
            nlohmann::json json = nlohmann::json::object();
            for (const auto& [key, element] : *value.dictionary()) {
                auto converted = jsonFromValue(element);
                // One member that cannot be converted fails every level above it. Nil counts as
                // such a member, so a tree cut off by maxDepth does not convert back.
                if (!converted) return std::nullopt;
                json[key] = std::move(*converted);
            }
            return json;
        }
        case ValueType::Array: {
            nlohmann::json json = nlohmann::json::array();
            for (const auto& element : *value.array()) {
                auto converted = jsonFromValue(element);
                if (!converted) return std::nullopt;
                json.push_back(std::move(*converted));
            }
            return json;
        }
        case ValueType::String:
            return nlohmann::json(*value.string());
        case ValueType::Number: {
            const Number& n = *value.number();
            // Booleans are Numbers too and must be tested first, or true would be written as a
            // number.
            if (n.isBool()) return nlohmann::json(n.boolValue());
            if (n.isFloatingPoint()) return nlohmann::json(n.doubleValue());
            if (n.isUnsigned()) return nlohmann::json(n.uint64Value());
            return nlohmann::json(n.int64Value());
        }
        case ValueType::Null:
            return nlohmann::json(nullptr);
        default:
            return std::nullopt;
    }
}

}  // namespace plat
