// Creation and teardown of the synchronisation engine, and the classes it synchronises.
#include "QFLevelDB/Sync/SDBSynchEngine.h"

#include <leveldb/db.h>

#include <filesystem>

#include "QFKit/NSBundle+QFExtensions.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"

// Builds the engine in a fixed order: delegate and context, database, values read from the
// database, adapter, and the state machine last. If the database does not open, the half-built
// engine is destroyed and the caller gets null.
std::shared_ptr<SDBSynchEngine> SDBSynchEngine::create(std::shared_ptr<SDBSynchEngineDelegate> delegate,
                                                       const std::string& syncDBPath,
                                                       const std::shared_ptr<SDBContext>& sourceContext,
                                                       std::set<std::string> classesToSync,
                                                       const std::string& serverBaseURL,
                                                       const std::optional<std::string>& serverUserToken,
                                                       bool createSynchLogger) {
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<SDBSynchEngine> engine(new SDBSynchEngine());
    if (createSynchLogger) {
        // The log lies beside the database: "/data/engine.leveldb" gives "/data/SynchLog.txt", and
        // a bare "engine.leveldb" gives "./SynchLog.txt".
        const std::string folder = std::filesystem::path(syncDBPath).parent_path().string();
        engine->synchLogger_ = SDBSynchLogger::create((folder.empty() ? "." : folder) + "/SynchLog.txt");
    }
    const plat::Bundle& bundle = plat::Bundle::mainBundle();
    SDBSynchLog("Synch engine starting up (%@ %@)", plat::Value(bundleName(bundle).value_or("(null)")),
                plat::Value(versionString(bundle).value_or("(null)")));
    engine->path_ = syncDBPath;
    engine->delegate_ = std::move(delegate);
    if (sourceContext) engine->observeContext(sourceContext);
    engine->classesToSync_ = std::move(classesToSync);
    if (!engine->openDatabase()) return nullptr;
    // The count was just read from the database, so it is set without being written back. With no
    // stored count the member keeps its initial 0.
    if (auto count = engine->getKey("/dirtyItems/")) engine->setDirtyObjectCountNoSave(synch::parseInt32(count));
    engine->baseURL_ = serverBaseURL;
    engine->purgeSyncTokenOnDisk();
    // Without a token there is no adapter; enabledStateEntered then fires DisableEvent, as it has
    // nobody to verify with.
    if (serverUserToken) {
        engine->adapter_ = SDBSynchServerAdapter::create(serverBaseURL, *serverUserToken, engine->delegate_,
                                                         engine->libraryIdentifier());
    }
    // Has to come last: the restart rule reads the open database, and the state actions use the
    // delegate, the adapter and weak_from_this, which needs the shared pointer made above.
    engine->setUpStateMachine();
    return engine;
}

// Observers go first because their lambdas hold a bare this. The database is closed last, once the
// context's notifications are no longer observed.
SDBSynchEngine::~SDBSynchEngine() {
    stateChangeObserver_.remove();
    unobserveCurrentContext();
    if (idleStateTimer_) plat::RunLoop::main().cancel(idleStateTimer_);
    closeDatabase();
}

std::set<std::string> SDBSynchEngine::classesToSyncFromCurrentProcess() {
    std::set<std::string> names;
    for (const sdb::ClassInfo* info : sdb::ClassRegistry::shared().allClasses()) {
        // Either protocol is enough, and the set keeps a name once even if a class adopts both.
        if (info->conformsToProtocol(kSDBSynchContainerProtocol) || info->conformsToProtocol(kSDBSynchChildProtocol)) {
            names.insert(info->name());
        }
    }
    return names;
}

void SDBSynchEngine::observeContext(const std::shared_ptr<SDBContext>& context) {
    std::lock_guard lock(mutex_);
    contextObservers_.clear();
    // Held weakly, so the engine does not keep the context alive.
    sourceContext_ = context;
    auto& center = plat::NotificationCenter::defaultCenter();
    // The engine outlives its registrations (they go in unobserveCurrentContext and the destructor).
    const void* sender = context.get();
    contextObservers_.push_back(center.addObserver(kSDBContextObjectSavedNotifcation, sender,
                                                   [this](const plat::Notification& n) { objectInContextWasSaved(n); }));
    contextObservers_.push_back(center.addObserver(kSDBContextObjectChangedNotifcation, sender,
                                                   [this](const plat::Notification& n) { objectInContextDidChange(n); }));
    contextObservers_.push_back(center.addObserver(
        kSDBContextObjectDeletedNotifcation, sender, [this](const plat::Notification& n) { objectInContextWasDeleted(n); }));
    contextObservers_.push_back(center.addObserver(kSDBContextObjectRefCountChangedNotification, sender,
                                                   [this](const plat::Notification& n) { refCountForStorageKeyChanged(n); }));
}

void SDBSynchEngine::unobserveCurrentContext() {
    std::vector<plat::ObserverToken> observers;
    {
        std::lock_guard lock(mutex_);
        // The tokens are moved out under the lock but removed after it is released, so removal
        // does not run while mutex_ is held and a handler on another thread may be waiting for it.
        observers.swap(contextObservers_);
        sourceContext_.reset();
    }
    for (auto& token : observers) token.remove();
}

// Returns null once the context is gone or unobserved, so callers have to check the result and
// hold on to it while they use it.
std::shared_ptr<SDBContext> SDBSynchEngine::sourceContext() const {
    std::lock_guard lock(mutex_);
    return sourceContext_.lock();
}

// The caller gets its own shared pointer, so the object outlives a closeDatabase on another
// thread, although it may be closed by then.
std::shared_ptr<SDBSyncPushDatabase> SDBSynchEngine::currentPushDatabase() const {
    std::lock_guard lock(mutex_);
    return currentPushDatabase_;
}

std::shared_ptr<SDBSyncPullDatabase> SDBSynchEngine::currentPullDatabase() const {
    std::lock_guard lock(mutex_);
    return currentPullDatabase_;
}

void SDBSynchEngine::setCurrentPushDatabase(std::shared_ptr<SDBSyncPushDatabase> db) {
    std::lock_guard lock(mutex_);
    currentPushDatabase_ = std::move(db);
}

void SDBSynchEngine::setCurrentPullDatabase(std::shared_ptr<SDBSyncPullDatabase> db) {
    std::lock_guard lock(mutex_);
    currentPullDatabase_ = std::move(db);
}

std::shared_ptr<SDBSynchServerAdapter> SDBSynchEngine::synchServerAdapter() const {
    std::lock_guard lock(mutex_);
    return adapter_;
}

namespace {
// Strips only the last extension: "/data/engine.leveldb" becomes "/data/engine", and "a.b.leveldb"
// becomes "a.b".
std::string pathWithoutExtension(const std::string& path) {
    std::filesystem::path p(path);
    return (p.parent_path() / p.stem()).string();
}
}  // namespace

// "/data/engine.leveldb" gives "/data/engine-PushSnapshot.leveldb". Engine databases in one folder
// need different stems, since "engine.leveldb" and "engine.db" would share their push and pull
// paths.
std::string SDBSynchEngine::pathToPushDatabase() const { return pathWithoutExtension(path_) + "-PushSnapshot.leveldb"; }

std::string SDBSynchEngine::pathToPullDatabase() const { return pathWithoutExtension(path_) + "-Pulldatabase.leveldb"; }

// Can be called again, as the destructor does after an explicit close, because the pointers are
// emptied the first time. A DatabaseSnapshot keeps the raw db_ pointer, so it must be released
// before this runs.
void SDBSynchEngine::closeDatabase() {
    std::shared_ptr<SDBSyncPullDatabase> pull;
    std::shared_ptr<SDBSyncPushDatabase> push;
    {
        std::lock_guard lock(mutex_);
        delete db_;
        db_ = nullptr;
        pull.swap(currentPullDatabase_);
        push.swap(currentPushDatabase_);
    }
    // Closed outside the lock, through the local pointers taken above, so that other threads
    // needing mutex_ do not wait for it.
    if (pull) pull->closeDatabase();
    if (push) push->closeDatabase();
}
