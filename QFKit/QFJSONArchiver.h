// The JSON keyed archive: QFJSONArchiver writes a graph of values and self-encoding objects as one JSON document,
// QFJSONUnarchiver restores it. The document is a stored format:
//   {"_<tag>_root": ...}; each object is an entry "_<tag>_<key>" with the tag "str", "num", "dict", "arr", "set" or
//   the object's class name; a dictionary, array, set or object is a JSON object of its own entries (array and set
//   elements under their position "%06lu"); scalars of encodeInt/encodeBool/... are plain entries "<key>".
// Only classes registered with QFJSONUnarchiver::registerClass are ever made from a document (QFJSONUnarchiver.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

class QFJSONArchiver;


namespace qf {

/// An object that writes itself into a JSON keyed archive. It is restored by the factory registered for its
/// className() with QFJSONUnarchiver::registerClass. Class names must not contain "_".
class JSONCoding : public plat::Object {
public:
    /// encodeWithCoder:
    virtual void encodeWithCoder(QFJSONArchiver& coder) const = 0;
};

}  // namespace qf

/// Builds one document. Used by one thread at a time.
class QFJSONArchiver {
public:
    /// Encodes `root` under "root" and answers the compact JSON text; nil with an error when a value cannot be
    /// archived (data, dates, null, objects that do not encode themselves, class names containing "_").
    /// archivedDataWithRootObject:
    static std::optional<plat::Data> archivedDataWithRootObject(const plat::Value& root, QFError* error = nullptr);

    /// An empty root dictionary, alone on the stack. init
    QFJSONArchiver();

    /// Nil writes nothing; strings and numbers are set under their entry name; collections and objects become
    /// nested entries. encodeObject:forKey:
    void encodeObject(const plat::Value& object, const std::string& key);
    /// Scalars: a plain entry under the key itself; a second call with the key replaces the first.
    /// encodeBool:forKey:
    void encodeBool(bool value, const std::string& key);
    /// encodeInt:forKey:
    void encodeInt(int32_t value, const std::string& key);
    /// encodeInt32:forKey:
    void encodeInt32(int32_t value, const std::string& key);
    /// encodeInt64:forKey:
    void encodeInt64(int64_t value, const std::string& key);
    /// encodeFloat:forKey:
    void encodeFloat(float value, const std::string& key);
    /// encodeDouble:forKey:
    void encodeDouble(double value, const std::string& key);
    /// Writes nothing. encodeConditionalObject:forKey:
    void encodeConditionalObject(const plat::Value&, const std::string&) {}
    /// Writes nothing. encodeBytes:length:forKey:
    void encodeBytes(const void*, size_t, const std::string&) {}
    /// finishEncoding
    void finishEncoding() {}

    /// The archiver substitutes no class names: the setter does nothing and the getter answers nil.
    /// setClassName:forClass:
    static void setClassName(const std::optional<std::string>&, const std::string&) {}
    /// classNameForClass:
    static std::optional<std::string> classNameForClass(const std::string&) { return std::nullopt; }

    /// "str", "num", "dict", "arr", "set" or the object's class name. classKeyNameForObject:
    static std::string classKeyNameForObject(const plat::Value& object);
    /// "_<tag>_<key>". classKeyNameForObject:key:
    static std::string classKeyNameForObject(const plat::Value& object, const std::string& key);

    /// The document so far.
    const nlohmann::json& rootDictionary() const { return stack_.front(); }
    /// The first value that could not be archived, if any.
    const std::optional<QFError>& error() const { return error_; }

private:
    void encodeCollection(const std::string& tag, const plat::Array& elements, const std::string& key);
    void fail(const std::string& description);
    /// The dictionaries being filled, innermost last.
    std::vector<nlohmann::json> stack_;
    std::optional<QFError> error_;
};
