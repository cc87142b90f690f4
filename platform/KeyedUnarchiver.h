// Reading keyed archives from outside: only classes named in an allow-list are decoded, each by its registered
// decoder; depth, object count and size are bounded and every reference is checked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

class KeyedUnarchiver;

/// Decodes one archived class from the keys of its object (read through the unarchiver). Answers the value; a
/// decoder that finds the archive unusable calls failWithReason() and answers nil.
using KeyedDecoder = std::function<Value(KeyedUnarchiver& coder)>;

/// The classes an archive may name, each with its decoder. Starts with the Foundation classes the formats use:
/// NSArray, NSMutableArray, NSSet, NSMutableSet, NSOrderedSet (as arrays), NSDictionary, NSMutableDictionary,
/// NSString, NSMutableString, NSData, NSMutableData, NSDate, NSNumber, NSNull, NSURL (as its string).
class KeyedClassRegistry {
public:
    static KeyedClassRegistry foundationClasses();
    void registerClass(const std::string& className, KeyedDecoder decoder);
    const KeyedDecoder* decoderFor(const std::string& className) const;

private:
    std::unordered_map<std::string, KeyedDecoder> decoders_;
};

/// Bounds on what one archive may hold.
struct KeyedArchiveLimits {
    size_t maxBytes = 64u * 1024 * 1024;
    size_t maxObjects = 2'000'000;
    int maxDepth = 100;
};

class KeyedUnarchiver {
public:
    using Limits = KeyedArchiveLimits;

    /// Decodes the object under "root" (or the first "$top" entry when there is no "root"). Answers nil with an
    /// error (domain "NSCocoaErrorDomain", code 4864) for bytes that are no keyed archive, a dangling or cyclic
    /// reference, a class outside the registry, too deep nesting or too many objects. The answer may be nil
    /// without an error when the archive holds nil.
    static std::optional<Value> unarchivedRootObject(const Data& bytes, const KeyedClassRegistry& classes,
                                                     QFError* error = nullptr, Limits limits = {});

    // For decoders: the keys of the object being decoded.
    bool containsValueForKey(const std::string& key) const;
    Value decodeObjectForKey(const std::string& key);
    bool decodeBoolForKey(const std::string& key);
    int64_t decodeIntegerForKey(const std::string& key);
    double decodeDoubleForKey(const std::string& key);
    /// Decodes the key's object as decodeObjectForKey does, but a failure inside it fails only this value: the
    /// answer is nil, the reason goes to `reason`, and decoding of the rest of the archive goes on. Used where a
    /// format lets one part of a file be unreadable while the others still count (one exported item of several).
    Value decodeObjectForKeyContainingFailure(const std::string& key, std::string* reason = nullptr);
    /// The "$classname" of the object being decoded.
    const std::string& currentClassName() const { return frames_.back().className; }
    void failWithReason(const std::string& reason);
    bool failed() const { return error_.has_value(); }

private:
    KeyedUnarchiver(const Array& objects, const KeyedClassRegistry& classes, Limits limits)
        : objects_(objects), classes_(classes), limits_(limits) {}
    Value decodeReference(const Value& reference);
    Value decodeIndex(uint64_t index);
    struct Frame {
        const Dictionary* object;
        std::string className;
    };
    const Array& objects_;
    const KeyedClassRegistry& classes_;
    Limits limits_;
    std::vector<Frame> frames_;
    std::unordered_map<uint64_t, Value> decoded_;
    std::unordered_set<uint64_t> inProgress_;
    size_t decodedCount_ = 0;
    std::optional<QFError> error_;
};

}  // namespace plat
