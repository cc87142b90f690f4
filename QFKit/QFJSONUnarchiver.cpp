// QFJSONUnarchiver: the JSON keyed archive back to values and registered objects.
#include "QFKit/QFJSONUnarchiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "QFKit/ValueSet.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {

// Turns the JSON text of a keyed archive back into values by walking the parsed document
// recursively. unarchiveObjectWithData puts the document on a stack and asks for the entry "root";
// decodeEntryValue converts plain JSON directly and pushes a JSON object before
// decodeObjectWithClassname builds a collection from it or calls a registered factory. A factory
// reads its fields through the same unarchiver and so sees its own object on top of the stack. The
// first failure stays in error_ and makes the object decoding steps answer nil, so a document that
// fails yields no partial result. The factory registry is shared by the process under one mutex.
constexpr const char* kKitErrorDomain = "com.quillforge.error.qfkit";
/// Nesting deeper than this is refused (each level is one dictionary, collection or object).
constexpr size_t kMaxDepth = 256;

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Created on first use, so a class can be registered from a static initializer of another source
// file. Callers hold registryMutex() while they touch the map.
std::map<std::string, QFJSONUnarchiver::Factory>& registry() {
    static std::map<std::string, QFJSONUnarchiver::Factory> classes;
    return classes;
}

std::optional<QFJSONUnarchiver::Factory> factoryFor(const std::string& className) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(className);
    if (it == registry().end()) return std::nullopt;
    // Answers a copy so that the factory runs after the lock is released. A factory that decodes a
    // nested object comes back here, and the mutex is not recursive.
    return it->second;
}

/// A JSON value that is not an entry dictionary, as a plain value.
plat::Value plainValue(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::string: return plat::Value(json.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean: return plat::Value(json.get<bool>());
        // The parser stores negative whole numbers as signed and the others as unsigned; separate
        // cases keep values above the int64_t maximum intact.
        case nlohmann::json::value_t::number_integer: return plat::Value(plat::Number::fromInt64(json.get<int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return plat::Value(plat::Number::fromUInt64(json.get<uint64_t>()));
        case nlohmann::json::value_t::number_float: return plat::Value(json.get<double>());
        case nlohmann::json::value_t::array: {
            plat::Array array;
            for (const auto& element : json) array.push_back(plainValue(element));
            return plat::Value(std::move(array));
        }
        case nlohmann::json::value_t::null: return plat::Value::null();
        default: return {};
    }
}

// Booleans count as 1 or 0; a missing entry, a string, null or a container counts as 0.
double numberOf(const nlohmann::json* json) {
    if (!json) return 0;
    if (json->is_boolean()) return json->get<bool>() ? 1 : 0;
    if (json->is_number()) return json->get<double>();
    return 0;
}

// A number outside the range of the scalar asked for is clamped to the nearest value it can hold; a fraction is cut
// towards zero.
template <class Integer>
Integer clampedInteger(const nlohmann::json* json) {
    using Limits = std::numeric_limits<Integer>;
    if (!json) return 0;
    // This test has to come before is_number_integer(), which is also true for unsigned numbers;
    // there a value above the int64_t maximum would turn negative. For int32_t, 3000000000 gives
    // 2147483647.
    if (json->is_number_unsigned()) {
        const uint64_t value = json->get<uint64_t>();
        return value > static_cast<uint64_t>(Limits::max()) ? Limits::max() : static_cast<Integer>(value);
    }
    if (json->is_number_integer()) {
        const int64_t value = json->get<int64_t>();
        return static_cast<Integer>(std::clamp<int64_t>(value, Limits::min(), Limits::max()));
    }
    // Fractions, exponent forms and booleans arrive here: 2.9 gives 2, -2.9 gives -2, and 3e9 read
    // as int32_t gives 2147483647. The range checks precede the cast because casting a double that
    // does not fit is undefined.
    const double value = numberOf(json);
    if (std::isnan(value)) return 0;
    // 2^63 (or 2^31) is the first double past the range; min() is exact as a double.
    if (value >= -static_cast<double>(Limits::min())) return Limits::max();
    if (value <= static_cast<double>(Limits::min())) return Limits::min();
    return static_cast<Integer>(value);
}

float clampedFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Clamped before the cast, since converting a double beyond the float range is undefined;
    // 1e300 becomes the largest float.
    return static_cast<float>(std::clamp(value, -kMax, kMax));
}

}  // namespace

void QFJSONUnarchiver::registerClass(const std::string& className, Factory factory) {
    // An underscore would end the tag early: "_My_Class_k" would be read as class "My" with key
    // "Class_k".
    QF_PARAM_ASSERT(!className.empty() && className.find('_') == std::string::npos);
    std::lock_guard lock(registryMutex());
    // Registering a name again replaces its factory.
    registry()[className] = std::move(factory);
}

void QFJSONUnarchiver::unregisterClass(const std::string& className) {
    std::lock_guard lock(registryMutex());
    registry().erase(className);
}

plat::Value QFJSONUnarchiver::unarchiveObjectWithData(const std::optional<plat::Data>& data, QFError* error) {
    if (!data) return {};
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data->begin(), data->end());
    } catch (const nlohmann::json::exception& e) {
        QFError parseError("NSCocoaErrorDomain", 3840, e.what());
        plat::logf("QFJSONUnarchiver: error deserializing JSON: %@", parseError);
        QFSetError(error, parseError);
        return {};
    }
    if (!document.is_object()) {
        QFSetError(error, QFError(kKitErrorDomain, 0, "The JSON archive is not a JSON object."));
        return {};
    }
    // The stack holds bare pointers into `document`, which therefore has to stay alive and
    // unchanged until decoding ends.
    QFJSONUnarchiver unarchiver;
    unarchiver.pushDictionary(&document);
    plat::Value root = unarchiver.decodeObjectForKey("root");
    // A document without a root entry leaves error_ empty and so answers nil without an error.
    if (unarchiver.error_) {
        QFSetError(error, *unarchiver.error_);
        return {};
    }
    return root;
}

void QFJSONUnarchiver::failWithError(QFError error) {
    // Outer levels may report a follow-up failure while the recursion unwinds; keeping the first
    // error preserves the cause.
    if (!error_) error_ = std::move(error);
}

// For example "_num_a_b" gives "NSNumber" with key "a_b", and "_str_" gives "NSString" with an
// empty key. "__x" has an empty tag and is refused.
std::optional<std::string> QFJSONUnarchiver::classNameForDictKey(const std::string& dictKey, std::string* key) {
    // "_<tag>_<key>": the tag ends at the second underscore; the key is everything after it, underscores included.
    if (dictKey.size() < 2 || dictKey[0] != '_') return std::nullopt;
    size_t second = dictKey.find('_', 1);
    if (second == std::string::npos || second == 1) return std::nullopt;
    std::string tag = dictKey.substr(1, second - 1);
    if (key) *key = dictKey.substr(second + 1);
    if (tag == "str") return "NSString";
    if (tag == "num") return "NSNumber";
    if (tag == "dict") return "NSDictionary";
    if (tag == "arr") return "NSArray";
    if (tag == "set") return "NSSet";
    return tag;
}

plat::Value QFJSONUnarchiver::decodeObjectForKey(const std::string& key) {
    const nlohmann::json* dictionary = innermost();
    if (!dictionary || !dictionary->is_object() || error_) return {};
    // The caller knows the key but not the tag, so the entries are scanned instead of looked up.
    // They come in name order: with both "_num_a" and "_str_a" present, key "a" answers the
    // "_num_a" entry.
    for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
        const std::string& name = it.key();
        // Plain scalar entries share the dictionary with the tagged ones and are passed over here;
        // the scalar getters read them.
        if (name.empty() || name[0] != '_') continue;
        std::string plainKey;
        auto className = classNameForDictKey(name, &plainKey);
        if (!className || plainKey != key) continue;
        return decodeEntryValue(*className, it.value(), name);
    }
    return {};
}

plat::Value QFJSONUnarchiver::decodeEntryValue(const std::string& className, const nlohmann::json& value,
                                               const std::string& dictKey) {
    // A value that is no JSON object is converted by its JSON type alone; the class name matters
    // only for objects.
    if (!value.is_object()) return plainValue(value);
    // The document itself takes one place on the stack, so 255 nested levels below it decode and
    // the next one fails.
    if (stack_.size() >= kMaxDepth) {
        failWithError(QFError(kKitErrorDomain, 0, "The JSON archive nests too deeply."));
        return {};
    }
    // The pushed object becomes the innermost dictionary for all reads made while it is decoded.
    // The pop has to match it, or the entries that follow in the parent would be looked up in the
    // wrong object.
    stack_.push_back(&value);
    plat::Value result = decodeObjectWithClassname(className, dictKey);
    stack_.pop_back();
    return result;
}

// Reads each entry of the innermost dictionary under its plain key and gives up at the first bad
// one. Unlike decodeObjectForKey, it treats an untagged name as an error, because collections hold
// tagged entries only. If two tags share a key, the later name wins: "_str_a" replaces "_num_a".
std::optional<plat::Dictionary> QFJSONUnarchiver::decodeDictionaryEntries() {
    plat::Dictionary result;
    const nlohmann::json* dictionary = innermost();
    if (!dictionary) return result;
    for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
        std::string plainKey;
        auto className = classNameForDictKey(it.key(), &plainKey);
        if (!className) {
            failWithError(QFError(kKitErrorDomain, 0,
                                  plat::format("The JSON archive entry %@ has no type tag.", it.key())));
            return std::nullopt;
        }
        plat::Value value = decodeEntryValue(*className, it.value(), it.key());
        // Checked before the nil test, since a failed decode also answers nil and needs no second
        // message.
        if (error_) return std::nullopt;
        if (value.isNil()) {
            failWithError(QFError(kKitErrorDomain, 0,
                                  plat::format("The JSON archive entry %@ holds no value.", it.key())));
            return std::nullopt;
        }
        result[plainKey] = std::move(value);
    }
    return result;
}

plat::Value QFJSONUnarchiver::decodeObjectWithClassname(const std::string& className, const std::string& dictKey) {
    if (error_) return {};
    if (className == "NSDictionary") {
        auto entries = decodeDictionaryEntries();
        return entries ? plat::Value(std::move(*entries)) : plat::Value();
    }
    if (className == "NSArray" || className == "NSSet") {
        // Elements are stored as entries named by position, so "_num_000002" arrives here under
        // the key "000002".
        auto entries = decodeDictionaryEntries();
        if (!entries) return {};
        // Positions sort by their numeric value, so arrays of a million elements or more keep their order.
        std::vector<std::pair<uint64_t, plat::Value*>> positioned;
        positioned.reserve(entries->size());
        for (auto& [position, value] : *entries) {
            uint64_t index = 0;
            auto [end, ec] = std::from_chars(position.data(), position.data() + position.size(), index);
            // The whole key has to be a number that fits: "12x" stops early, while an empty key,
            // "-1" and an overflowing number set an error code.
            if (ec != std::errc() || end != position.data() + position.size()) {
                failWithError(QFError(kKitErrorDomain, 0,
                                      plat::format("The JSON archive entry %@ is no position.", position)));
                return {};
            }
            // Points into `entries`, which must not gain or lose elements until the values have
            // been moved out below.
            positioned.emplace_back(index, &value);
        }
        std::sort(positioned.begin(), positioned.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Positions only give the order; gaps close up, so elements at 0 and 5 become neighbours.
        plat::Array elements;
        elements.reserve(positioned.size());
        for (auto& [index, value] : positioned) elements.push_back(std::move(*value));
        if (className == "NSSet") return plat::Value(qf::ValueSet::make(elements));
        return plat::Value(std::move(elements));
    }
    // Strings and numbers are converted in decodeEntryValue; reaching this point means the tag
    // stood on a JSON object, as in "_str_x": {}.
    if (className == "NSString" || className == "NSNumber") {
        failWithError(QFError(kKitErrorDomain, 0,
                              plat::format("The JSON archive entry %@ holds no plain value.", dictKey)));
        return {};
    }
    auto factory = factoryFor(className);
    if (!factory) {
        failWithError(QFError(kKitErrorDomain, 0,
                              plat::format("The JSON archive names the class %@, which may not be decoded.",
                                           className)));
        return {};
    }
    plat::ObjectPtr object = (*factory)(*this);
    // Tested before the null check so that an error raised inside the factory is not taken for a
    // plain refusal.
    if (error_) return {};
    if (!object) {
        failWithError(QFError(kKitErrorDomain, 0, plat::format("An object of class %@ could not be decoded.",
                                                                className)));
        return {};
    }
    return plat::Value(std::move(object));
}

// Looks up the exact name, so the scalar "count" and the object entry "_num_count" stay separate.
// The pointer refers into the document.
const nlohmann::json* QFJSONUnarchiver::scalar(const std::string& key) const {
    const nlohmann::json* dictionary = innermost();
    if (!dictionary || !dictionary->is_object()) return nullptr;
    auto it = dictionary->find(key);
    return it == dictionary->end() ? nullptr : &*it;
}

// Any nonzero number is true, 0.5 included; a string is false, even "true".
bool QFJSONUnarchiver::decodeBoolForKey(const std::string& key) { return numberOf(scalar(key)) != 0; }
int32_t QFJSONUnarchiver::decodeIntForKey(const std::string& key) { return decodeInt32ForKey(key); }
int32_t QFJSONUnarchiver::decodeInt32ForKey(const std::string& key) { return clampedInteger<int32_t>(scalar(key)); }
int64_t QFJSONUnarchiver::decodeInt64ForKey(const std::string& key) { return clampedInteger<int64_t>(scalar(key)); }
float QFJSONUnarchiver::decodeFloatForKey(const std::string& key) { return clampedFloat(numberOf(scalar(key))); }
double QFJSONUnarchiver::decodeDoubleForKey(const std::string& key) { return numberOf(scalar(key)); }
