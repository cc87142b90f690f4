// What the host application calls: switching on and off, pulls, pause and resume, conflict questions and their
// resolution; and the error policy of the push and pull runs.
#include <cstdio>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "platform/HttpTransport.h"
#include "platform/SystemLog.h"

// The adapter is created before the enabled check, so an engine that is already enabled but has no
// adapter still gets one from this call. The user token of an existing adapter is replaced just
// when the engine was not yet enabled.
void SDBSynchEngine::enableSynchingWithAuthToken(const std::string& token, const std::string& email) {
    {
        // The lock covers the check and the creation, so two callers cannot both make an adapter.
        // It is released before the event is fired, and the state change does not run under it.
        std::lock_guard lock(mutex_);
        if (!adapter_) adapter_ = SDBSynchServerAdapter::create(baseURL_, token, delegate_, libraryIdentifier());
    }
    if (synchingEnabled()) {
        plat::logf("cannot enable sync machine, because it's already enabled");
        return;
    }
    synchServerAdapter()->setUserToken(token);
    fireEvent("EnableEvent", {{"email", plat::Value(email)}});
}

void SDBSynchEngine::disableSynching() {
    if (!synchingEnabled()) {
        plat::logf("cannot disable sync machine, because it's already disabled");
        return;
    }
    fireEvent("DisableEvent");
}

// Asks the state machine whether the event is possible now, without firing it. The cast is there
// because canFireEvent is not a const method.
bool SDBSynchEngine::canStartPulling() const {
    return const_cast<synch::StateMachine&>(stateMachine_).canFireEvent("StartPullEvent");
}

void SDBSynchEngine::startPulling() {
    if (!canStartPulling()) {
        std::fputc('\a', stderr);  // the system beep of a terminal
        return;
    }
    // The manual flag travels with the event, so that the run can pass it on in its notifications.
    fireEvent("StartPullEvent", {{kSDBOperationManuallyStartedKey, plat::Value(true)}});
}

bool SDBSynchEngine::canPause() const { return const_cast<synch::StateMachine&>(stateMachine_).canFireEvent("Pause"); }
void SDBSynchEngine::pause() { fireEvent("Pause"); }
bool SDBSynchEngine::canResume() const {
    return const_cast<synch::StateMachine&>(stateMachine_).canFireEvent("Resume");
}
void SDBSynchEngine::resume() { fireEvent("Resume"); }

// ------------------------------------------------------------------------------------------------ conflicts

std::vector<std::string> SDBSynchEngine::contentConflictedStorageKeysFromConflictedKeyDictionary(
    const plat::Dictionary& d) {
    // Called for its effect: it opens the pull database if one lies on disk and makes it the
    // current one. syncContainerStorageKeysForConflictedStorageKeys looks just at the current one
    // and would otherwise find none after a restart.
    existingCurrentPullDatabase();
    return SDBSynchPullDatabaseMerger::storageKeysWithContentConflictsFromConflictedKeyDictionary(d);
}

std::vector<std::string> SDBSynchEngine::hierarchyConflictedStorageKeysFromConflictedKeyDictionary(
    const plat::Dictionary& d) {
    existingCurrentPullDatabase();
    return SDBSynchPullDatabaseMerger::storageKeysWithHierarchyConflictsFromConflictedKeyDictionary(d);
}

// No value means that no pull database is open, which a caller can tell from an empty map. Nothing
// is opened here.
std::optional<std::map<std::string, std::string>> SDBSynchEngine::syncContainerStorageKeysForConflictedStorageKeys(
    const std::vector<std::string>& storageKeys) {
    auto pull = currentPullDatabase();
    if (!pull) return std::nullopt;
    return pull->syncContainerStorageKeysForConflictedStorageKeys(storageKeys);
}

// The answer is kept in the pull database, beside the records it concerns, and disappears with it
// once the conflicts are resolved. Without a pull database it is dropped.
void SDBSynchEngine::saveConflictResolution(const std::string& resolution, const std::string& storageKey) {
    if (auto pull = existingCurrentPullDatabase()) pull->saveConflictResolution(resolution, storageKey);
}

std::optional<std::string> SDBSynchEngine::conflictResolutionForStorageKey(const std::string& storageKey) {
    auto pull = existingCurrentPullDatabase();
    return pull ? pull->conflictResolutionForStorageKey(storageKey) : std::nullopt;
}

// Builds a copy of the record and of what it refers to inside the given context. It calls
// createTemporaryObjectForObject for each decoded value, which calls back here for each record
// found, until nothing new is reached. Null means that the record could not be copied; the walk
// over the others goes on.
std::shared_ptr<SDBObject> SDBSynchEngine::createTemporaryObjectForConflictedSynchContainerStorageKey(
    const std::string& storageKey, const std::shared_ptr<SDBContext>& context,
    std::set<std::string>& missingStorageKeys) {
    if (!context) return nullptr;
    auto pull = existingCurrentPullDatabase();
    // The downloaded version wins; the local store is asked just for records that the pull does
    // not contain.
    std::optional<plat::Data> bytes = pull ? pull->readDataForKey(storageKey) : std::nullopt;
    if (!bytes) {
        if (auto source = sourceContext()) bytes = source->dataForStorageKey(storageKey);
    }
    // Records known nowhere, or listed by the change log but not downloaded, are collected for a later download.
    if (!bytes || *bytes == plat::Data{'1'}) {
        missingStorageKeys.insert(storageKey);
        return nullptr;
    }
    // The bytes must be stored before the references are followed, because their presence is what
    // marks a record as visited. If A refers to B and B to A, A is stored, B is stored, and B's
    // reference back to A finds data and stops.
    if (!context->putNSStringKey(storageKey, *bytes)) return nullptr;
    // References become proxies of the temporary store, whose records are copied just below.
    plat::Dictionary values;
    const bool allowedDead = context->allowReferenceToNonExistantObjects();
    // While the values are decoded, the referenced records are not yet in this context, so
    // references to absent objects must be allowed for a moment. The caller's setting is put back
    // afterwards.
    context->setAllowReferenceToNonExistantObjects(true);
    SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*bytes, values, context);
    context->setAllowReferenceToNonExistantObjects(allowedDead);
    std::shared_ptr<SDBObject> object = context->objectForStorageKey(storageKey);
    for (const auto& [key, value] : values) createTemporaryObjectForObject(value, context, missingStorageKeys);
    return object;
}

void SDBSynchEngine::createTemporaryObjectForObject(const plat::Value& value, const std::shared_ptr<SDBContext>& context,
                                                    std::set<std::string>& missingStorageKeys) {
    if (const plat::Array* array = value.array()) {
        for (const plat::Value& element : *array) createTemporaryObjectForObject(element, context, missingStorageKeys);
        return;
    }
    if (const plat::Dictionary* dictionary = value.dictionary()) {
        for (const auto& [key, element] : *dictionary) createTemporaryObjectForObject(element, context, missingStorageKeys);
        return;
    }
    auto referable = value.objectAs<sdb::Referable>();
    if (!referable) return;
    const std::string storageKey = referable->storageKey();
    // A record already copied into the temporary store is not followed again, so a reference cycle ends here.
    if (storageKey.empty() || context->dataForStorageKey(storageKey)) return;
    if (auto record = createTemporaryObjectForConflictedSynchContainerStorageKey(storageKey, context, missingStorageKeys)) {
        // Records reached through a reference get a persistent count of 1. The record the caller
        // asked for is not given one here.
        record->setPersistentReferenceCount(1);
    }
}

// The merge reads the pull database, so deleting it has to wait until then. The deletion and the
// event follow even if there was nothing to merge, so the engine does not stay stuck in the
// conflict.
void SDBSynchEngine::resolveConflicts() {
    auto pull = existingCurrentPullDatabase();
    auto context = sourceContext();
    if (pull && context) SDBSynchPullDatabaseMerger::mergePullDatabase(*pull, *context, *this);
    deleteCurrentPullDatabaseFromDisk();
    fireEvent("ConflictsResolved");
}

synch::Promise SDBSynchEngine::addStorageKeysToCurrentPullDatabaseAndStartDownloading(
    const std::vector<std::string>& keys) {
    auto pull = existingCurrentPullDatabase();
    if (!pull) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    // The block holds the pull database itself but the engine weakly: the database lives until the
    // download has started, while a waiting session request does not keep the engine alive.
    return performBlockWithExistingSyncToken([weak, pull, keys] {
        auto self = weak.lock();
        auto adapter = self ? self->synchServerAdapter() : nullptr;
        if (!adapter) return synch::Promise::failed(QFError(SDBSynchErrorDomain, 2));
        return pull->addStorageKeysAndStartDownloading(keys, adapter);
    });
}

// ------------------------------------------------------------------------------------------------ error policy

void SDBSynchEngine::handleError(const QFError& error) {
    const std::string state = currentSyncState();
    if (state == "Pulling") {
        handlePullError(error);
    } else if (state == "Pushing") {
        handlePushError(error);
    }
}

// Not a pure question: for status 451 it also throws the session token away, so that the next run
// asks the server for a new session. Both policies call it for runs that are not initial, and the
// pull policy has no other place where the token is dropped.
bool SDBSynchEngine::needsUserAttentionForError(const QFError& error) {
    const int64_t status = synch::httpStatusOfError(error);
    if (status == 423) return false;
    if (status == 451) {
        purgeSyncTokenOnDisk();
        return false;
    }
    if (error.code == static_cast<int64_t>(plat::URLErrorCode::CannotConnectToHost)) return false;
    return true;
}

void SDBSynchEngine::handlePullError(const QFError& error) {
    const int64_t status = synch::httpStatusOfError(error);
    auto pull = currentPullDatabase();
    // Read before anything is deleted, since deleteCurrentPullDatabaseFromDisk clears the current
    // database and with it the answer.
    const bool initial = pull && pull->isInitialPull();
    // Tested ahead of the initial case, so an initial pull can also go through the schema upgrade
    // instead of being switched off.
    if (status == 512) {
        SDBSynchLog("Received shema version upgrade error");
        if (delegate_->synchEngineShouldUpgradeSchemaVersion(*this)) {
            SDBSynchLog("Delegate agreed to upgrade schema");
            deleteCurrentPullDatabaseFromDisk();
            // Starts a new pull without leaving the Pulling state. It begins a run of its own, so
            // late results of the failed one are ignored, and this time the new session may
            // upgrade the schema.
            pullStateEnteredManually(true, initial, true);
        } else {
            SDBSynchLog("Delegate refused to upgrade schema, pausing");
            fireEvent("Pause");
        }
        return;
    }
    if (initial) {
        delegate_->synchEngineInitialPullDidFailWithError(*this, error);
        fireEvent("DisableEvent");
        return;
    }
    if (needsUserAttentionForError(error)) delegate_->synchEnginePullDidFailWithError(*this, error);
    // Status 428 switches synching off; other errors of a later pull report a busy server, whether
    // or not the delegate was told.
    fireEvent(status == 428 ? "DisableEvent" : "ServerBusy");
}

void SDBSynchEngine::handlePushError(const QFError& error) {
    auto push = currentPushDatabase();
    if (push && push->isInitialPush()) {
        // The delegate's answer chooses between trying again and giving up. A retry uploads the
        // push database that already exists and does not build it anew, so the token is kept for
        // it; giving up drops the token and disables synching.
        if (delegate_->synchEngineInitialPushDidFailWithError(*this, error)) {
            resumeInitialPush();
        } else {
            purgeSyncTokenOnDisk();
            fireEvent("DisableEvent");
        }
        return;
    }
    if (needsUserAttentionForError(error)) delegate_->synchEnginePushDidFailWithError(*this, error);
    // The failed session is not reused: the next push or pull begins with a new token.
    purgeSyncTokenOnDisk();
    fireEvent("ServerBusy");
}
