// Conversion of a JSON-record store database into a FlexBuffers-record one.
#include "QFLevelDB/Sources/SDBDatabaseConverter.h"

#include <filesystem>
#include <system_error>

#include <flatbuffers/flexbuffers.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <nlohmann/json.hpp>

#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "QFLevelDB/Sources/QFNumericKeyComparator.h"
#include "QFLevelDB/Sources/SDBBase64.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Dispatch.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kNotificationInterval = 1000;
constexpr size_t kEntriesPerWriteBatch = 1000;
using sdb::kObjectKeyPrefix;

using sdb::slice;

// LevelDB options hold only a pointer to the comparator, so the one instance is a function-local
// static that outlives every database opened with it.
const QFNumericKeyComparator& comparator() {
    static const QFNumericKeyComparator instance;
    return instance;
}

// Opening, creating and repairing all take their options from here, so they share one key order;
// LevelDB refuses to open a database whose recorded comparator name differs. The compression
// setting affects newly written blocks only, since each stored block records its own compression.
leveldb::Options databaseOptions(bool create) {
    leveldb::Options options;
    options.comparator = &comparator();
    options.create_if_missing = create;
    options.compression = leveldb::kNoCompression;
    return options;
}

// Posts through the main run loop, so the thread doing the conversion does not run the observers
// itself. The lambda keeps `name` as a bare pointer, so callers must pass a string that lives
// until the queued block runs, such as a constant.
void queueProgress(const char* name, uint64_t count) {
    plat::RunLoop::main().post([name, count] {
        plat::NotificationCenter::defaultCenter().post(
            name, SDBDatabaseConverter::notificationObject(),
            {{kSDBDatabaseConverterKeyCount, plat::Value(plat::Number::fromUInt64(count))}});
    });
}

// Returns null on failure and leaves the reason in `status`, which is written on success too. With
// `create` false, a database that does not exist is a failure.
std::unique_ptr<leveldb::DB> openDatabase(const std::string& path, bool create, leveldb::Status* status) {
    leveldb::DB* db = nullptr;
    *status = leveldb::DB::Open(databaseOptions(create), path, &db);
    return std::unique_ptr<leveldb::DB>(status->ok() ? db : nullptr);
}

/// Whether `inner` is `outer` or lies inside it (compared after resolving links and dots).
bool isSameOrInside(const fs::path& inner, const fs::path& outer) {
    // Walks both paths component by component instead of comparing text, so /a/db/new lies inside
    // /a/db but /a/db2 does not. An empty `outer` has no component to differ, so the answer is
    // then true.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool endsWith(const std::string& s, std::string_view suffix) { return std::string_view(s).ends_with(suffix); }

/// The entries of the working set written in batches; false with the status of the first failed write.
bool writeEntries(leveldb::DB& db, const SDBDatabaseConverter::WorkingSet& entries, leveldb::Status* status) {
    leveldb::WriteBatch batch;
    size_t inBatch = 0;
    uint64_t written = 0;
    for (const auto& [key, value] : entries) {
        // The batch copies key and value into its own buffer, so the slices need to be valid only
        // during this call.
        batch.Put(slice(key), slice(value));
        if (++inBatch == kEntriesPerWriteBatch) {
            *status = db.Write(leveldb::WriteOptions(), &batch);
            if (!status->ok()) return false;
            batch.Clear();
            inBatch = 0;
        }
        // Counts across batches, unlike `inBatch`. As both intervals are 1000, a notice follows
        // the write of a full batch: 2500 entries give notices at 1000 and 2000, and the last 500
        // go out with the write after the loop, unannounced. With exactly 2000 entries that final
        // batch is empty.
        if (++written % kNotificationInterval == 0) queueProgress(kSDBDatabaseConverterWroteKeys, written);
    }
    *status = db.Write(leveldb::WriteOptions(), &batch);
    return status->ok();
}

}  // namespace

// The address of the static serves as a unique, stable sender identity for the progress
// notifications; the value stored there is irrelevant.
const void* SDBDatabaseConverter::notificationObject() {
    static const char tag = 0;
    return &tag;
}

// Errors built here share one domain and the code 1, so only the message tells one failure from
// another.
QFError SDBDatabaseConverter::errorWithMessage(const std::string& message) {
    return QFError(kSDBDatabaseConverterErrorDomain, 1, message);
}

// Tries a plain open first and, if that fails on an existing path, repairs the database and opens
// it once more. The caller owns the result; null means `error` was reported.
std::unique_ptr<leveldb::DB> SDBDatabaseConverter::sourceDatabaseAtPath(const std::string& path, QFError* error) {
    leveldb::Status status;
    std::unique_ptr<leveldb::DB> db;
    // Opening a missing database would leave an empty folder behind, which a repair would then turn into an empty
    // source.
    if (!fs::exists(path)) {
        status = leveldb::Status::NotFound(path, "no database at this path");
    } else {
        db = openDatabase(path, false, &status);
    }
    // The second existence check keeps a missing path away from the repair, so the NotFound status
    // set above survives into the message.
    if (!db && fs::exists(path)) {
        // LevelDB's repair rewrites the source folder in place and may lose some entries, so it
        // runs only after a plain open has failed. If it fails too, its status replaces that of
        // the first open.
        status = leveldb::RepairDB(path, databaseOptions(false));
        if (status.ok()) db = openDatabase(path, false, &status);
    }
    if (!db) {
        QFSetError(error, errorWithMessage(plat::format("Failed to open source database at path %@ with error %@.",
                                                        path, status.ToString())));
    }
    return db;
}

// Creates the database if it is missing; an existing one is opened with its contents kept.
std::unique_ptr<leveldb::DB> SDBDatabaseConverter::destinationDatabaseAtPath(const std::string& path,
                                                                             QFError* error) {
    leveldb::Status status;
    std::unique_ptr<leveldb::DB> db = openDatabase(path, true, &status);
    if (!db) {
        QFSetError(error, errorWithMessage(plat::format(
                              "Failed to open destination database at path %@ with error %@.", path, status.ToString())));
    }
    return db;
}

// Appends one JSON value to the builder, recursing into arrays and objects. `key` is set for a
// member of a map and null for an array element. Each handled case pushes the key right before its
// value, because a FlexBuffers map is built from alternating keys and values; pushing the key
// ahead of the switch would leave a lone key behind for a null and break that pairing.
void SDBDatabaseConverter::addObject(const nlohmann::json& value, const std::string* key,
                                     flexbuffers::Builder& builder) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
        case Type::number_integer:
        case Type::number_unsigned: {
            // Booleans become the integers 0 and 1, so the converted record no longer
            // distinguishes true from 1.
            const int64_t n = value.is_boolean() ? int64_t{value.get<bool>()}
                              : value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                                           : value.get<int64_t>();
            if (key) builder.Key(*key);
            builder.Int(n);
            return;
        }
        case Type::number_float:
            if (key) builder.Key(*key);
            builder.Double(value.get<double>());
            return;
        case Type::string: {
            const std::string& text = value.get_ref<const std::string&>();
            if (key) builder.Key(*key);
            // The key's suffix is the only sign that a string holds Base64 text: a member
            // "photo#data" is decoded and stored as raw bytes. Strings inside an array have no key
            // and therefore stay strings, even if the array's own key has such a suffix.
            if (key && (endsWith(*key, "#data") || endsWith(*key, "#archive"))) {
                const plat::Data bytes = SDBBase64::dataFromBase64String(text);
                builder.Blob(bytes.data(), bytes.size());
            } else {
                builder.String(text);
            }
            return;
        }
        case Type::array: {
            // `start` marks the builder's stack depth, and the matching end call packs everything
            // pushed since then into one value, so nested starts and ends must pair up.
            const size_t start = key ? builder.StartVector(key->c_str()) : builder.StartVector();
            // Skipped nulls close the gap: [1, null, 2] becomes a vector of two elements, with 2
            // at index 1.
            for (const nlohmann::json& element : value) addObject(element, nullptr, builder);
            // Neither typed nor fixed-size, so elements of different kinds can share the vector.
            builder.EndVector(start, false, false);
            return;
        }
        case Type::object: {
            const size_t start = key ? builder.StartMap(key->c_str()) : builder.StartMap();
            for (const auto& [k, v] : value.items()) addObject(v, &k, builder);
            // Ending the map sorts its entries by key, which FlexBuffers lookups rely on, so the
            // order of the JSON members does not matter.
            builder.EndMap(start);
            return;
        }
        default:
            // A null carries nothing a record could restore: the value is left out.
            plat::logf("unhandled type in json dictionary");
            return;
    }
}

std::vector<uint8_t> SDBDatabaseConverter::flexBufferFromJSONDictionary(const nlohmann::json& dictionary) {
    // 256 is just the initial buffer size; the builder grows as needed.
    flexbuffers::Builder builder(256);
    const size_t start = builder.StartMap();
    for (const auto& [key, value] : dictionary.items()) addObject(value, &key, builder);
    builder.EndMap(start);
    // Finishing needs exactly one root value, here the outer map, and must come before the buffer
    // is read.
    builder.Finish();
    return builder.GetBuffer();
}

// Entries outside the object prefix pass through unchanged. For the others, nullopt means the text
// did not parse or its top level is not an object, for example an array.
std::optional<std::string> SDBDatabaseConverter::convertedValueForKey(const std::string& key,
                                                                      const std::string& value) {
    if (!std::string_view(key).starts_with(kObjectKeyPrefix)) return value;
    // The last argument turns exceptions off, so malformed text yields a discarded value that the
    // next line tests.
    nlohmann::json record = nlohmann::json::parse(value, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    const std::vector<uint8_t> bytes = flexBufferFromJSONDictionary(record);
    return std::string(bytes.begin(), bytes.end());
}

bool SDBDatabaseConverter::convertJSONDBAtPath(const std::string& sourcePath, const std::string& destinationPath,
                                               QFError* error, const Filter& filter) {
    // 1. The destination must not be the source, nor hold it, nor lie inside it: replacing it would destroy what
    // is being converted.
    std::error_code ec;
    // Works for a destination that does not exist yet. A path that cannot be resolved comes back
    // empty, and an empty path counts as holding any other, so the conversion is refused.
    const fs::path source = fs::weakly_canonical(sourcePath, ec);
    const fs::path destination = fs::weakly_canonical(destinationPath, ec);
    if (isSameOrInside(source, destination) || isSameOrInside(destination, source)) {
        QFSetError(error, errorWithMessage(plat::format(
                              "The destination database at path %@ would overwrite the source database at path %@.",
                              destinationPath, sourcePath)));
        return false;
    }

    // 2. Read every entry from "/" on into the working set.
    WorkingSet entries;
    {
        std::unique_ptr<leveldb::DB> db = sourceDatabaseAtPath(sourcePath, error);
        if (!db) return false;
        // Declared after `db` and so destroyed before it, as LevelDB requires. The enclosing block
        // closes the source before anything is converted or written.
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->Seek("/"); it->Valid(); it->Next()) {
            const std::string_view key(it->key().data(), it->key().size());
            // An entry whose key is not valid UTF-8 is left out without an error.
            if (!plat::isValidUTF8(key)) continue;
            // Key and value are copied because the iterator's slices are valid only until it
            // moves.
            entries.insert_or_assign(std::string(key), it->value().ToString());
            if (entries.size() % kNotificationInterval == 0) queueProgress(kSDBDatabaseConverterReadKeys, entries.size());
        }
        // The loop ends both at the last entry and on a read error; only the status tells them
        // apart, and without this check a partial read would pass for a complete one.
        if (!it->status().ok()) {
            QFSetError(error, errorWithMessage(plat::format("Failed to read source database at path %@ with error %@.",
                                                            sourcePath, it->status().ToString())));
            return false;
        }
    }

    // 3. The filter edits the working set.
    if (filter) filter(entries);

    // 4. Every record is converted before anything is written; one that cannot be is a failure, not a loss.
    size_t dropped = 0;
    std::string firstDropped;
    // Values are replaced in place under unchanged keys, so the set that was read is also the set
    // that is written. The loop runs on after a bad record so that the message can give the full
    // count along with the first key.
    for (auto& [key, value] : entries) {
        std::optional<std::string> converted = convertedValueForKey(key, value);
        if (!converted) {
            if (dropped++ == 0) firstDropped = key;
            continue;
        }
        value = std::move(*converted);
    }
    if (dropped > 0) {
        QFSetError(error, errorWithMessage(plat::format(
                              "%lu records of the source database at path %@ are not valid JSON objects, the first "
                              "at key %@; nothing was converted.",
                              static_cast<unsigned long>(dropped), sourcePath, firstDropped)));
        return false;
    }

    // 5. Written beside the destination, which the complete result then replaces.
    const std::string temporaryPath = destinationPath + ".converting-" + SDBContext::UUID();
    leveldb::Status status;
    std::unique_ptr<leveldb::DB> db = openDatabase(temporaryPath, true, &status);
    // Remembered before the handle is reset, since the error message depends on which step failed.
    const bool opened = db != nullptr;
    const bool written = opened && writeEntries(*db, entries, &status);
    // Closes the database, releasing its lock and open files, before its folder is removed or
    // renamed.
    db.reset();
    if (!written) {
        fs::remove_all(temporaryPath, ec);
        const char* format = opened ? "Failed to write destination database at path %@ with error %@."
                                    : "Failed to open destination database at path %@ with error %@.";
        QFSetError(error, errorWithMessage(plat::format(format, destinationPath, status.ToString())));
        return false;
    }
    // A folder cannot be renamed onto a non-empty one, so the old destination goes first. Every
    // earlier failure returns before this point and leaves the old destination untouched.
    fs::remove_all(destinationPath, ec);
    fs::rename(temporaryPath, destinationPath, ec);
    if (ec) {
        fs::remove_all(temporaryPath, ec);
        QFSetError(error, errorWithMessage(plat::format("Failed to open destination database at path %@ with error %@.",
                                                        destinationPath, ec.message())));
        return false;
    }
    return true;
}
