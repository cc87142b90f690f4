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

    /// A member of a root array that could not be decoded: its position and why.
    struct MemberFailure {
        size_t index = 0;
        std::string reason;
    };
    /// Decodes a root that is an array ("NSArray" or "NSMutableArray"), each member on its own: a member whose
    /// decoding fails or throws is left out and listed in `failures`; the others are answered in order (nil members
    /// as null). Nil with an error as unarchivedRootObject answers, and for a root that is no array.
    static std::optional<Array> unarchivedRootArrayContainingFailures(const Data& bytes,
                                                                      const KeyedClassRegistry& classes,
                                                                      std::vector<MemberFailure>* failures,
                                                                      QFError* error = nullptr, Limits limits = {});

    // For decoders: the keys of the object being decoded.
    bool containsValueForKey(const std::string& key) const;
    Value decodeObjectForKey(const std::string& key);
    bool decodeBoolForKey(const std::string& key);
    int64_t decodeIntegerForKey(const std::string& key);
    double decodeDoubleForKey(const std::string& key);
    /// Decodes the key's object as decodeObjectForKey does, but a failure inside it fails only this value: the
    /// answer is nil, the reason goes to `reason`, and decoding of the rest of the archive goes on. An exception
    /// thrown by a decoder (an assertion the archive's values reach) counts as such a failure. Used where a format
    /// lets one part of a file be unreadable while the others still count (one exported item of several).
    Value decodeObjectForKeyContainingFailure(const std::string& key, std::string* reason = nullptr);
    /// The string or number found by following `keys` from the object being decoded through the archive's
    /// references, without decoding anything (to name a value whose decoding failed); nil when the path leads
    /// elsewhere.
    Value rawScalarForKeyPath(const std::vector<std::string>& keys) const;
    /// The "$classname" of the object being decoded.
    const std::string& currentClassName() const { return frames_.back().className; }
    void failWithReason(const std::string& reason);
    bool failed() const { return error_.has_value(); }

private:
    KeyedUnarchiver(const Array& objects, const KeyedClassRegistry& classes, Limits limits)
        : objects_(objects), classes_(classes), limits_(limits) {}
    Value decodeReference(const Value& reference);
    Value decodeIndex(uint64_t index);
    /// Runs `decode`; a failure or exception inside it is undone (frames, error) and reported through `reason`.
    template <typename Decode>
    Value containingFailure(Decode&& decode, std::string* reason);
    static std::optional<Value> archivePropertyList(const Data& bytes, Limits limits, QFError* error);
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
