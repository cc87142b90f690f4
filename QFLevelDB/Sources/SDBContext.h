// SDBContext: one open object-store database (a leveldb directory in the store's key order) with its live-record
// registry, dirty table, reference-count cache, known classes and full-text indexer.
//
// The class is split into files by concern:
//   SDBContext.cpp             opening, raw access, write batches, enumeration, closing (the one leveldb wrapper)
//   SDBContext+Keys.cpp        storage keys, encoded references, uuids
//   SDBContext+Registry.cpp    live records, change handling, saving, loading, deleting, notifications
//   SDBContext+RefCounts.cpp   persistent reference counts and their cache
//   SDBContext+Proxies.cpp     proxies and proxy helpers
//   SDBContext+FlexBuffers.cpp key-path reads over stored record bytes
//   SDBContext+Indexes.cpp     known classes, class metadata and property indexes      (index engineer)
//   SDBContext+Dependencies.cpp derived indexed values that read through referenced records
//   SDBContext+FullText.cpp    full-text metadata                                     (full-text engineer)
//   SDBContext+SmartGroups.cpp smart groups                                            (smart-group engineer)
//
// Threads: a context and its records are used from one thread at a time; it takes no locks. leveldb's compaction
// thread only uses the comparator.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QFLevelDB/Sources/QFNumericKeyComparator.h"
#include "QFLevelDB/Sources/RecordRegistry.h"
#include "QFLevelDB/Sources/SDBKeyValueObserving.h"
#include "QFLevelDB/Sources/UUIDList.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/Value.h"

namespace leveldb {
class Cache;
class DB;
class Env;
class Status;
}  // namespace leveldb

class SDBObject;
class SDBProxy;
class SDBProxyHelper;
class SDBSmartGroup;
class SDBSmartGroupDelegateProtocol;
class SDBSnapshot;
class SDBFetchRequest;
class SDBPredicate;
class SDBSortDescriptor;
class SDBFullTextIndexerProtocol;
class SDBFullTextIndexerProgress;
class SDBErrorDelegateProtocol;

namespace sdb {
class ClassInfo;
struct ClassProperty;
struct Dependency;
class Referable;
class StoredRecordKeys;

/// Hash for string-keyed tables looked up with string views (no temporary strings on hot paths). The store's keys
/// are long and differ in their start (the key family), their middle (class, property, value) and their end (the
/// uuid): longer texts are hashed by their length and 32 bytes taken from those three places, so a lookup costs the
/// same for any key length; shorter texts are hashed whole.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
        if (s.size() < 32) return std::hash<std::string_view>()(s);
        auto word = [&](size_t at) {
            uint64_t w;
            std::memcpy(&w, s.data() + at, sizeof w);
            return w;
        };
        const size_t n = s.size();
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        for (uint64_t w : {word(0), word(n / 2 - 4), word(n - 16), word(n - 8)}) {
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return static_cast<size_t>(h);
    }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
}  // namespace sdb

// Notifications, posted on the default notification centre with the context as object, on the thread that causes
// them. The names and keys are their own texts.
inline constexpr const char* kSDBContextObjectSavedNotifcation = "kSDBContextObjectSavedNotifcation";
inline constexpr const char* kSDBSavedObjectKey = "kSDBSavedObjectKey";
inline constexpr const char* kSDBSavedDataKey = "kSDBSavedDataKey";
/// Also in the saved notification: the record's storage key. A record saved while it is being released cannot be
/// handed out any more (kSDBSavedObjectKey is then absent); this key is always there.
inline constexpr const char* kSDBSavedObjectStorageKeyKey = "kSDBSavedObjectStorageKey";
inline constexpr const char* kSDBContextObjectChangedNotifcation = "kSDBContextObjectChangedNotifcation";
inline constexpr const char* kSDBChangedKeyPathKey = "kSDBChangedKeyPathKey";
inline constexpr const char* kSDBChangedObjectKey = "kSDBChangedObjectKey";
inline constexpr const char* kSDBContextObjectDeletedNotifcation = "kSDBContextObjectDeletedNotifcation";
inline constexpr const char* kSDBDeletedObjectStorageKeyKey = "kSDBDeletedObjectStorageKey";
inline constexpr const char* kSDBContextObjectRefCountChangedNotification =
    "kSDBContextObjectRefCountChangedNotification";
inline constexpr const char* kSDBChangedObjectStorageKey = "kSDBChangedObjectStorageKey";

/// Posted around the rebuild of indexes whose declarations changed, with the context as object.
inline constexpr const char* kSDBMetadataUpdateStartedNotification = "SDBMetadataUpdateStarted";
inline constexpr const char* kSDBMetadataUpdateFinishedNotification = "SDBMetadataUpdateFinished";
/// Posted around the re-indexing of full-text properties whose declarations changed, with the context as object.
inline constexpr const char* kSDBFullTextIndexerMetadataUpdateStartedNotification =
    "SDBFullTextIndexerMetadataUpdateStarted";
inline constexpr const char* kSDBFullTextIndexerMetadataUpdateFinishedNotification =
    "SDBFullTextIndexerMetadataUpdateFinished";

/// The error domain of the store (its spelling is part of the interface).
inline constexpr const char* kSDBErrorDomain = "SBDErrorDomain";

class SDBContext : public std::enable_shared_from_this<SDBContext> {
public:
    /// Option bits given at open.
    enum Options : int64_t {
        /// Repair a corrupt database and open it again.
        kRepairOnCorruption = 1,
        /// Compress table files with snappy (otherwise no compression).
        kUseCompression = 2,
        /// Records are JSON text instead of FlexBuffers maps.
        kUseJSONEncoding = 4,
        /// Delete every index entry and index metadata key at open so that the indexes are rebuilt.
        kRebuildIndexes = 8,
    };
    /// Operation codes of errorFromLevelDBStatus.
    enum Operation : int64_t { kWriting = 0, kReading = 1, kDeleting = 2 };

    // ------------------------------------------------------------------------------------------------ keys
    // Pure functions of their arguments (SDBContext+Keys.cpp).

    /// A new 36-character upper-case UUID. UUID
    static std::string UUID();
    /// "/obj/" + class name + "/" + uuid. REQUIRES: both non-empty ("inClassName", "inUUID").
    /// storageKeyForClassName:uuid:
    static std::string storageKeyForClassName(std::string_view className, std::string_view uuid);
    /// storageKeyForObject:
    static std::string storageKeyForObject(const sdb::Referable& object);
    /// The text after the last "/" (a trailing "/" ignored). uuidFromStorageKey:
    static std::string uuidFromStorageKey(std::string_view storageKey);
    /// The same text as a view into `storageKey`.
    static std::string_view uuidViewOfStorageKey(std::string_view storageKey);
    /// The third path component ("/", "obj", class, uuid); nil with fewer. classNameFromStorageKey:
    static std::optional<std::string> classNameFromStorageKey(std::string_view storageKey);
    /// The registered class the key names (looked up in the class registry and nowhere else); null for a name that
    /// is not registered or a key without one.
    static const sdb::ClassInfo* classInfoForStorageKey(std::string_view storageKey);
    /// stringIsStorageKey:
    static bool stringIsStorageKey(std::string_view text);
    /// "@@sdb-encode" + storage key. encodedKeyForStorageKey:
    static std::string encodedKeyForStorageKey(std::string_view storageKey);
    /// stringIsEncodedStorageKey:
    static bool stringIsEncodedStorageKey(std::string_view text);
    /// The text from index 12 on; does not test for the marker. storageKeyFromEncodedKey:
    static std::string storageKeyFromEncodedKey(std::string_view encodedKey);
    /// "/refCount/" + uuid. REQUIRES: a non-empty key ("inStorageKey"). refCountKeyStringForStorageKey:
    static std::string refCountKeyStringForStorageKey(std::string_view storageKey);

    // ------------------------------------------------------------------------------------------------ opening
    // SDBContext.cpp.

    /// Opens or creates the database at `path`; null with `error` (domain "SBDErrorDomain", code 1, the status text
    /// as failure reason) when it cannot be opened, for instance when this or another process holds it open.
    /// initWithPath:options:error:
    static std::shared_ptr<SDBContext> create(const std::string& path, int64_t options = 0, QFError* error = nullptr);
    /// Opens, then sets the indexer and runs the full-text metadata check. initWithPath:options:fullTextIndexer:
    static std::shared_ptr<SDBContext> create(const std::string& path, int64_t options,
                                              std::shared_ptr<SDBFullTextIndexerProtocol> fullTextIndexer);
    /// The leveldb environment (file system) of the databases opened from now on; null for leveldb's own. Tests
    /// open stores on an environment that injects write faults. The environment must outlive those databases.
    static void setDatabaseEnvironment(leveldb::Env* env);
    /// Closes the database (saving dirty records and batched counts first). Never throws: a record that cannot be
    /// encoded is logged and left unsaved.
    ~SDBContext();
    SDBContext(const SDBContext&) = delete;
    SDBContext& operator=(const SDBContext&) = delete;

    /// The comparator every store database uses. dbComparator
    const QFNumericKeyComparator& dbComparator() const { return comparator_; }
    int64_t databaseFileOptions() const { return options_; }
    const std::string& dbPath() const { return dbPath_; }
    /// databaseUsesJSONEncoding
    bool databaseUsesJSONEncoding() const { return (options_ & kUseJSONEncoding) != 0; }
    /// databaseUsesFlexBuffersEncoding
    bool databaseUsesFlexBuffersEncoding() const { return !databaseUsesJSONEncoding(); }

    // ------------------------------------------------------------------------------------------------ raw access
    // Each answers true on success. On failure: the log line "error %s while writing/reading/deleting value for key
    // %s", the error delegate is told, false. REQUIRES: an open database (a closed one fails the same way).
    // A write the database refused is not dropped: it stays pending (reads see it) and goes with the next write
    // that reaches the database, or at close. Inside a write-batch scope a write is only staged; whether it
    // reached the database is known when the outermost scope commits.

    /// putKey:value: / putKey:data:
    bool putKey(std::string_view key, std::string_view value);
    /// putNSStringKey:data:
    bool putNSStringKey(std::string_view key, const plat::Data& data);
    /// writeKey:value:
    bool writeKey(std::string_view key, std::string_view value);
    /// A missing key is a failure here. getKey:value:
    bool getKey(std::string_view key, std::string* value);
    /// Deleting a missing key succeeds. deleteKey: / deleteKeyString:
    bool deleteKey(std::string_view key);
    /// The error for a failed raw operation (kWriting, kReading, kDeleting). errorFromLevelDBStatus:key:operation:
    static QFError errorFromLevelDBStatus(const leveldb::Status& status, std::string_view key, int64_t operation);

    /// Calls `block` with every entry from `startKey` on, in key order, while the key begins with `startKey`;
    /// the block may set *stop. enumerateDatabaseEntriesWithStartKey:usingFoundEntryBlock:
    void enumerateDatabaseEntriesWithStartKey(
        std::string_view startKey,
        const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block);
    /// Every entry whose key begins with `prefix`, in key order. iterateOverDataStartingAtKey:block:
    void iterateOverDataStartingAtKey(std::string_view prefix,
                                      const std::function<void(std::string_view key, std::string_view value)>& block);
    /// Every key that begins with `prefix`, in key order. allKeysWithPrefix:
    std::vector<std::string> allKeysWithPrefix(std::string_view prefix);

    /// Groups the raw writes of one logical change into one leveldb WriteBatch, committed when the outermost scope
    /// ends. Reads inside the scope see the pending writes. A scope left by an exception discards what was written
    /// in it; records saved in it are announced as saved only once their bytes are committed.
    class WriteBatchScope {
    public:
        explicit WriteBatchScope(SDBContext& context);
        ~WriteBatchScope();
        WriteBatchScope(const WriteBatchScope&) = delete;
        WriteBatchScope& operator=(const WriteBatchScope&) = delete;
        /// Ends the scope now. False when this is the outermost scope and its batch did not reach the database
        /// (its writes stay pending, see above), or when a record registered in it could not be encoded: that
        /// record is left out whole (deleted, nothing of it written; writeFailure names it) and the rest lands. An
        /// inner scope answers true, its outermost one decides.
        bool commit();
        /// Ends the scope now, dropping every write made in it (also after a refused commit; nothing once committed).
        void discard();

    private:
        SDBContext& context_;
        sdb::BatchMark mark_;
        size_t savesMark_;
        uint64_t serial_;  // the outermost batch this scope belongs to
        int exceptions_;
        enum { kOpen, kCommitted, kRefused, kDiscarded } state_ = kOpen;
    };

    /// The first write failure since the database was opened (unset when every write reached it), the full-text
    /// index's included once the context has closed ("The search index is incomplete: ..."). The import asks it
    /// before it reports success: a refused write is an error of the whole call even when it was later retried.
    const QFError& writeFailure() const { return writeFailure_; }
    /// Whether writes the database refused are still waiting for a write that succeeds.
    bool hasPendingWrites() const { return batchDepth_ == 0 && !pendingWrites_.empty(); }

    /// A read-only view of the database as it is now; null when closed. Valid while the context is open: closing
    /// gives the view's handle back first, and reads through it then find nothing. snapshotForCurrentState
    std::shared_ptr<SDBSnapshot> snapshotForCurrentState();

    // ------------------------------------------------------------------------------------------------ closing

    /// Saves dirty records, writes batched counts and pending writes, closes the database and the full-text index.
    /// False when something could not be written (logged; writeFailure tells it). Never throws. Safe to repeat; the
    /// context cannot be reopened. closeDatabase
    bool closeDatabase();
    /// databaseClosed
    bool databaseClosed() const { return db_ == nullptr; }
    /// The database's read settings, which bound what it holds in memory however large the store grows: a block
    /// cache of its own (leveldb's default is 8 MB) and table files written in data blocks of this size (leveldb's
    /// default of 4 KB gives each open table file an index four times as large, and a large store opens many).
    static constexpr size_t kBlockCacheBytes = 2u << 20;
    static constexpr size_t kTableBlockBytes = 16u << 10;
    /// Closes an open context and removes its database files; nothing on a closed one. deleteDatabaseFiles
    void deleteDatabaseFiles();

    // ------------------------------------------------------------------------------------------------ switches

    bool ignoreKVONotifications() const { return ignoreKVONotifications_; }
    bool useRefCountBatching() const { return useRefCountBatching_; }
    void setUseRefCountBatching(bool v) { useRefCountBatching_ = v; }
    /// With batching, once this many counts are held (or twice as many as stayed at the last release, if more),
    /// those that are not zero are written and let go: about two megabytes of keys and texts at the most.
    static constexpr size_t kCountsHeldBeforeRelease = 1u << 14;
    bool allowReferenceToNonExistantObjects() const { return allowReferenceToNonExistantObjects_; }
    void setAllowReferenceToNonExistantObjects(bool v) { allowReferenceToNonExistantObjects_ = v; }
    /// Always false.
    bool useBrokenIndexKeyPathPrefixes() const { return false; }
    bool ignoreRefCountChanges() const { return ignoreRefCountChanges_; }
    void setIgnoreRefCountChanges(bool v) { ignoreRefCountChanges_ = v; }
    bool assertOnSavesAndDeletes() const { return assertOnSavesAndDeletes_; }
    void setAssertOnSavesAndDeletes(bool v) { assertOnSavesAndDeletes_ = v; }
    bool assertOnLoads() const { return assertOnLoads_; }
    void setAssertOnLoads(bool v) { assertOnLoads_ = v; }
    bool logOnLoads() const { return logOnLoads_; }
    void setLogOnLoads(bool v) { logOnLoads_ = v; }
    bool omitMissingObjectLog() const { return omitMissingObjectLog_; }
    void setOmitMissingObjectLog(bool v) { omitMissingObjectLog_ = v; }
    std::shared_ptr<SDBErrorDelegateProtocol> errorHandlingDelegate() const { return errorDelegate_.lock(); }
    void setErrorHandlingDelegate(const std::shared_ptr<SDBErrorDelegateProtocol>& d) { errorDelegate_ = d; }
    const std::shared_ptr<SDBFullTextIndexerProtocol>& fullTextIndexer() const { return fullTextIndexer_; }
    void setFullTextIndexer(std::shared_ptr<SDBFullTextIndexerProtocol> indexer) {
        fullTextIndexer_ = std::move(indexer);
    }

    // ------------------------------------------------------------------------------------------------ registry
    // SDBContext+Registry.cpp.

    /// Registers a record not yet stored and writes it at once (with its class and count 0). False (after the
    /// assertion "tried to register already registered object" / "...already object in database") when the key is
    /// taken, or when the record cannot be encoded (nothing of it is kept). A write the database refuses stays
    /// pending with the record dirty (see raw access). registerNewObject:
    bool registerNewObject(SDBObject& object);
    /// Registers a record decoded from the database (a record registered under its key before is no longer found
    /// by it). registerObject:
    void registerObject(SDBObject& object);
    /// The same under `storageKey`, which the caller has checked to be the record's key.
    void registerObject(SDBObject& object, std::string_view storageKey);
    /// unregisterObject:
    void unregisterObject(SDBObject& object);
    /// The live record of the key, or null. registeredObjectWithStorageKey:
    std::shared_ptr<SDBObject> registeredObjectWithStorageKey(std::string_view storageKey) const;
    /// registeredObjectWithStorageKeyIsDirty:
    bool registeredObjectWithStorageKeyIsDirty(std::string_view storageKey) const;
    /// Whether any record is marked dirty.
    bool hasDirtyObjects() const { return !dirtyObjects_.empty(); }
    /// markRegisteredObjectWithStorageKeyDirty:
    void markRegisteredObjectWithStorageKeyDirty(std::string_view storageKey);
    /// False only when the database reports the key as not found. hasObjectWithStorageKeyOnDisk:
    bool hasObjectWithStorageKeyOnDisk(std::string_view storageKey);
    /// True only when the key can be read. validateExistenceOfObjectForStorageKey:
    bool validateExistenceOfObjectForStorageKey(std::string_view storageKey);
    /// Live records per class name (diagnostics). allocationCountDictionary
    const std::map<std::string, int64_t, std::less<>>& allocationCountDictionary() const { return allocationCount_; }
    /// Adds or removes `object` from the dirty table (SDBObject::setIsDirty).
    void setObjectDirty(SDBObject& object, bool dirty);
    /// Drops the dirty entry of a key whose record has gone (called as the record is released).
    void forgetReleasedDirtyEntry(const std::string& storageKey);
    /// Forgets which references the last save of a record that has gone left out (called as it is released: its
    /// stored bytes keep leaving them out, and their counts were given back at that save).
    void forgetOmittedReferences(std::string_view storageKey);

    /// Runs `block` with change tracking off: nothing is marked dirty, indexed, counted or notified. Calls do not
    /// nest. executeBlockIgnoringKVONotifications:
    void executeBlockIgnoringKVONotifications(const std::function<void()>& block);

    // Change handling. Records call these from their setters (SDBObject::assign, through sdb::TrackedChange) while
    /// registered and tracked.
    /// The prior half of a tracked change (sdb::TrackedChange): opens its batch, notes where it started and removes
    /// what the old value gave. An exception leaves nothing behind (the change is taken back before it propagates).
    void beginTrackedChange(SDBObject& object, const sdb::ClassProperty& property);
    /// The half after the change: writes what the new value gives and commits the batch (a refused batch stays
    /// pending with the record dirty); `done` is set then, and smart groups and the change notification follow.
    /// An exception before that takes the change back, `done` set too.
    void completeTrackedChange(SDBObject& object, const sdb::ClassProperty& property, bool* done);
    /// Takes back the innermost change begun and not completed. Never throws.
    void abandonTrackedChange(SDBObject& object, const sdb::ClassProperty& property) noexcept;
    /// The prior half: the property still holds `oldValue`. observeValueForKeyPath:... (prior)
    void objectWillChange(SDBObject& object, const sdb::ClassProperty& property, const plat::Value& oldValue);
    /// The half after the change. observeValueForKeyPath:... (after)
    void objectDidChange(SDBObject& object, const sdb::ClassProperty& property, const plat::Value& oldValue,
                         const plat::Value& newValue);
    /// Count and full-text work before a value is replaced. preprocessObject:keyChange:
    void preprocessObject(SDBObject& object, std::string_view key);
    /// Count and full-text work after a value was replaced. postprocessObject:keyChange:
    void postprocessObject(SDBObject& object, std::string_view key);
    // Observation of single records (SDBContext+Observation.cpp); SDBObject::addObserver and removeObserver come
    // here.
    /// Registers `observer` for the record's changes of the property `keyPath` starts with; with the initial option
    /// the observer hears at once of the current value. The context holds the observer weakly.
    void addObserverOfObject(SDBObject& object, std::shared_ptr<sdb::KeyValueObserver> observer, std::string keyPath,
                             uint64_t options, void* observationContext);
    /// Ends the latest registration of `observer` for exactly `keyPath` (and, when given, `observationContext`);
    /// nothing when there is none.
    void removeObserverOfObject(SDBObject& object, const sdb::KeyValueObserver* observer, std::string_view keyPath,
                                std::optional<void*> observationContext);
    /// The registrations on the record.
    size_t observationCountOfObject(const SDBObject& object) const;
    /// Ends every registration on a record whose last instance goes. Never throws.
    void forgetObserversOfObject(const SDBObject& object) noexcept;
    /// postChangeNotificationForObject:keyPath:oldValue:newValue:
    void postChangeNotificationForObject(SDBObject& object, std::string_view keyPath, const plat::Value& oldValue,
                                         const plat::Value& newValue);

    // Saving.
    /// Encodes and writes the record under its storage key, posts the saved notification and clears its dirty mark;
    /// false (record stays dirty, nothing posted) when the write fails or the record cannot be encoded. Inside a
    /// write-batch scope the notification and the dirty mark wait for the commit. saveObject:
    bool saveObject(SDBObject& object);
    /// Saves every dirty record; false when one could not be saved (the others are saved all the same).
    /// saveAllDirtyObjects
    bool saveAllDirtyObjects();
    /// Saves the record when dirty, then every dirty loaded record reachable from it (each once). saveObjectRecursively:
    bool saveObjectRecursively(SDBObject& object);
    /// saveValueRecursively:
    bool saveValueRecursively(const plat::Value& value);

    // Loading.
    /// The live record of the key, else one decoded from `data` or from the database; null with a log line when
    /// there is no data, no registered class of that name, the bytes do not decode or the database is closed.
    /// objectForStorageKey:objectData:
    std::shared_ptr<SDBObject> objectForStorageKey(std::string_view storageKey, const plat::Data* data = nullptr);
    /// objectForStorageKeyNoLog:
    std::shared_ptr<SDBObject> objectForStorageKeyNoLog(std::string_view storageKey);
    /// objectWithUUID:ofClass:
    std::shared_ptr<SDBObject> objectWithUUID(std::string_view uuid, const sdb::ClassInfo& classInfo);
    /// The stored bytes of any key; nil when not found; empty after another read failure. dataForStorageKey:
    std::optional<plat::Data> dataForStorageKey(std::string_view key);
    /// Every stored key of the class (not of subclasses), in key order. storageKeysForObjectsOfClass:
    std::vector<std::string> storageKeysForObjectsOfClass(const sdb::ClassInfo& classInfo);
    /// One new proxy per stored record of the class. allObjectsOfClass:
    std::vector<std::shared_ptr<SDBProxy>> allObjectsOfClass(const sdb::ClassInfo& classInfo);
    /// Calls `visit` for every stored record of the class (not of subclasses), in key order, as allObjectsOfClass
    /// lists them, with the stored bytes where they are what loading the record reads; with null bytes for a record
    /// alive in memory or with a write pending in an open batch (the record itself is to be asked then). The bytes
    /// last for the call.
    void enumerateStoredRecordsOfClass(const sdb::ClassInfo& classInfo,
                                       const std::function<void(std::string_view storageKey,
                                                                const std::string_view* bytes)>& visit);

    // Deleting.
    /// Deletes the record, its index and full-text entries and its count, and releases its references; once per
    /// record. False when the deletion did not reach the database (it stays pending, see raw access). A delete that
    /// throws part-way (a check, an index value that cannot be computed) is taken back whole: the record stays
    /// registered and counted as before and can be deleted again. deleteObjectFromDatabase:
    bool deleteObjectFromDatabase(SDBObject& object);
    /// shouldAutoDeleteObject:
    bool shouldAutoDeleteObject(const SDBObject& object) const;

    // ------------------------------------------------------------------------------------------------ counts
    // SDBContext+RefCounts.cpp.

    /// The cached count, else the stored one (not cached); 1 when closed or unreadable. referenceCountForStorageKey:
    int64_t referenceCountForStorageKey(std::string_view storageKey);
    /// Caches and (unless batching) writes the count; false when closed or when the write fails.
    /// setReferenceCountForStorageKey:to:
    bool setReferenceCountForStorageKey(std::string_view storageKey, int64_t count);
    /// Writes the count and posts the count notification. _setReferenceCountForStorageKey:to:
    bool writeReferenceCountForStorageKey(std::string_view storageKey, int64_t count);
    /// incrementReferenceCountForStorageKey:
    void incrementReferenceCountForStorageKey(std::string_view storageKey);
    /// decrementReferenceCountForStorageKey:
    int64_t decrementReferenceCountForStorageKey(std::string_view storageKey);
    /// deleteReferenceCountForStorageKey:
    void deleteReferenceCountForStorageKey(std::string_view storageKey);
    /// Writes every cached count, one notification each; `releaseWritten` (a closing store): written counts leave
    /// the cache. saveRefCountDictionary
    void saveRefCountDictionary(bool releaseWritten = false);
    /// persistenReferenceCountIsCachedForStorageKey:
    bool persistenReferenceCountIsCachedForStorageKey(std::string_view storageKey) const;
    /// The cached count of the key, or null when none is cached (one lookup for both questions).
    const int64_t* cachedReferenceCountForStorageKey(std::string_view storageKey) const;
    bool hasCachedReferenceCounts() const { return !refCountCache_.empty(); }
    /// The counts held in memory (with batching they are not on disk until saveRefCountDictionary).
    const sdb::StringMap<int64_t>& cachedReferenceCounts() const { return refCountCache_; }

    // ------------------------------------------------------------------------------------------------ proxies
    // SDBContext+Proxies.cpp.

    /// A new proxy of the key; unless dead proxies are allowed, only for a readable key (else a log line and null).
    /// proxyObjectForStorageKey:allowDeadProxies:
    std::shared_ptr<SDBProxy> proxyObjectForStorageKey(std::string_view storageKey, bool allowDeadProxies = false);
    /// proxyObjectOfClass:uuid:allowDeadProxies:
    std::shared_ptr<SDBProxy> proxyObjectOfClass(const sdb::ClassInfo& classInfo, std::string_view uuid,
                                                 bool allowDeadProxies);
    /// registerProxyHelper:forClass:
    void registerProxyHelper(std::shared_ptr<SDBProxyHelper> helper, const sdb::ClassInfo& classInfo);
    /// proxyHelperForClass:
    std::shared_ptr<SDBProxyHelper> proxyHelperForClass(const sdb::ClassInfo& classInfo) const;

    // ------------------------------------------------------------------------------------------------ stored values
    // SDBContext+FlexBuffers.cpp. FlexBuffers stores only; nil elsewhere.

    /// "."-separated stored keys; a "#storageKey" component continues in the referenced record.
    /// valueForKeyPath:fromFlexBuffersData:
    plat::Value valueForKeyPath(std::string_view keyPath, const plat::Data* data);
    /// valueForKeyPath:fromFlexBuffersDataAtStorageKey:
    plat::Value valueForKeyPathAtStorageKey(std::string_view keyPath, std::string_view storageKey);
    /// valueForKeys:fromFlexBuffersData:
    std::optional<plat::Dictionary> valueForKeys(const std::vector<std::string>& keys, const plat::Data* data);

    // ------------------------------------------------------------------------------------------------ deep import
    // SDBContext+Import.cpp. A file is checked whole before anything is made: known record classes only, every
    // reference pointing into the file or to a stored record; so a bad file imports nothing.

    /// The root record of the deep representation in the file, created anew; null with `error` for a file that
    /// cannot be read or imported. importFromFile:error:
    std::shared_ptr<SDBObject> importFromFile(const std::string& path, QFError* error = nullptr);
    /// importFromData:error:
    std::shared_ptr<SDBObject> importFromData(const plat::Data& data, QFError* error = nullptr);
    /// The representation with fresh uuids and its references rewritten. prepareDeepRepresentationForImporting:
    static nlohmann::json prepareDeepRepresentationForImporting(const nlohmann::json& deepRepresentation);
    /// Occurrences of `text` as a value anywhere in the representation.
    /// referenceCountOfObjectWithStorageKey:inDeepRepresentation:
    static int64_t referenceCountOfObjectWithStorageKey(const std::string& text, const nlohmann::json& deepRepresentation);
    /// Creates the records (each referenced record counted once per reference to it in the representation, records
    /// of the store it refers to as well) and saves the tree; the root's count stays 0. A reference to a record that
    /// neither the representation nor the store holds becomes a dead proxy and counts for nothing.
    /// rootObjectFromImportedDeepRepresentation:
    std::shared_ptr<SDBObject> rootObjectFromImportedDeepRepresentation(const nlohmann::json& deepRepresentation,
                                                                       QFError* error = nullptr);

    // ------------------------------------------------------------------------------------------------ hooks
    // Fixed points where the context hands work to the index, full-text and smart-group code. Each is declared
    // here and defined in that concern's own file; the minimal definitions there keep the store usable until the
    // real ones replace them.

    // SDBContext+Indexes.cpp (class metadata and property indexes):
    /// HOOK at open, after the rebuild option: read the known classes from the "/class/" keys.
    void buildKnownClassListFromDatabase();
    /// HOOK at open: bring every known class's indexes in line with its declared indexed properties.
    void updateAllIndexesIfMetadataChanged();
    /// HOOK at open with kRebuildIndexes: delete every index entry and index metadata key.
    void deleteAllIndexesAndClassMetadata();
    /// HOOK in registerNewObject: record the class in the known-class list ("/class/" + name, "1") once.
    void updateKnownClassListForClass(const sdb::ClassInfo& classInfo);
    /// HOOK in registerNewObject: store the class's indexed-property metadata.
    void saveMetadataForClass(const sdb::ClassInfo& classInfo);
    /// HOOK in the change handler and in deleteObjectFromDatabase: move one index entry (old value's key goes, new
    /// value's key comes; nil on either side means none).
    void updateIndexForObject(SDBObject& object, std::string_view propertyName, const plat::Value& oldValue,
                              const plat::Value& newValue);

    // SDBContext+FullText.cpp (full-text metadata; the indexing itself goes through fullTextIndexer()):
    /// HOOK in registerNewObject: store the class's full-text metadata.
    void saveFTMetadataForClass(const sdb::ClassInfo& classInfo);
    /// HOOK at create(path, options, indexer): re-index classes whose full-text declarations changed.
    void updateFTIndexesIfMetadataChanged();

    // SDBContext+SmartGroups.cpp:
    /// HOOK in the change handler, once per waiting record after each tracked change (never for smart groups).
    void updateRegisteredSmartGroupsAfterObjectChange(const std::shared_ptr<SDBObject>& object,
                                                      std::string_view keyPath);
    /// HOOK in deleteObjectFromDatabase.
    void removeObjectUUIDFromSmartGroups(std::string_view uuid, std::string_view className);

    // ------------------------------------------------------------------------------------------------ smart groups
    // SDBContext+SmartGroups.cpp. Registered groups (SDBSmartGroup.h) follow the tracked changes and deletions of
    // records of their target class. The context holds them until they are unregistered or it closes.

    /// Appends the group unless registered; evaluates it at once when asked. REQUIRES: a group ("inSmartGroup").
    /// registerSmartGroup:evaluateImmediately:
    void registerSmartGroup(const std::shared_ptr<SDBSmartGroup>& group, bool evaluateImmediately);
    /// REQUIRES: a registered group ("can only remove smart groups previously registered"). unregisterSmartGroup:
    void unregisterSmartGroup(const std::shared_ptr<SDBSmartGroup>& group);
    /// Full re-evaluation: empties the group, fetches every record of exactly the target class matching
    /// predicateForSmartGroup and adds their uuids through the group's filter; announced at once (or queued in a
    /// batch) unless empty. A target class that is not registered leaves the group empty. updateSmartGroup:
    void updateSmartGroup(SDBSmartGroup& group);
    /// The delegate's predicate when it gives one, else the group's, both case- and diacritic-insensitive; null
    /// for no predicate (which matches nothing). predicateForSmartGroup:
    std::shared_ptr<SDBPredicate> predicateForSmartGroup(SDBSmartGroup& group);
    /// The delegate's key paths when it gives them, else the group's evaluatedKeyPaths.
    /// evaluatedKeyPathsForSmartGroup:
    std::set<std::string> evaluatedKeyPathsForSmartGroup(SDBSmartGroup& group);
    /// Re-evaluates, inside one batch, every registered group the delegate asks timed updates for.
    /// updateSmartGroupsRequiringTimedUpdates
    void updateSmartGroupsRequiringTimedUpdates();
    /// Whether a batch of smart-group changes is open. cumulateSmartGroupChanges
    bool cumulateSmartGroupChanges() const { return cumulateSmartGroupChangesCounter_ > 0; }
    /// True opens a batch, false closes one (never below none). When the outermost batch closes, the groups that
    /// changed in it are announced once each, 0.01 s later on the calling thread's run loop, between
    /// kSDBUpdateSmartGoupBatchStarted and kSDBUpdateSmartGoupBatchFinished. setCumulateSmartGroupChanges:
    void setCumulateSmartGroupChanges(bool cumulate);
    /// cumulateSmartGroupChangesCounter
    int64_t cumulateSmartGroupChangesCounter() const { return cumulateSmartGroupChangesCounter_; }
    /// Keeps the group's change notification for the end of the open batch.
    void queueSmartGroupChangedNotification(SDBSmartGroup& group);
    /// Posts the batch notifications around each group's change notification. _postChangeNotificationsForGroups:
    void postChangeNotificationsForGroups(const std::vector<std::shared_ptr<SDBSmartGroup>>& groups);
    /// Held weakly. smartGroupDelegate
    std::shared_ptr<SDBSmartGroupDelegateProtocol> smartGroupDelegate() const { return smartGroupDelegate_.lock(); }
    void setSmartGroupDelegate(const std::shared_ptr<SDBSmartGroupDelegateProtocol>& d) { smartGroupDelegate_ = d; }

    // ------------------------------------------------------------------------------------------------ indexes
    // SDBContext+Indexes.cpp. An index key is prefix + class + "/" + property + "/" + value text + "/" + uuid with
    // the value "1"; the prefix comes from the type code of the property's getter. Class metadata keys
    // "/metadata/" + class + "/indexedkeys/" + property remember which properties were indexed when last written.

    /// "/dindex/" for B c I i S s L l Q q, "/findex/" for d f, "/sindex/" for anything else.
    /// indexPathPrefixForMethodReturnType:
    static const char* indexPathPrefixForMethodReturnType(char typeCode);
    /// methodReturnTypeIsNumberType:
    static bool methodReturnTypeIsNumberType(char typeCode);
    /// The index prefix of the property + class name + "/" + property name + "/"; "/sindex/" for a name the class
    /// does not declare. indexKeyPrefixForClass:propertyName:
    static std::string indexKeyPrefixForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName);
    /// The value text of an index key: the 29-character date text for a date, the decimal text of a number (with
    /// "/" written as "\/"), a string unchanged; nil for nil and null. Any other value is a fault of the record
    /// class: qf::InternalInconsistency.
    static std::optional<std::string> indexValueText(const plat::Value& value);
    /// Prefix + value text + "/" + uuid; with an empty uuid the start key of every entry of that value.
    /// REQUIRES: a value ("inValue"). indexKeyForClass:propertyName:value:objectUUID:
    static std::string indexKeyForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName,
                                        const plat::Value& value, std::string_view uuid);
    /// Deletes every key under the property's present index prefix. removeAllIndexesForClass:propertyName:
    void removeAllIndexesForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName);
    /// One proxy per distinct record named by the keys, in the order of the keys; without dead proxies only records
    /// that exist. objectsForIndexKeys:allowDeadProxies:
    std::vector<std::shared_ptr<SDBProxy>> objectsForIndexKeys(const std::vector<std::string>& indexKeys,
                                                               bool allowDeadProxies);
    /// A proxy per existing record, once each. objectsForStorageKeys:
    std::vector<std::shared_ptr<SDBProxy>> objectsForStorageKeys(const std::vector<std::string>& storageKeys);
    /// "/class/" + class name. knownClassKeyForClass:
    static std::string knownClassKeyForClass(const sdb::ClassInfo& classInfo);
    /// "/metadata/" + class name + "/indexedkeys/". indexedPropertyNamesPrefixForClass:
    static std::string indexedPropertyNamesPrefixForClass(const sdb::ClassInfo& classInfo);
    /// storedKeysForIndexedPropertyNamesForClass:
    std::set<std::string> storedKeysForIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// savedIndexedPropertyNamesForClass:
    std::set<std::string> savedIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// Writes one metadata key per indexed name; false at the first failed write. storeIndexPropertyNamesForClass:
    bool storeIndexPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// deleteMetadataForClass:
    void deleteMetadataForClass(const sdb::ClassInfo& classInfo);
    /// Whether the saved names equal the declared ones; a current class joins classesWithCheckedMetadata.
    /// metadataIsCurrentForClass:
    bool metadataIsCurrentForClass(const sdb::ClassInfo& classInfo);
    /// Replaces out-of-date metadata (never touches index entries). saveCurrentMetadataForClassIfNecessary:
    void saveCurrentMetadataForClassIfNecessary(const sdb::ClassInfo& classInfo);
    /// Whether some known class's metadata is not current. metadataDidChanged
    bool metadataDidChanged();
    /// Adds the entries of newly indexed properties for every record of the class and removes those of properties
    /// no longer indexed. updateIndexesForAllObjectsOfClass:
    void updateIndexesForAllObjectsOfClass(const sdb::ClassInfo& classInfo);
    /// Class name to the number of live records. currentAllocationCounts
    std::map<std::string, int64_t> currentAllocationCounts() const;

    // ------------------------------------------------------------------------------------------------ scans
    // SDBContext+Fetching.cpp. Every scan reads the database as written (pending batch writes are not seen) and
    // answers nothing on a closed database.

    /// From the last key that begins with `startKey`, backwards, while keys begin with it; the block may set *stop.
    /// reverseEnumerateDatabaseEntriesWithStartKey:usingBlock:
    void reverseEnumerateDatabaseEntriesWithStartKey(
        std::string_view startKey,
        const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block);
    /// The first string after every string that begins with `key`: its last UTF-16 unit plus one.
    /// REQUIRES: a non-empty key. firstKeyStringGreaterThanKeyString:
    static std::string firstKeyStringGreaterThanKeyString(std::string_view key);
    /// Whether the index key carries exactly the start key's value: it is `startKey` followed by a uuid alone (of
    /// any length the keys allow, not only the 36 characters of a generated one). keyFromIterator:matchesStart:
    static bool indexKeyMatchesStart(std::string_view indexKey, std::string_view startKey);
    /// The value text of an index key, "\/" read back as "/". valueFromIndexKey:
    static std::string valueFromIndexKey(std::string_view indexKey);
    /// Keys with the required prefix that sort before the start key (and, with includeStartKey, those of exactly
    /// the start key's value), ascending. indexKeysLessThan:requiredKeyPrefix:includeStartKey:
    std::vector<std::string> indexKeysLessThan(std::string_view startKey, std::string_view requiredPrefix,
                                               bool includeStartKey);
    /// Keys with the required prefix from the start key upwards (without those of exactly the start key's value
    /// unless includeStartKey). indexKeysGreaterThan:requiredKeyPrefix:includeStartKey:
    std::vector<std::string> indexKeysGreaterThan(std::string_view startKey, std::string_view requiredPrefix,
                                                  bool includeStartKey);
    /// Keys from the start key up to and including every key of the end key's value. indexKeysBetweenStartKey:endKey:
    std::vector<std::string> indexKeysBetweenStartKey(std::string_view startKey, std::string_view endKey);
    /// The records named by index keys handed over one at a time during a scan (objectsForIndexKeys and the scans
    /// below): one per distinct record, in key order; keys that name no record are skipped. Answered once, as proxies
    /// or as uuids (no proxy made). Used on the context's thread while the context lives.
    class IndexKeyRecords {
    public:
        explicit IndexKeyRecords(SDBContext& context);
        void add(std::string_view indexKey);
        /// The proxies; without dead proxies only those of records that exist (a missing one is logged).
        std::vector<std::shared_ptr<SDBProxy>> takeProxies(bool allowDeadProxies);
        /// The uuids of the records takeProxies would answer, in the same order.
        sdb::UUIDList takeUUIDs(bool allowDeadProxies);

    private:
        struct Entry {
            size_t end;  // of the record's storage key in storageKeys_ (it begins where the one before ends)
            size_t uuidLength;
            const sdb::ClassInfo* classInfo;
        };
        std::string_view storageKey(size_t i) const;
        std::string_view uuid(size_t i) const;
        bool listed(std::string_view uuid);
        /// The position in entries_ of the record with this uuid; npos (with the free slot it would take) if none.
        size_t position(std::string_view uuid, uint64_t hash, size_t* freeSlot) const;
        /// Per entry, whether its record is stored, from one walk over its class's record keys; empty when the
        /// entries are of several classes or the walk gave up.
        std::vector<uint8_t> storedByWalk() const;
        /// Per entry, whether it is answered: its record exists (a missing one is logged), or dead proxies are
        /// allowed.
        std::vector<uint8_t> answered(bool allowDeadProxies) const;

        SDBContext& context_;
        // The records' storage keys back to back: no allocation per record.
        std::string storageKeys_;
        std::vector<Entry> entries_;
        // The keys of one scan name one class: it is looked up once, and "/obj/<class>/" is kept.
        std::string className_;
        const sdb::ClassInfo* classInfo_ = nullptr;
        std::string classKeyPrefix_;
        // Open addressing by uuid hash: the hash's low 32 bits above, the position in entries_ + 1 below; 0 is free.
        std::vector<uint64_t> listedUUIDs_;
        bool mixedClasses_ = false;
    };
    /// Hands each key indexKeysGreaterThan finds to `records` as the scan goes (no key list).
    void addIndexKeysGreaterThan(std::string_view startKey, std::string_view requiredPrefix, bool includeStartKey,
                                 IndexKeyRecords& records);
    /// Hands each key indexKeysBetweenStartKey finds to `records` as the scan goes.
    void addIndexKeysBetweenStartKey(std::string_view startKey, std::string_view endKey, IndexKeyRecords& records);
    /// objectsForIndexKeys over the keys indexKeysBetweenStartKey finds, made as the scan goes (no key list).
    std::vector<std::shared_ptr<SDBProxy>> objectsForIndexKeysBetweenStartKey(std::string_view startKey,
                                                                              std::string_view endKey,
                                                                              bool allowDeadProxies);
    /// objectsForIndexKeys over the keys indexKeysGreaterThan finds, made as the scan goes.
    std::vector<std::shared_ptr<SDBProxy>> objectsForIndexKeysGreaterThan(std::string_view startKey,
                                                                          std::string_view requiredPrefix,
                                                                          bool includeStartKey, bool allowDeadProxies);

    // ------------------------------------------------------------------------------------------------ fetching
    // SDBContext+Fetching.cpp. Results are proxies, never loaded records.

    /// A request for the class on this context, every other setting at its default. fetchRequestForClass:
    std::shared_ptr<SDBFetchRequest> fetchRequestForClass(const sdb::ClassInfo& classInfo);
    /// Every record of the class, sorted by the descriptor when one is given. allObjectsOfClass:sortedByDescriptor:
    std::vector<std::shared_ptr<SDBProxy>> allObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                             const std::shared_ptr<SDBSortDescriptor>& sortDescriptor);
    /// The records matching the predicate, in sort order; dead proxies exactly when
    /// allowReferenceToNonExistantObjects. fetchObjectsOfClass:matchingPredicate:sortedByDescriptor:
    std::vector<std::shared_ptr<SDBProxy>> fetchObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                               const std::shared_ptr<SDBPredicate>& predicate,
                                                               const std::shared_ptr<SDBSortDescriptor>& sortDescriptor);
    /// The records matching the predicate, in no promised order. fetchObjectsOfClass:matchingPredicate: and
    /// fetchObjectsOfClass:matchingPredicate:requireExactMatch:
    std::vector<std::shared_ptr<SDBProxy>> fetchObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                               const std::shared_ptr<SDBPredicate>& predicate,
                                                               bool requireExactMatch = false);
    /// The same for a class given by name: a name the class registry does not know gives an empty result and a
    /// log line.
    std::vector<std::shared_ptr<SDBProxy>> fetchObjectsOfClassNamed(std::string_view className,
                                                                    const std::shared_ptr<SDBPredicate>& predicate,
                                                                    bool requireExactMatch = false);
    /// Every distinct indexed value text of the property that begins with `indexPrefix`, in key order.
    /// allIndexedValuesForClass:propertyName:indexPrefix:
    std::vector<std::string> allIndexedValuesForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName,
                                                      std::string_view indexPrefix = {});
    /// The records whose indexed value text begins with `indexPrefix`, in key order; no dead proxies.
    /// allObjectsOfClass:propertyName:indexPrefix:
    std::vector<std::shared_ptr<SDBProxy>> allObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                             std::string_view propertyName, std::string_view indexPrefix);

    // ------------------------------------------------------------------------------------------------ full text
    // SDBContext+FullText.cpp. Source identifier: storage key + "/" + property name. The full-text metadata
    // ("/metadata/" + class + "/indexedkeys/" + property) lives in the index database. Without an indexer nothing
    // is kept and searches find nothing.

    /// "/metadata/" + class name + "/indexedkeys/". indexedFTPropertyNamesPrefixForClass:
    static std::string indexedFTPropertyNamesPrefixForClass(const sdb::ClassInfo& classInfo);
    /// ftStorageKeysForIndexedPropertyNamesForClass:
    std::set<std::string> ftStorageKeysForIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// savedFTIndexedPropertyNamesForClass:
    std::set<std::string> savedFTIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// hasFTMetadataForClass:
    bool hasFTMetadataForClass(const sdb::ClassInfo& classInfo);
    /// ftMetadataIsCurrentForClass:
    bool ftMetadataIsCurrentForClass(const sdb::ClassInfo& classInfo);
    /// deleteFTMetadataForClass:
    void deleteFTMetadataForClass(const sdb::ClassInfo& classInfo);
    /// saveFTIndexedPropertyNamesForClass:
    bool saveFTIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo);
    /// Rewrites the class's metadata when it is not current (log "updating fts metadata for class: %@").
    /// updateFTMetadataForClass:
    void updateFTMetadataForClass(const sdb::ClassInfo& classInfo);
    /// ftIndexMetadataDidChanged
    bool ftIndexMetadataDidChanged();
    /// The class names that have full-text metadata. ftClassNamesWithSavedMetadata
    std::set<std::string> ftClassNamesWithSavedMetadata();

    /// A full-text result: the records in the order of the first identifier naming each, and for each the property
    /// names through which it was found.
    struct FullTextResult {
        std::vector<std::shared_ptr<SDBProxy>> objects;
        std::vector<std::vector<std::string>> keyPaths;
    };
    /// The records whose full-text properties hold the query's words, optionally only of one class and one
    /// property, and with requireExactMatch only those whose first found value matches the query as typed. Empty
    /// for an empty query or without an indexer. searchForString:inObjectsOfClass:key:searchType:requireExactMatch:
    std::vector<std::shared_ptr<SDBProxy>> searchForString(const std::string& query, const sdb::ClassInfo* classInfo,
                                                           std::string_view key, int64_t searchType = 0,
                                                           bool requireExactMatch = false, int64_t matchType = 0);
    /// Receives the found records, the property names through which each was found, and the query.
    using FullTextResultBlock = std::function<void(const std::vector<std::shared_ptr<SDBProxy>>& objects,
                                                   const std::vector<std::vector<std::string>>& keyPaths,
                                                   const std::string& query)>;
    /// The same search answered asynchronously: the block is called once, on the main run loop, which also makes
    /// the records and applies the filters (the context must be usable there while the search is pending; a
    /// context closed or gone meanwhile answers no records). Null, and the block never called, for an empty query,
    /// without an indexer or without a block.
    /// searchForString:inObjectsOfClass:key:searchType:matchType:requireExactMatch:resultBlock:
    std::shared_ptr<SDBFullTextIndexerProgress> searchForString(const std::string& query,
                                                                const sdb::ClassInfo* classInfo, std::string_view key,
                                                                int64_t searchType, int64_t matchType,
                                                                bool requireExactMatch, FullTextResultBlock resultBlock);
    /// With "any word" matching. searchForString:inObjectsOfClass:key:searchType:requireExactMatch:resultBlock:
    std::shared_ptr<SDBFullTextIndexerProgress> searchForString(const std::string& query,
                                                                const sdb::ClassInfo* classInfo, std::string_view key,
                                                                int64_t searchType, bool requireExactMatch,
                                                                FullTextResultBlock resultBlock);
    /// Every class and property. searchForString:searchType:matchType:requireExactMatch:resultBlock:
    void searchForString(const std::string& query, int64_t searchType, int64_t matchType, bool requireExactMatch,
                         FullTextResultBlock resultBlock);
    /// searchForString:searchType:matchType:resultBlock:
    void searchForString(const std::string& query, int64_t searchType, int64_t matchType,
                         FullTextResultBlock resultBlock);
    /// The identifiers of records of exactly the class ("/obj/" + class + "/") and of exactly the property
    /// (ending in "/" + key); null class and empty key filter nothing. filterFoundSourceIDs:forClass:key:
    static std::vector<std::string> filterFoundSourceIDs(const std::vector<std::string>& sourceIDs,
                                                         const sdb::ClassInfo* classInfo, std::string_view key);
    /// Records for identifiers, once each; identifiers of records missing on disk are skipped.
    /// createLevelDBObjectsFromSourceIdentifierList:
    FullTextResult createLevelDBObjectsFromSourceIdentifierList(const std::vector<std::string>& sourceIDs);
    /// Keeps the records whose first found value matches the query as typed (type 0: contains, any case; 1: begins
    /// with; 2: ends with); a single-word contains query keeps everything. filterResults:forExactMatchSearch:searchType:
    FullTextResult filterResults(const FullTextResult& results, const std::string& query, int64_t searchType);

    // State the hook files share.
    std::set<std::string>& knownClasses() { return knownClasses_; }
    std::set<std::string>& classesWithCheckedMetadata() { return classesWithCheckedMetadata_; }
    std::set<std::string>& classesWithCheckedFulltextMetadata() { return classesWithCheckedFulltextMetadata_; }
    std::vector<std::shared_ptr<SDBSmartGroup>>& smartGroups() { return smartGroups_; }

private:
    SDBContext() = default;
    bool open(const std::string& path, int64_t options, QFError* error);
    void reportRawFailure(const leveldb::Status& status, std::string_view key, int64_t operation);
    bool readRaw(std::string_view key, std::string* value, leveldb::Status* status);
    /// The stored value, or false when the key is not found; another read failure gives an empty value.
    bool readStoredValue(std::string_view key, std::string* value);
    bool writeRaw(std::string_view key, const std::string_view* value);  // null value: delete
    /// The cached counts (`onlySettled`: the settled ones, see releaseSettledCounts) written straight to leveldb in batches of about a
    /// megabyte, each posting the count notification of its keys once written, when no other write is staged or
    /// pending; false otherwise or when the database refuses a batch, with the counts not yet written still
    /// cached. `releaseWritten`: written counts leave the cache.
    bool writeCachedCountsInChunks(bool onlySettled, bool releaseWritten);
    /// With batched counts, once the cache has grown well past what it held after the last release: writes the
    /// settled counts and lets them go, so that a long session holds no count of every record it touched. Settled
    /// is every count but the zero of a record of an auto-deleting class (or of a class not registered): that zero
    /// stays cached, as it is what lets the session delete a record no one refers to.
    void releaseSettledCounts();
    /// A count's stored text (signed decimal) in `buffer`.
    static std::string_view countText(int64_t count, std::array<char, 24>& buffer);
    /// Gives back the handles of the snapshots still alive (SDBSnapshot.cpp); before the database closes.
    void invalidateSnapshots();
    void beginBatch();
    /// Forgets what the open or last batch staged (its writes have landed, or another batch begins).
    void forgetStagedChanges();
    /// False when the outermost batch did not reach the database.
    bool endBatch();
    /// Writes the pending batch; false (it stays pending) when the database refuses it.
    bool commitPendingWrites();
    /// After a refused write: moves what the database holds in memory into its table files.
    void secureWrittenData();
    /// Stages one write in the pending batch (null value: delete), remembering what it replaced while a batch is
    /// open.
    void stageWrite(std::string_view key, const std::string_view* value);
    /// Whether the key is that of a record whose registration was taken back (see withdrawRegistration).
    bool isWithdrawn(std::string_view storageKey) const {
        return !withdrawnKeys_.empty() && withdrawnKeys_.contains(storageKey);
    }
    /// Whether the record was registered under a drawn uuid in the batch still open: none of its keys (record,
    /// count, index entries) is in the database, only in the pending writes.
    bool isNewInOpenBatch(const SDBObject& object) const;
    /// Deletes one of the record's keys. For a record new in the open batch the key is only taken out of the
    /// pending writes (a put staged for it is taken back): the database never held it, so it gets no delete.
    void deleteKeyOfRecord(const SDBObject& record, std::string_view key);
    /// How far the open batch has got.
    sdb::BatchMark batchMark() const;
    /// Takes back what the open batch did since `mark`: staged writes, noted index changes, cached counts (with the
    /// registrations made since, and their deferred saves), the references saves left out and the values tracked
    /// changes replaced.
    void rollBackWrites(const sdb::BatchMark& mark);
    /// Keeps the value a tracked change inside an enclosing batch replaced, at `slot` of the kept values (where the
    /// change began: changes made while it was announced come after it).
    void keepReplacedValue(SDBObject& object, const sdb::ClassProperty& property, plat::Value oldValue, size_t slot);
    /// Gives the records changed by the tracked changes kept from `mark` on their old values again (untracked, with
    /// their full-text entries), latest first, and forgets them. Never throws.
    void restoreReplacedValues(size_t mark) noexcept;
    /// Lets go of the kept values, and of the records they hold; as the outermost batch ends.
    void releaseReplacedValues();
    /// Makes the full-text entries of the property, and of the indexed values it derives, from the values held now.
    void reindexFullText(SDBObject& object, const std::string& propertyName);
    /// A record whose registration was taken back with the writes and counts of its batch is not in the store: it
    /// leaves the registry and the dirty table, and neither its release nor a delete writes or releases anything;
    /// its count stays 0 whatever still refers to it in memory changes it. Never throws (it runs while a batch is
    /// taken back, also during unwinding).
    void withdrawRegistration(SDBObject& record) noexcept;
    /// The index change of a record new in the open batch, noted rather than staged: its entries are the values
    /// noted, written once when the batch commits. Equal to staging the delete and the put: an entry goes when a
    /// change removes a value giving the same key, and stays when it does not.
    void noteIndexChange(SDBObject& object, std::string_view propertyName, const plat::Value& oldValue,
                         const plat::Value& newValue);
    /// Stages a put of every noted index entry (records released or deleted since included: what staging would
    /// have left pending) and forgets the notes; before the outermost batch commits.
    void stageNotedIndexEntries();
    /// For an index key of a record whose entries are noted: true, with `found` telling whether a noted entry has
    /// that key. False for any other key.
    bool findNotedIndexEntry(std::string_view key, bool* found) const;
    /// Saves the records registered in the open batch and not saved since; before the outermost batch commits.
    /// False when one could not be encoded: reported (see reportUnencodableRecord) and withdrawn from the batch.
    bool saveDeferredRecords();
    /// Logs a record that cannot be encoded, keeps it as the write failure (when it is the first) and tells the
    /// error delegate.
    void reportUnencodableRecord(const std::string& storageKey, const std::string& reason);
    /// Reports, as the context closes, that its full-text index refused a write (`cause`): logged, kept as the write
    /// failure when it is the first, the error delegate told.
    void reportIncompleteFullTextIndex(const QFError& cause);
    /// Keeps the error of `text` as the write failure when it is the first and tells the error delegate.
    void reportWriteFailure(const std::string& text);
    /// Takes a record registered in the open batch out of it whole (record, count and index keys, the counts it
    /// holds), so that nothing of it lands without its bytes; it is then deleted.
    void withdrawUnencodableRecord(SDBObject& record);
    /// Saves the record registered under `storageKey` when its save is deferred, so that a read of its stored
    /// bytes inside the batch finds them.
    void saveDeferredRecordForRead(std::string_view storageKey);
    /// Sets (or with nullopt removes) a cached count, remembering the old one while a batch is open.
    void setCachedCount(std::string_view storageKey, std::optional<int64_t> count);
    /// Announces the saves of the batch just committed (or forgets them when it failed: those records stay dirty).
    void finishPendingSaves(bool committed);
    void postSaved(SDBObject& object, const plat::Data& data);
    void undoPriorHalf(SDBObject& object, const sdb::ClassProperty& property);
    /// The property gets its old value again (untracked), the change's writes, counts and full-text entries return
    /// to the mark, the record's dirty state too; the batch is closed. Records saved during the change keep those
    /// bytes with the counts they give, unless the change took their registration back. Never throws.
    void takeBackChange(SDBObject& object, const sdb::ClassProperty& property, const sdb::ChangeMark& mark) noexcept;
    /// After a delete that threw (its batch already gave back its writes, counts and omitted references): the record
    /// is registered again as it was, with its full-text entries, and may be deleted again. Never throws.
    void restoreAfterFailedDelete(SDBObject& object, bool wasRegistered, bool saveDeferred) noexcept;
    void processSmartGroupsAfterChange(SDBObject& object, std::string_view key);
    /// Whether a registered smart group tests records of the object's class (its target class, exactly).
    bool smartGroupTargetsClassOf(const SDBObject& object) const;
    /// preprocessObject and postprocessObject given the value the property holds, read already by the caller.
    void preprocessObject(SDBObject& object, std::string_view key, const plat::Value& value);
    void postprocessObject(SDBObject& object, std::string_view key, const plat::Value& value);
    /// markRegisteredObjectWithStorageKeyDirty for a record in hand: its registry entry is found by the hash it
    /// was registered with.
    void markRegisteredObjectDirty(SDBObject& object);
    /// After a save of the record under `holderKey`: the references its stored bytes left out (a record standing
    /// for no value) give back their counts, and those written again after being left out before take them again,
    /// so that every count says how many stored records refer to its record.
    void accountOmittedReferences(const std::string& holderKey, std::vector<std::string> omitted);
    /// Decrements the count of every reference in `value`, a value the record under `holderKey` gives up; a
    /// reference its last save left out gave its count back then, and is only forgotten.
    void releaseReferencesHeldBy(std::string_view holderKey, const plat::Value& value);
    /// Deletes the live records that stand for no value, delete themselves when unreferenced and have the count
    /// 0 in this opening: nothing stored refers to them, so after closing they could never be reached again.
    void deleteUnreferencedRecordsStandingForNoValue();
    /// Makes `omitted` the references the stored bytes of the record under `holderKey` leave out (both tables),
    /// remembering the list it replaces while a batch is open.
    void setOmittedReferences(const std::string& holderKey, std::vector<std::string> omitted);
    /// The same without remembering; answers the list replaced.
    std::vector<std::string> replaceOmittedReferences(const std::string& holderKey, std::vector<std::string> omitted);
    /// Files (or with `omitted` false, drops one occurrence of) `holderKey` under the reference it left out.
    void noteOmittedReference(const std::string& reference, std::string_view holderKey, bool omitted);
    bool saveObjectRecursively(SDBObject& object, std::set<const SDBObject*>& visited);
    bool saveValueRecursively(const plat::Value& value, std::set<const SDBObject*>& visited);
    std::shared_ptr<SDBObject> loadObject(std::string_view storageKey, const uint8_t* bytes, size_t size);
    /// The live-record count of a class, by its entry in allocationCount_.
    int64_t& allocationCountForClass(const sdb::ClassInfo& info);
    // Owners whose derived indexed values read through referenced records (SDBContext+Dependencies.cpp). A link
    // filed under a record's storage key says: the owner reaches this record by following the first `depth` names
    // of the dependency's path, and the record's property path[depth] feeds the owner's derived values. Links live
    // while their owner is registered; a stale one is dropped when it is found not to reach the record any more.
    struct DependentLink {
        std::string ownerKey;
        const sdb::Dependency* dependency = nullptr;
        size_t depth = 0;
    };
    // The owners whose derived values a change under way moves, held from the prior half of the change to the after.
    struct DependentChange {
        std::shared_ptr<SDBObject> owner;
        std::vector<std::string> affected;
    };
    /// Files (or with link false removes) the links of a record being registered (unregistered).
    void linkDependencies(SDBObject& record, bool link);
    /// With a container key, each sync child linked that is in memory is made to name that container.
    void linkReference(const plat::Value& reference, const std::string& ownerKey, const sdb::Dependency& dependency,
                       size_t depth, bool link, const std::string* containerKey = nullptr);
    void collectDependentOwners(SDBObject& record, std::string_view key, std::vector<DependentChange>& changes);
    void dependentsWillChange(SDBObject& record, std::string_view key);
    /// Answers the owners whose entries moved (for the smart-group pass after the change).
    std::vector<DependentChange> dependentsDidChange(SDBObject& record, std::string_view key,
                                                     const plat::Value& oldValue, const plat::Value& newValue);
    /// The batch part of the half after a change (the batch stays open); answers the owners whose entries moved.
    std::vector<DependentChange> applyTrackedChange(SDBObject& object, const sdb::ClassProperty& property,
                                                    const plat::Value& oldValue, const plat::Value& newValue);
    /// Tells the record's observers of a change of `key`: before it when `newValue` is null (observers that asked
    /// for prior notice), otherwise after it. Nothing is built when the record has no observers.
    void announceToObservers(SDBObject& object, const std::string& key, const plat::Value& oldValue,
                             const plat::Value* newValue);
    /// Smart groups and the change notification, after the batch is closed.
    void announceTrackedChange(SDBObject& object, const std::string& key, const plat::Value& oldValue,
                               const plat::Value& newValue, const std::vector<DependentChange>& dependents);

    QFNumericKeyComparator comparator_;

    std::unique_ptr<leveldb::Cache> blockCache_;  // of db_, which goes first
    leveldb::DB* db_ = nullptr;
    // The stored records of the classes whose record keys were walked, kept in step with the writes below.
    std::unique_ptr<sdb::StoredRecordKeys> storedRecordKeys_;
    int64_t options_ = 0;
    std::string dbPath_;

    // The writes of the logical change under way (or those the database refused, until one succeeds): the last
    // value of each key (nullopt: delete), read in between and written as one leveldb batch.
    sdb::StringMap<std::optional<std::string>> pendingWrites_;
    int batchDepth_ = 0;
    // While a batch is open: what each staged write replaced (absent, or the pending value), so that a change
    // can be taken back; likewise the cached counts.
    struct StagedWrite {
        std::string key;
        bool wasPending = false;
        std::optional<std::string> previous;
    };
    std::vector<StagedWrite> stagedWrites_;
    std::vector<std::pair<std::string, std::optional<int64_t>>> stagedCounts_;
    // Records saved inside the open batch, announced once it commits.
    struct PendingSave {
        std::weak_ptr<SDBObject> record;
        std::string storageKey;
        plat::Data data;
        bool changedSince = false;
        // Whether the save counted the references its bytes leave out, and which (see accountOmittedReferences).
        bool counted = false;
        std::vector<std::string> omitted;
    };
    std::vector<PendingSave> pendingSaves_;
    // Records registered inside an enclosing batch whose first save waits for their final values (see
    // SDBObject::saveDeferred_), each with the position of its registration's staged count: taking back the counts
    // from there takes back the registration, and with it the deferred save.
    struct DeferredSave {
        std::weak_ptr<SDBObject> record;
        size_t countMark;
    };
    std::vector<DeferredSave> deferredSaves_;
    // Every record registered inside an enclosing batch, with the same position, until the batch's writes reach
    // the database: taking back the counts from there withdraws the registration (see withdrawRegistration).
    std::vector<DeferredSave> registrationsInBatch_;
    // The records whose registration was taken back in this opening: never stored, so nothing counts them.
    std::set<std::string, std::less<>> withdrawnKeys_;
    // The index entries of the records registered in the open batch whose first save waits for it (a slot each,
    // SDBObject::indexNotes_): the values whose keys staging would have left pending, written at the commit. A
    // record's setters after its registration move these notes instead of building, staging and taking back keys.
    struct NotedIndexEntries {
        std::string uuid;
        const sdb::ClassInfo* classInfo = nullptr;
        std::vector<std::pair<std::string, plat::Value>> entries;  // property name, value
    };
    std::vector<NotedIndexEntries> notedIndexEntries_;
    // What each noted change did, so that a change can be taken back: an entry added at `position` (taken out
    // again), or one removed from there (put back).
    struct NoteUndo {
        uint32_t slot = 0;
        uint32_t position = 0;
        bool added = false;
        std::pair<std::string, plat::Value> removed;
    };
    std::vector<NoteUndo> noteUndo_;
    // While an enclosing batch is open: the value each tracked change in it replaced (a change that is a batch of its
    // own keeps none), so that discarding a part of the batch gives the records changed in it their values back.
    // Let go as the outermost batch ends (they may hold replaced records, which are released within the batch).
    struct ReplacedValue {
        std::weak_ptr<SDBObject> record;
        const sdb::ClassProperty* property = nullptr;
        plat::Value oldValue;
    };
    std::vector<ReplacedValue> replacedValues_;
    // The tracked changes begun and not completed, innermost last.
    std::vector<sdb::ChangeMark> trackedChanges_;
    // Numbers the outermost batches, from 1; the number of the open one while batchDepth_ > 0.
    uint64_t batchSerial_ = 0;
    QFError writeFailure_;
    bool logMayBeDamaged_ = false;

    sdb::RecordRegistry registeredObjects_;
    sdb::StringMap<std::weak_ptr<SDBObject>> dirtyObjects_;
    std::map<std::string, int64_t, std::less<>> allocationCount_;
    // The count of the class registered last (map entries stay where they are).
    const sdb::ClassInfo* lastCountedClass_ = nullptr;
    int64_t* lastCount_ = nullptr;
    sdb::StringMap<int64_t> refCountCache_;
    // Per record saved in this opening whose stored bytes left references out (their records stood for no value):
    // the storage keys left out, sorted, once per occurrence. Their counts were given back at that save.
    sdb::StringMap<std::vector<std::string>> omittedReferences_;
    // The other way round: per record left out, the records whose last save left it out (once per occurrence), so
    // that they are saved again once it has a value.
    sdb::StringMap<std::vector<std::string>> omittedBy_;
    // While a batch is open: each list of omitted references it replaced (empty: the holder had none), in order.
    struct OmissionUndo {
        std::string holderKey;
        std::vector<std::string> previous;
    };
    std::vector<OmissionUndo> omissionUndo_;
    std::map<std::string, std::shared_ptr<SDBProxyHelper>> proxyHelpers_;
    std::set<std::string> knownClasses_;
    std::set<std::string> classesWithCheckedMetadata_;
    std::set<std::string> classesWithCheckedFulltextMetadata_;
    std::vector<std::shared_ptr<SDBSmartGroup>> smartGroups_;
    // Changed records not yet tested against the smart groups, each with the key of its change.
    std::vector<std::pair<std::shared_ptr<SDBObject>, std::string>> objectsWaitingForSmartGroupsProcessing_;
    bool isWithinUpdateRegisteredSmartGroups_ = false;
    int64_t cumulateSmartGroupChangesCounter_ = 0;
    std::vector<std::weak_ptr<SDBSmartGroup>> smartGroupsWithPendingChangedNotifications_;
    // The closed batches of smart-group changes that wait for the one task on the run loop that announces them, in
    // order; null when no such task waits. While the run loop is kept busy (a long import) batches gather here, a
    // list of groups each, instead of a task each; a batch of the same groups as the one before it counts as a
    // repeat of that one, so that a long run of alike batches takes the room of one.
    struct WaitingSmartGroupBatch {
        std::vector<std::weak_ptr<SDBSmartGroup>> groups;
        size_t repeats = 1;
    };
    using SmartGroupBatches = std::vector<WaitingSmartGroupBatch>;
    std::shared_ptr<SmartGroupBatches> waitingSmartGroupBatches_;
    std::weak_ptr<SDBSmartGroupDelegateProtocol> smartGroupDelegate_;
    std::vector<std::weak_ptr<SDBSnapshot>> snapshots_;
    std::shared_ptr<SDBFullTextIndexerProtocol> fullTextIndexer_;
    std::weak_ptr<SDBErrorDelegateProtocol> errorDelegate_;
    sdb::StringMap<std::vector<DependentLink>> dependentLinks_;
    // Loading: the class of the last record loaded and the buffer its bytes were read into.
    std::shared_ptr<SDBObject> (*lastLoadedClassFactory_)() = nullptr;
    std::string lastLoadedClassName_;
    std::string readBuffer_;
    std::vector<std::vector<DependentChange>> dependentChanges_;
    // The observations of single records by record address; an entry lives until its registration ends or the
    // record's last instance goes.
    struct RecordObservation {
        const sdb::KeyValueObserver* observer = nullptr;
        std::string keyPath;
        void* context = nullptr;
        plat::ObserverToken token;
    };
    std::unordered_map<const SDBObject*, std::vector<RecordObservation>> recordObservations_;

    bool ignoreKVONotifications_ = false;
    bool useRefCountBatching_ = false;
    size_t countsKeptAtLastRelease_ = 0;  // the cache's size after releaseSettledCounts last ran
    bool allowReferenceToNonExistantObjects_ = false;
    bool ignoreRefCountChanges_ = false;
    bool assertOnSavesAndDeletes_ = false;
    bool assertOnLoads_ = false;
    bool logOnLoads_ = false;
    bool omitMissingObjectLog_ = false;
};
