// The push database and the upload.
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "QFKit/NSData+Base64.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBSnapshot.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sources/SynchClassHooks.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {
// Builds the set of records that one push sends, then uploads it in multipart batches. A fill
// method takes a snapshot of the context's store on the calling thread; a background task then
// writes each chosen record with its hash, revision and count, and last the object count. The
// upload walks the records in key order, and each reply is saved before the next batch starts. The
// last acknowledged key stays in the database, which lets a later upload start from there. A fill
// has to be finished before the upload, which reads only what the fill wrote.
plat::Data bytes(const std::string& text) { return plat::Data(text.begin(), text.end()); }
// A record's bytes lie under its storage key, which begins with this prefix, while its metadata
// lies under other prefixes, so a walk over this prefix meets records only.
const std::string kObjectPrefix = "/obj/";

void postProgress(double progress) {
    plat::NotificationCenter::defaultCenter().post(kSDBSynchProgressChangedNotification, nullptr,
                                                   {{kSDBProgressKey, plat::Value(progress)}});
}

// The store as one push reads it: a snapshot of its database and the counts its context held in memory at that
// moment (a new record's count, and with batching every changed one, is not on disk yet). Taken on the context's
// thread, read on any.
struct StoreView {
    // Shared, so the copy of the view held by a background task keeps the snapshot alive after the
    // fill method has returned.
    std::shared_ptr<SDBSnapshot> snapshot;
    std::unordered_map<std::string, int64_t> unsavedCounts;

    static std::optional<StoreView> of(SDBContext& context) {
        StoreView view{context.snapshotForCurrentState(), {}};
        if (!view.snapshot) return std::nullopt;
        // Copied, because the context may change its counts on its own thread while the task reads
        // these.
        for (const auto& [key, count] : context.cachedReferenceCounts()) view.unsavedCounts.emplace(key, count);
        return view;
    }
    std::optional<plat::Data> bytes(const std::string& storageKey) const { return snapshot->getKeyAsData(storageKey); }
    // The reference-count text of a record; nil when the store has none.
    std::optional<std::string> refCountText(const std::string& storageKey) const {
        // The count from memory wins over the one on disk: with 1 on disk and 2 in memory the
        // answer is "2".
        if (auto it = unsavedCounts.find(storageKey); it != unsavedCounts.end()) return std::to_string(it->second);
        auto data = snapshot->getKeyAsData(SDBContext::refCountKeyStringForStorageKey(storageKey));
        if (!data) return std::nullopt;
        return synch::textFromBytes(*data);
    }
};
}  // namespace

// Fields are left out only if the class is registered, conforms to the protocol and has hooks that
// list keys; otherwise the whole bytes are hashed. A record that differs only in an excluded field
// therefore keeps its hash.
std::string SDBSyncPushDatabase::computeHashForStoragKey(const std::string& storageKey, const plat::Data& data) {
    auto className = SDBContext::classNameFromStorageKey(storageKey);
    const sdb::ClassInfo* info = className ? sdb::ClassRegistry::shared().classInfoNamed(*className) : nullptr;
    if (info && info->conformsToProtocol(kSDBCustomHashableProtocol)) {
        const synch::SynchClassHooks* hooks = synch::synchClassHooks(*info);
        if (hooks && !hooks->keysExcludedFromHashing.empty()) {
            // When the encoder gives no reduced data, control falls through to the hash of the
            // whole bytes, so a hash always comes out.
            if (auto reduced = SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys(hooks->keysExcludedFromHashing, data)) {
                return sha1DigestString(*reduced);
            }
        }
    }
    return sha1DigestString(data);
}

// These are four separate writes, with the bytes last. A walk over the records finds one by its
// bytes, so by then its metadata has been written; a fill that stops halfway through a record
// leaves only metadata that the walk does not see.
void SDBSyncPushDatabase::writeRecord(const std::string& storageKey, const plat::Data& data, const std::string& hash,
                                      const std::string& revision, const std::string& refCount) {
    const std::string uuid = SDBContext::uuidFromStorageKey(storageKey);
    writeString(hash, hashKeyForUUID(uuid));
    writeString(revision, revisionKeyForUUID(uuid));
    writeString(refCount, refCountKeyForUUID(uuid));
    writeData(data, storageKey);
}

synch::Promise SDBSyncPushDatabase::createInitialPushDatabaseFromContext(SDBContext& context,
                                                                        const std::vector<std::string>& classes,
                                                                        SDBSynchEngine& engine) {
    std::optional<StoreView> store = StoreView::of(context);
    if (!store) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    auto self = std::static_pointer_cast<SDBSyncPushDatabase>(shared_from_this());
    // Weak, so a queued fill does not keep the engine alive. If the engine is gone when the task
    // runs, there is no delegate either, every record is skipped and the count stays 0.
    std::weak_ptr<SDBSynchEngine> weakEngine = engine.weak_from_this();
    return synch::Promise::task([self, store = std::move(*store), classes, weakEngine] {
        plat::RunLoop::main().post([self] {
            plat::NotificationCenter::defaultCenter().post(kSBDSynchWillCreateInitialPushDatabase, self.get());
        });
        self->setObjectsProcessed(0);
        self->markAsInitialPush();
        auto engine = weakEngine.lock();
        auto delegate = engine ? engine->delegate() : nullptr;
        int64_t count = 0;
        for (const std::string& className : classes) {
            store.snapshot->enumerateSnapshotEntriesWithStartKeyUsingBlock(
                kObjectPrefix + className, [&](std::string_view key, std::string_view value, bool*) {
                    const std::string storageKey(key);
                    if (!delegate || !delegate->initialPushDatabaseBuilderShouldIncludeStorageKey(storageKey)) {
                        SDBSynchLog("createInitialPushDatabaseFromContext: skipping %@", plat::Value(storageKey));
                        return;
                    }
                    const plat::Data data(value.begin(), value.end());
                    std::optional<std::string> refCount = store.refCountText(storageKey);
                    if (!refCount) {
                        SDBSynchLog("createInitialPushDatabaseFromContext: couldn't get ref count for key: %@",
                                    plat::Value(storageKey));
                        // A record without a count is still pushed, with a count of 1, rather than
                        // left out.
                        refCount = "1";
                    }
                    // The revision "0" is also what the other fill method writes for a record
                    // whose revision is not stored.
                    self->writeRecord(storageKey, data, computeHashForStoragKey(storageKey, data), "0", *refCount);
                    ++count;
                });
        }
        // Only records actually written are counted: of 10 found with 3 refused by the delegate,
        // both the engine and this database get 7.
        if (engine) engine->setDirtyObjectCount(count);
        self->setObjectCount(count);
        plat::RunLoop::main().post([self] {
            plat::NotificationCenter::defaultCenter().post(kSBDSynchDidCreateInitialPushDatabase, self.get());
        });
        return plat::Value(1);
    });
}

synch::Promise SDBSyncPushDatabase::createWithContextSnapshot(SDBContext& context,
                                                             const synch::DatabaseSnapshot& synchDBSnapshot) {
    // The marks and revisions are copied now: the engine database handle belongs to the engine, which may close it
    // while the task runs.
    struct Mark {
        std::string storageKey, marker, revision;
    };
    std::vector<Mark> marks;
    synchDBSnapshot.enumerate(kObjectPrefix, [&](const std::string& storageKey, const std::string& marker) {
        const std::string uuid = SDBContext::uuidFromStorageKey(storageKey);
        marks.push_back({storageKey, marker, synchDBSnapshot.getKey(SDBSynchEngine::revisionKeyForUUID(uuid)).value_or("0")});
    });
    // The store's snapshot comes after the marks have been copied, so a record marked by then is
    // read in the state it has now or later, not in an older one.
    std::optional<StoreView> store = StoreView::of(context);
    if (!store) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    auto self = std::static_pointer_cast<SDBSyncPushDatabase>(shared_from_this());
    return synch::Promise::task([self, store = std::move(*store), marks = std::move(marks)] {
        int64_t count = 0;
        for (const Mark& mark : marks) {
            plat::Data data;
            std::string hash;
            // A deletion needs no bytes from the store: the marker serves as both content and
            // hash, and the upload then sends it like any other record, with the marker as the
            // body.
            if (mark.marker == kSDBObjectDeletedMarker) {
                data = bytes(kSDBObjectDeletedMarker);
                hash = kSDBObjectDeletedMarker;
            } else {
                auto stored = store.bytes(mark.storageKey);
                // A marked record that the store no longer holds is neither written nor counted: 5
                // marks with one such record give an object count of 4.
                if (!stored) continue;
                data = std::move(*stored);
                hash = computeHashForStoragKey(mark.storageKey, data);
            }
            std::optional<std::string> refCount = store.refCountText(mark.storageKey);
            if (!refCount) {
                plat::logf("createWithContextSnapshot: couldn't get ref count for key: %@", plat::Value(mark.storageKey));
                refCount = "1";
            }
            self->writeRecord(mark.storageKey, data, hash, mark.revision, *refCount);
            ++count;
        }
        // Set after the loop because only then is the number of written records known; progress is
        // measured against it.
        self->setObjectCount(count);
        self->setObjectsProcessed(0);
        return plat::Value(1);
    });
}

synch::Promise SDBSyncPushDatabase::uploadToServerUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter) {
    synch::Promise promise;
    auto self = std::static_pointer_cast<SDBSyncPushDatabase>(shared_from_this());
    plat::globalQueue().async([self, adapter, promise] {
        std::error_code ec;
        // Both tests are needed, since the folder can be removed while the handle is still open.
        if (!std::filesystem::exists(self->path(), ec) || !self->isOpen()) {
            return promise.fail(QFError(kSDBSynchDatabaseErrorDomain, 1));
        }
        std::string position = kObjectPrefix;
        if (auto last = self->lastProcessedKey()) {
            SDBSynchLog("resuming server upload from key %@", plat::Value(*last));
            // The walk starts at the last acknowledged key itself, not after it, so that record is
            // sent once more.
            position = *last;
        }
        self->uploadPass(position, adapter, promise);
    });
    return promise;
}

// Sends one batch, and its reply queues the next pass, so only one batch is under way at a time
// and the passes do not nest on the stack.
void SDBSyncPushDatabase::uploadPass(std::string position, std::shared_ptr<SDBSynchServerAdapter> adapter,
                                     synch::Promise promise) {
    std::optional<std::string> key = firstKeyFrom(position, kObjectPrefix);
    // No record at or after the position means there is nothing left to send, so an empty database
    // succeeds at once.
    if (!key) return promise.fulfil();
    auto self = std::static_pointer_cast<SDBSyncPushDatabase>(shared_from_this());
    // Held on the heap because two blocks share it: the body block moves it past each record, and
    // the reply handler reads where the next pass starts.
    auto next = std::make_shared<std::optional<std::string>>(key);
    synch::Promise batch = adapter->pushDataAndImagesForObjectsByConstructingBodyWithBlock(
        [self, adapter, next](synch::MultipartBody& body) {
            // Clears the keys an earlier batch left waiting, so the loop's test counts only those
            // of this batch.
            adapter->removeStorageKeysWaitingForAttachmentUpload();
            auto delegate = self->delegate();
            int64_t byteCount = 0;
            // The size is tested before a record is added, so the last one may overshoot: at
            // 102000 bytes a 5000-byte record still goes in and ends the batch at 107000. A record
            // larger than the limit can still be sent. A second record with an attachment also
            // ends the batch.
            while (byteCount < kBatchByteLimit && *next && adapter->storageKeysWaitingForAttachmentUpload().size() <= 1) {
                const std::string current = **next;
                const int64_t length = self->appendNextObject(current, body);
                if (delegate && delegate->storageKeyHasAttachment(current).value_or(false)) {
                    adapter->addStorageKeyWaitingForAttachmentUpload(current);
                }
                *next = self->firstKeyFrom(current + '\0', kObjectPrefix);
                byteCount += length;
            }
        });
    batch.onFulfilled([self, adapter, next, promise](const plat::Value& reply) {
        // The reply is saved before the next pass is queued, so the stored position never runs
        // ahead of what the server acknowledged.
        if (const plat::Dictionary* map = reply.dictionary()) self->processPushResponse(*map, promise);
        plat::globalQueue().async([self, adapter, next, promise] {
            if (!*next) return promise.fulfil();
            self->uploadPass(**next, adapter, promise);
        });
    });
    // A failed batch ends the upload but leaves the stored position alone, so a new upload starts
    // at the last key acknowledged before it.
    batch.onFailed([promise](const QFError& error) { promise.fail(error); });
}

int64_t SDBSyncPushDatabase::appendNextObject(const std::string& storageKey, synch::MultipartBody& body) const {
    if (storageKey.rfind(kObjectPrefix, 0) != 0) return 0;
    const std::optional<plat::Data> data = readDataForKey(storageKey);
    const std::string uuid = SDBContext::uuidFromStorageKey(storageKey);
    const auto hash = readStringForKey(hashKeyForUUID(uuid));
    const auto revision = readStringForKey(revisionKeyForUUID(uuid));
    const auto refCount = readStringForKey(refCountKeyForUUID(uuid));
    // Bytes, hash and revision are required; a missing count does not hold the record back and is
    // sent as "1".
    if (data && hash && revision) {
        SDBSynchLog("uploading %@, (hash %@, rev: %@, refCount: %@)", plat::Value(storageKey), plat::Value(*hash),
                    plat::Value(*revision), refCount ? plat::Value(*refCount) : plat::Value());
        body.appendPart({{SDBSynchServerHeaderNameStorageKey, storageKey},
                         {SDBSynchServerHeaderNameClientHash, *hash},
                         {SDBSynchServerHeaderNameLastKnownRevision, *revision},
                         {SDBSynchServerHeaderNameRefCount, refCount.value_or("1")}},
                        *data);
    } else {
        plat::logf("skpping object %@, because not all medata is contained in push snapshot", plat::Value(storageKey));
    }
    return data ? static_cast<int64_t>(data->size()) : 0;
}

bool SDBSyncPushDatabase::processPushResponse(const plat::Dictionary& reply, const synch::Promise& promise) {
    std::vector<std::string> acknowledged;
    for (const auto& [storageKey, revision] : reply) {
        auto revisionText = synch::textOfValue(revision);
        // Only records of this database count: the server cannot make the push write other keys.
        if (!revisionText || !synch::isSafeStorageKey(storageKey) || !readDataForKey(storageKey)) continue;
        saveReceivedRevision(*revisionText, storageKey);
        acknowledged.push_back(storageKey);
    }
    incrementUploadedObjectsCountBy(static_cast<int64_t>(acknowledged.size()), promise);
    // The reply's own order need not be key order, so the greatest key is picked. With nothing
    // acknowledged the stored position stays as it was.
    if (auto last = alphabeticallyLastKeyFromStorageKeys(acknowledged)) setLastProcessedKey(*last);
    // Comes after the count has been raised, because currentProgress reads it back from the
    // database.
    postProgress(currentProgress());
    return true;
}

std::optional<std::string> SDBSyncPushDatabase::alphabeticallyLastKeyFromStorageKeys(std::vector<std::string> keys) {
    if (keys.empty()) return std::nullopt;
    // Strings compare byte by byte, as the database orders its keys, so "/obj/B2" counts as later
    // than "/obj/B10" and the result fits as a position for the walk.
    return *std::max_element(keys.begin(), keys.end());
}

void SDBSyncPushDatabase::saveReceivedRevision(const std::string& revision, const std::string& storageKey) {
    SDBSynchLog("received new revision %@ for storageKey %@", plat::Value(revision), plat::Value(storageKey));
    // Kept apart from the revision that was sent, which stays unchanged under its own key;
    // iterateReceivedRevisionsWithBlock later picks out records by this entry.
    writeString(revision, receivedRevisionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

void SDBSyncPushDatabase::incrementUploadedObjectsCountBy(int64_t count, const synch::Promise& promise) {
    setObjectsProcessed(objectsProcessed() + count);
    const int64_t total = objectCount();
    // Without a total nothing is reported, which also avoids a division by zero. With 30
    // processed, 20 more and a total of 200, the report is 0.25; the cap matters because a resumed
    // upload counts its first record again.
    if (total != 0) {
        synch::Promise(promise).reportProgress(
            std::min(1.0f, static_cast<float>(objectsProcessed()) / static_cast<float>(total)));
    }
}

std::string SDBSyncPushDatabase::temporaryPath() const {
    std::filesystem::path p(path());
    // "/a/push.db" becomes "/a/push-temp.db", in the same folder.
    return (p.parent_path() / (p.stem().string() + "-temp" + p.extension().string())).string();
}

void SDBSyncPushDatabase::iterateReceivedRevisionsWithBlock(
    const std::function<void(const std::string&, int64_t, std::optional<plat::Date>, const std::optional<std::string>&,
                             const std::optional<std::string>&)>& block) const {
    const std::optional<plat::Date> created = databaseCreationDate();
    std::vector<std::string> keys;
    // The keys are collected first because enumerate holds the database lock while it runs its
    // block; this way the caller's block runs without the lock.
    enumerate(kObjectPrefix, [&](const std::string& key, const std::string&, bool*) { keys.push_back(key); });
    for (const std::string& key : keys) {
        const std::string uuid = SDBContext::uuidFromStorageKey(key);
        auto received = readStringForKey(receivedRevisionKeyForUUID(uuid));
        // No received revision means the server has not acknowledged this record, so the caller
        // does not hear of it.
        if (!received) continue;
        int64_t revision = 0;
        try {
            // Leading digits are enough, so "12x" gives 12; text without a number or beyond 64
            // bits throws, and the record is passed over.
            revision = std::stoll(*received);
        } catch (...) {
            continue;
        }
        block(key, revision, created, readStringForKey(hashKeyForUUID(uuid)), readStringForKey(refCountKeyForUUID(uuid)));
    }
}
