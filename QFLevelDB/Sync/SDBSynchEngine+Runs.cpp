// The push and pull runs of the Pushing and Pulling states, inside sync sessions. Each run has a generation number;
// leaving the state starts a new one, so a run whose state was left stops at its next step and its late results
// and errors are dropped.
#include <cstdio>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sync/SDBInitialPullDatabaseBuilder.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/Dispatch.h"

namespace {
// Ends a chain early when its engine or its run is gone. The failure handlers compare run numbers
// before they act, so for a run that was left this error reaches no one.
QFError staleRun() { return QFError(SDBSynchErrorDomain, -999, "The synchronisation run was stopped."); }

// A missing transition or a missing flag counts as a run that was not started by hand.
bool manualFlag(const synch::StateTransition* t) {
    return t && t->userInfo.count(kSDBOperationManuallyStartedKey) &&
           t->userInfo.at(kSDBOperationManuallyStartedKey).boolValue();
}
}  // namespace

// A run keeps the number it got here and compares it at each later step. If a push starts as run 5
// and its state is left, the number becomes 6, and a reply that arrives for 5 is ignored.
uint64_t SDBSynchEngine::beginRun() { return ++runGeneration_; }

synch::Promise SDBSynchEngine::failIfNoAdapter() const {
    return synch::Promise::failed(QFError(SDBSynchErrorDomain, 2, "Synchronisation has no user token."));
}

// ------------------------------------------------------------------------------------------------ sessions

synch::Promise SDBSynchEngine::performBlockWithExistingSyncToken(const std::function<synch::Promise()>& block,
                                                                bool allowSchemaUpgrade) {
    auto adapter = synchServerAdapter();
    if (!adapter) return failIfNoAdapter();
    if (auto token = existingSyncToken()) {
        adapter->setSyncSessionToken(*token);
        return block();
    }
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    return adapter->createSyncSessionTokenOnServerWithSessionIndexForPush(-1, allowSchemaUpgrade)
        .then([weak, block](const plat::Value& token) {
            auto self = weak.lock();
            if (!self) return synch::Promise::failed(staleRun());
            self->saveSyncTokenToDisk(token.stringValue());
            return block();
        });
}

synch::Promise SDBSynchEngine::performBlockWithExistingSyncTokenUsingSessionIndex(
    int64_t sessionIndex, const std::function<synch::Promise()>& block) {
    auto adapter = synchServerAdapter();
    if (!adapter) return failIfNoAdapter();
    // An open session is given up first, so the block runs in a new one with the given index. The
    // server's reply is not waited for; the local token is gone as soon as the call returns.
    if (existingSyncToken()) deleteSyncTokenOnServer();
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    return adapter->createSyncSessionTokenOnServerWithSessionIndexForPush(sessionIndex, false)
        .then([weak, block](const plat::Value& token) {
            auto self = weak.lock();
            if (!self) return synch::Promise::failed(staleRun());
            self->saveSyncTokenToDisk(token.stringValue());
            return block();
        });
}

synch::Promise SDBSynchEngine::deleteSyncTokenOnServer() {
    auto adapter = synchServerAdapter();
    if (!adapter) return failIfNoAdapter();
    // The request has to be started before the purge, which takes the token out of the adapter as
    // well. The local token is dropped even if the server later reports a failure. The reply
    // matters to the callers: it carries the new session counter.
    synch::Promise reply = adapter->deleteCurrentSyncToken();
    purgeSyncTokenOnDisk();
    return reply;
}

// ------------------------------------------------------------------------------------------------ push

synch::Promise SDBSynchEngine::createInitialPushDatabase() {
    auto push = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPushDatabase>(pathToPushDatabase(), delegate_);
    auto context = sourceContext();
    if (!push || !context) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    setCurrentPushDatabase(push);
    {
        std::lock_guard lock(mutex_);
        // In an initial push any record may be on its way, so the flag alone makes
        // storageKeyIsInCurrentPush answer yes and no keys are collected. It is set before the
        // database is filled, so a record deleted meanwhile is marked as deleted.
        pushInFlight_ = PushInFlight{true, {}};
    }
    std::vector<std::string> classes(classesToSync_.begin(), classesToSync_.end());
    return push->createInitialPushDatabaseFromContext(*context, classes, *this);
}

// The marks are read from one snapshot, both for the list of keys in flight and for the push
// database, so the two agree even if records are marked while the database is being filled.
synch::Promise SDBSynchEngine::createPushDatabaseWithCurrentChanges() {
    auto push = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPushDatabase>(pathToPushDatabase(), delegate_);
    auto context = sourceContext();
    auto snapshot = snapshotForCurrentState();
    if (!push || !context || !snapshot) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    setCurrentPushDatabase(push);
    {
        std::lock_guard lock(mutex_);
        pushInFlight_ = PushInFlight{false, {}};
        // These keys protect records that are new to the server. If one is uploaded and then
        // deleted locally before its revision arrives, it has no revision yet, but its key here
        // still leads to a deletion mark instead of a dropped entry.
        snapshot->enumerate("/obj/", [&](const std::string& key, const std::string&) { pushInFlight_->keys.insert(key); });
    }
    return push->createWithContextSnapshot(*context, *snapshot);
}

bool SDBSynchEngine::storageKeyIsInCurrentPush(const std::string& storageKey) const {
    std::lock_guard lock(mutex_);
    return pushInFlight_ && (pushInFlight_->initial || pushInFlight_->keys.count(storageKey) > 0);
}

// An initial push continues in the session it already has, which lets a resumed upload carry on
// there. A push of changes opens a new session with the last known index.
synch::Promise SDBSynchEngine::uploadExistingPushDatabaseForInitialPush(bool initial) {
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    auto upload = [weak] {
        auto self = weak.lock();
        return self ? self->startUploadingPushDatabase() : synch::Promise::failed(staleRun());
    };
    if (initial) return performBlockWithExistingSyncToken(upload);
    return performBlockWithExistingSyncTokenUsingSessionIndex(lastSyncSessionIndex(), upload);
}

// Four steps in a row: upload, close the session, import the revisions, store the new session
// index. The run number is taken once at the start and checked between the steps.
synch::Promise SDBSynchEngine::startUploadingPushDatabase() {
    auto push = currentPushDatabase();
    auto adapter = synchServerAdapter();
    if (!push) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    if (!adapter) return failIfNoAdapter();
    const uint64_t run = runGeneration_.load();
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    return push->uploadToServerUsingAdapter(adapter)
        .then([weak, run](const plat::Value&) {
            auto self = weak.lock();
            if (!self || !self->runIsCurrent(run)) return synch::Promise::failed(staleRun());
            return self->deleteSyncTokenOnServer();
        })
        .then([weak, run](const plat::Value& reply) {
            auto self = weak.lock();
            if (!self || !self->runIsCurrent(run)) return synch::Promise::failed(staleRun());
            const int64_t counter = synch::parseInt32(synch::textOfValue(reply["changeSessionCounter"]));
            return self->importServerReponseFromCurrentPushDatabase().then([weak, run, counter](const plat::Value&) {
                auto engine = weak.lock();
                if (!engine || !engine->runIsCurrent(run)) return synch::Promise::failed(staleRun());
                // Stored last, so that a failed import leaves the old index in place.
                engine->setLastSyncSessionIndex(counter);
                return synch::Promise::fulfilled();
            });
        });
}

synch::Promise SDBSynchEngine::importServerReponseFromCurrentPushDatabase() {
    auto push = currentPushDatabase();
    if (!push) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    // The task holds the push database itself, so it stays alive for the walk even if the engine
    // lets go of it meanwhile. The engine is held just once the task runs.
    return synch::Promise::task([weak, push] {
        auto self = weak.lock();
        if (!self) return plat::Value(1);
        push->iterateReceivedRevisionsWithBlock([&](const std::string& key, int64_t revision,
                                                    std::optional<plat::Date> created,
                                                    const std::optional<std::string>& hash,
                                                    const std::optional<std::string>& refCount) {
            const std::string uuid = SDBContext::uuidFromStorageKey(key);
            // Held for one record at a time, so the host can get in between. Within a record it
            // must cover both the time comparison and the unmarking, or a mark made between them
            // would be wiped out.
            std::lock_guard lock(self->mutex_);
            self->setRevision(revision, key);
            if (hash) self->setHash(*hash, key);
            if (refCount) self->putKey(refCountKeyForStorageKey(key), *refCount);
            const std::optional<std::string> marked = self->getKey(timestampKeyForUUID(uuid));
            const std::optional<plat::Date> markTime =
                marked ? SDBEncoder::dateWithMillisecondsFromDateString(*marked) : std::nullopt;
            // A mark goes if it is no younger than the pushed entry. With an entry created at 100,
            // a mark from 90 is removed and one from 110 stays for the next push. A mark without a
            // readable time is removed; one with a time but no creation date to compare with is
            // kept.
            if (!markTime || (created && created->timeIntervalSinceReferenceDate() >=
                                             markTime->timeIntervalSinceReferenceDate())) {
                self->unmarkItemWithStorageAsNeedsPush(key);
            }
        });
        // The records of an initial push were counted without entries; what is left to push now is the entries.
        self->recountDirtyObjects();
        return plat::Value(1);
    });
}

void SDBSynchEngine::pushStateEntered(const synch::StateTransition* transition) {
    const uint64_t run = beginRun();
    const bool initial = transition && transition->event == "StartInitialPushEvent";
    const bool manual = manualFlag(transition);
    setLastPullOrPushWasInitial(initial);
    // The dirty records are saved, and the store and the marks read, on the context's thread (the main run loop);
    // the push database is then filled from those snapshots on a background queue, so the host keeps working.
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    plat::RunLoop::main().post([weak, run, initial, manual] {
        auto self = weak.lock();
        // The state may have been left between the post and this moment, in which case nothing is
        // saved, announced or created.
        if (!self || !self->runIsCurrent(run)) return;
        // Saving comes before the snapshots because the save handler sets the marks; a change
        // saved later would miss this push.
        if (auto context = self->sourceContext()) context->saveAllDirtyObjects();
        plat::NotificationCenter::defaultCenter().post(kSDBPushStartedNotification, self.get(),
                                                       {{kSDBIsInitialPushKey, plat::Value(initial)},
                                                        {kSDBOperationManuallyStartedKey, plat::Value(manual)}});
        // Clears what an earlier push may have left behind, so that old entries are not uploaded
        // again.
        SDBSynchDatabase::removeFolder(self->pathToPushDatabase());
        synch::Promise built = initial ? self->createInitialPushDatabase() : self->createPushDatabaseWithCurrentChanges();
        self->finishPushRun(built.then([weak, run, initial](const plat::Value&) {
            auto engine = weak.lock();
            if (!engine || !engine->runIsCurrent(run)) return synch::Promise::failed(staleRun());
            return engine->uploadExistingPushDatabaseForInitialPush(initial);
        }), run);
    });
}

// Common end of a normal and a resumed push. Success and failure both check the run, so a push
// that was stopped neither fires an event nor reaches the error policy.
void SDBSynchEngine::finishPushRun(const synch::Promise& upload, uint64_t run) {
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    upload
        .onFulfilled([weak, run](const plat::Value&) {
            auto self = weak.lock();
            if (self && self->runIsCurrent(run)) self->fireEvent("PushFinishedEvent");
        })
        .onFailed([weak, run](const QFError& error) {
            auto self = weak.lock();
            if (self && self->runIsCurrent(run)) self->handleError(error);
        });
}

// The new run number cuts off anything still arriving from the failed upload. The push database is
// used as it stands, without a new snapshot of the store.
void SDBSynchEngine::resumeInitialPush() {
    const uint64_t run = beginRun();
    finishPushRun(uploadExistingPushDatabaseForInitialPush(true), run);
}

// The run number changes first, so replies that come in during the clean-up are already stale.
// Whether the push was initial has to be read before its database is deleted at the end.
void SDBSynchEngine::pushStateExited(const synch::StateTransition* transition) {
    beginRun();
    {
        std::lock_guard lock(mutex_);
        // From here on a deleted record is marked just if it has a revision; the keys of the push
        // no longer count.
        pushInFlight_.reset();
    }
    auto push = currentPushDatabase();
    const bool initial = push && push->isInitialPush();
    // Leaving for Disabled is what is reported as a failure; a push that leaves for any other
    // state is not flagged, even after an error.
    const bool failed = transition && transition->destination == "Disabled";
    plat::NotificationCenter::defaultCenter().post(kSDBPushFinishedNotification, this,
                                                   {{kSDBIsInitialPushKey, plat::Value(initial)},
                                                    {kSDBOperationFailedKey, plat::Value(failed)}});
    deleteCurrentPushDatabaseFromDisk();
}

void SDBSynchEngine::deleteCurrentPushDatabaseFromDisk() {
    auto push = currentPushDatabase();
    if (!push) return;
    // The database is closed before its files are removed, and forgotten last. A second call finds
    // none and does nothing, so callers may delete it before an event whose exit handler deletes
    // it again.
    push->closeDatabase();
    push->deleteDatabaseFiles();
    setCurrentPushDatabase(nullptr);
}

// ------------------------------------------------------------------------------------------------ pull

synch::Promise SDBSynchEngine::createNewPullDatabaseAndStartDownloadingInitialPull(bool initial,
                                                                                 bool allowSchemaUpgrade) {
    auto pull = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPullDatabase>(pathToPullDatabase(), delegate_);
    if (!pull) return synch::Promise::failed(QFError(kSDBSynchDatabaseErrorDomain, 1));
    setCurrentPullDatabase(pull);
    // Marked before the first request goes out, because handlePullError asks the database whether
    // the pull is initial, and even creating the session can fail.
    if (initial) pull->markAsInitialPull();
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    return performBlockWithExistingSyncToken(
        [weak, pull] {
            auto self = weak.lock();
            auto adapter = self ? self->synchServerAdapter() : nullptr;
            if (!adapter) return synch::Promise::failed(staleRun());
            // The index is read when the download starts, after the session has been set up, and
            // not when the block is made.
            return pull->downloadFromServerUsingAdapter(adapter, self->lastSyncSessionIndex());
        },
        allowSchemaUpgrade);
}

void SDBSynchEngine::pullStateEnteredManually(bool manual, bool initial, bool allowSchemaUpgrade) {
    const uint64_t run = beginRun();
    // Pending edits are saved first, so they carry their marks when the downloaded records are
    // compared with the local ones.
    if (auto context = sourceContext()) context->saveAllDirtyObjects();
    setLastPullOrPushWasInitial(initial);
    plat::NotificationCenter::defaultCenter().post(kSDBPullStartedNotification, this,
                                                   {{kSDBOperationManuallyStartedKey, plat::Value(manual)},
                                                    {kSDBIsInitialPullKey, plat::Value(initial)}});
    SDBSynchDatabase::removeFolder(pathToPullDatabase());
    std::weak_ptr<SDBSynchEngine> weak = weak_from_this();
    createNewPullDatabaseAndStartDownloadingInitialPull(initial, allowSchemaUpgrade)
        .then([weak, run](const plat::Value&) {
            auto self = weak.lock();
            if (!self || !self->runIsCurrent(run)) return synch::Promise::failed(staleRun());
            return self->deleteSyncTokenOnServer();
        })
        .then([weak, run, manual, initial](const plat::Value& reply) {
            auto self = weak.lock();
            if (!self || !self->runIsCurrent(run)) return synch::Promise::failed(staleRun());
            self->setLastSyncSessionIndex(synch::parseInt32(synch::textOfValue(reply["changeSessionCounter"])));
            auto pull = self->currentPullDatabase();
            auto context = self->sourceContext();
            if (!pull || !context) return synch::Promise::failed(staleRun());
            if (initial) {
                // The new content must be built before the pull database is deleted. The delegate
                // is told last, after the event that ends the pull has been fired.
                SDBInitialPullDatabaseBuilder::buildNewContextFromInitialPullDatabase(*pull, *context, *self);
                self->deleteCurrentPullDatabaseFromDisk();
                self->fireEvent("InitialPullFinishedEvent", {{kSDBOperationManuallyStartedKey, plat::Value(manual)}});
                self->delegate_->synchEngineDidFinishInitialPull(*self);
                return synch::Promise::fulfilled();
            }
            const plat::Dictionary conflicts =
                SDBSynchPullDatabaseMerger::conflictedStorageKeyDictionaryFromPullDatabase(*pull, *context, *self);
            const auto userKeys =
                SDBSynchPullDatabaseMerger::storageKeysWithNoneAutoResolveableConflictsFromsFromConflictedKeyDictionary(
                    conflicts);
            if (!userKeys.empty()) {
                // The conflicted keys are noted in the pull database before the state changes,
                // since that database stays behind for the host's questions. The remaining
                // conflicts do not stop a pull by themselves.
                pull->markStorageKeysAsConflicted(userKeys);
                self->fireEvent("PullFinishedConflictedEvent", {{kSDBOperationManuallyStartedKey, plat::Value(manual)},
                                                                {"conflictedKeys", plat::Value(conflicts)}});
                return synch::Promise::fulfilled();
            }
            // The merge changes the source context, so it runs on the main run loop, the context's
            // thread. The promise is fulfilled before that happens, and the run is checked once
            // more because the state may be left in between.
            plat::RunLoop::main().post([weak, run, manual] {
                auto engine = weak.lock();
                if (!engine || !engine->runIsCurrent(run)) return;
                auto pullDatabase = engine->currentPullDatabase();
                auto sourceContext = engine->sourceContext();
                if (!pullDatabase || !sourceContext) return;
                SDBSynchPullDatabaseMerger::mergePullDatabase(*pullDatabase, *sourceContext, *engine);
                engine->deleteCurrentPullDatabaseFromDisk();
                engine->fireEvent("PullFinishedEvent", {{kSDBOperationManuallyStartedKey, plat::Value(manual)}});
            });
            return synch::Promise::fulfilled();
        })
        .onFailed([weak, run](const QFError& error) {
            auto self = weak.lock();
            if (self && self->runIsCurrent(run)) self->handleError(error);
        });
}

void SDBSynchEngine::pullStateExited(const synch::StateTransition* transition) {
    beginRun();
    // A conflicted pull keeps its database, from which the host reads the versions and into which
    // it writes its answers. resolveConflicts deletes it later.
    if (!transition || transition->destination != "Conflicted") deleteCurrentPullDatabaseFromDisk();
    plat::NotificationCenter::defaultCenter().post(kSDBPullFinishedNotification, this);
}

void SDBSynchEngine::deleteCurrentPullDatabaseFromDisk() {
    SDBSynchLog("Deleting current pull database");
    auto pull = currentPullDatabase();
    if (!pull) return;
    pull->closeDatabase();
    pull->deleteDatabaseFiles();
    setCurrentPullDatabase(nullptr);
}

std::shared_ptr<SDBSyncPullDatabase> SDBSynchEngine::existingCurrentPullDatabase() {
    // The database is opened without the engine's lock held: a pull database holds its own lock while a walk of its
    // records asks the engine about each key, so the engine never waits for a database's lock while it holds its
    // own. Openings wait for each other on a lock of their own instead.
    std::lock_guard opening(pullDatabaseOpening_);
    if (auto current = currentPullDatabase()) return current;
    auto opened = SDBSynchDatabase::existingDatabaseAtPath<SDBSyncPullDatabase>(pathToPullDatabase(), delegate_);
    std::lock_guard lock(mutex_);
    // Checked again because setCurrentPullDatabase may have put a database in place while this one
    // was being opened; the one in place then wins. If none could be opened and none is current,
    // the result is null, which callers must expect.
    if (!currentPullDatabase_) currentPullDatabase_ = std::move(opened);
    return currentPullDatabase_;
}
