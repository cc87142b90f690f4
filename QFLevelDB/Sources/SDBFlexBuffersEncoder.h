// SDBFlexBuffersEncoder: the stored form of a record in a FlexBuffers store: one map of its persisted properties,
// with the key suffixes "#storageKey" (references), "#date", "#data" and "#archive". Stateless; any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <flatbuffers/flexbuffers.h>

#include "platform/QFError.h"
#include "platform/Value.h"

class SDBContext;
class SDBObject;

class SDBFlexBuffersEncoder {
public:
    /// The record map of the record's persisted properties (case-insensitive name order). Throws
    /// qf::InternalInconsistency ("unsupported class %@", "unkownn number encoding") for a value the format cannot
    /// hold; nothing is written then. flexBuffersDataForObject:error:
    static plat::Data flexBuffersDataForObject(const SDBObject& object, QFError* error = nullptr);
    /// The same, adding to `omittedReferences` the storage key of every reference it leaves out because the
    /// record referred to stands for no value (representsNilObject), once per occurrence.
    static plat::Data flexBuffersDataForObject(const SDBObject& object, std::vector<std::string>* omittedReferences);
    /// The same bytes handed to `use` where the encoder built them, without a copy; they last for the call.
    static void withFlexBuffersBytesOfObject(const SDBObject& object, std::vector<std::string>* omittedReferences,
                                             const std::function<void(std::string_view bytes)>& use);
    /// flexBufferFromObject:
    static std::vector<uint8_t> flexBufferFromObject(const SDBObject& object) { return flexBuffersDataForObject(object); }
    /// Adds one entry (a map value under `key`) or one vector element (`key` null). addProperty:forKey:toBuilder:...
    static void addProperty(const plat::Value& value, const std::string* key, flexbuffers::Builder& builder);

    /// Decodes a record map into the record (uuid first, then every key with a setter); references become proxies
    /// of the record's context. The bytes are checked as they are read; false when they are not a well-formed
    /// FlexBuffers buffer with a map at its root, with unique map keys in order: some values may have been set
    /// then, so the record is not to be used. copyValuesFromFlexBuffersData:toObject:
    static bool copyValuesFromFlexBuffersData(const plat::Data& data, SDBObject& object) {
        return copyValuesFromFlexBuffersData(data.data(), data.size(), object);
    }
    static bool copyValuesFromFlexBuffersData(const uint8_t* bytes, size_t size, SDBObject& object);
    /// Decodes a record map into a dictionary keyed by property name (suffixes removed); without a context,
    /// references stay storage-key strings. copyValuesFromFlexBuffersData:toDictionary:context:
    static bool copyValuesFromFlexBuffersData(const plat::Data& data, plat::Dictionary& dictionary,
                                              const std::shared_ptr<SDBContext>& context);

    /// One stored entry by exact key (suffix included), without building a record; nil when absent or unreadable.
    /// valueForKey:fromFlexBuffersData:
    static plat::Value valueForKey(std::string_view key, const plat::Data& data);
    /// A top-level entry of a record map read in place, without building a record or allocating: its text (a view
    /// into the bytes) or its number, as decoding would hand it to the property's setter.
    struct StoredEntry {
        /// Other: a value of another kind, a text decoding does not restore (one that reads as a reference), an
        /// entry that does not check, another entry of the map that sets the same property (the key with a
        /// suffix), or bytes that are no record map.
        enum class Kind : uint8_t { Absent, Text, Integer, Real, Other };
        Kind kind = Kind::Other;
        std::string_view text;
        int64_t integer = 0;
        double real = 0;
    };
    /// The entry under exactly `key` (a property name without suffix). Bytes that fail a check elsewhere are not
    /// looked at: decoding the record may still refuse them. With `position`, the key is first looked for where it
    /// stood in the map that call last found it in (any value will do; 0 to begin with), and its place is kept there.
    static StoredEntry storedEntry(std::string_view key, const uint8_t* bytes, size_t size,
                                   size_t* position = nullptr);
    /// Key -> value for each key with a value. valueForKeys:fromFlexBuffersData:
    static plat::Dictionary valueForKeys(const std::vector<std::string>& keys, const plat::Data& data);
    /// A new record map without the named entries; nil when the bytes do not verify or an entry kept is a vector
    /// or a map (which this rewrite does not carry). flexBuffersDataByRemovingKeys:fromFlexBuffersData:
    static std::optional<plat::Data> flexBuffersDataByRemovingKeys(const std::vector<std::string>& keys,
                                                                    const plat::Data& data, QFError* error = nullptr);

    /// Whether the bytes are a well-formed FlexBuffers buffer whose root is a map (decoding also refuses maps whose
    /// keys are not unique and sorted).
    static bool verify(const uint8_t* bytes, size_t size);
};
