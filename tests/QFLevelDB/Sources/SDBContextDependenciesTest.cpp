// Derived indexed values that read through referenced records: a change inside the child moves the holder's index
// entries at once, through one and two references, when references are replaced, and with the holder not in memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "tests/QFLevelDB/Sources/IndexedRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using indextest::Detail;
using indextest::Holder;
using indextest::Tag;
using lktest::StoreFixture;
using Keys = std::vector<std::string>;

class DependenciesTest : public ::testing::Test {
protected:
    void SetUp() override { indextest::registerIndexedRecords(); }

    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    Keys countKeys() { return context()->allKeysWithPrefix("/dindex/IdxHolder/detailCount/"); }
    Keys labelKeys() { return context()->allKeysWithPrefix("/sindex/IdxHolder/tagLabel/"); }
    std::vector<std::string> holdersWhere(const std::string& format) {
        std::vector<std::string> uuids;
        for (const auto& proxy :
             context()->fetchObjectsOfClass(Holder::classInfo(), SDBPredicate::predicateWithFormat(format))) {
            uuids.push_back(proxy->uuid());
        }
        return uuids;
    }

    StoreFixture store;
};

TEST_F(DependenciesTest, ChildChangeMovesHolderEntryBeforeAnySaveAndAfterReopen) {
    auto holder = Holder::create(context());
    auto detail = Detail::create(context());
    const std::string h = holder->uuid();
    EXPECT_EQ(countKeys(), Keys{});  // a derived value is written when one of its sources changes
    holder->setDetail(detail);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/0/" + h});

    detail->setCount(5);
    detail->setCount(12);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/12/" + h});
    EXPECT_EQ(holdersWhere("detailCount == 12"), std::vector<std::string>{h});
    EXPECT_TRUE(holdersWhere("detailCount == 5").empty());

    // After reopening, the holder is loaded (its detail only as a proxy) and follows its detail again.
    holder = nullptr;
    detail = nullptr;
    store.reopen();
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/12/" + h});
    auto loaded = std::dynamic_pointer_cast<Holder>(context()->objectWithUUID(h, Holder::classInfo()));
    ASSERT_TRUE(loaded);
    loaded->detail()->setCount(3);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/3/" + h});
    loaded = nullptr;
    store.reopen();
    EXPECT_EQ(holdersWhere("detailCount == 3"), std::vector<std::string>{h});
}

TEST_F(DependenciesTest, ReplacedReferencesAreFollowedAndLeftOnesForgotten) {
    auto holder = Holder::create(context());
    auto first = Detail::create(context());
    auto second = Detail::create(context());
    auto tag = Tag::create(context());
    const std::string h = holder->uuid();
    first->setCount(1);
    second->setCount(2);
    tag->setLabel("red");
    holder->setDetail(first);
    first->setTag(tag);  // the middle of a two-step path changes
    EXPECT_EQ(labelKeys(), Keys{"/sindex/IdxHolder/tagLabel/red/" + h});
    tag->setLabel("blue");  // the end of the path
    EXPECT_EQ(labelKeys(), Keys{"/sindex/IdxHolder/tagLabel/blue/" + h});

    // Replacing the detail moves both values, though the holder declares nothing for "detail" itself.
    holder->setDetail(second);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/2/" + h});
    EXPECT_EQ(labelKeys(), Keys{});
    first->setCount(100);
    tag->setLabel("green");
    second->setCount(20);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/20/" + h});
    EXPECT_EQ(labelKeys(), Keys{});
    second->setTag(tag);
    EXPECT_EQ(labelKeys(), Keys{"/sindex/IdxHolder/tagLabel/green/" + h});

    // Two holders of one detail both follow it; a change with tracking off moves nothing.
    auto other = Holder::create(context());
    other->setDetail(second);
    second->setCount(21);
    Keys both = {"/dindex/IdxHolder/detailCount/21/" + h, "/dindex/IdxHolder/detailCount/21/" + other->uuid()};
    Keys found = countKeys();
    std::sort(both.begin(), both.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, both);
    context()->executeBlockIgnoringKVONotifications([&] { second->setCount(99); });
    EXPECT_EQ(countKeys().size(), 2u);
    EXPECT_EQ(holdersWhere("detailCount == 99"), std::vector<std::string>{});
}

TEST_F(DependenciesTest, HolderNotInMemoryIsFoundThroughTheContainerKey) {
    std::string h, d;
    {
        auto holder = Holder::create(context());
        auto detail = Detail::create(context());
        auto tag = Tag::create(context());
        detail->setTag(tag);
        holder->setDetail(detail);
        detail->setSynchContainerStorageKey(holder->storageKey());
        tag->setLabel("one");
        h = holder->uuid();
        d = detail->storageKey();
    }
    store.reopen();
    // Only the detail is loaded; it names the holder as its container, so the holder is loaded for the change.
    auto detail = std::dynamic_pointer_cast<Detail>(context()->objectForStorageKey(d));
    ASSERT_TRUE(detail);
    EXPECT_FALSE(context()->registeredObjectWithStorageKey("/obj/IdxHolder/" + h));
    detail->setCount(8);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/8/" + h});

    // A record that names a container whose paths do not reach it moves nothing.
    auto stray = Detail::create(context());
    stray->setSynchContainerStorageKey("/obj/IdxHolder/" + h);
    stray->setCount(40);
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/8/" + h});
    EXPECT_EQ(labelKeys(), Keys{"/sindex/IdxHolder/tagLabel/one/" + h});
}

}  // namespace
