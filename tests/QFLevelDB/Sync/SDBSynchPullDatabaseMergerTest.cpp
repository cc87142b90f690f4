// Conflict detection and merging of a pulled database into the store, with the host's classification.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "tests/QFLevelDB/Sync/EngineFixture.h"

using namespace synctest;
using Merger = SDBSynchPullDatabaseMerger;

namespace {

// Writes records into the engine's pull database as if a server had sent them, then looks at two
// steps: which of them collide with local changes, and what a merge leaves in the store, in the
// engine's hashes and revisions, and in the calls the host received. Local changes come from
// saving records while the engine is idle, since that sets the marks that conflict detection
// relies on. A test therefore saves first, takes marks off where it wants no collision, fills the
// pull database and merges last.
class MergerTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        createIdleEngine();
        // The pull database is asked for from a living engine, so the engine has to be created
        // first. A failed assertion here keeps the test body from running.
        pull = engine->existingCurrentPullDatabase();
        ASSERT_TRUE(pull);
    }
    /// Puts a pulled record with its metadata into the pull database.
    void pulled(const std::string& key, const plat::Data& bytes, const std::string& hash, int revision, int refCount) {
        // The data is stored under the full storage key, but hash, revision and count are stored
        // under the uuid alone.
        const std::string uuid = SDBContext::uuidFromStorageKey(key);
        pull->writeData(bytes, key);
        pull->writeString(hash, SDBSynchDatabase::hashKeyForUUID(uuid));
        pull->writeString(std::to_string(revision), SDBSynchDatabase::receivedRevisionKeyForUUID(uuid));
        pull->writeString(std::to_string(refCount), SDBSynchDatabase::refCountKeyForUUID(uuid));
    }
    static plat::Data bytesOf(const SDBObject& object) { return SDBFlexBuffersEncoder::flexBuffersDataForObject(object); }
    std::vector<std::string> keysIn(const plat::Dictionary& d, const char* name) {
        std::vector<std::string> keys;
        for (const auto& v : *d.at(name).array()) keys.push_back(v.stringValue());
        return keys;
    }
    // A made-up value that none of the test records hashes to. Finding it in the engine after a
    // merge shows that the server's hash was taken over and not computed again.
    const std::string hash = std::string(40, 'e');
    std::shared_ptr<SDBSyncPullDatabase> pull;
};

}  // namespace

TEST_F(MergerTest, OnlyRealCollisionsWithLocalChangesAreConflicts) {
    auto same = SContainer::create(store.context());
    auto differing = SContainer::create(store.context());
    auto unchanged = SContainer::create(store.context());
    same->setTitle("s");
    differing->setTitle("local");
    // Saving marks all three as changed; the next line takes the mark off one of them, so that its
    // differing remote version is a plain update and no conflict.
    for (auto& r : {same, differing, unchanged}) r->save();
    engine->unmarkItemWithStorageAsNeedsPush(unchanged->storageKey());
    auto theirs = std::static_pointer_cast<SContainer>(differing->detachedCopy());
    theirs->setTitle("remote");
    theirs->setViews(3);
    // Marked locally, but with the same bytes on both sides: equal content is no conflict either.
    pulled(same->storageKey(), bytesOf(*same), hash, 2, 0);
    pulled(differing->storageKey(), bytesOf(*theirs), hash, 2, 0);
    pulled(unchanged->storageKey(), bytesOf(*theirs), hash, 2, 0);
    // Deleted here and on the server: no conflict.
    engine->markItemWithStorageKeyAsDeleted("/obj/SyncContainer/GONE");
    pulled("/obj/SyncContainer/GONE", plat::Data{'D'}, "D", 4, 0);
    delegate->content.insert(differing->storageKey());
    delegate->autoResolvable.insert(differing->storageKey());

    const plat::Dictionary d = Merger::conflictedStorageKeyDictionaryFromPullDatabase(*pull, *store.context(), *engine);
    // The same key may stand in several lists at once. Here it is in the full list, the content
    // list and the automatic one, as the host classified it.
    EXPECT_EQ(keysIn(d, kSDBAllConflictedKeysKey), std::vector<std::string>{differing->storageKey()});
    EXPECT_EQ(keysIn(d, kSDBContentConflictedKeysKey), std::vector<std::string>{differing->storageKey()});
    EXPECT_EQ(keysIn(d, kSDBAutoResovlableConflictedKeysKey), std::vector<std::string>{differing->storageKey()});
    EXPECT_TRUE(keysIn(d, kSDBHierachyConflictedKeysKey).empty());
    auto differingKeys = Merger::conflictedKeysFromFlexBuffersData(bytesOf(*differing), bytesOf(*theirs));
    // Sorted because the order in which differing fields are reported does not matter.
    std::sort(differingKeys.begin(), differingKeys.end());
    EXPECT_EQ(differingKeys, (std::vector<std::string>{"title", "views"}));
    // A deletion marker against no local record has no fields to compare and gives an empty list.
    EXPECT_EQ(Merger::conflictedKeysFromFlexBuffersData(std::nullopt, plat::Data{'D'}), std::vector<std::string>{});
}

TEST_F(MergerTest, MergingCreatesOverwritesAndDeletesWithTheServersMetadata) {
    auto overwritten = SContainer::create(store.context());
    auto deleted = SContainer::create(store.context());
    overwritten->setTitle("old");
    overwritten->save();
    deleted->save();
    // With their marks still set, these records would meet the pulled versions as conflicts
    // instead of being overwritten and deleted.
    for (auto& r : {overwritten, deleted}) engine->unmarkItemWithStorageAsNeedsPush(r->storageKey());
    auto theirs = std::static_pointer_cast<SContainer>(overwritten->detachedCopy());
    theirs->setTitle("new");
    auto created = std::static_pointer_cast<SContainer>(overwritten->detachedCopy());
    // A new uuid turns the copy into a record that the store has never seen, so the merge has to
    // create it.
    created->setUuid("NEW-1");
    created->setTitle("made elsewhere");
    pulled(overwritten->storageKey(), bytesOf(*theirs), hash, 7, 3);
    pulled(deleted->storageKey(), plat::Data{'D'}, "D", 8, 0);
    pulled("/obj/SyncContainer/NEW-1", bytesOf(*created), hash, 9, 2);
    // A class this program does not know: the record must be passed over without stopping the
    // merge of the others.
    pulled("/obj/NoSuchClass/X-1", plat::Data{1, 2}, hash, 9, 2);
    const std::string deletedKey = deleted->storageKey();
    // The key was copied before the object is released; what follows looks the record up by key.
    deleted.reset();

    Merger::mergePullDatabase(*pull, *store.context(), *engine);
    EXPECT_FALSE(engine->ignoreContextChanges());
    EXPECT_EQ(overwritten->title(), "new");
    EXPECT_EQ(store.context()->referenceCountForStorageKey(overwritten->storageKey()), 3);
    EXPECT_EQ(engine->revisionForStorageKey(overwritten->storageKey()), 7);
    EXPECT_EQ(engine->hashForStorageKey(overwritten->storageKey()), hash);
    EXPECT_TRUE(delegate->called("delete " + deletedKey + " ignoring counts"));
    EXPECT_FALSE(store.context()->dataForStorageKey(deletedKey));
    // The deletion is remembered as hash "D" although the record itself is gone.
    EXPECT_EQ(engine->hashForStorageKey(deletedKey), "D");
    auto made = store.context()->objectForStorageKey("/obj/SyncContainer/NEW-1");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->valueForKey("title"), plat::Value("made elsewhere"));
    EXPECT_EQ(store.context()->referenceCountForStorageKey("/obj/SyncContainer/NEW-1"), 2);
    EXPECT_FALSE(store.context()->dataForStorageKey("/obj/NoSuchClass/X-1"));
    // Nothing the merge wrote is marked for the next push.
    for (const auto& k : {overwritten->storageKey(), std::string("/obj/SyncContainer/NEW-1")}) {
        EXPECT_FALSE(engine->itemWithStorageKeyNeedsPush(k)) << k;
    }
    // Compared without regard to order. The unknown class is missing from the expected list
    // because nothing was stored for it.
    std::vector<std::string> changed = delegate->changedKeys;
    std::sort(changed.begin(), changed.end());
    std::vector<std::string> expected{overwritten->storageKey(), deletedKey, "/obj/SyncContainer/NEW-1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changed, expected);
}

TEST_F(MergerTest, HierarchyConflictsFollowTheChosenParentAndContentConflictsGoFirst) {
    auto both = SContainer::create(store.context());
    auto moved = SContainer::create(store.context());
    auto untouched = SContainer::create(store.context());
    // All three are changed on both sides and are hierarchy conflicts; only the parent chosen
    // below sets them apart.
    for (auto& r : {both, moved, untouched}) {
        r->setTitle("mine");
        r->save();
        auto theirs = std::static_pointer_cast<SContainer>(r->detachedCopy());
        theirs->setTitle("theirs");
        pulled(r->storageKey(), bytesOf(*theirs), hash, 5, 1);
        delegate->hierarchy.insert(r->storageKey());
    }
    delegate->content.insert(both->storageKey());
    // The parent "D" means that the hierarchy is to be deleted, while a storage key means a move
    // below that record.
    pull->setNewParentStorageKey("D", both->storageKey());
    pull->setNewParentStorageKey("/obj/SyncContainer/PARENT", moved->storageKey());

    Merger::mergePullDatabase(*pull, *store.context(), *engine);
    EXPECT_EQ(both->title(), "theirs");  // content first, remote by default
    EXPECT_EQ(pull->conflictResolutionForStorageKey(both->storageKey()), "remote");
    EXPECT_TRUE(delegate->called("deleteHierarchy " + both->storageKey()));
    EXPECT_TRUE(delegate->called("move " + moved->storageKey() + " to /obj/SyncContainer/PARENT"));
    EXPECT_EQ(untouched->title(), "mine");
    EXPECT_TRUE(engine->itemWithStorageKeyNeedsPush(untouched->storageKey()));
    // Without a chosen parent nothing of the server's version is taken over, not even its revision
    // 5, and the local change stays marked.
    EXPECT_EQ(engine->revisionForStorageKey(untouched->storageKey()), 0);
    EXPECT_EQ(engine->revisionForStorageKey(moved->storageKey()), 5);
}
