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
using indextest::Shelf;
using indextest::Tag;
using lktest::StoreFixture;
using Keys = std::vector<std::string>;

class DependenciesTest : public ::testing::Test {
protected:
    void SetUp() override { indextest::registerIndexedRecords(); }

    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    Keys countKeys() { return context()->allKeysWithPrefix("/dindex/IdxHolder/detailCount/"); }
    Keys labelKeys() { return context()->allKeysWithPrefix("/sindex/IdxHolder/tagLabel/"); }
    Keys totalKeys() { return context()->allKeysWithPrefix("/dindex/IdxShelf/total/"); }
    Keys shelfLabelKeys() { return context()->allKeysWithPrefix("/sindex/IdxShelf/labels/"); }
    std::vector<std::string> uuidsWhere(const sdb::ClassInfo& classInfo, const std::string& format) {
        std::vector<std::string> uuids;
        for (const auto& proxy : context()->fetchObjectsOfClass(classInfo, SDBPredicate::predicateWithFormat(format))) {
            uuids.push_back(proxy->uuid());
        }
        return uuids;
    }
    std::vector<std::string> holdersWhere(const std::string& format) { return uuidsWhere(Holder::classInfo(), format); }
    std::vector<std::string> shelvesWhere(const std::string& format) { return uuidsWhere(Shelf::classInfo(), format); }

    StoreFixture store;
};

TEST_F(DependenciesTest, ChildChangeMovesHolderEntryBeforeAnySaveAndAfterReopen) {
    auto holder = Holder::create(context());
    auto detail = Detail::create(context());
    const std::string h = holder->uuid();
    EXPECT_EQ(countKeys(), Keys{"/dindex/IdxHolder/detailCount/-1/" + h});  // the value without a detail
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

TEST_F(DependenciesTest, ArrayOfChildrenMovesHolderEntriesWhenChildrenChangeJoinOrLeave) {
    auto shelf = Shelf::create(context());
    auto first = Detail::create(context());
    auto second = Detail::create(context());
    const std::string s = shelf->uuid();
    auto total = [&](int64_t n) { return Keys{"/dindex/IdxShelf/total/" + std::to_string(n) + "/" + s}; };
    first->setCount(2);
    second->setCount(5);
    shelf->setDetails(plat::Array{plat::Value(first), plat::Value(second)});
    EXPECT_EQ(totalKeys(), total(7));
    second->setCount(6);
    EXPECT_EQ(totalKeys(), total(8));

    // A child that leaves the array is forgotten; one that joins is followed.
    shelf->setDetails(plat::Array{plat::Value(second)});
    EXPECT_EQ(totalKeys(), total(6));
    first->setCount(100);
    EXPECT_EQ(totalKeys(), total(6));
    auto third = Detail::create(context());
    third->setCount(4);
    shelf->setDetails(plat::Array{plat::Value(second), plat::Value(third)});
    third->setCount(3);
    EXPECT_EQ(totalKeys(), total(9));

    // Through the array and on through a to-one reference of each child.
    auto red = indextest::Tag::create(context());
    red->setLabel("red");
    second->setTag(red);
    auto tag = indextest::Tag::create(context());
    third->setTag(tag);
    tag->setLabel("blue");
    EXPECT_EQ(shelfLabelKeys(), Keys{"/sindex/IdxShelf/labels/red,blue/" + s});
    EXPECT_EQ(shelvesWhere("total == 9"), std::vector<std::string>{s});

    // After reopening the shelf holds proxies of its children; a child reached through it moves the entry again.
    shelf.reset();
    first.reset();
    second.reset();
    third.reset();
    red.reset();
    tag.reset();
    store.reopen();
    EXPECT_EQ(shelvesWhere("total == 9"), std::vector<std::string>{s});
    auto loaded = std::dynamic_pointer_cast<Shelf>(context()->objectWithUUID(s, Shelf::classInfo()));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->details()->size(), 2u);
    auto child = sdb::Ref<Detail>::fromValue(loaded->details()->back()).get();
    child->setCount(10);
    EXPECT_EQ(totalKeys(), total(16));
    child->tag()->setLabel("green");
    EXPECT_EQ(shelfLabelKeys(), Keys{"/sindex/IdxShelf/labels/red,green/" + s});
    loaded.reset();
    child.reset();
    store.reopen();
    EXPECT_EQ(shelvesWhere("total == 16"), std::vector<std::string>{s});
    EXPECT_EQ(shelvesWhere("labels == 'red,green'"), std::vector<std::string>{s});
}

TEST_F(DependenciesTest, ChildAttachedToAContainerFindsItWhenChangedAlone) {
    std::string s, d;
    {
        auto shelf = Shelf::create(context());
        auto detail = Detail::create(context());
        detail->setCount(3);
        shelf->setDetails(plat::Array{plat::Value(detail)});
        // Attaching named the container: no propagation needed.
        EXPECT_EQ(detail->synchContainerStorageKey(), shelf->storageKey());
        s = shelf->uuid();
        d = detail->storageKey();
    }
    store.reopen();
    auto detail = std::dynamic_pointer_cast<Detail>(context()->objectForStorageKey(d));
    ASSERT_TRUE(detail);
    EXPECT_FALSE(context()->registeredObjectWithStorageKey("/obj/IdxShelf/" + s));
    detail->setCount(9);
    EXPECT_TRUE(detail->save());
    EXPECT_EQ(totalKeys(), Keys{"/dindex/IdxShelf/total/9/" + s});
    detail.reset();
    store.reopen();
    EXPECT_EQ(shelvesWhere("total == 9"), std::vector<std::string>{s});

    // A copy's children name the copy and move the copy's entry, not the original's.
    auto original = std::dynamic_pointer_cast<Shelf>(context()->objectWithUUID(s, Shelf::classInfo()));
    ASSERT_TRUE(original);
    auto copy = std::dynamic_pointer_cast<Shelf>(original->copy());
    ASSERT_TRUE(copy);
    auto copied = sdb::Ref<Detail>::fromValue(copy->details()->front()).get();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->synchContainerStorageKey(), copy->storageKey());
    copied->setCount(1);
    EXPECT_EQ(shelvesWhere("total == 1"), std::vector<std::string>{copy->uuid()});
    EXPECT_EQ(shelvesWhere("total == 9"), std::vector<std::string>{s});
}

}  // namespace
