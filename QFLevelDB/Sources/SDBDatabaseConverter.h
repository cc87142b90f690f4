// SDBDatabaseConverter: turns a whole store database whose records are JSON text into a new database whose records
// are FlexBuffers maps, copying every other key (counts, class list, metadata, index keys) byte for byte. It works on
// the two leveldb databases directly, without a context and without making record objects.
//
// The conversion reads the whole source into memory, lets an optional filter edit that working set, converts every
// record, and only then writes the destination: into a new database beside it that replaces the old destination
// once it is complete. So a source that cannot be read, a record that cannot be converted or a failed write leaves
// the source and any existing destination as they were, and the answer is false with the reason.
//
// Progress: kSDBDatabaseConverterReadKeys after every 1000 entries read and kSDBDatabaseConverterWroteKeys after
// every 1000 entries written, with the count under kSDBDatabaseConverterKeyCount and notificationObject() as
// object. They are queued on the main run loop, so observers get them there, after the fact.
//
// Threads: a conversion runs wholly on the caller's thread; the class has no state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/QFError.h"

namespace leveldb {
class DB;
}  // namespace leveldb
namespace flexbuffers {
class Builder;
}  // namespace flexbuffers

inline constexpr const char* kSDBDatabaseConverterReadKeys = "kSDBDatabaseConverterReadKeys";
inline constexpr const char* kSDBDatabaseConverterWroteKeys = "kSDBDatabaseConverterWroteKeys";
/// User-info key of both notifications: the number of entries so far.
inline constexpr const char* kSDBDatabaseConverterKeyCount = "kSDBDatabaseConverterKeyCount";
/// Error domain of failed conversions (code 1).
inline constexpr const char* kSDBDatabaseConverterErrorDomain = "SDBDatabaseConverter";

class SDBDatabaseConverter {
public:
    /// Key text -> value bytes of every entry read from the source.
    using WorkingSet = std::map<std::string, std::string>;
    /// Sees the working set once, after everything is read and before anything is converted; only what it leaves
    /// is written.
    using Filter = std::function<void(WorkingSet& entries)>;

    /// Converts the database at `sourcePath` into a FlexBuffers database at `destinationPath` (replacing what is
    /// there). False with `error` when the paths are the same or one lies inside the other, the source cannot be
    /// opened even after one repair, a record is not a JSON object (nothing is written then), or the destination
    /// cannot be written. convertJSONDBAtPath:toFlexBuffersDBAtPath:error:filter:
    static bool convertJSONDBAtPath(const std::string& sourcePath, const std::string& destinationPath,
                                    QFError* error = nullptr, const Filter& filter = nullptr);

    /// Opens an existing source in the store's key order without compression, repairing it once when needed; null
    /// with "Failed to open source database at path %@ with error %@." sourceDatabaseAtPath:error:
    static std::unique_ptr<leveldb::DB> sourceDatabaseAtPath(const std::string& path, QFError* error = nullptr);
    /// Opens or creates a destination the same way, without repair; null with "Failed to open destination database
    /// at path %@ with error %@." destinationDatabaseAtPath:error:
    static std::unique_ptr<leveldb::DB> destinationDatabaseAtPath(const std::string& path, QFError* error = nullptr);
    /// Domain "SDBDatabaseConverter", code 1, the message as description. errorWithMessage:
    static QFError errorWithMessage(const std::string& message);

    /// The bytes to store for one entry: a record ("/obj/" key) converted to a FlexBuffers map, any other value
    /// unchanged; nil for a record that is not a JSON object. The converting half of convertKey:value:toDestinationDatabase:
    static std::optional<std::string> convertedValueForKey(const std::string& key, const std::string& value);
    /// One FlexBuffers root map of the JSON object's entries. flexBufferFromJSONDictionary:
    static std::vector<uint8_t> flexBufferFromJSONDictionary(const nlohmann::json& dictionary);
    /// Appends one JSON value (under `key` inside a map, or as a vector element when `key` is null): booleans and
    /// integers as INT, other numbers as FLOAT, strings under "#data"/"#archive" keys as BLOBs of their Base64
    /// bytes, other strings as STRING, arrays as untyped vectors, objects as maps. A JSON null is left out with the
    /// log line "unhandled type in json dictionary". addObject:forKey:toBuilder:
    static void addObject(const nlohmann::json& value, const std::string* key, flexbuffers::Builder& builder);

    /// The sender of the progress notifications.
    static const void* notificationObject();
};
