// SDBSyncPushDatabase: what one push sends, frozen: every record of the synchronised classes (initial push) or the
// records marked since the last push, each with its content hash, last known revision and reference count. The
// upload walks it in key order in multipart batches of about 100 KB (attachments first), recording the revisions
// the server assigns and how far it got, so an interrupted push resumes. It also gives the content hash that tells
// real changes from saves that changed nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sync/Promise.h"
#include "QFLevelDB/Sync/SDBSynchDatabase.h"

class SDBContext;
class SDBSynchEngine;
class SDBSynchServerAdapter;
namespace synch {
class DatabaseSnapshot;
class MultipartBody;
}  // namespace synch

inline constexpr const char* kSBDSynchWillCreateInitialPushDatabase = "SBDSynchWillCreateInitialPushDatabase";
inline constexpr const char* kSBDSynchDidCreateInitialPushDatabase = "SBDSynchDidCreateInitialPushDatabase";
inline constexpr const char* kSDBSynchProgressChangedNotification = "SDBSynchProgressChanged";
inline constexpr const char* kSDBProgressKey = "SDBProgress";
/// The domain and code of the one error the sync databases make: a push database whose folder has gone.
inline constexpr const char* kSDBSynchDatabaseErrorDomain = "com.quillforge.sdbsync";

class SDBSyncPushDatabase : public SDBSynchDatabase {
public:
    /// The size at which a batch ends (after the record that reaches it).
    static constexpr int64_t kBatchByteLimit = 102400;

    /// SHA-1 (40 lower-case hex digits) of the record bytes without the keys its class excludes from hashing.
    /// computeHashForStoragKey:data:
    static std::string computeHashForStoragKey(const std::string& storageKey, const plat::Data& data);

    /// Fills the database with every record of the classes (each key beginning with "/obj/" + class name) that the
    /// delegate lets in, and sets the engine's dirty count. The store is read from a snapshot taken on the calling
    /// thread (the context's thread); the database is filled on a background queue. Fulfilled with 1.
    /// createInitialPushDatabaseFromContext:classesToSync:synchEngine:
    synch::Promise createInitialPushDatabaseFromContext(SDBContext& context, const std::vector<std::string>& classes,
                                                       SDBSynchEngine& engine);
    /// Fills the database with the records marked in the engine snapshot (its marks and revisions are copied on
    /// the calling thread), their bytes and counts read from a snapshot of the store taken on the calling thread
    /// (the context's thread) right after the engine snapshot; the database is filled on a background queue. Fulfilled with 1. createWithContextSnapshot:synchDBSnapshot:
    synch::Promise createWithContextSnapshot(SDBContext& context, const synch::DatabaseSnapshot& synchDBSnapshot);
    /// The whole upload, resuming at "/lastProcessedKey"; fulfilled with nil. uploadToServerUsingAdapter:
    synch::Promise uploadToServerUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter);
    /// For every record with a received revision: key, revision, creation time, hash and count texts.
    /// iterateReceivedRevisionsWithBlock:
    void iterateReceivedRevisionsWithBlock(
        const std::function<void(const std::string& storageKey, int64_t revision, std::optional<plat::Date> created,
                                 const std::optional<std::string>& hash, const std::optional<std::string>& refCount)>&
            block) const;
    /// Appends the record under `storageKey` as one part; answers the length of its bytes.
    /// appendNextObjectFromIterator:toFormData:
    int64_t appendNextObject(const std::string& storageKey, synch::MultipartBody& body) const;
    /// Records the acknowledged revisions, the count and the last key; posts the progress. processPushResponse:promise:
    bool processPushResponse(const plat::Dictionary& reply, const synch::Promise& promise);
    /// alphabeticallyLastKeyFromStorageKeys:
    static std::optional<std::string> alphabeticallyLastKeyFromStorageKeys(std::vector<std::string> keys);
    /// saveReceivedRevision:storageKey:
    void saveReceivedRevision(const std::string& revision, const std::string& storageKey);
    /// incrementUploadedObjectsCountBy:promise:
    void incrementUploadedObjectsCountBy(int64_t count, const synch::Promise& promise);
    /// The path with "-temp" before its extension. temporaryPath
    std::string temporaryPath() const;
    void markAsInitialPush() { writeString(std::string("1"), "/initialPush/"); }
    bool isInitialPush() const { return readStringForKey("/initialPush/") == std::string("1"); }

    /// Use newDatabaseAtPath / existingDatabaseAtPath.
    SDBSyncPushDatabase() = default;

private:
    void uploadPass(std::string position, std::shared_ptr<SDBSynchServerAdapter> adapter, synch::Promise promise);
    void writeRecord(const std::string& storageKey, const plat::Data& bytes, const std::string& hash,
                     const std::string& revision, const std::string& refCount);
};
