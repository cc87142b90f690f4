// The pull database: change log, record download, attachment lanes and conflict bookkeeping.
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "QFKit/NSData+Base64.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchLogger.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {
// Carries a pull from the change log to records and attachments on disk, and keeps the user's
// conflict decisions beside them. Each changed key first gets a mark as its value; a downloaded
// record replaces the mark, so the marks still present are the work left, even after a restart.
// Records are fetched in consecutive passes, each started by the reply to the one before, and
// attachments then run in parallel lanes. Counters in the same database feed the progress, and
// iteration hides records that are still marked.
const std::string kObjectPrefix = "/obj/";

QFError badRecord(const std::string& what) {
    return QFError(kSDBSynchHTTPErrorDomain, -1017, "The server's reply is not usable: " + what);
}

// The value a changed record holds from the change log until its data arrives.
const std::string kNotDownloaded = "1";

// Reported at the end of the last pass, when marks remain although every batch was answered.
QFError recordsMissing(size_t count) {
    return QFError(kSDBSynchHTTPErrorDomain, -1008,
                   "The server did not send " + std::to_string(count) + " of the changed records asked for.");
}

// Accepts the deletion marker or exactly 40 lowercase hex digits; uppercase digits are refused.
// The marker has to pass because a deleted record carries it in place of a hash.
bool isHash(const std::string& text) {
    return text == kSDBObjectDeletedMarker ||
           (text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }));
}
}  // namespace

void SDBSyncPullDatabase::postProgress() const {
    plat::NotificationCenter::defaultCenter().post(kSDBSynchProgressChangedNotification, nullptr,
                                                   {{kSDBProgressKey, plat::Value(currentProgress())}});
}

// A record whose attachment is outstanding does not count as done: with 10 objects, 6 processed
// and 2 attachments waiting, the result is (6 - 2) / 10 = 0.4. The cap is needed because
// addStorageKeysAndStartDownloading adds records without raising the count, so 12 processed of 10
// would give 1.2.
double SDBSyncPullDatabase::currentProgress() const {
    const int64_t count = objectCount();
    if (count == 0) return 0;
    const double done = static_cast<double>(objectsProcessed() - attachmentsWaitingToDownload());
    return std::min(1.0, done / static_cast<double>(count));
}

// An object count of at least 1 means that the change log was saved by an earlier run, so the
// download goes on with the marks still in the database. Each stage starts only when the one
// before is fulfilled, and a failure skips the rest.
synch::Promise SDBSyncPullDatabase::downloadFromServerUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter,
                                                                  int64_t sessionIndex) {
    // The lambdas hold this pointer so that the database outlives the requests; the object must
    // therefore be owned by a shared_ptr.
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    synch::Promise changeLog =
        objectCount() < 1 ? downloadChangeLogWithAdapter(adapter, sessionIndex) : synch::Promise::fulfilled(1);
    return changeLog.then([self, adapter](const plat::Value&) { return self->startDownloadingObjectsWithAdapter(adapter); })
        .then([self, adapter](const plat::Value&) { return self->downloadAttachmentsUsingAdapter(adapter); });
}

// A reply that is not an array is saved as an empty change log.
synch::Promise SDBSyncPullDatabase::downloadChangeLogWithAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter,
                                                                int64_t sessionIndex) {
    SDBSynchLog("requesting change log since session from server: %ld", sessionIndex);
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    return adapter->getChangeLogSinceSession(sessionIndex).then([self](const plat::Value& keys) {
        return self->saveChangeLog(keys.array() ? *keys.array() : plat::Array{});
    });
}

synch::Promise SDBSyncPullDatabase::saveChangeLog(const plat::Array& storageKeys) {
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    return synch::Promise::task([self, storageKeys] {
        std::string joined;
        for (const plat::Value& key : storageKeys) joined += (joined.empty() ? "" : "\n") + key.stringValue();
        SDBSynchLog("received change log:\n%@", plat::Value(joined));
        for (const plat::Value& key : storageKeys) self->writeString(kNotDownloaded, key.stringValue());
        // Written after all the marks, since the count is what tells a later run that the log is
        // complete. If the run is interrupted before this, the count stays below 1 and the log is
        // requested again.
        self->setObjectCount(static_cast<int64_t>(storageKeys.size()));
        return plat::Value(1);
    });
}

// Marking a key that already has data replaces the data with the mark, so the record is fetched
// anew. Keys that fail the check are skipped without an error, and the object count stays as it
// was.
synch::Promise SDBSyncPullDatabase::addStorageKeysAndStartDownloading(
    const std::vector<std::string>& storageKeys, const std::shared_ptr<SDBSynchServerAdapter>& adapter) {
    for (const std::string& key : storageKeys) {
        if (synch::isSafeStorageKey(key)) writeString(kNotDownloaded, key);
    }
    return startDownloadingObjectsWithAdapter(adapter);
}

// Starts from the first record key, so marks left by an interrupted run are found along with new
// ones.
synch::Promise SDBSyncPullDatabase::startDownloadingObjectsWithAdapter(
    const std::shared_ptr<SDBSynchServerAdapter>& adapter) {
    synch::Promise promise;
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    plat::globalQueue().async([self, adapter, promise] { self->downloadPass(kObjectPrefix, adapter, promise); });
    return promise;
}

// Asks for one batch of marked records from position onwards and schedules the next pass when the
// reply is stored. With 250 marks the passes ask for 100, 100 and 50. The method relies on
// enumerate visiting keys in ascending order. The promise is handed on from pass to pass and
// settled by the last one or by the first error.
void SDBSyncPullDatabase::downloadPass(std::string position, std::shared_ptr<SDBSynchServerAdapter> adapter,
                                       synch::Promise promise) {
    if (!isOpen() || !firstKeyFrom(position, kObjectPrefix)) return promise.fulfil();
    std::vector<std::string> batch;
    std::optional<std::string> next;
    bool done = false;
    enumerate(kObjectPrefix, [&](const std::string& key, const std::string& value, bool* stop) {
        // Keys before position were already asked for. Not asking again for those the server left
        // out is what makes the passes move forward and end.
        if (key < position) return;
        // The batch is full and one more marked key exists, so that key opens the next pass. With
        // exactly 100 marks left this is never reached, next stays empty and the pass is the last.
        if (value == kNotDownloaded && batch.size() == kBatchSize) {
            next = key;
            *stop = true;
            return;
        }
        if (value == kNotDownloaded) batch.push_back(key);
    });
    done = !next;
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    // Kept for checking the reply, which may only fill keys of this batch.
    const std::set<std::string> requested(batch.begin(), batch.end());
    adapter->getDataForStorageKeys(batch)
        .onFulfilled([self, adapter, promise, requested, next, done](const plat::Value& reply) {
            // Elements stored before the faulty one keep their data, so a resumed pull asks only
            // for those still marked.
            if (auto error = self->processReceivedObjectsResponse(*reply.array(), requested)) return promise.fail(*error);
            if (done) {
                // A key the server left out still holds its change-log mark; the pull fails, so that nothing of it
                // is merged and the next pull asks for it again from the same session.
                const size_t missing = self->storageKeysNotDownloaded().size();
                return missing ? promise.fail(recordsMissing(missing)) : promise.fulfil();
            }
            // Queued instead of called, so the reply callback returns before the next enumeration
            // and request begin.
            plat::globalQueue().async([self, adapter, promise, next] { self->downloadPass(*next, adapter, promise); });
        })
        .onFailed([promise](const QFError& error) { promise.fail(error); });
}

// Stops at the first bad element and then posts no progress; the elements before it remain stored.
std::optional<QFError> SDBSyncPullDatabase::processReceivedObjectsResponse(const plat::Array& reply,
                                                                           const std::set<std::string>& requested) {
    for (const plat::Value& element : reply) {
        if (auto error = processReceivedObjectResponse(element, requested)) return error;
    }
    postProgress();
    return std::nullopt;
}

// All checks come before the first write, so a refused element leaves the mark of its key in place
// and changes no counter.
std::optional<QFError> SDBSyncPullDatabase::processReceivedObjectResponse(const plat::Value& element,
                                                                          const std::set<std::string>& requested) {
    const std::string* storageKey = element["storageKey"].string();
    const std::string* base64 = element["data"].string();
    const std::string* hash = element["clientHash"].string();
    const std::optional<std::string> revision = synch::textOfValue(element["revision"]);
    // Without this check a reply could overwrite records that this pass never requested.
    if (!storageKey || !requested.count(*storageKey)) return badRecord("bulk/get element for a key not asked for");
    if (!base64 || !hash || !isHash(*hash) || !revision) return badRecord("bulk/get element for " + *storageKey);
    std::optional<plat::Data> data = dataFromBase64String(*base64);
    if (!data) return badRecord("bulk/get data of " + *storageKey);
    const std::string uuid = SDBContext::uuidFromStorageKey(*storageKey);
    // Replaces the change-log mark, which is what takes the key off the list of missing records.
    // The hash, revision and count go under keys built from the UUID alone.
    writeData(*data, *storageKey);
    writeString(*hash, hashKeyForUUID(uuid));
    writeString(*revision, receivedRevisionKeyForUUID(uuid));
    // A reply without a usable reference count is stored with "0" instead of being refused.
    writeString(synch::textOfValue(element["refCount"]).value_or("0"), refCountKeyForUUID(uuid));
    setObjectsProcessed(objectsProcessed() + 1);
    SDBSynchLog("downloaded data for key:%@", plat::Value(*storageKey));
    // Raising the waiting count holds the progress back for this record until attachmentDone
    // lowers it. Without a delegate, or without an answer from it, the record counts as having no
    // attachment.
    if (auto d = delegate(); d && d->storageKeyHasAttachment(*storageKey).value_or(false)) {
        setAttachmentsWaitingToDownload(attachmentsWaitingToDownload() + 1);
    }
    return std::nullopt;
}

// The deletion is recognised by the stored hash, so a record without a hash is not taken as
// deleted.
bool SDBSyncPullDatabase::objectWithStorageKeyIsMarkedForDeletion(const std::string& storageKey) const {
    return hashForStorageKey(storageKey) == std::string(kSDBObjectDeletedMarker);
}

std::vector<std::string> SDBSyncPullDatabase::storageKeysNotDownloaded() const {
    std::vector<std::string> keys;
    enumerate(kObjectPrefix, [&](const std::string& key, const std::string& value, bool*) {
        if (value == kNotDownloaded) keys.push_back(key);
    });
    return keys;
}

void SDBSyncPullDatabase::iterateOverDataStartingAtKey(
    const std::string& prefix, const std::function<void(const std::string&, const plat::Data&)>& block) const {
    // A record entry still holding the change-log mark has no data: it is neither merged nor built.
    const bool records = prefix.starts_with(kObjectPrefix);
    enumerate(prefix, [&](const std::string& key, const std::string& value, bool*) {
        // The test is limited to record keys because "1" is an ordinary value elsewhere: a
        // reference count of "1" under "/refCount/" must still reach the block.
        if (records && value == kNotDownloaded) return;
        block(key, plat::Data(value.begin(), value.end()));
    });
}

// Collects all the records in memory first, since the delegate orders the complete list. With a
// null delegate they keep the order of the database.
void SDBSyncPullDatabase::iterateOverDataSortedStartingAtKey(
    const std::string& prefix, SDBSynchEngineDelegate* delegate,
    const std::function<void(const std::string&, const plat::Data&)>& block) const {
    std::vector<SDBSynchKeyAndData> records;
    iterateOverDataStartingAtKey(prefix, [&](const std::string& key, const plat::Data& data) {
        records.push_back({key, data});
    });
    if (delegate) records = delegate->sortedKeyAndDataDictionariesForMergingFromDictionary(std::move(records));
    for (const auto& record : records) block(record.key, record.data);
}

// ------------------------------------------------------------------------------------------------ attachments

std::vector<std::vector<std::string>> SDBSyncPullDatabase::attachmentLanes(const std::vector<std::string>& keys) {
    std::vector<std::vector<std::string>> lanes(kAttachmentLanes);
    const size_t share = keys.size() / kAttachmentLanes;
    size_t index = 0;
    for (size_t lane = 0; lane < kAttachmentLanes; ++lane) {
        // The last lane takes the remainder of the division: 10 keys give lanes of 2, 2, 2 and 4,
        // and 3 keys give 0, 0, 0 and 3. Empty lanes are kept, and laneStep fulfils them at once.
        const size_t take = lane + 1 < kAttachmentLanes ? share : keys.size() - index;
        lanes[lane].assign(keys.begin() + static_cast<long>(index), keys.begin() + static_cast<long>(index + take));
        index += take;
    }
    return lanes;
}

// The keys come from a fresh scan of the downloaded records, not from a stored list, so a resumed
// pull looks at all attachments again and laneStep skips the files already there.
synch::Promise SDBSyncPullDatabase::downloadAttachmentsUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter) {
    auto d = delegate();
    std::vector<std::string> keys;
    iterateOverDataStartingAtKey(kObjectPrefix, [&](const std::string& key, const plat::Data&) {
        if (d && d->storageKeyHasAttachment(key).value_or(false)) keys.push_back(key);
    });
    if (keys.empty()) return synch::Promise::fulfilled();
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    std::vector<synch::Promise> lanes;
    for (auto& laneKeys : attachmentLanes(keys)) {
        synch::Promise lane;
        lanes.push_back(lane);
        // Shared because each step of the lane shortens the same list, across run loop turns and
        // download callbacks.
        auto list = std::make_shared<std::vector<std::string>>(std::move(laneKeys));
        plat::RunLoop::main().post([self, list, adapter, lane] { self->laneStep(list, adapter, lane); });
    }
    // The first lane to fail fails the result, while the other lanes work on through their own
    // lists.
    return synch::Promise::all(lanes).then([](const plat::Value&) { return synch::Promise::fulfilled(""); });
}

void SDBSyncPullDatabase::attachmentDone() {
    setAttachmentsWaitingToDownload(attachmentsWaitingToDownload() - 1);
    postProgress();
}

// Handles one key and then continues with the rest, so a lane has at most one download under way.
// The lane is fulfilled when its list is empty and fails on the first download or write error.
void SDBSyncPullDatabase::laneStep(std::shared_ptr<std::vector<std::string>> keys,
                                   std::shared_ptr<SDBSynchServerAdapter> adapter, synch::Promise lane) {
    if (keys->empty()) return lane.fulfil();
    const std::string key = keys->front();
    std::erase(*keys, key);
    if (lane.hasFailed() || !isOpen()) return;
    auto d = delegate();
    // An initial pull has its own image folder, separate from that of later pulls.
    const std::string folder = d ? (isInitialPull() ? d->pathForInitialPullImages() : d->pathForSecondaryPullImages())
                                 : std::string();
    const std::string path = folder + "/" + SDBContext::uuidFromStorageKey(key) + ".jpg";
    auto self = std::static_pointer_cast<SDBSyncPullDatabase>(shared_from_this());
    std::error_code ec;
    // A file left by an earlier run counts as downloaded, so a resumed pull requests only the
    // absent ones.
    if (std::filesystem::exists(path, ec)) {
        SDBSynchLog("Skipping download for %@ - already exists", plat::Value(key));
        attachmentDone();
        // Posted rather than called directly, so a long row of existing files neither deepens the
        // stack nor holds up the run loop.
        plat::RunLoop::main().post([self, keys, adapter, lane] { self->laneStep(keys, adapter, lane); });
        return;
    }
    synch::Promise download;
    download
        .onFulfilled([self, keys, adapter, lane, key, path](const plat::Value& bytes) {
            // A reply without data writes no file, but the attachment still counts as handled and
            // the lane goes on.
            if (const plat::Data* data = bytes.data()) {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
                out.close();
                // Tested after close, because buffered bytes may fail only when they are flushed.
                // A file that could not be opened, for example in a folder that does not exist, is
                // caught here too.
                if (!out) {
                    return lane.fail(QFError("NSCocoaErrorDomain", 642, "The attachment could not be written to " + path));
                }
                SDBSynchLog("downloaded attachment for key:%@", plat::Value(key));
            }
            self->attachmentDone();
            self->laneStep(keys, adapter, lane);
        })
        .onFailed([lane](const QFError& error) { lane.fail(error); });
    // The adapter settles the promise passed in, and the callbacks above then move the lane on.
    adapter->downloadImageDataForStorageKey(key, download, 0);
}

// ------------------------------------------------------------------------------------------------ conflicts

void SDBSyncPullDatabase::markStorageKeysAsConflicted(const std::vector<std::string>& storageKeys) {
    for (const std::string& key : storageKeys) {
        // Filed under the UUID, so marking a key again rewrites the same entry.
        writeString(std::string("1"), conflictedKeyForUUID(SDBContext::uuidFromStorageKey(key)));
    }
}

// Maps each key to the container it is synchronised with: a container maps to itself, a child to
// the key stored in its own data. Several children may share one container. Keys of unknown
// classes are left out silently; those of other classes, or of children without a readable
// container key, are left out and logged.
std::map<std::string, std::string> SDBSyncPullDatabase::syncContainerStorageKeysForConflictedStorageKeys(
    const std::vector<std::string>& storageKeys) const {
    std::map<std::string, std::string> result;
    for (const std::string& key : storageKeys) {
        auto className = SDBContext::classNameFromStorageKey(key);
        const sdb::ClassInfo* info = className ? sdb::ClassRegistry::shared().classInfoNamed(*className) : nullptr;
        if (!info) continue;
        // Tested first, so a class that conforms to both protocols is treated as its own
        // container.
        if (info->conformsToProtocol(kSDBSynchContainerProtocol)) {
            result[key] = key;
        } else if (info->conformsToProtocol(kSDBSynchChildProtocol)) {
            // Declared outside the block that fills it, because container points into this
            // dictionary and is read further down.
            plat::Dictionary values;
            auto data = readDataForKey(key);
            const plat::Value* container = nullptr;
            if (data && SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*data, values, nullptr)) {
                auto it = values.find(kSDBSynchContainerStorageKeyProperty);
                // An entry that is not a string is treated like a missing one.
                if (it != values.end() && it->second.string()) container = &it->second;
            }
            if (container) {
                result[key] = *container->string();
            } else {
                plat::logf("flexbuffer for storage key %@ does not contain entry for 'synchContainerStorageKey'",
                           plat::Value(key));
            }
        } else {
            plat::logf("passed in storage key %@ does not conform to either SDBSynchContainer or SDBSynchChild",
                       plat::Value(key));
        }
    }
    return result;
}

// A later resolution for the same object replaces the earlier one, and
// conflictResolutionForStorageKey reads it back through the same UUID key.
void SDBSyncPullDatabase::saveConflictResolution(const std::string& resolution, const std::string& storageKey) {
    writeString(resolution, resolutionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

std::optional<std::string> SDBSyncPullDatabase::conflictResolutionForStorageKey(const std::string& storageKey) const {
    return readStringForKey(resolutionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

// Records the choice only; the data of the object itself is not changed here.
// newParentStorageKeyForStorageKey reads it back.
void SDBSyncPullDatabase::setNewParentStorageKey(const std::string& parentStorageKey, const std::string& storageKey) {
    SDBSynchLog("user specified %@ as new parent for hierarchy conflicted object %@", plat::Value(parentStorageKey),
                plat::Value(storageKey));
    writeString(parentStorageKey, newParentKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

std::optional<std::string> SDBSyncPullDatabase::newParentStorageKeyForStorageKey(const std::string& storageKey) const {
    return readStringForKey(newParentKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}
