// SDBSynchEngineDelegate: everything the synchronisation engine asks of the host application that creates it:
// decisions, paths, attachment bytes, conflict classification and resolution, and reports of failures. Optional
// operations answer nil (or do nothing) when the host does not implement them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

class SDBContext;
class SDBObject;
class SDBSynchEngine;

/// One pulled record handed to the host for ordering a merge (the "key" and "data" entries).
struct SDBSynchKeyAndData {
    std::string key;
    plat::Data data;
};

class SDBSynchEngineDelegate {
public:
    virtual ~SDBSynchEngineDelegate() = default;

    // ----------------------------------------------------------------------------------------- change tracking
    /// Optional: nil when not implemented, which keeps every record from being marked.
    /// synchEngine:shouldMarkItemAsDirty:
    virtual std::optional<bool> synchEngineShouldMarkItemAsDirty(SDBSynchEngine& engine, SDBObject& object) {
        return std::nullopt;
    }

    // ----------------------------------------------------------------------------------------- enabling
    /// Must call `callback` once with the chosen action.
    /// decideInitialActionAfterReceivingUserInfo:synchEngine:proposedAction:callback:
    virtual void decideInitialActionAfterReceivingUserInfo(const plat::Value& userInfo, SDBSynchEngine& engine,
                                                           int64_t proposedAction,
                                                           std::function<void(int64_t)> callback) = 0;
    /// synchEngine:enabledStateFailedWithError:
    virtual void synchEngineEnabledStateFailedWithError(SDBSynchEngine& engine, const QFError& error) = 0;
    /// shouldStartSyncTimer
    virtual bool shouldStartSyncTimer() = 0;
    /// Optional. synchEngineDidFinishInitialPull:
    virtual void synchEngineDidFinishInitialPull(SDBSynchEngine& engine) {}
    /// synchEngineDidEnterConflictedState:conflictedStorageKeysDict:
    virtual void synchEngineDidEnterConflictedState(SDBSynchEngine& engine, const plat::Dictionary& conflicts) = 0;

    // ----------------------------------------------------------------------------------------- failures
    /// synchEngineShouldUpgradeSchemaVersion:
    virtual bool synchEngineShouldUpgradeSchemaVersion(SDBSynchEngine& engine) = 0;
    /// synchEngine:initialPullDidFailWithError:
    virtual void synchEngineInitialPullDidFailWithError(SDBSynchEngine& engine, const QFError& error) = 0;
    /// synchEngine:pullDidFailWithError:
    virtual void synchEnginePullDidFailWithError(SDBSynchEngine& engine, const QFError& error) = 0;
    /// True resumes the upload. synchEngine:initialPushDidFailWithError:
    virtual bool synchEngineInitialPushDidFailWithError(SDBSynchEngine& engine, const QFError& error) = 0;
    /// synchEngine:pushDidFailWithError:
    virtual void synchEnginePushDidFailWithError(SDBSynchEngine& engine, const QFError& error) = 0;

    // ----------------------------------------------------------------------------------------- server data
    /// currentSchemaVersion
    virtual int64_t currentSchemaVersion() = 0;
    /// Optional (nil when not implemented). storageKeyHasAttachment:
    virtual std::optional<bool> storageKeyHasAttachment(const std::string& storageKey) { return std::nullopt; }
    /// attachmentDataForStorageKey:
    virtual std::optional<plat::Data> attachmentDataForStorageKey(const std::string& storageKey) = 0;
    /// pathForInitialPullImages
    virtual std::string pathForInitialPullImages() = 0;
    /// pathForSecondaryPullImages
    virtual std::string pathForSecondaryPullImages() = 0;
    /// pathForInitialPullDatbase
    virtual std::string pathForInitialPullDatbase() = 0;
    /// pathForInitialPullDatabaseFTSIndex
    virtual std::string pathForInitialPullDatabaseFTSIndex() = 0;
    /// initialPullDatabaseBuilderShouldCopyLocalStorageKeyToDestination:
    virtual bool initialPullDatabaseBuilderShouldCopyLocalStorageKeyToDestination(const std::string& storageKey) = 0;
    /// synchEngine:didCopyInitialDataForKey:toTemporaryContext:
    virtual void synchEngineDidCopyInitialDataForKey(SDBSynchEngine& engine, const std::string& storageKey,
                                                     const std::shared_ptr<SDBContext>& temporaryContext) = 0;
    /// initialPushDatabaseBuilderShouldIncludeStorageKey:
    virtual bool initialPushDatabaseBuilderShouldIncludeStorageKey(const std::string& storageKey) = 0;

    // ----------------------------------------------------------------------------------------- merging
    /// sortedKeyAndDataDictionariesForMergingFromDictionary:
    virtual std::vector<SDBSynchKeyAndData> sortedKeyAndDataDictionariesForMergingFromDictionary(
        std::vector<SDBSynchKeyAndData> records) = 0;
    /// conflictedKeysForMissingLocalStorageKey:conflictedKeys:
    virtual std::vector<std::string> conflictedKeysForMissingLocalStorageKey(
        const std::string& storageKey, const std::vector<std::string>& conflictedKeys) = 0;
    /// conflictIsHierarchyConflictStorageKey:conflictedKeys:
    virtual bool conflictIsHierarchyConflictStorageKey(const std::string& storageKey,
                                                       const std::vector<std::string>& conflictedKeys) = 0;
    /// conflictIsAutoResolvableStorageKey:conflictedKeys:
    virtual bool conflictIsAutoResolvableStorageKey(const std::string& storageKey,
                                                    const std::vector<std::string>& conflictedKeys) = 0;
    /// conflictIsContentConflictStorageKey:conflictedKeys:
    virtual bool conflictIsContentConflictStorageKey(const std::string& storageKey,
                                                     const std::vector<std::string>& conflictedKeys) = 0;
    /// True when it changed the record. autoResolveConflictForObject:remoteData:conflictedKeys:
    virtual bool autoResolveConflictForObject(const std::shared_ptr<SDBObject>& localObject,
                                              const plat::Data& remoteData,
                                              const std::vector<std::string>& conflictedKeys) = 0;
    /// resolveHierarchyConflictForStorageKey:newParentStorageKey:
    virtual std::set<std::string> resolveHierarchyConflictForStorageKey(const std::string& storageKey,
                                                                        const std::string& newParentStorageKey) = 0;
    /// deleteHierarchyConflictedItemWithStorageKey:
    virtual std::set<std::string> deleteHierarchyConflictedItemWithStorageKey(const std::string& storageKey) = 0;
    /// deleteObjectFromLocalContext:
    virtual std::vector<std::string> deleteObjectFromLocalContext(const std::shared_ptr<SDBObject>& object) = 0;
    /// synchEngine:pullOperationDidChangeObjectsWithStorageKeys:
    virtual void synchEnginePullOperationDidChangeObjectsWithStorageKeys(SDBSynchEngine& engine,
                                                                         const std::vector<std::string>& keys) = 0;
};
