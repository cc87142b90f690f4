// Whole synchronisations against the in-memory server: enabling with an initial push or an initial pull, later
// pushes and pulls with merging and conflicts, the restart rule and the error policy.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "tests/QFLevelDB/Sync/EngineFixture.h"

using namespace synctest;

namespace {

// Runs whole synchronisations between a real engine and store and a server living in the test
// process, with a fake host that answers the engine's questions. Enabling starts an initial push
// or pull as the host decides; later runs begin with startPulling, which pulls, merges or stops
// for conflicts, and then pushes what is still marked. The tests turn the main loop until a state,
// a request or a host call shows up, then compare the store, the engine's revisions and marks, and
// what the server received. Server fields are read under its mutex where requests may still be
// running.
class RunsTest : public EngineFixture {
protected:
    // Sees only the state at the moment of each check. Tests that must prove that a step took
    // place also wait for a request or a host call.
    bool waitForState(const std::string& state) {
        return runUntil([&] { return engine->currentSyncState() == state; });
    }
    /// Creates the engine and enables it; the delegate's initial action decides the course.
    void enable() {
        // No user token is given here; it arrives with the enabling call.
        createEngine(std::nullopt, server.url());
        engine->enableSynchingWithAuthToken("TOKEN", "me@example.com");
    }
    /// A container with one child, saved.
    std::shared_ptr<SContainer> makeListing(const std::string& title) {
        auto container = SContainer::create(store.context());
        auto child = SChild::create(store.context());
        child->setName(title + " option");
        container->setTitle(title);
        container->setChildren({plat::Value(child)});
        // Gives the child a count of 1 while the container stays at 0, so the two can be told
        // apart later.
        child->incrementPersistentReferenceCount();
        container->save();
        child->save();
        // Keeps the child alive and lets tests reach it as kept[0].
        kept.push_back(child);
        return container;
    }
    /// Bytes of a record of another client: a copy of `record` with a new title.
    static std::string retitled(SContainer& record, const std::string& title) {
        auto copy = record.detachedCopy();
        std::static_pointer_cast<SContainer>(copy)->setTitle(title);
        plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*copy);
        return std::string(data.begin(), data.end());
    }

    /// Pushes the listing, then has it changed both on the server ("theirs") and locally ("mine"), as a content
    /// conflict of the host.
    void conflictWithServer(const std::shared_ptr<SContainer>& listing) {
        // The listing must be pushed before it is changed on both sides, so that the server's
        // newer version meets a record it already shares with this client.
        enable();
        ASSERT_TRUE(waitForState("Idle"));
        server.putRecord(listing->storageKey(), retitled(*listing, "theirs"), "0123456789012345678901234567890123456789", "1");
        listing->setTitle("mine");
        listing->save();
        delegate->content.insert(listing->storageKey());
    }

    FakeSyncServer server;
    std::vector<std::shared_ptr<SDBObject>> kept;
};

}  // namespace

TEST_F(RunsTest, EnablingANewLibraryPushesEverythingAndGoesIdle) {
    auto listing = makeListing("first");
    auto plain = SPlain::create(store.context());
    // The child is marked by its save like the container, but the host can still keep a record out
    // of the first push.
    delegate->excludeFromInitialPush.insert(kept[0]->storageKey());
    delegate->attachmentKeys.insert(listing->storageKey());
    delegate->attachments[listing->storageKey()] = plat::Data{1, 2, 3};
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_TRUE(delegate->called("decide 0"));
    EXPECT_EQ(engine->libraryIdentifier(), "LIB-1");
    {
        // The server's tables are shared with the thread that answers requests.
        std::lock_guard lock(server.mutex);
        ASSERT_EQ(server.records.size(), 1u);  // the child was left out by the host, the plain record is no sync class
        const ServerRecord& record = server.records.at(listing->storageKey());
        EXPECT_EQ(record.data, std::string(reinterpret_cast<const char*>(store.context()->dataForStorageKey(listing->storageKey())->data()),
                                           store.context()->dataForStorageKey(listing->storageKey())->size()));
        // Only the child's count was raised in makeListing; the container goes out with 0.
        EXPECT_EQ(record.refCount, "0");
        EXPECT_EQ(server.attachments.size(), 1u);
    }
    // Before the first push there is no earlier session to name. The later push in the next test
    // sends "1", the index stored here.
    EXPECT_EQ(server.requestsTo("POST", "/bulk")[0].header("X-Last-Known-Sync-Session-For-Push"), "<none>");
    EXPECT_EQ(engine->revisionForStorageKey(listing->storageKey()), 1);
    EXPECT_EQ(engine->hashForStorageKey(listing->storageKey()), server.records.at(listing->storageKey()).hash);
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(listing->storageKey()));
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
    EXPECT_EQ(engine->lastSyncSessionIndex(), 1);
    // The session token and the push database belong to one run, and both are gone once it has
    // succeeded.
    EXPECT_FALSE(engine->existingSyncToken());
    EXPECT_FALSE(std::filesystem::exists(engine->pathToPushDatabase()));
    EXPECT_TRUE(logContains("new synch engine state is: Pushing (Enabled -> StartInitialPushEvent)"));
}

TEST_F(RunsTest, ALaterPushSendsOnlyWhatChangedInANewSession) {
    auto a = makeListing("a");
    auto b = makeListing("b");
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    a->setTitle("a changed");
    a->save();
    // The record was pushed before and has a revision, so deleting it leaves "D" for the server.
    store.context()->deleteObjectFromDatabase(*b);
    EXPECT_EQ(engine->getKey(b->storageKey()), "D");
    const int64_t bRevision = engine->revisionForStorageKey(b->storageKey());
    ASSERT_GT(bRevision, 0);
    engine->startPulling();
    // The first upload was the initial push, so the second one is the push that follows this pull.
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 2; }));
    ASSERT_TRUE(waitForState("Idle"));
    auto push = server.requestsTo("POST", "/bulk")[1];
    EXPECT_EQ(server.requestsTo("POST", "/syncTokens").back().header("X-Last-Known-Sync-Session-For-Push"), "1");
    const std::string type = push.header("Content-Type");
    // Skips the 9 characters of "boundary=" to get the separator of the multipart body.
    auto parts = FakeSyncServer::parts(push.body, type.substr(type.find("boundary=") + 9));
    ASSERT_EQ(parts.size(), 2u) << type << "\n" << push.body;
    ASSERT_EQ(parts.size(), 2u);
    std::map<std::string, FakeSyncServer::Part> byKey;
    // The parts are looked up by key, as their order in the body is not fixed. Only two are sent:
    // the unchanged children stay out.
    for (auto& p : parts) byKey[p.headers["X-Storage-Key"]] = p;
    EXPECT_EQ(byKey[b->storageKey()].body, "D");
    EXPECT_EQ(byKey[b->storageKey()].headers["X-Client-Hash"], "D");
    // A deletion also names the last known revision, and its body and hash are both "D".
    EXPECT_EQ(byKey[b->storageKey()].headers["X-Last-Known-Revision"], std::to_string(bRevision));
    EXPECT_NE(byKey[a->storageKey()].headers["X-Last-Known-Revision"], "0");
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
    EXPECT_TRUE(logContains("new synch engine state is: Pulling (Idle -> StartPullEvent)"));
    EXPECT_TRUE(logContains("new synch engine state is: Pushing (Pulling -> PullFinishedEvent)"));
}

TEST_F(RunsTest, APullMergesRemoteChangesAndTakesTheServersMetadata) {
    auto listing = makeListing("local");
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    const std::string key = listing->storageKey();
    const std::string remote = retitled(*listing, "remote");
    server.putRecord(key, remote, "0123456789012345678901234567890123456789", "5");
    engine->startPulling();
    // Idle alone would not show that a merge took place, so the wait also asks for a key reported
    // to the host.
    ASSERT_TRUE(runUntil([&] { return engine->currentSyncState() == "Idle" && !delegate->changedKeys.empty(); }));
    EXPECT_EQ(listing->title(), "remote") << syncLog();
    EXPECT_EQ(store.context()->referenceCountForStorageKey(key), 5);
    EXPECT_EQ(engine->hashForStorageKey(key), "0123456789012345678901234567890123456789");
    // Revisions are counted across the whole library: the pushed container and its child used up 1
    // and 2, so the server's new version is 3.
    EXPECT_EQ(engine->revisionForStorageKey(key), 3);
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(key));  // merged writes are not changes to push
    EXPECT_EQ(delegate->changedKeys, std::vector<std::string>{key});
    EXPECT_FALSE(std::filesystem::exists(engine->pathToPullDatabase()));
}

TEST_F(RunsTest, APullWithAUserConflictWaitsForTheUserThenTakesTheRemoteVersion) {
    auto listing = makeListing("base");
    const std::string key = listing->storageKey();
    conflictWithServer(listing);
    engine->startPulling();
    ASSERT_TRUE(waitForState("Conflicted"));
    EXPECT_TRUE(delegate->called("conflicted"));
    EXPECT_EQ(delegate->conflicts.at(kSDBAllConflictedKeysKey), plat::Value(plat::Array{plat::Value(key)}));
    EXPECT_EQ(delegate->conflicts.at(kSDBContentConflictedKeysKey), plat::Value(plat::Array{plat::Value(key)}));
    EXPECT_TRUE(std::filesystem::exists(engine->pathToPullDatabase()));
    // The listing is a container itself and therefore stands for its own group.
    EXPECT_EQ(engine->syncContainerStorageKeysForConflictedStorageKeys({key}),
              (std::map<std::string, std::string>{{key, key}}));
    std::set<std::string> missing;
    // A separate store receives the temporary object, so looking at the server's version changes
    // nothing in the real one.
    auto scratch = lktest::StoreFixture();
    auto theirs = engine->createTemporaryObjectForConflictedSynchContainerStorageKey(key, scratch.context(), missing);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->valueForKey("title"), plat::Value("theirs"));
    EXPECT_TRUE(scratch.context()->dataForStorageKey(kept[0]->storageKey()));  // the child came along
    // The count is the 1 that makeListing gave the child.
    EXPECT_EQ(scratch.context()->referenceCountForStorageKey(kept[0]->storageKey()), 1);

    engine->resolveConflicts();  // no saved choice: the remote version wins
    // Checked without waiting: the merge is done by the time resolveConflicts returns, and only
    // the run after it needs the main loop.
    EXPECT_EQ(listing->title(), "theirs");
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(key));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_TRUE(logContains("no resultion marker for " + key + ", applying Remote resolution"));
}

TEST_F(RunsTest, TheLocalResolutionKeepsTheRecordMarkedWithTheServersRevision) {
    auto listing = makeListing("base");
    const std::string key = listing->storageKey();
    conflictWithServer(listing);
    // The record is a hierarchy conflict as well as a content conflict; the saved choice settles
    // it.
    delegate->hierarchy.insert(key);
    engine->startPulling();
    ASSERT_TRUE(waitForState("Conflicted"));
    engine->saveConflictResolution(kSDBConflictResolutionLocal, key);
    EXPECT_EQ(engine->conflictResolutionForStorageKey(key), "local");
    engine->resolveConflicts();
    EXPECT_EQ(listing->title(), "mine");
    // The local text stays, but the server's revision 3 is taken over. That lets the next push
    // name the version it replaces instead of meeting the same conflict again.
    EXPECT_EQ(engine->revisionForStorageKey(key), 3);
    EXPECT_TRUE(engine->itemWithStorageKeyNeedsPush(key));
    // A new pull finds nothing newer, and the push sends the local version over the server's revision.
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 2; }));
    // The upload in between proves that this Idle comes after the second push.
    ASSERT_TRUE(waitForState("Idle"));
    auto push = server.requestsTo("POST", "/bulk")[1];
    const std::string type = push.header("Content-Type");
    auto parts = FakeSyncServer::parts(push.body, type.substr(type.find("boundary=") + 9));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers["X-Last-Known-Revision"], "3");
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(key));
}

TEST_F(RunsTest, AnInitialPullBuildsAStagedStoreAndGoesIdle) {
    auto remoteSource = SContainer::create(store.context());  // bytes of a record made elsewhere
    remoteSource->setTitle("from the server");
    const plat::Data bytes = SDBFlexBuffersEncoder::flexBuffersDataForObject(*remoteSource);
    const std::string remoteKey = remoteSource->storageKey();
    // The record was made here just for its bytes; it has to leave the store so that it exists on
    // the server alone.
    store.context()->deleteObjectFromDatabase(*remoteSource);
    server.putRecord(remoteKey, std::string(bytes.begin(), bytes.end()), "1111111111111111111111111111111111111111", "2");
    // A record already deleted on the server. A fresh copy has nothing to delete, so neither a
    // hash nor data may be kept for it.
    server.putRecord("/obj/SyncChild/GONE-1", "D", "D", "");
    auto local = makeListing("kept locally");
    // A local record the host wants carried over into the new store, although the server does not
    // have it.
    delegate->keepLocal.insert(local->storageKey());
    // The value 1 makes the fake host choose the initial pull.
    delegate->initialAction = 1;
    enable();
    ASSERT_TRUE(runUntil([&] { return delegate->called("didFinishInitialPull"); }));
    EXPECT_EQ(engine->currentSyncState(), "Idle");
    EXPECT_TRUE(delegate->called("decide 1"));
    EXPECT_EQ(delegate->copiedInitialKeys, std::vector<std::string>{remoteKey});
    EXPECT_EQ(engine->hashForStorageKey(remoteKey), "1111111111111111111111111111111111111111");
    EXPECT_FALSE(engine->hashForStorageKey("/obj/SyncChild/GONE-1"));
    // The temporary database is gone once the finished store stands under its final path.
    EXPECT_FALSE(std::filesystem::exists(dir.file("staged/LotkeeperInitialPull-temp.leveldb")));
    EXPECT_FALSE(logContains("Pushing"));
    // The engine is released before the staged store is opened on its own.
    engine.reset();
    auto staged = SDBContext::create(delegate->pathForInitialPullDatbase());
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->objectForStorageKey(remoteKey)->valueForKey("title"), plat::Value("from the server"));
    EXPECT_EQ(staged->referenceCountForStorageKey(remoteKey), 2);
    EXPECT_TRUE(staged->dataForStorageKey(local->storageKey()));
    EXPECT_FALSE(staged->dataForStorageKey("/obj/SyncChild/GONE-1"));
    EXPECT_TRUE(std::filesystem::exists(delegate->pathForInitialPullDatabaseFTSIndex()));
}

// A state cut off in the middle is judged by the flag for initial runs: a first push or pull that
// broke off disables, a later one goes back to Idle. States that were at rest are kept, unknown
// ones disable.
TEST_F(RunsTest, RestartingFollowsTheLastStoredState) {
    struct Case {
        std::map<std::string, std::string> seed;
        const char* state;
        const char* line;
    } cases[] = {
        {{}, "Disabled", "Restarting after state (null) -> disabling"},
        {{{"/lastState/", "Enabled"}}, "Disabled", "Restarting after state Enabled -> disabling"},
        {{{"/lastState/", "Pushing"}, {"/meta/LastPullOrPushWasInitial", "YES"}}, "Disabled",
         "Restarting after crash in initial push or pull state -> disabling"},
        {{{"/lastState/", "Pulling"}}, "Idle", "Restarting after crash in push or pull state -> idle"},
        {{{"/lastState/", "Paused"}}, "Paused", "Restarting after state Paused"},
        {{{"/lastState/", "Sleeping"}}, "Disabled", "Restarting after unknown state Sleeping -> disabling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        engine.reset();
        std::filesystem::remove_all(enginePath());
        // The log is removed as well, or a line written for an earlier case could satisfy the
        // check for this one.
        std::filesystem::remove(dir.file("SynchLog.txt"));
        seedEngineDatabase(c.seed);
        createEngine();
        EXPECT_EQ(engine->currentSyncState(), c.state);
        EXPECT_TRUE(logContains(c.line)) << syncLog();
    }
}

TEST_F(RunsTest, IdleAtStartRegistersTheShortPullTimer) {
    // The timer is registered while the engine starts, so the host's answer has to be set before
    // that.
    delegate->startTimer = true;
    seedEngineDatabase({{"/lastState/", "Idle"}});
    createEngine("TOKEN", server.url());
    ASSERT_TRUE(runUntil([&] { return logContains("Synch timer fired"); }));
    // The delay is 10 when the engine starts in Idle and 300 when it comes back to Idle after a
    // run.
    EXPECT_TRUE(logContains("Registering synch timer with delay 10.000000"));
    EXPECT_TRUE(logContains("new synch engine state is: Pulling (Idle -> StartPullEvent)"));
    // Back in Idle by a transition: the long delay.
    EXPECT_TRUE(runUntil([&] { return logContains("Registering synch timer with delay 300.000000"); }));
}

TEST_F(RunsTest, ControlEventsOutsideTheirStatesChangeNothing) {
    createIdleEngine();
    engine->pause();
    EXPECT_EQ(engine->currentSyncState(), "Paused");
    // A pull cannot start while paused. The second pause is ignored too, so one resume is enough
    // to get back to Idle.
    engine->startPulling();  // beeps
    engine->pause();
    EXPECT_EQ(engine->currentSyncState(), "Paused");
    EXPECT_TRUE(engine->canResume());
    engine->resume();
    EXPECT_EQ(engine->currentSyncState(), "Idle");
    engine->disableSynching();
    engine->disableSynching();  // already off: a system-log line only
    EXPECT_EQ(engine->currentSyncState(), "Disabled");
}

// Each status leads to its own pair of results: 428 disables and tells the host, 423 goes back to
// Idle without a word, 500 goes back to Idle and tells the host.
TEST_F(RunsTest, PullFailuresFollowTheErrorPolicy) {
    struct Case {
        int status;
        const char* state;
        bool hostTold;
    } cases[] = {{428, "Disabled", true}, {423, "Idle", false}, {500, "Idle", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        engine.reset();
        std::filesystem::remove_all(enginePath());
        // A "pullFailed" left over from the case before would make the silent 423 look as if it
        // had been reported.
        delegate->calls.clear();
        createIdleEngine("TOKEN", server.url());
        server.force("GET /changeLog", {c.status});
        engine->startPulling();
        // This relies on the state being Pulling when startPulling returns; otherwise the wait
        // would end at once on the old Idle.
        ASSERT_TRUE(runUntil([&] { return engine->currentSyncState() != "Pulling"; }));
        EXPECT_EQ(engine->currentSyncState(), c.state);
        EXPECT_EQ(delegate->called("pullFailed"), c.hostTold);
    }
}

// Getting no answer at all is treated more mildly than an error status: the same return to Idle as
// after 500, but the host is not told.
TEST_F(RunsTest, AnUnreachableServerReturnsToIdleSilently) {
    createIdleEngine("TOKEN", "http://127.0.0.1:9");
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return engine->currentSyncState() != "Pulling"; }));
    EXPECT_EQ(engine->currentSyncState(), "Idle");
    EXPECT_FALSE(delegate->called("pullFailed"));
}

TEST_F(RunsTest, ASchemaUpgradeErrorPullsAgainWhenTheHostAgreesAndPausesOtherwise) {
    createIdleEngine("TOKEN", server.url());
    // Just the first attempt to open a session is refused. The one after it goes through, carrying
    // the header that allows the upgrade.
    server.force("POST /syncTokens", {512});
    engine->startPulling();
    // Closing TOKEN-1 proves that the second attempt opened a session and that the run finished
    // with it.
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("DELETE", "/syncTokens/TOKEN-1").size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return engine->currentSyncState() != "Pulling"; }));
    auto opens = server.requestsTo("POST", "/syncTokens");
    ASSERT_GE(opens.size(), 2u);
    EXPECT_EQ(opens[1].header("X-Allow-Schema-Update"), "1");
    ASSERT_TRUE(waitForState("Idle"));

    // Now the host says no to the same error, and the engine pauses instead of pulling again.
    delegate->upgradeSchema = false;
    server.force("POST /syncTokens", {512});
    engine->startPulling();
    ASSERT_TRUE(waitForState("Paused"));
    EXPECT_TRUE(logContains("Delegate refused to upgrade schema, pausing"));
}

TEST_F(RunsTest, APushRefusedWith451DropsTheSessionAndReturnsToIdle) {
    auto listing = makeListing("x");
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    listing->setTitle("y");
    listing->save();
    // Four refusals cover the first try and its three repeats. With the upload of the initial push
    // this makes the 5 requests awaited below.
    server.force("POST /bulk", {451, 451, 451, 451});  // every retry refused
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 5; }));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_FALSE(delegate->called("pushFailed"));
    // The refused session is forgotten, so the next run opens a new one, but the marks stay and no
    // change is lost.
    EXPECT_FALSE(engine->existingSyncToken());
    EXPECT_EQ(engine->getKey(listing->storageKey()), "1");  // goes out with the next push
}

TEST_F(RunsTest, AFailedInitialPushResumesAfterTheLastAcknowledgedRecordWhenTheHostAsks) {
    for (int i = 0; i < 3; ++i) makeListing("listing " + std::to_string(i));
    delegate->resumeInitialPush = true;
    // One refusal interrupts the initial push, and the host then asks to go on.
    server.force("POST /bulk", {406});
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_TRUE(delegate->called("initialPushFailed"));
    EXPECT_EQ(server.requestsTo("POST", "/syncTokens").size(), 1u);  // the same session throughout
    std::lock_guard lock(server.mutex);
    // Three listings of a container and a child each make 6 records, with none missing after the
    // interruption.
    EXPECT_EQ(server.records.size(), 6u);
}

TEST_F(RunsTest, AFailedInitialPushThatTheHostGivesUpDisables) {
    makeListing("x");
    server.force("POST /bulk", {406});
    enable();
    // Waiting for the host call first matters because Disabled is also the state before enabling.
    ASSERT_TRUE(runUntil([&] { return delegate->called("initialPushFailed"); }));
    ASSERT_TRUE(waitForState("Disabled"));
    engine->closeDatabase();
    // The three keys are those that clearing writes back: the dirty count, the session index and
    // the flag for initial runs.
    EXPECT_EQ(engineDatabaseContents().size(), 3u);
}

TEST_F(RunsTest, APullWhoseDownloadFailsKeepsItsSessionForTheNextPull) {
    createIdleEngine("TOKEN", server.url());
    server.putRecord("/obj/SyncChild/R-1", "x", std::string(40, 'a'), "1");
    // Enough failures to use up every attempt at the download, so the pull itself fails.
    server.force("POST /bulk/get", {500, 500, 500, 500});
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return delegate->called("pullFailed"); }));
    ASSERT_TRUE(waitForState("Idle"));
    // The token is kept, unlike after a push refused with 451, so the next pull goes on in the
    // same session.
    EXPECT_EQ(engine->existingSyncToken(), "TOKEN-1");
    engine->startPulling();
    // The failed pull closed nothing; the second one closes the session the first one opened.
    EXPECT_TRUE(runUntil([&] { return server.requestsTo("DELETE", "/syncTokens/TOKEN-1").size() == 1; }));
}

TEST_F(RunsTest, AnEngineQuitWhileConflictedHandsTheHostTheConflictsFromDisk) {
    auto listing = SContainer::create(store.context());
    listing->setTitle("mine");
    listing->save();
    auto theirs = std::static_pointer_cast<SContainer>(listing->detachedCopy());
    theirs->setTitle("theirs");
    delegate->content.insert(listing->storageKey());
    // Seeds what a conflicted engine leaves behind: its last state and the mark on the local
    // change. The pull database in the block below holds the other side.
    seedEngineDatabase({{"/lastState/", "Conflicted"}, {listing->storageKey(), "1"}});
    {
        // The block ends before the engine is created, so the pull database is closed by the time
        // the engine opens it. The data alone is enough to find the conflict.
        auto pull = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPullDatabase>(dir.file("Engine-Pulldatabase.leveldb"),
                                                                             delegate);
        pull->writeData(SDBFlexBuffersEncoder::flexBuffersDataForObject(*theirs), listing->storageKey());
    }
    createEngine("TOKEN", server.url());
    EXPECT_EQ(engine->currentSyncState(), "Conflicted");
    EXPECT_TRUE(logContains("Restarting after state Conflicted"));
    // The host is told during creation, before the main loop has turned.
    ASSERT_TRUE(delegate->called("conflicted"));
    EXPECT_EQ(delegate->conflicts.at(kSDBContentConflictedKeysKey), plat::Value(plat::Array{plat::Value(listing->storageKey())}));
}

TEST_F(RunsTest, AKeyTheServerLeavesOutIsNeitherMergedNorCountedAndIsAskedForAgain) {
    auto listing = makeListing("local");
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    const std::string key = listing->storageKey();
    const int64_t revision = engine->revisionForStorageKey(key);
    listing->setTitle("unpushed edit");
    listing->save();
    // The local count 4 differs from the server's 5, so a count taken over by mistake would show.
    store.context()->setReferenceCountForStorageKey(key, 4);
    server.putRecord(key, retitled(*listing, "remote"), "0123456789012345678901234567890123456789", "5");
    {
        std::lock_guard lock(server.mutex);
        // The server lists the change but leaves the record out of the download.
        server.withheld.insert(key);
    }
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return delegate->called("pullFailed"); }));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_EQ(listing->title(), "unpushed edit");
    EXPECT_EQ(store.context()->referenceCountForStorageKey(key), 4);
    EXPECT_EQ(engine->revisionForStorageKey(key), revision);
    EXPECT_TRUE(engine->storageKeyIsContentDirty(key));  // the edit still goes out
    EXPECT_TRUE(delegate->changedKeys.empty());
    // The one upload is the initial push. Pushing after the incomplete pull would have replaced a
    // server version that this client never saw.
    EXPECT_EQ(server.requestsTo("POST", "/bulk").size(), 1u);  // nothing was pushed over the server's version

    {
        std::lock_guard lock(server.mutex);
        server.withheld.clear();
    }
    // Once the record arrives, the host treats it as a content conflict, so reaching Conflicted
    // proves that it was compared with the unpushed edit.
    delegate->content.insert(key);
    engine->startPulling();
    ASSERT_TRUE(waitForState("Conflicted"));  // now the server's version arrives and meets the local edit
    auto asked = server.requestsTo("POST", "/bulk/get");
    // The key was asked for again although an earlier pull had already requested it.
    EXPECT_NE(asked.back().body.find(key), std::string::npos);
}

TEST_F(RunsTest, AnInitialPullMissingAKeyFailsAndStagesNothing) {
    server.putRecord("/obj/SyncContainer/A-1", "x", std::string(40, 'a'), "1");
    server.putRecord("/obj/SyncContainer/A-2", "y", std::string(40, 'b'), "1");
    {
        std::lock_guard lock(server.mutex);
        // One of two records is held back. A store with only A-1 would look complete, so the whole
        // pull has to fail and leave no staged store.
        server.withheld.insert("/obj/SyncContainer/A-2");
    }
    delegate->initialAction = 1;
    enable();
    ASSERT_TRUE(runUntil([&] { return delegate->called("initialPullFailed"); }));
    ASSERT_TRUE(waitForState("Disabled"));
    EXPECT_FALSE(delegate->called("didFinishInitialPull"));
    EXPECT_FALSE(std::filesystem::exists(delegate->pathForInitialPullDatbase()));
    EXPECT_FALSE(std::filesystem::exists(engine->pathToPullDatabase()));
}

TEST_F(RunsTest, ARecordDeletedDuringItsFirstPushIsDeletedOnTheServer) {
    makeListing("already there");
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    auto fresh = SContainer::create(store.context());
    fresh->setTitle("short-lived");
    fresh->save();
    const std::string key = fresh->storageKey();
    // No revision yet: a deletion at this point would normally leave nothing to send.
    ASSERT_FALSE(engine->hasRevisionForStorageKey(key));

    // Holding the answer opens the gap the test needs: the record has left the client, but its
    // acknowledgement has not come back.
    server.holdUploads(true);
    engine->startPulling();  // the pull finds nothing and goes on to push the new record
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 2; }));
    store.context()->deleteObjectFromDatabase(*fresh);
    server.holdUploads(false);
    // Both conditions are needed, as the revision is the sign that the held upload was
    // acknowledged.
    ASSERT_TRUE(runUntil([&] { return engine->currentSyncState() == "Idle" && engine->hasRevisionForStorageKey(key); }));
    // The acknowledgement must not wipe out the deletion: the server now has a record that is gone
    // here, so "D" has to wait for the next push.
    EXPECT_EQ(engine->getKey(key), "D");
    EXPECT_EQ(engine->dirtyObjectCount(), 1);

    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 3; }));
    ASSERT_TRUE(waitForState("Idle"));
    {
        std::lock_guard lock(server.mutex);
        // The server keeps the deleted record as an entry whose hash and data are both "D".
        EXPECT_EQ(server.records.at(key).hash, "D");
        EXPECT_EQ(server.records.at(key).data, "D");
    }
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(key));
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
}

TEST_F(RunsTest, ASmartGroupEvaluatedAgainAfterASyncLeavesNoPushMark) {
    lk::registerOrganisationClasses();  // the start-up registration of the model and the store's classes
    auto group = SDBSmartGroup::create(store.context());
    group->setTitle("Ending soon");
    group->replaceObjectUUIDs({"A", "B"}, false);
    group->save();
    // Created directly, because the list of synchronised classes has to include the smart group
    // here.
    engine = SDBSynchEngine::create(delegate, enginePath(), store.context(), {"SyncContainer", "SDBSmartGroup"},
                                    server.url(), std::nullopt, true);
    ASSERT_TRUE(engine);
    engine->enableSynchingWithAuthToken("TOKEN", "me@example.com");
    ASSERT_TRUE(waitForState("Idle"));
    ASSERT_TRUE(engine->hasRevisionForStorageKey(group->storageKey()));

    group->replaceObjectUUIDs({"C"}, false);  // a new search result
    group->save();
    // The uuids of the search result are stored with the group but do not count as a change to
    // push. Otherwise every new evaluation would send the group again.
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(group->storageKey()));
    group->setTitle("Ending today");  // a real change still goes out
    group->save();
    EXPECT_TRUE(engine->itemWithStorageKeyNeedsPush(group->storageKey()));
}

TEST_F(RunsTest, AnInitialPushOfManyRecordsLeavesTheMainLoopRunning) {
    constexpr int kRecords = 20000;
    {
        // Collects the writes of all records into one batch, which ends with this block and so
        // before the push begins.
        SDBContext::WriteBatchScope batch(*store.context());
        for (int i = 0; i < kRecords; ++i) {
            auto record = SContainer::create(store.context());
            record->setTitle("record " + std::to_string(i));
            record->save();
        }
    }
    // A ticker on the main loop counts its turns; each step of the push that the main loop sees notes the count.
    std::atomic<int64_t> ticks{0};
    std::vector<std::pair<std::string, int64_t>> steps;
    // Shared with the ticker, because a queued copy may run after the locals of this test are
    // gone.
    auto stop = std::make_shared<bool>(false);
    std::function<void()> tick = [&, stop] {
        if (*stop) return;
        ++ticks;
        // Posts itself again instead of looping, so other work on the main loop gets its turn
        // between two ticks.
        plat::RunLoop::main().post(tick);
    };
    // The ticker stops however the test ends: a copy still queued must not reach the locals it refers to.
    std::shared_ptr<void> stopTicker(nullptr, [stop](void*) { *stop = true; });
    plat::RunLoop::main().post(tick);
    auto& center = plat::NotificationCenter::defaultCenter();
    auto note = [&](const char* name) {
        // Notes which step was reported and how often the main loop had turned by then.
        return center.addObserver(name, nullptr, [&, name](const plat::Notification&) { steps.emplace_back(name, ticks.load()); });
    };
    auto willCreate = note(kSBDSynchWillCreateInitialPushDatabase);
    auto didCreate = note(kSBDSynchDidCreateInitialPushDatabase);
    auto progress = note(kSDBSynchProgressChangedNotification);

    enable();
    // Many records take a while in the checked builds: the bound only ends a hung run.
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return engine->currentSyncState() == "Idle"; }, 600));
    *stop = true;
    // The observers write to local variables and are taken off before those are read.
    willCreate.remove();
    didCreate.remove();
    progress.remove();
    {
        std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.records.size(), static_cast<size_t>(kRecords));
    }
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
    // The database is filled and the batches are sent while the main loop goes on turning: between any two steps
    // it ran.
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps.front().first, kSBDSynchWillCreateInitialPushDatabase);
    EXPECT_EQ(steps[1].first, kSBDSynchDidCreateInitialPushDatabase);
    for (size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].first + " #" + std::to_string(i));
        // Strictly greater: two steps with the same count would mean that the loop did not turn
        // between them.
        EXPECT_GT(steps[i].second, steps[i - 1].second);
    }
}

TEST_F(RunsTest, AnAttachmentThatIsNoPictureIsRefused) {
    createIdleEngine("TOKEN", server.url());
    const std::string key = "/obj/SyncContainer/PIC-1";
    server.putRecord(key, "x", std::string(40, 'a'), "1");
    {
        std::lock_guard lock(server.mutex);
        // The server files attachments under the uuid in lower case, while the downloaded file
        // would keep the original spelling, as PIC-1.jpg.
        server.attachments["pic-1"] = "<html>sign in to the hotel network</html>";
        server.attachmentContentType = "text/html; charset=utf-8";
    }
    delegate->attachmentKeys.insert(key);
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return delegate->called("pullFailed"); }));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_FALSE(std::filesystem::exists(delegate->pathForSecondaryPullImages() + "/PIC-1.jpg"));
    // One request and three repeats. The wrong content type is handled as a failed download, and
    // the page never ends up in the picture folder.
    EXPECT_EQ(server.requestsTo("GET", "/attachment").size(), 4u);  // asked again like any failed download
    EXPECT_TRUE(logContains("unacceptable content-type: text/html"));
}

// With choice 2 the engine stays off and the server keeps its one foreign record. With choice 3
// the library is reset: the container and child of this client make 2 records, so the foreign one
// is gone.
TEST_F(RunsTest, TheHostsChoiceForALibraryTheServerAlreadyHoldsIsFollowed) {
    struct Case {
        int64_t choice;
        const char* state;
        size_t serverRecords;  // after the choice: the other client's record, or what the reset left plus our push
        std::optional<std::string> library;
    } cases[] = {{2, "Disabled", 1, std::nullopt}, {3, "Idle", 2, "LIB-RESET"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        engine.reset();
        std::filesystem::remove_all(enginePath());
        // Only the child of the current case should be in the list when the records are deleted at
        // the end.
        kept.clear();
        FakeSyncServer fresh;
        fresh.putRecord("/obj/SyncContainer/OTHER-1", "x", std::string(40, 'a'), "1");
        auto listing = makeListing("mine " + std::to_string(c.choice));
        delegate->initialAction = c.choice;
        createEngine(std::nullopt, fresh.url());
        engine->enableSynchingWithAuthToken("TOKEN", "me@example.com");
        // Disabled is also the state before the decision, so the wait has to include the host's
        // decision.
        ASSERT_TRUE(runUntil([&] { return delegate->called("decide 1") && engine->currentSyncState() == c.state; }));
        EXPECT_EQ(engine->libraryIdentifier(), c.library);
        std::lock_guard lock(fresh.mutex);
        EXPECT_EQ(fresh.records.size(), c.serverRecords);
        EXPECT_EQ(fresh.records.count(listing->storageKey()), c.choice == 3 ? 1u : 0u);
        // Removes the records of this case, so that the next case pushes its own two and nothing
        // more.
        store.context()->deleteObjectFromDatabase(*listing);
        for (auto& child : kept) store.context()->deleteObjectFromDatabase(*child);
        delegate->calls.clear();
    }
}

TEST_F(RunsTest, AnAutomaticallyResolvableConflictIsResolvedByTheHostAndPushedOverTheServersRevision) {
    auto listing = makeListing("base");
    const std::string key = listing->storageKey();
    enable();
    ASSERT_TRUE(waitForState("Idle"));
    server.putRecord(key, retitled(*listing, "theirs"), "0123456789012345678901234567890123456789", "1");
    int64_t serverRevision = 0;
    {
        std::lock_guard lock(server.mutex);
        // Remembered now, to compare with what the push names at the end.
        serverRevision = server.records.at(key).revision;
    }
    listing->setTitle("mine");
    listing->save();
    delegate->autoResolvable.insert(key);
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("POST", "/bulk").size() == 2; }));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_TRUE(delegate->called("autoResolve " + key));
    // The user is not asked: the run goes through without stopping in Conflicted.
    EXPECT_FALSE(delegate->called("conflicted"));
    EXPECT_EQ(delegate->changedKeys, std::vector<std::string>{key});
    auto push = server.requestsTo("POST", "/bulk")[1];
    const std::string type = push.header("Content-Type");
    auto parts = FakeSyncServer::parts(push.body, type.substr(type.find("boundary=") + 9));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers["X-Storage-Key"], key);
    // The push names the revision just pulled and not the one from the initial push, so it
    // replaces the version that the host has resolved.
    EXPECT_EQ(parts[0].headers["X-Last-Known-Revision"], std::to_string(serverRevision));
}

TEST_F(RunsTest, AFailedAttachmentDownloadIsAskedForAgain) {
    createIdleEngine("TOKEN", server.url());
    const std::string key = "/obj/SyncContainer/PIC-2";
    server.putRecord(key, "x", std::string(40, 'a'), "1");
    {
        std::lock_guard lock(server.mutex);
        server.attachments["pic-2"] = "JPEG BYTES";
    }
    // Two different errors and then the real answer give 3 requests, one fewer than the 4 after
    // which a download counts as failed.
    server.force("GET /attachment", {500, 503});
    delegate->attachmentKeys.insert(key);
    engine->startPulling();
    ASSERT_TRUE(runUntil([&] { return server.requestsTo("GET", "/attachment").size() == 3; }));
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_FALSE(delegate->called("pullFailed"));
    std::ifstream in(delegate->pathForSecondaryPullImages() + "/PIC-2.jpg", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The file must hold exactly the bytes of the last answer, with nothing from the failed ones.
    EXPECT_EQ(bytes.str(), "JPEG BYTES");
}
