// The engine database (marks, counts, clearing, counters) and change tracking (saves, deletions, count changes and
// container keys).
#include <gtest/gtest.h>

#include <filesystem>

#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "tests/QFLevelDB/Sync/EngineFixture.h"

using namespace synctest;

namespace {
// Drives one engine per test against a real store and checks each outcome twice where it matters:
// through the engine's getters, and in the raw keys read back from its database. The first group
// of tests calls the engine's own methods, the second only changes records in the store and looks
// at which marks the engine wrote in response. A record's entry is a string of marks under its
// storage key, and its hash, revision and time live under its uuid. Every test closes the database
// before it reads the raw contents.
class EngineDatabaseTest : public EngineFixture {};
class ChangeTrackingTest : public EngineFixture {};
const std::string kKey = "/obj/SyncContainer/AAAA-1";
}  // namespace

// The rows form one running story on a single key, so each expectation includes what the rows
// before it left behind. Reordering or removing a row changes the later ones.
TEST_F(EngineDatabaseTest, MarksKeepTheirOrderAndTheCountFollowsEntries) {
    createIdleEngine();
    struct Step {
        std::function<void()> action;
        // An absent entry and an empty one differ: std::nullopt means there is nothing to push,
        // while "" means all marks were taken off but the record still counts as dirty.
        std::optional<std::string> entry;
        int64_t count;
    };
    std::optional<std::string> lastTime;
    const Step steps[] = {
        {[&] { engine->addMarker('1', kKey); }, "1", 1},
        {[&] { engine->addMarker('R', kKey); }, "1R", 1},
        {[&] { engine->addMarker('1', kKey); }, "1R", 1},
        {[&] { engine->removeMarker('1', kKey); }, "R", 1},
        {[&] { engine->removeMarker('R', kKey); }, "", 1},  // emptied, still needs push
        {[&] { engine->addMarker('1', kKey); }, "1", 1},
        {[&] { engine->markItemWithStorageKeyAsDeleted(kKey); }, "D", 1},
        {[&] { engine->unmarkItemWithStorageAsNeedsPush(kKey); }, std::nullopt, 0},
        {[&] { engine->markItemWithStorageKeyAsDeleted(kKey); }, "D", 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].action();
        EXPECT_EQ(engine->getKey(kKey), steps[i].entry);
        // The question is answered by the presence of the entry and not by its content, which is
        // why the row with "" still expects true.
        EXPECT_EQ(engine->itemWithStorageKeyNeedsPush(kKey), steps[i].entry.has_value());
        EXPECT_EQ(engine->dirtyObjectCount(), steps[i].count);
        // The time stamp is filed under the uuid, the last part of the storage key, and must come
        // and go together with the entry. A "D" entry keeps one too.
        EXPECT_EQ(engine->getKey("/timeStamp/AAAA-1").has_value(), steps[i].entry.has_value());
    }
    // The count is stored as decimal text. The last row leaves one deleted record, hence "1".
    engine->closeDatabase();
    EXPECT_EQ(engineDatabaseContents()["/dirtyItems/"], "1");
}

// Each case tries to push the count below zero. Besides reading 0, the next mark must bring it to
// 1: a stored "-3" that was only hidden by the getter would give -2 here.
TEST_F(EngineDatabaseTest, TheCountNeverGoesBelowZero) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> seed;
        std::function<void()> action;
    } cases[] = {
        {"unmarking a record without an entry", {}, [&] { engine->unmarkItemWithStorageAsNeedsPush(kKey); }},
        {"a negative count on disk", {{"/dirtyItems/", "-3"}}, [] {}},
        {"setting a negative count", {}, [&] { engine->setDirtyObjectCount(-1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old engine has to let go of its database before the folder is removed and seeded
        // again at the same path.
        engine.reset();
        std::filesystem::remove_all(enginePath());
        auto seed = c.seed;
        // Without a stored state the engine would start as Disabled instead of Idle.
        seed["/lastState/"] = "Idle";
        seedEngineDatabase(seed);
        createEngine();
        c.action();
        EXPECT_EQ(engine->dirtyObjectCount(), 0);
        engine->addMarker('1', kKey);
        EXPECT_EQ(engine->dirtyObjectCount(), 1);
    }
}

// A missing revision reads as 0, so hasRevisionForStorageKey is the way to tell a record that was
// never synchronised from one with a number.
TEST_F(EngineDatabaseTest, ValuesOfRecordsNeverSynchronisedAreMissing) {
    createIdleEngine();
    EXPECT_EQ(engine->revisionForStorageKey(kKey), 0);
    EXPECT_FALSE(engine->hasRevisionForStorageKey(kKey));
    EXPECT_FALSE(engine->hashForStorageKey(kKey));
    EXPECT_FALSE(engine->libraryIdentifier());
    EXPECT_FALSE(logContains("libraryIdentifier:"));
    engine->setRevision(12, kKey);
    EXPECT_EQ(engine->revisionForStorageKey(kKey), 12);
    // The revision is kept as text under the uuid: "/obj/SyncContainer/AAAA-1" becomes
    // "/rev/AAAA-1".
    EXPECT_EQ(engine->getKey("/rev/AAAA-1"), "12");
}

// The whole map is compared, so one more key left behind fails the test. Even "/lastState/" is
// gone, and an engine started on such a database comes up Disabled again.
TEST_F(EngineDatabaseTest, DisablingLeavesOnlyTheKeysClearingWrites) {
    createIdleEngine();
    engine->addMarker('1', kKey);
    engine->setHash("abc", kKey);
    engine->setLibraryIdentifier("LIB");
    engine->saveSyncTokenToDisk("TOKEN");
    engine->setLastPullOrPushWasInitial(true);
    engine->setLastSyncSessionIndex(5);
    engine->disableSynching();
    EXPECT_EQ(engine->currentSyncState(), "Disabled");
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
    engine->closeDatabase();
    EXPECT_EQ(engineDatabaseContents(), (std::map<std::string, std::string>{
                                            {"/dirtyItems/", "0"},
                                            {"/lastSessionIndex/", "0"},
                                            {"/meta/LastPullOrPushWasInitial", "NO"}}));
}

// After closing, writes are dropped and reads answer as if nothing were stored, without a crash or
// an error to the caller.
TEST_F(EngineDatabaseTest, AClosedDatabaseIsLeftAlone) {
    createIdleEngine();
    engine->closeDatabase();
    engine->addMarker('1', kKey);
    engine->putKey("/x", "y");
    EXPECT_FALSE(engine->getKey("/x"));
    EXPECT_FALSE(engine->hasKey(kKey));
    EXPECT_EQ(engine->dirtyObjectCount(), 0);
}

TEST_F(EngineDatabaseTest, CreationFailsWhereNoDatabaseCanBeMade) {
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before create tries to use the same path for a database.
    std::ofstream(enginePath()) << "a plain file";
    EXPECT_FALSE(SDBSynchEngine::create(delegate, enginePath(), store.context(), {}, "http://127.0.0.1:9",
                                        std::nullopt, false));
}

TEST_F(EngineDatabaseTest, CreationReadsTheDirtyCountAndForgetsAnOldSessionToken) {
    // The count is seeded with a leading blank, which the number parsing has to skip: " 7" gives
    // 7.
    seedEngineDatabase({{"/lastState/", "Idle"}, {"/dirtyItems/", " 7"}, {"/syncToken/", "OLD"}});
    createEngine();
    EXPECT_EQ(engine->dirtyObjectCount(), 7);
    EXPECT_FALSE(engine->existingSyncToken());
    EXPECT_FALSE(engine->synchServerAdapter());  // no user token given
    EXPECT_TRUE(logContains("Synch engine starting up ("));
}

TEST_F(ChangeTrackingTest, SavesMarkContentOnceAndUnchangedContentClearsTheMark) {
    createIdleEngine();
    auto container = SContainer::create(store.context());
    const std::string key = container->storageKey();
    container->setTitle("one");
    container->save();
    EXPECT_EQ(engine->getKey(key), "1");
    EXPECT_EQ(engine->dirtyObjectCount(), 1);

    // The record as the server last had it: the same content hash clears the content mark.
    const plat::Data stored = *store.context()->dataForStorageKey(key);
    // The key is passed along with the bytes because its class decides which fields the hash
    // leaves out.
    engine->setHash(SDBSyncPushDatabase::computeHashForStoragKey(key, stored), key);
    container->save();  // saved again without a change
    // Only the mark is taken off. The entry stays as "" and stays counted, so the next real change
    // below sets "1" again and the count is still 1, not 2.
    EXPECT_EQ(engine->getKey(key), "");
    EXPECT_TRUE(logContains("ignoring save for object " + key + " because hash remains unchanged"));
    container->setTitle("two");
    container->save();
    EXPECT_EQ(engine->getKey(key), "1");
    EXPECT_EQ(engine->dirtyObjectCount(), 1);
}

TEST_F(ChangeTrackingTest, OnlyApprovedRecordsOfSyncClassesAreMarked) {
    createIdleEngine();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<SDBObject>()> make;
        bool marked;
    } cases[] = {
        {"container", [&] { return SContainer::create(store.context()); }, true},
        {"child without container", [&] { return SChild::create(store.context()); }, false},
        {"child with container",
         [&] {
             auto c = SChild::create(store.context());
             // Having a container key is enough for the child to be marked; no record X is made in
             // this test.
             c->setSynchContainerStorageKey("/obj/SyncContainer/X");
             return c;
         },
         true},
        {"orphan allowed without container", [&] { return SOrphan::create(store.context()); }, true},
        {"record outside synchronisation", [&] { return SPlain::create(store.context()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.make();
        record->save();
        EXPECT_EQ(engine->itemWithStorageKeyNeedsPush(record->storageKey()), c.marked);
    }
}

// With no answer from the host, saves and count changes leave no mark. A deletion is still noted,
// but just for a record that has a revision, since the server holds nothing to delete for the
// other.
TEST_F(ChangeTrackingTest, AHostWithoutTheMarkQuestionGetsOnlyDeletionMarks) {
    delegate->markAnswer = std::nullopt;
    createIdleEngine();
    auto pushed = SContainer::create(store.context());
    auto never = SContainer::create(store.context());
    pushed->setTitle("x");
    pushed->save();
    pushed->incrementPersistentReferenceCount();
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(pushed->storageKey()));
    engine->setRevision(3, pushed->storageKey());
    store.context()->deleteObjectFromDatabase(*pushed);
    store.context()->deleteObjectFromDatabase(*never);
    EXPECT_EQ(engine->getKey(pushed->storageKey()), "D");
    EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(never->storageKey()));
}

TEST_F(ChangeTrackingTest, DeletingARecordOnTheServerReplacesItsMarks) {
    createIdleEngine();
    auto container = SContainer::create(store.context());
    container->save();
    container->incrementPersistentReferenceCount();
    EXPECT_EQ(engine->getKey(container->storageKey()), "1R");
    // The revision says that the server knows the record, which is what makes its deletion worth
    // sending.
    engine->setRevision(4, container->storageKey());
    store.context()->deleteObjectFromDatabase(*container);
    EXPECT_EQ(engine->getKey(container->storageKey()), "D");
    // "D" takes the place of "1R" in the same entry, so the number of dirty records does not grow.
    EXPECT_EQ(engine->dirtyObjectCount(), 1);
}

TEST_F(ChangeTrackingTest, RecordsDeletedOnTheServerLoseTheirMarks) {
    createIdleEngine();
    auto container = SContainer::create(store.context());
    const std::string key = container->storageKey();
    engine->addMarker('1', key);
    engine->addMarker('R', key);
    // The hash "D" stands for a record the server has already deleted. From here on a local change
    // takes its own mark off instead of adding one: the save removes '1', the count change removes
    // 'R'.
    engine->setHash(kSDBObjectDeletedMarker, key);
    container->setTitle("late edit");
    container->save();
    EXPECT_EQ(engine->getKey(key), "R");
    container->incrementPersistentReferenceCount();
    EXPECT_EQ(engine->getKey(key), "");
    EXPECT_TRUE(logContains("not marking object " + key + " as content dirty, because it's already deleted on the server"));
    EXPECT_TRUE(logContains("not marking object " + key + " as ref count dirty, because it's already deleted on the server"));
}

TEST_F(ChangeTrackingTest, WhileDisabledNothingIsMarkedButContainerKeysMove) {
    createEngine();
    ASSERT_EQ(engine->currentSyncState(), "Disabled");
    EXPECT_TRUE(logContains("Restarting after state (null) -> disabling"));
    auto container = SContainer::create(store.context());
    auto kept = SChild::create(store.context());
    auto removed = SChild::create(store.context());
    auto added = SChild::create(store.context());
    // Setting the children writes the container's key into each of them, and this happens without
    // any synchronisation running.
    container->setChildren({plat::Value(kept), plat::Value(removed)});
    EXPECT_EQ(kept->synchContainerStorageKey(), container->storageKey());
    EXPECT_EQ(removed->synchContainerStorageKey(), container->storageKey());
    container->setChildren({plat::Value(kept), plat::Value(added)});
    EXPECT_EQ(kept->synchContainerStorageKey(), container->storageKey());
    // A child that drops out of the list loses its container key; one that stays keeps it.
    EXPECT_EQ(removed->synchContainerStorageKey(), std::nullopt);
    EXPECT_EQ(added->synchContainerStorageKey(), container->storageKey());
    container->save();
    engine->closeDatabase();
    auto contents = engineDatabaseContents();
    EXPECT_EQ(contents.count(container->storageKey()) + contents.count(kept->storageKey()), 0u);
}

TEST_F(ChangeTrackingTest, TheContentHashLeavesOutTheExcludedKeys) {
    createIdleEngine();
    auto a = SOrphan::create(store.context());
    a->setSynchContainerStorageKey("/obj/SyncContainer/X");
    a->setName("one");
    const plat::Data one = SDBFlexBuffersEncoder::flexBuffersDataForObject(*a);
    a->setName("two");
    const plat::Data two = SDBFlexBuffersEncoder::flexBuffersDataForObject(*a);
    // The bytes must really differ, or equal hashes below would prove nothing about the excluded
    // field.
    ASSERT_NE(one, two);
    const std::string hash = SDBSyncPushDatabase::computeHashForStoragKey(a->storageKey(), one);
    EXPECT_EQ(hash, SDBSyncPushDatabase::computeHashForStoragKey(a->storageKey(), two));
    // SHA-1 gives 20 bytes, written as 40 hexadecimal digits.
    EXPECT_EQ(hash.size(), 40u);
    // A class without exclusions hashes the bytes as they are: SHA-1 of "abc".
    EXPECT_EQ(SDBSyncPushDatabase::computeHashForStoragKey("/obj/SyncChild/X", plat::Data{'a', 'b', 'c'}),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Despite its name, saveSyncTokenToDisk keeps the token in memory: it can be read back from the
// engine but appears in no stored value and not in the log.
TEST_F(EngineDatabaseTest, TheSessionTokenNeverReachesTheDisk) {
    createIdleEngine();
    engine->saveSyncTokenToDisk("SESSION-SECRET");
    EXPECT_EQ(engine->existingSyncToken(), "SESSION-SECRET");
    engine->closeDatabase();
    for (const auto& [key, value] : engineDatabaseContents()) EXPECT_EQ(value.find("SESSION-SECRET"), std::string::npos) << key;
    EXPECT_EQ(syncLog().find("SESSION-SECRET"), std::string::npos);
}
