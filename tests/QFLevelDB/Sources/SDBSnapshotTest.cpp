// Snapshots of a context's database: a fixed view while writers go on, prefix scans, lookups as text and bytes, and
// closing the context while snapshots are alive.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSnapshot.h"
#include "tests/support/StoreFixture.h"

namespace {

using lktest::StoreFixture;

// These tests hold a snapshot against a database that keeps changing and check that its answers
// stay those of the moment it was taken. Each test writes through the fixture's context, takes a
// snapshot and, where the point is isolation or closing, changes or closes the context afterwards.
// Expected values come from literals or from the context's own key listing. The order matters: a
// write made before the snapshot must show in it, and one made after must not.
class SnapshotTest : public ::testing::Test {
protected:
    const std::shared_ptr<SDBContext>& context() { return store.context(); }

    // Collects the visited keys as owned strings, so the result does not depend on the views
    // handed to the callback. With the default stopAfter the list never reaches the limit and the
    // scan runs to its end; with 1 the stop flag is set on the first key.
    std::vector<std::string> scan(const SDBSnapshot& snapshot, std::string_view start, size_t stopAfter = SIZE_MAX) {
        std::vector<std::string> keys;
        snapshot.enumerateSnapshotEntriesWithStartKeyUsingBlock(start, [&](std::string_view key, std::string_view,
                                                                           bool* stop) {
            keys.emplace_back(key);
            if (keys.size() == stopAfter) *stop = true;
        });
        return keys;
    }

    StoreFixture store;
};

TEST_F(SnapshotTest, SeesTheDatabaseAsItWasWhenTaken) {
    ASSERT_TRUE(context()->putKey("/kept", "old"));
    ASSERT_TRUE(context()->putKey("/gone", "here"));
    auto snapshot = context()->snapshotForCurrentState();
    ASSERT_NE(snapshot, nullptr);

    ASSERT_TRUE(context()->putKey("/new", "later"));
    ASSERT_TRUE(context()->putKey("/kept", "changed"));
    ASSERT_TRUE(context()->deleteKey("/gone"));

    // Three kinds of later write are checked: an insert stays unseen, an overwrite keeps the old
    // value, and a delete leaves the entry readable.
    EXPECT_EQ(snapshot->getKey("/new"), std::nullopt);
    EXPECT_EQ(snapshot->getKey("/kept"), "old");
    EXPECT_EQ(snapshot->getKey("/gone"), "here");
    std::string now;
    ASSERT_TRUE(context()->getKey("/kept", &now));
    EXPECT_EQ(now, "changed");
    EXPECT_EQ(context()->snapshotForCurrentState()->getKey("/new"), "later");
}

TEST_F(SnapshotTest, ScansVisitExactlyTheKeysWithThePrefixInKeyOrder) {
    for (const char* key : {"/obj/Lot/10", "/obj/Lot/9", "/obj/LotImage/1", "/obj/Other/1", "/refCount/1"}) {
        ASSERT_TRUE(context()->putKey(key, "v"));
    }
    auto snapshot = context()->snapshotForCurrentState();
    const std::vector<std::string> lots = context()->allKeysWithPrefix("/obj/Lot/");  // in the store's key order
    ASSERT_EQ(lots.size(), 2u);
    // Written after both the snapshot and the lots list, so a scan that read the live database
    // would return three keys and fail.
    ASSERT_TRUE(context()->putKey("/obj/Lot/11", "v"));

    EXPECT_EQ(scan(*snapshot, "/obj/Lot/"), lots);
    EXPECT_EQ(scan(*snapshot, "/obj/Lot/", 1), std::vector<std::string>{lots[0]});
    EXPECT_EQ(scan(*snapshot, "/nothing/"), std::vector<std::string>{});
    std::vector<std::string> everything = context()->allKeysWithPrefix("");
    // The context lists live keys, so the late one has to be taken out before the list can equal
    // the snapshot's full scan.
    std::erase(everything, "/obj/Lot/11");
    EXPECT_EQ(scan(*snapshot, ""), everything);

    std::vector<std::pair<std::string, plat::Data>> found;
    snapshot->enumerateSnapshotEntriesWithStartKeyUsingFoundEntryBlock(
        "/refCount/", [&](const std::string& key, const plat::Data& value, bool*) { found.emplace_back(key, value); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "/refCount/1");
    EXPECT_EQ(found[0].second, plat::Data({'v'}));
}

TEST_F(SnapshotTest, LookupsAsTextAndAsBytes) {
    ASSERT_TRUE(context()->putKey("/binary", std::string("\xff\xfe\x01", 3)));
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after "abc".
    ASSERT_TRUE(context()->putKey("/nul", std::string("abc\0def", 7)));
    auto snapshot = context()->snapshotForCurrentState();

    // The bytes 0xff 0xfe are not valid UTF-8, so the text lookup gives no value although the
    // entry exists; only the byte lookup tells this apart from an absent key.
    EXPECT_EQ(snapshot->getKey("/binary"), std::nullopt);
    EXPECT_EQ(snapshot->getKeyAsData("/binary"), plat::Data({0xff, 0xfe, 0x01}));
    EXPECT_EQ(snapshot->getKey("/nul"), "abc");
    EXPECT_EQ(snapshot->getKeyAsData("/nul")->size(), 7u);
    EXPECT_EQ(snapshot->getKey("/absent"), std::nullopt);
    EXPECT_EQ(snapshot->getKeyAsData("/absent"), std::nullopt);
}

TEST_F(SnapshotTest, ClosingTheContextEndsItsSnapshotsSafely) {
    ASSERT_TRUE(context()->putKey("/k", "v"));
    auto snapshot = context()->snapshotForCurrentState();
    // One snapshot is released before the close and one is still alive during it, so both ways of
    // ending are exercised.
    auto released = context()->snapshotForCurrentState();
    released.reset();
    context()->closeDatabase();

    EXPECT_EQ(snapshot->database(), nullptr);
    EXPECT_EQ(snapshot->getKey("/k"), std::nullopt);
    EXPECT_TRUE(scan(*snapshot, "").empty());
    EXPECT_EQ(context()->snapshotForCurrentState(), nullptr);
    snapshot.reset();  // gives back nothing twice
}

}  // namespace
