// Writing keyed archives: the binary property-list object graph ("$archiver", "$version", "$top", "$objects", UID
// references, "$class" entries with "$classname" and "$classes") of property-list values and coded objects.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

class KeyedArchiver;

/// An object that writes itself into a keyed archive under its class name.
class KeyedCoding {
public:
    virtual ~KeyedCoding() = default;
    /// The class chain recorded in "$classes", most derived first (the first entry is "$classname").
    virtual std::vector<std::string> archivedClassNames() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

/// Encodes one object graph. Made and used by archivedDataWithRootObject (and by encodeWithCoder implementations
/// it calls); not thread-safe.
class KeyedArchiver {
public:
    /// Archives strings, numbers (booleans stay booleans), data, dates (NSDate), arrays (NSArray), dictionaries with
    /// string keys (NSDictionary), the null object (NSNull) and objects that implement KeyedCoding, under the key
    /// "root". Answers nil with an error (domain "NSCocoaErrorDomain", code 4866) for an object that cannot be coded.
    static std::optional<Data> archivedDataWithRootObject(const Value& root, QFError* error = nullptr);

    void encodeObject(const Value& value, const std::string& key);
    void encodeBool(bool value, const std::string& key);
    void encodeInteger(int64_t value, const std::string& key);
    void encodeDouble(double value, const std::string& key);
    /// Archives an array under an explicit collection class ("NSSet", "NSMutableArray"...).
    void encodeArrayAsClass(const Array& values, const std::vector<std::string>& classNames, const std::string& key);

private:
    KeyedArchiver();
    Value reference(const Value& value);
    uint64_t classReference(const std::vector<std::string>& names);
    uint64_t add(Value v);
    Array objects_;
    std::unordered_map<std::string, uint64_t> strings_;
    std::unordered_map<const void*, uint64_t> objectRefs_;
    std::unordered_map<std::string, uint64_t> classes_;
    Dictionary* current_ = nullptr;  // the dictionary of the object being encoded
    std::optional<QFError> error_;
    int depth_ = 0;
};

}  // namespace plat
