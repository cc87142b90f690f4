// SDBSynchDatabase: the common base of the pull and push databases, each a leveldb folder beside the engine
// database (bytewise key order, leveldb's default options) that outlives the process so that an interrupted pull or
// push resumes. Text, integers and bytes under text keys; per-record metadata keys; progress counters and the
// creation time. Used by one step of a pull or push at a time; leveldb allows that from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Value.h"

namespace leveldb {
class DB;
}

class SDBSynchEngineDelegate;

/// The deletion marker wherever the synchronisation keeps record data or hashes. kSDBObjectDeletedMarker
inline constexpr const char* kSDBObjectDeletedMarker = "D";

class SDBSynchDatabase : public std::enable_shared_from_this<SDBSynchDatabase> {
public:
    virtual ~SDBSynchDatabase();
    SDBSynchDatabase(const SDBSynchDatabase&) = delete;
    SDBSynchDatabase& operator=(const SDBSynchDatabase&) = delete;

    /// Removes whatever lies at the path and opens a new database there (creation time now, "/objectsProcessed"
    /// 0); null when it cannot be opened. newDatabaseAtPath:delegate:
    template <class T>
    static std::shared_ptr<T> newDatabaseAtPath(const std::string& path,
                                                const std::weak_ptr<SDBSynchEngineDelegate>& delegate) {
        removeFolder(path);
        std::shared_ptr<T> database(new T());
        if (!database->initWithPath(path, true, delegate)) return nullptr;
        database->setObjectsProcessed(0);
        return database;
    }
    /// Opens (creating when missing) the database at the path, keeping its creation time; null when it cannot be
    /// opened. existingDatabaseAtPath:delegate:
    template <class T>
    static std::shared_ptr<T> existingDatabaseAtPath(const std::string& path,
                                                     const std::weak_ptr<SDBSynchEngineDelegate>& delegate) {
        std::shared_ptr<T> database(new T());
        if (!database->initWithPath(path, false, delegate)) return nullptr;
        return database;
    }

    /// closeDatabase
    void closeDatabase();
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return db_ != nullptr;
    }
    /// Removes the folder (errors ignored). deleteDatabaseFiles
    void deleteDatabaseFiles();
    const std::string& path() const { return path_; }
    std::shared_ptr<SDBSynchEngineDelegate> delegate() const { return delegate_.lock(); }

    // Key builders: prefix + uuid, one prefix per family.
    static std::string hashKeyForUUID(std::string_view uuid) { return "/hash/" + std::string(uuid); }
    static std::string revisionKeyForUUID(std::string_view uuid) { return "/rev/" + std::string(uuid); }
    static std::string receivedRevisionKeyForUUID(std::string_view uuid) {
        return "/receivedRev/" + std::string(uuid);
    }
    static std::string refCountKeyForUUID(std::string_view uuid) { return "/refCount/" + std::string(uuid); }
    static std::string conflictedKeyForUUID(std::string_view uuid) { return "/conflicted/" + std::string(uuid); }
    static std::string resolutionKeyForUUID(std::string_view uuid) { return "/resolution/" + std::string(uuid); }
    static std::string newParentKeyForUUID(std::string_view uuid) { return "/newParent/" + std::string(uuid); }

    /// The leading decimal integer of the stored text; 0 when missing, unreadable, not a number or outside the
    /// signed 32-bit range. readIntegerForKey:
    int64_t readIntegerForKey(std::string_view key) const;
    /// writeInteger:forKey:
    bool writeInteger(int64_t value, std::string_view key);
    /// The text up to its first zero byte; nil when missing or not UTF-8. readStringForKey:
    std::optional<std::string> readStringForKey(std::string_view key) const;
    /// A nil text stores nothing. writeString:forKey:
    void writeString(const std::optional<std::string>& text, std::string_view key);
    /// writeData:forKey:
    void writeData(const plat::Data& data, std::string_view key);
    /// readDataForKey:
    std::optional<plat::Data> readDataForKey(std::string_view key) const;
    /// deleteKey:
    void deleteKey(std::string_view key);
    /// refCountForStorageKey:
    int64_t refCountForStorageKey(std::string_view storageKey) const;
    /// receivedRevisionForStorageKey:
    std::optional<std::string> receivedRevisionForStorageKey(std::string_view storageKey) const;
    /// hashForStorageKey:
    std::optional<std::string> hashForStorageKey(std::string_view storageKey) const;

    int64_t objectCount() const { return readIntegerForKey("/objectCount"); }
    void setObjectCount(int64_t v) { writeInteger(v, "/objectCount"); }
    int64_t objectsProcessed() const { return readIntegerForKey("/objectsProcessed"); }
    void setObjectsProcessed(int64_t v) { writeInteger(v, "/objectsProcessed"); }
    std::optional<std::string> lastProcessedKey() const { return readStringForKey("/lastProcessedKey"); }
    void setLastProcessedKey(const std::string& key) { writeString(key, "/lastProcessedKey"); }
    /// databaseCreationDate
    std::optional<plat::Date> databaseCreationDate() const;
    /// setDatabaseCreationDate:
    void setDatabaseCreationDate(plat::Date date);
    /// Processed over counted, at most 1; 0 without a count. currentProgress
    virtual double currentProgress() const;

    /// Every key beginning with `prefix` and its value, in key order; the block may set *stop.
    void enumerate(std::string_view prefix,
                   const std::function<void(const std::string& key, const std::string& value, bool* stop)>& block) const;
    /// The first key at or after `from` that begins with `prefix`; nil when none.
    std::optional<std::string> firstKeyFrom(std::string_view from, std::string_view prefix) const;

    static void removeFolder(const std::string& path);

protected:
    SDBSynchDatabase() = default;
    /// initWithPath:updateTimestamp:delegate:
    bool initWithPath(const std::string& path, bool updateTimestamp,
                      const std::weak_ptr<SDBSynchEngineDelegate>& delegate);

private:
    std::string path_;
    std::weak_ptr<SDBSynchEngineDelegate> delegate_;
    // Every use of the handle holds the lock, so a run on a background queue never meets a closed handle.
    mutable std::recursive_mutex mutex_;
    leveldb::DB* db_ = nullptr;
};
