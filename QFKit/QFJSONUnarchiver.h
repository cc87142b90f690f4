// QFJSONUnarchiver: restores the objects of a JSON keyed archive (the format is described in QFJSONArchiver.h).
// Only classes registered with registerClass are ever made from a document.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

/// Restores one document. Used by one thread at a time.
class QFJSONUnarchiver {
public:
    /// Makes an object from the dictionary of its entries, read through the unarchiver (initWithCoder:).
    /// Answering null means the object could not be made, which fails the document.
    using Factory = std::function<plat::ObjectPtr(QFJSONUnarchiver& coder)>;

    /// Allows documents to hold objects of the class. Thread-safe. REQUIRES: the name holds no "_".
    static void registerClass(const std::string& className, Factory factory);
    static void unregisterClass(const std::string& className);

    /// Nil data answers nil. Text that is no JSON is logged ("QFJSONUnarchiver: error deserializing JSON: %@") and
    /// answers nil with an error of "NSCocoaErrorDomain" 3840. A document that is not a JSON object, that nests too
    /// deeply, that holds a malformed entry or that names a class not registered answers nil with an error of
    /// "com.quillforge.error.qfkit" code 0. unarchiveObjectWithData:
    static plat::Value unarchiveObjectWithData(const std::optional<plat::Data>& data, QFError* error = nullptr);

    /// An empty stack. init
    QFJSONUnarchiver() = default;

    /// The object stored under the key in the innermost dictionary; nil when there is none. decodeObjectForKey:
    plat::Value decodeObjectForKey(const std::string& key);
    /// The plain (untagged) entry of the key, converted; NO, 0 or 0.0 when missing. decodeBoolForKey:
    bool decodeBoolForKey(const std::string& key);
    /// decodeIntForKey:
    int32_t decodeIntForKey(const std::string& key);
    /// decodeInt32ForKey:
    int32_t decodeInt32ForKey(const std::string& key);
    /// decodeInt64ForKey:
    int64_t decodeInt64ForKey(const std::string& key);
    /// decodeFloatForKey:
    float decodeFloatForKey(const std::string& key);
    /// decodeDoubleForKey:
    double decodeDoubleForKey(const std::string& key);
    /// No bytes. decodeBytesForKey:returnedLength:
    const uint8_t* decodeBytesForKey(const std::string&, size_t* length) {
        if (length) *length = 0;
        return nullptr;
    }
    /// NO for every key. containsValueForKey:
    bool containsValueForKey(const std::string&) const { return false; }
    /// finishDecoding
    void finishDecoding() {}
    /// setClass:forClassName:
    static void setClass(const std::string&, const std::string&) {}
    /// classForClassName:
    static std::optional<std::string> classForClassName(const std::string&) { return std::nullopt; }

    /// The class name of an entry name "_<tag>_<key>" ("NSString", "NSNumber", "NSDictionary", "NSArray", "NSSet" or
    /// the tag itself); the key may contain "_". Nil for a name of another form, leaving `key` untouched.
    /// classNameForDictKey:key:
    static std::optional<std::string> classNameForDictKey(const std::string& dictKey, std::string* key = nullptr);
    /// Decodes the innermost dictionary as an object of the class. decodeObjectWithClassname:forDictKey:
    plat::Value decodeObjectWithClassname(const std::string& className, const std::string& dictKey);

    /// Stops the decoding with an error (for factories that meet bad content); the first error is kept.
    void failWithError(QFError error);
    const std::optional<QFError>& error() const { return error_; }

    /// Pushes a dictionary to read from (the parsed document, for callers that drive decoding themselves).
    void pushDictionary(const nlohmann::json* dictionary) { stack_.push_back(dictionary); }

private:
    const nlohmann::json* innermost() const { return stack_.empty() ? nullptr : stack_.back(); }
    const nlohmann::json* scalar(const std::string& key) const;
    plat::Value decodeEntryValue(const std::string& className, const nlohmann::json& value,
                                 const std::string& dictKey);
    std::optional<plat::Dictionary> decodeDictionaryEntries();
    /// The dictionaries being read, innermost last.
    std::vector<const nlohmann::json*> stack_;
    std::optional<QFError> error_;
};
