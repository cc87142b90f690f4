// SDBSynchEngine: keeps one object-store context in step with a sync server for a host application (its delegate).
// It observes the context's four change notifications and marks the records that must go to the server in its own
// leveldb database (the engine database, bytewise key order); a state machine drives verifying, pushing, pulling,
// waiting and conflicts; push and pull databases lie beside the engine database.
//
// Split by concern:
//   SDBSynchEngine.cpp                creation, teardown, sync classes
//   SDBSynchEngine+Database.cpp       the engine database: keys, marks, counters, session token
//   SDBSynchEngine+ChangeTracking.cpp the four notification handlers and dirty approval
//   SDBSynchEngine+StateMachine.cpp   states, events, restart rule, state actions
//   SDBSynchEngine+Runs.cpp           push and pull runs inside sync sessions
//   SDBSynchEngine+Host.cpp           host operations, conflict queries, error policy
//
// Threads: the handlers run on the thread that changes the context; promise callbacks on the threads that settle
// them; the merge and the pull timer on the main run loop. Marks and the dirty count are updated under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QFLevelDB/Sync/Promise.h"
#include "QFLevelDB/Sync/SDBSynchDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngineDelegate.h"
#include "QFLevelDB/Sync/SDBSynchLogger.h"
#include "QFLevelDB/Sync/StateMachine.h"
#include "platform/NotificationCenter.h"

namespace leveldb {
class DB;
class Snapshot;
}  // namespace leveldb

namespace sdb {
class ClassInfo;
}

class SDBContext;
class SDBObject;
class SDBSyncPullDatabase;
class SDBSyncPushDatabase;
class SDBSynchServerAdapter;

// Notifications of the engine (object: the engine) and their user-info keys.
inline constexpr const char* kSDBPushStartedNotification = "SDBPushStarted";
inline constexpr const char* kSDBPushFinishedNotification = "SDBPushFinished";
inline constexpr const char* kSDBPullStartedNotification = "SDBPullStarted";
inline constexpr const char* kSDBPullFinishedNotification = "SDBPullFinished";
inline constexpr const char* kSDBIsInitialPushKey = "SDBIsInitialPush";
inline constexpr const char* kSDBIsInitialPullKey = "SDBIsInitialPull";
inline constexpr const char* kSDBOperationFailedKey = "SDBOperationFailed";
inline constexpr const char* kSDBOperationManuallyStartedKey = "invokedManually";
/// The error domain constant of the component (the sync databases' own error uses "com.quillforge.sdbsync").
inline constexpr const char* SDBSynchErrorDomain = "com.quillforge.sdbsynch";
inline constexpr const char* kSDBConflictResolutionLocal = "local";
inline constexpr const char* kSDBConflictResolutionRemote = "remote";

namespace synch {
/// A read-only view of the engine database at one moment (a leveldb snapshot, released with the object).
class DatabaseSnapshot {
public:
    DatabaseSnapshot(leveldb::DB* db, const leveldb::Snapshot* snapshot) : db_(db), snapshot_(snapshot) {}
    ~DatabaseSnapshot();
    DatabaseSnapshot(const DatabaseSnapshot&) = delete;
    DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;
    /// getKey:
    std::optional<std::string> getKey(const std::string& key) const;
    /// enumerateSnapshotEntriesWithStartKey:usingFoundEntryBlock:
    void enumerate(const std::string& prefix,
                   const std::function<void(const std::string& key, const std::string& value)>& block) const;

private:
    leveldb::DB* db_;
    const leveldb::Snapshot* snapshot_;
};
}  // namespace synch

class SDBSynchEngine : public std::enable_shared_from_this<SDBSynchEngine> {
public:
    // ----------------------------------------------------------------------------------------- creation
    /// The engine observing `context`, with its database open and its state machine active; null when the engine
    /// database cannot be opened even after repair.
    /// initWithDelegate:syncDBPath:sourceContext:classesToSync:serverBaseURL:serverUserToken:createSynchLogger:
    static std::shared_ptr<SDBSynchEngine> create(std::shared_ptr<SDBSynchEngineDelegate> delegate,
                                                  const std::string& syncDBPath,
                                                  const std::shared_ptr<SDBContext>& sourceContext,
                                                  std::set<std::string> classesToSync, const std::string& serverBaseURL,
                                                  const std::optional<std::string>& serverUserToken,
                                                  bool createSynchLogger);
    ~SDBSynchEngine();
    SDBSynchEngine(const SDBSynchEngine&) = delete;
    SDBSynchEngine& operator=(const SDBSynchEngine&) = delete;

    /// Names of every registered record class adopting SDBSynchContainer or SDBSynchChild.
    /// classesToSyncFromCurrentProcess
    static std::set<std::string> classesToSyncFromCurrentProcess();
    /// observeContext:
    void observeContext(const std::shared_ptr<SDBContext>& context);
    /// unobserveCurrentContext
    void unobserveCurrentContext();
    /// closeDatabase
    void closeDatabase();

    // ----------------------------------------------------------------------------------------- properties
    bool ignoreContextChanges() const { return ignoreContextChanges_; }
    void setIgnoreContextChanges(bool v) { ignoreContextChanges_ = v; }
    const std::shared_ptr<SDBSynchEngineDelegate>& delegate() const { return delegate_; }
    std::shared_ptr<SDBContext> sourceContext() const;
    std::shared_ptr<SDBSyncPushDatabase> currentPushDatabase() const;
    std::shared_ptr<SDBSyncPullDatabase> currentPullDatabase() const;
    std::shared_ptr<SDBSynchServerAdapter> synchServerAdapter() const;
    const std::string& path() const { return path_; }
    const std::set<std::string>& classesToSync() const { return classesToSync_; }
    const std::string& baseURL() const { return baseURL_; }
    std::shared_ptr<SDBSynchLogger> synchLogger() const { return synchLogger_; }
    synch::StateMachine& syncStateMachine() { return stateMachine_; }
    bool databaseIsOpen() const;
    /// path without its extension + "-PushSnapshot.leveldb". pathToPushDatabase
    std::string pathToPushDatabase() const;
    /// path without its extension + "-Pulldatabase.leveldb". pathToPullDatabase
    std::string pathToPullDatabase() const;

    // ----------------------------------------------------------------------------------------- engine database
    /// putKey:value:
    void putKey(const std::string& key, const std::string& value);
    /// getKey:
    std::optional<std::string> getKey(const std::string& key) const;
    /// False only when leveldb reports the key as not found (an open database assumed). hasKey:
    bool hasKey(const std::string& key) const;
    /// deleteKey:
    void deleteKey(const std::string& key);
    /// snapshotForCurrentState
    std::shared_ptr<synch::DatabaseSnapshot> snapshotForCurrentState() const;
    /// clearSynchDatabaseContents
    void clearSynchDatabaseContents();

    static std::string revisionKeyForUUID(const std::string& uuid) { return "/rev/" + uuid; }
    static std::string timestampKeyForUUID(const std::string& uuid) { return "/timeStamp/" + uuid; }
    static std::string hashKeyForUUID(const std::string& uuid) { return "/hash/" + uuid; }
    /// refCountKeyForStorageKey:
    static std::string refCountKeyForStorageKey(const std::string& storageKey);

    /// setRevision:forStorageKey:
    void setRevision(int64_t revision, const std::string& storageKey);
    /// 0 when missing. revisionForStorageKey:
    int64_t revisionForStorageKey(const std::string& storageKey) const;
    /// hasRevisionForStorageKey:
    bool hasRevisionForStorageKey(const std::string& storageKey) const;
    /// setHash:forStorageKey:
    void setHash(const std::string& hash, const std::string& storageKey);
    /// hashForStorageKey:
    std::optional<std::string> hashForStorageKey(const std::string& storageKey) const;

    /// addMarker:forStorageKey:
    void addMarker(char marker, const std::string& storageKey);
    /// removeMarker:forStorageKey:
    void removeMarker(char marker, const std::string& storageKey);
    /// writeMarker:forStorageKey:
    void writeMarker(char marker, const std::string& storageKey);
    /// itemWithStorageKeyNeedsPush:
    bool itemWithStorageKeyNeedsPush(const std::string& storageKey) const { return hasKey(storageKey); }
    /// unmarkItemWithStorageAsNeedsPush:
    void unmarkItemWithStorageAsNeedsPush(const std::string& storageKey);
    /// markStorageKeyAsContentDirty:
    void markStorageKeyAsContentDirty(const std::string& storageKey);
    /// markStorageKeyAsRefCountDirty:
    void markStorageKeyAsRefCountDirty(const std::string& storageKey);
    /// unmarkStorageKeyAsContentDirty:
    void unmarkStorageKeyAsContentDirty(const std::string& storageKey) { removeMarker('1', storageKey); }
    /// unmarkStorageKeyAsRefCountDirty:
    void unmarkStorageKeyAsRefCountDirty(const std::string& storageKey) { removeMarker('R', storageKey); }
    /// storageKeyIsContentDirty:
    bool storageKeyIsContentDirty(const std::string& storageKey) const;
    /// storageKeyIsRefCountDirty:
    bool storageKeyIsRefCountDirty(const std::string& storageKey) const;
    /// markItemWithStorageKeyAsDeleted:
    void markItemWithStorageKeyAsDeleted(const std::string& storageKey);
    /// objectWithStorageKeyIsDeletedOnServer:
    bool objectWithStorageKeyIsDeletedOnServer(const std::string& storageKey) const;

    int64_t dirtyObjectCount() const;
    /// Writes "/dirtyItems/" unless the value is unchanged. setDirtyObjectCount:
    void setDirtyObjectCount(int64_t count);
    /// setDirtyObjectCountNoSave:
    void setDirtyObjectCountNoSave(int64_t count);
    int64_t lastSyncSessionIndex() const;
    void setLastSyncSessionIndex(int64_t index);
    std::optional<std::string> libraryIdentifier() const;
    void setLibraryIdentifier(const std::string& identifier);
    std::optional<std::string> lastSavedEngineState() const { return getKey("/lastState/"); }
    void setLastSavedEngineState(const std::string& state) { putKey("/lastState/", state); }
    bool lastPullOrPushWasInitial() const;
    void setLastPullOrPushWasInitial(bool initial);
    /// Keeps the open session's token for the engine's lifetime. It is a credential, so it is held in memory only,
    /// never written to the engine database (every engine starts without a session anyway). saveSyncTokenToDisk:
    void saveSyncTokenToDisk(const std::string& token);
    /// existingSyncToken
    std::optional<std::string> existingSyncToken() const;
    /// Forgets the token (also the adapter's, and any that an earlier version left under "/syncToken/").
    /// purgeSyncTokenOnDisk
    void purgeSyncTokenOnDisk();

    // ----------------------------------------------------------------------------------------- change tracking
    /// objectInContextWasSaved:
    void objectInContextWasSaved(const plat::Notification& notification);
    /// objectInContextDidChange:
    void objectInContextDidChange(const plat::Notification& notification);
    /// objectInContextWasDeleted:
    void objectInContextWasDeleted(const plat::Notification& notification);
    /// refCountForStorageKeyChanged:
    void refCountForStorageKeyChanged(const plat::Notification& notification);
    /// delegateApprovesDirtyForObject:
    bool delegateApprovesDirtyForObject(SDBObject& object);

    // ----------------------------------------------------------------------------------------- state machine
    /// setUpStateMachine
    void setUpStateMachine();
    std::string currentSyncState() const;
    bool synchingEnabled() const { return currentSyncState() != "Disabled"; }
    bool isPushing() const { return currentSyncState() == "Pushing"; }
    bool isPulling() const { return currentSyncState() == "Pulling"; }
    bool isConflicted() const { return currentSyncState() == "Conflicted"; }
    bool isPaused() const { return currentSyncState() == "Paused"; }

    // ----------------------------------------------------------------------------------------- host operations
    /// enableSynchingWithAuthToken:email:
    void enableSynchingWithAuthToken(const std::string& token, const std::string& email);
    /// disableSynching
    void disableSynching();
    /// canStartPulling
    bool canStartPulling() const;
    /// Beeps (a line in the system log) when a pull cannot start. startPulling
    void startPulling();
    bool canPause() const;
    void pause();
    bool canResume() const;
    void resume();

    /// contentConflictedStorageKeysFromConflictedKeyDictionary:
    std::vector<std::string> contentConflictedStorageKeysFromConflictedKeyDictionary(const plat::Dictionary& d);
    /// hierarchyConflictedStorageKeysFromConflictedKeyDictionary:
    std::vector<std::string> hierarchyConflictedStorageKeysFromConflictedKeyDictionary(const plat::Dictionary& d);
    /// Nil when no pull database is open. syncContainerStorageKeysForConflictedStorageKeys:
    std::optional<std::map<std::string, std::string>> syncContainerStorageKeysForConflictedStorageKeys(
        const std::vector<std::string>& storageKeys);
    /// saveConflictResolution:forStorageKey:
    void saveConflictResolution(const std::string& resolution, const std::string& storageKey);
    /// conflictResolutionForStorageKey:
    std::optional<std::string> conflictResolutionForStorageKey(const std::string& storageKey);
    /// The server's version of a conflicted container as a record of `context`, with what it references.
    /// createTemporaryObjectForConflictedSynchContainerStorageKey:inContext:missingStorageKeys:
    std::shared_ptr<SDBObject> createTemporaryObjectForConflictedSynchContainerStorageKey(
        const std::string& storageKey, const std::shared_ptr<SDBContext>& context,
        std::set<std::string>& missingStorageKeys);
    /// createTemporaryObjectForObject:inContext:missingStorageKeys:
    void createTemporaryObjectForObject(const plat::Value& value, const std::shared_ptr<SDBContext>& context,
                                        std::set<std::string>& missingStorageKeys);
    /// resolveConflicts
    void resolveConflicts();
    /// addStorageKeysToCurrentPullDatabaseAndStartDownloading:
    synch::Promise addStorageKeysToCurrentPullDatabaseAndStartDownloading(const std::vector<std::string>& keys);

    /// handleError:
    void handleError(const QFError& error);
    void handlePullError(const QFError& error);
    void handlePushError(const QFError& error);
    /// needsUserAttentionForError:
    bool needsUserAttentionForError(const QFError& error);

    // ----------------------------------------------------------------------------------------- runs
    /// performBlockWithExistingSyncToken:allowSchemaUpgrade:
    synch::Promise performBlockWithExistingSyncToken(const std::function<synch::Promise()>& block,
                                                    bool allowSchemaUpgrade = false);
    /// performBlockWithExistingSyncTokenUsingSessionIndex:block:
    synch::Promise performBlockWithExistingSyncTokenUsingSessionIndex(int64_t sessionIndex,
                                                                     const std::function<synch::Promise()>& block);
    /// deleteSyncTokenOnServer
    synch::Promise deleteSyncTokenOnServer();
    /// createInitialPushDatabase
    synch::Promise createInitialPushDatabase();
    /// createPushDatabaseWithCurrentChanges
    synch::Promise createPushDatabaseWithCurrentChanges();
    /// uploadExistingPushDatabaseForInitialPush:
    synch::Promise uploadExistingPushDatabaseForInitialPush(bool initial);
    /// startUploadingPushDatabase
    synch::Promise startUploadingPushDatabase();
    /// importServerReponseFromCurrentPushDatabase
    synch::Promise importServerReponseFromCurrentPushDatabase();
    /// resumeInitialPush
    void resumeInitialPush();
    /// deleteCurrentPushDatabaseFromDisk
    void deleteCurrentPushDatabaseFromDisk();
    /// pullStateEnteredManually:isInitialPull:allowSchemaUpgrade:
    void pullStateEnteredManually(bool manual, bool initial, bool allowSchemaUpgrade);
    /// createNewPullDatabaseAndStartDownloadingInitialPull:allowSchemaUpgrade:
    synch::Promise createNewPullDatabaseAndStartDownloadingInitialPull(bool initial, bool allowSchemaUpgrade);
    /// deleteCurrentPullDatabaseFromDisk
    void deleteCurrentPullDatabaseFromDisk();
    /// existingCurrentPullDatabase
    std::shared_ptr<SDBSyncPullDatabase> existingCurrentPullDatabase();

private:
    SDBSynchEngine() = default;
    bool openDatabase();
    void setCurrentPushDatabase(std::shared_ptr<SDBSyncPushDatabase> db);
    void setCurrentPullDatabase(std::shared_ptr<SDBSyncPullDatabase> db);
    void pushStateEntered(const synch::StateTransition* transition);
    void pushStateExited(const synch::StateTransition* transition);
    /// Ends a push run: "PushFinishedEvent" when the upload is fulfilled, the error policy when it fails.
    void finishPushRun(const synch::Promise& upload, uint64_t run);
    void pullStateExited(const synch::StateTransition* transition);
    void enabledStateEntered(const synch::StateTransition* transition);
    void idleStateEntered(const synch::StateTransition* transition);
    void idleStateExited();
    void conflictedStateEntered(const synch::StateTransition* transition);
    void applyVerifiedLibraryIdentifier(const plat::Value& reply, bool keepExisting);
    void fireEvent(const std::string& name, plat::Dictionary userInfo = {});
    /// A run that the state has left since it started stops at its next step.
    uint64_t beginRun();
    bool runIsCurrent(uint64_t run) const { return run == runGeneration_.load(); }
    synch::Promise failIfNoAdapter() const;
    void recordMarkTime(const std::string& storageKey);
    /// Sets the dirty count to the number of entries.
    void recountDirtyObjects();
    /// Whether a record deleted now was sent by the push under way (and so reaches the server).
    bool storageKeyIsInCurrentPush(const std::string& storageKey) const;

    /// The records of the push under way: all of them (initial push) or those marked when it started.
    struct PushInFlight {
        bool initial = false;
        std::set<std::string> keys;
    };
    std::optional<PushInFlight> pushInFlight_;

    std::atomic<bool> ignoreContextChanges_{false};
    std::shared_ptr<SDBSynchEngineDelegate> delegate_;
    std::mutex pullDatabaseOpening_;      // taken before mutex_, never while it is held
    mutable std::recursive_mutex mutex_;  // marks, the dirty count and the members below
    std::shared_ptr<SDBSyncPushDatabase> currentPushDatabase_;
    std::shared_ptr<SDBSyncPullDatabase> currentPullDatabase_;
    std::weak_ptr<SDBContext> sourceContext_;
    std::shared_ptr<SDBSynchServerAdapter> adapter_;
    leveldb::DB* db_ = nullptr;
    std::string path_;
    std::set<std::string> classesToSync_;
    synch::StateMachine stateMachine_;
    plat::ObserverToken stateChangeObserver_;
    std::vector<plat::ObserverToken> contextObservers_;
    uint64_t idleStateTimer_ = 0;
    std::string baseURL_;
    std::shared_ptr<SDBSynchLogger> synchLogger_;
    int64_t dirtyObjectCount_ = 0;
    std::optional<std::string> syncToken_;
    std::atomic<uint64_t> runGeneration_{0};
};
