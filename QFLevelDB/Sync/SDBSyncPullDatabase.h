// SDBSyncPullDatabase: one pull from the server up to its merge: the change log since the last session, the records
// downloaded in batches of at most 100 with hash, revision and count, their attachments in four parallel lanes into
// the host's folders, and, while conflicts wait for the user, the user's resolutions and chosen parents. Everything
// stays on disk so an interrupted pull resumes. Requests are built on background queues, replies stored on the main
// run loop; the loop never overlaps itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sync/Promise.h"
#include "QFLevelDB/Sync/SDBSynchDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngineDelegate.h"

class SDBSynchServerAdapter;

class SDBSyncPullDatabase : public SDBSynchDatabase {
public:
    static constexpr size_t kBatchSize = 100;
    static constexpr size_t kAttachmentLanes = 4;

    /// Use newDatabaseAtPath / existingDatabaseAtPath.
    SDBSyncPullDatabase() = default;

    /// Change log (only while "/objectCount" is below 1), then records, then attachments.
    /// downloadFromServerUsingAdapter:sinceSession:
    synch::Promise downloadFromServerUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter,
                                                 int64_t sessionIndex);
    /// downloadChangeLogWithAdapter:sinceSession:
    synch::Promise downloadChangeLogWithAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter,
                                               int64_t sessionIndex);
    /// Stores "1" under every key and counts them all (repeats included); fulfilled with 1. saveChangeLog:
    synch::Promise saveChangeLog(const plat::Array& storageKeys);
    /// addStorageKeysAndStartDownloading:adapter:
    synch::Promise addStorageKeysAndStartDownloading(const std::vector<std::string>& storageKeys,
                                                    const std::shared_ptr<SDBSynchServerAdapter>& adapter);
    /// startDownloadingObjectsWithAdapter:
    synch::Promise startDownloadingObjectsWithAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter);
    /// The record keys of the change log whose data has not arrived yet.
    std::vector<std::string> storageKeysNotDownloaded() const;
    /// Record keys ("/obj/...") whose data has not arrived are left out. iterateOverDataStartingAtKey:block:
    void iterateOverDataStartingAtKey(const std::string& prefix,
                                      const std::function<void(const std::string& key, const plat::Data& data)>& block) const;
    /// In the order the delegate gives. iterateOverDataSortedStartingAtKey:delegate:block:
    void iterateOverDataSortedStartingAtKey(
        const std::string& prefix, SDBSynchEngineDelegate* delegate,
        const std::function<void(const std::string& key, const plat::Data& data)>& block) const;
    /// Stores each element of a bulk/get reply (only keys of `requested`), then posts the progress; the error of
    /// the first element that is not a well-formed record. processReceivedObjectsResponse:
    std::optional<QFError> processReceivedObjectsResponse(const plat::Array& reply,
                                                          const std::set<std::string>& requested);
    /// processReceivedObjectResponse:
    std::optional<QFError> processReceivedObjectResponse(const plat::Value& element,
                                                         const std::set<std::string>& requested);
    /// objectWithStorageKeyIsMarkedForDeletion:
    bool objectWithStorageKeyIsMarkedForDeletion(const std::string& storageKey) const;
    void markAsInitialPull() { writeString(std::string("1"), "/initialPull/"); }
    bool isInitialPull() const { return readStringForKey("/initialPull/") == std::string("1"); }
    /// downloadAttachmentsUsingAdapter:
    synch::Promise downloadAttachmentsUsingAdapter(const std::shared_ptr<SDBSynchServerAdapter>& adapter);
    /// The lanes the keys are split into: three of n/4 keys, the fourth with the rest.
    static std::vector<std::vector<std::string>> attachmentLanes(const std::vector<std::string>& keys);
    /// markStorageKeysAsConflicted:
    void markStorageKeysAsConflicted(const std::vector<std::string>& storageKeys);
    /// syncContainerStorageKeysForConflictedStorageKeys:
    std::map<std::string, std::string> syncContainerStorageKeysForConflictedStorageKeys(
        const std::vector<std::string>& storageKeys) const;
    /// saveConflictResolution:forStorageKey:
    void saveConflictResolution(const std::string& resolution, const std::string& storageKey);
    /// conflictResolutionForStorageKey:
    std::optional<std::string> conflictResolutionForStorageKey(const std::string& storageKey) const;
    /// setNewParentStorageKey:forStorageKey:
    void setNewParentStorageKey(const std::string& parentStorageKey, const std::string& storageKey);
    /// newParentStorageKeyForStorageKey:
    std::optional<std::string> newParentStorageKeyForStorageKey(const std::string& storageKey) const;
    int64_t attachmentsWaitingToDownload() const { return readIntegerForKey("/attachmentsWaiting/"); }
    void setAttachmentsWaitingToDownload(int64_t v) { writeInteger(v, "/attachmentsWaiting/"); }
    /// (processed - attachments waiting) / count, at most 1; 0 without a count. currentProgress
    double currentProgress() const override;

private:
    void downloadPass(std::string position, std::shared_ptr<SDBSynchServerAdapter> adapter, synch::Promise promise);
    void laneStep(std::shared_ptr<std::vector<std::string>> keys, std::shared_ptr<SDBSynchServerAdapter> adapter,
                  synch::Promise lane);
    void attachmentDone();
    void postProgress() const;
};
