// SDBSynchContainerPropagator: writes a sync container's storage key into every sync child below it and checks that
// they carry it, over live records and over records in their JSON form. Children are marked by the class protocol
// "SDBSynchChild" and keep the key in their "synchContainerStorageKey" property; containers adopt
// "SDBSynchContainer". Walks keep a set of the records they visited, so a reference cycle ends the walk instead of
// recursing forever.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/Value.h"

class SDBContext;
class SDBObject;
namespace sdb {
class ClassInfo;
}

inline constexpr const char* kSDBSynchContainerProtocol = "SDBSynchContainer";
inline constexpr const char* kSDBSynchChildProtocol = "SDBSynchChild";
inline constexpr const char* kSDBCustomHashableProtocol = "SDBCustomHashable";
/// The property in which a sync child names its container.
inline constexpr const char* kSDBSynchContainerStorageKeyProperty = "synchContainerStorageKey";

/// Stateless; runs on the thread that uses the records' context.
class SDBSynchContainerPropagator {
public:
    /// Storage key to the JSON data of a record (the store's JSON representation).
    using JSONRecords = std::map<std::string, plat::Data>;

    /// Propagates every record's own storage key below it, for every record of the class, one record loaded at a
    /// time. propagateSynchContainerForObjectsOfClass:inContext:
    static void propagateSynchContainerForObjectsOfClass(const sdb::ClassInfo& classInfo, SDBContext& context);

    /// Sets the key (nil included) in the record when it is a sync child whose key differs (a nil key never counts
    /// as equal) and saves it unless the context is closed; then enters its persisted properties: sync children
    /// directly, arrays element by element (containers in arrays are skipped, other records entered). The record
    /// itself may be a container: the walk starts below it. propagateContainerStorageKey:toObject:
    static void propagateContainerStorageKey(const std::optional<std::string>& key, SDBObject& object);

    /// Whether every sync child at and below the record carries the key; the first one that does not is logged
    /// ("sync container for child %@ is %@") and ends the walk with false. Only children and arrays are entered.
    /// verifySyncContainerStorageKey:inObject:
    static bool verifySyncContainerStorageKey(std::string_view key, SDBObject& object);

    /// The JSON walk: when the class adopts SDBSynchChild, stores a copy of the record with its key set under its
    /// storage key in `allObjects`; then follows encoded references (and arrays of them, nested arrays included) to
    /// records of sync-child classes present in `allObjects`.
    /// propagateContainerStorageKey:toObjectDictionary:objectClass:objectStorageKey:allObjects:
    static void propagateContainerStorageKey(std::string_view key, const plat::Data& objectJSON,
                                             const sdb::ClassInfo& objectClass, std::string_view objectStorageKey,
                                             JSONRecords& allObjects);

    /// The JSON parsed as a value (objects become dictionaries); nil when the data is no JSON.
    /// dictionaryFromJSONData:
    static std::optional<plat::Value> dictionaryFromJSONData(const plat::Data& data);
    /// Compact JSON of a value of dictionaries, arrays, strings, numbers and null; nil when it cannot be written.
    /// jsonDataFromDictionary:
    static std::optional<plat::Data> jsonDataFromDictionary(const plat::Value& dictionary);
};

namespace sdb {

/// Array walk of propagation: containers skipped, records entered, nested arrays followed.
/// sdb_propagateSyncContainerStorageKey:
void propagateSyncContainerStorageKey(const plat::Array& array, const std::optional<std::string>& key);
/// Array walk of verification: sync children verified, nested arrays followed; true for an empty array.
/// sdb_verifySyncContainerStorageKey:
bool verifySyncContainerStorageKey(const plat::Array& array, std::string_view key);

}  // namespace sdb
