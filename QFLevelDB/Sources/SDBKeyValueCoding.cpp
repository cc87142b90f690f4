// Key-path traversal over dictionaries, arrays and KeyValueCoding objects.
#include "QFLevelDB/Sources/SDBKeyValueCoding.h"

namespace sdb {

namespace {

// Nil and null count as 0, while a value that is neither array nor dictionary has no count and
// answers nil.
plat::Value countOf(const plat::Value& object) {
    if (object.isNilOrNull()) return plat::Value(plat::Number::fromUInt64(0));
    if (auto a = object.array()) return plat::Value(plat::Number::fromUInt64(a->size()));
    if (auto d = object.dictionary()) return plat::Value(plat::Number::fromUInt64(d->size()));
    return {};
}

}  // namespace

plat::Value valueForKey(const plat::Value& object, std::string_view key) {
    // Both special keys are tested before the type, so "@count" on an array counts the array
    // itself and is not asked of its elements.
    if (key == "@count") return countOf(object);
    if (key == "self") return object;
    switch (object.type()) {
        case plat::ValueType::Dictionary:
            return object[key];
        case plat::ValueType::Object: {
            auto coding = dynamic_cast<const KeyValueCoding*>(object.object()->get());
            return coding ? coding->valueForKey(key) : plat::Value();
        }
        case plat::ValueType::Array: {
            plat::Array values;
            values.reserve(object.array()->size());
            for (const auto& element : *object.array()) {
                plat::Value v = valueForKey(element, key);
                // Lists from the elements are joined into one: elements answering [1, 2], nil and
                // [3] give [1, 2, 3].
                if (auto nested = v.array()) {
                    values.insert(values.end(), nested->begin(), nested->end());
                } else if (!v.isNilOrNull()) {
                    values.push_back(std::move(v));
                }
            }
            return plat::Value(std::move(values));
        }
        default:
            return {};
    }
}

plat::Value valueForKeyPath(const plat::Value& object, std::string_view keyPath) {
    size_t dot = keyPath.find('.');
    if (dot == std::string_view::npos) return valueForKey(object, keyPath);
    plat::Value current = valueForKey(object, keyPath.substr(0, dot));
    while (true) {
        keyPath.remove_prefix(dot + 1);
        dot = keyPath.find('.');
        std::string_view step = keyPath.substr(0, dot);
        // "@count" is the one step that accepts nil. For "a.b.@count", a nil b gives 0, but a nil
        // a ends the walk at step b and gives nil.
        if (current.isNilOrNull() && step != "@count") return {};
        current = valueForKey(current, step);
        if (dot == std::string_view::npos) return current;
    }
}

}  // namespace sdb
