// Smart groups: membership following record changes and deletions, the notifications of batches, filters, sorting,
// members kept across a reopen, the delegate, and the preconditions.
#include <functional>

#include <gtest/gtest.h>

#include <flatbuffers/flexbuffers.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using lktest::StoreFixture;
using storetest::Item;
using storetest::Listing;
using storetest::SpecialListing;
using Events = std::vector<std::string>;

class SmartGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        storetest::registerTestRecords();
        SDBSmartGroup::registerClass();
        // Delays become zero, so pumping the run loop delivers what is due; nothing arrives before the pump.
        savedScale_ = plat::delayScale();
        plat::setDelayScale(0);
        // Runs tasks left over from earlier before the observers below exist, so that their
        // notifications cannot land in this test's events.
        plat::RunLoop::current().pump();
        auto& center = plat::NotificationCenter::defaultCenter();
        // A null sender hears groups of whatever context. The lambda is generic, which is why
        // objectAs needs the template keyword. A group without a title is written as "changed ?".
        tokens_.push_back(center.addObserver(kSDBSmartGroupChangedNotification, nullptr, [this](const auto& n) {
            auto group = n.objectValue.template objectAs<SDBSmartGroup>();
            events_.push_back("changed " + group->title().value_or("?"));
        }));
        tokens_.push_back(center.addObserver(kSDBUpdateSmartGoupBatchStarted, nullptr,
                                             [this](const auto&) { events_.push_back("started"); }));
        tokens_.push_back(center.addObserver(kSDBUpdateSmartGoupBatchFinished, nullptr,
                                             [this](const auto&) { events_.push_back("finished"); }));
    }
    void TearDown() override {
        // The tokens go first, so that what the pump still runs is not recorded by lambdas that
        // hold this fixture. The delay scale is put back last, while nothing scheduled under the
        // zero scale is waiting.
        tokens_.clear();
        plat::RunLoop::current().pump();
        plat::setDelayScale(savedScale_);
    }

    // Asks the store on each call, so after store.reopen() the same expression gives the new
    // context. A context pointer copied before a reopen would still mean the old one.
    const std::shared_ptr<SDBContext>& context() { return store.context(); }

    // Title, class and predicate are set before registration because evaluating reads them. With
    // evaluate false the group starts with the members it has, none for a new one, and follows
    // later changes.
    std::shared_ptr<SDBSmartGroup> makeGroup(const std::string& title, const std::string& className,
                                             const std::string& format, bool evaluate = true) {
        auto group = SDBSmartGroup::create(context());
        group->setTitle(title);
        group->setTargetClassName(className);
        group->setPredicate(SDBPredicate::predicateWithFormat(format));
        context()->registerSmartGroup(group, evaluate);
        return group;
    }

    // Setting the count is already a record change: with a matching group registered, the item may
    // be a member by the time this returns. makeItem(10) joins a "count > 5" group without a
    // further step.
    std::shared_ptr<Item> makeItem(int32_t count) {
        auto item = Item::create(context());
        item->setCount(count);
        return item;
    }

    /// The notifications delivered by the next turn of the run loop (and only those).
    Events deliver() {
        // Clearing first drops notifications that were posted at once, before the pump. Tests that
        // want those read events_ directly.
        events_.clear();
        plat::RunLoop::current().pump();
        Events delivered = std::move(events_);
        events_.clear();
        return delivered;
    }

    // Gives the members in list order, and an empty list when the group has none stored. Entries
    // must be strings, because each is dereferenced. value_or answers a copy, so the loop does not
    // depend on the group's own list.
    static std::vector<std::string> ids(const SDBSmartGroup& group) {
        std::vector<std::string> out;
        for (const auto& v : group.foundObjectIDs().value_or(plat::Array())) out.push_back(*v.string());
        return out;
    }

    StoreFixture store;
    Events events_;

private:
    double savedScale_ = 1;
    std::vector<plat::ObserverToken> tokens_;
};

// The three events of a batch in which one group changed. A group announced outside a batch gives
// the middle one alone.
const Events kOneBatch(const std::string& title) { return {"started", "changed " + title, "finished"}; }

TEST_F(SmartGroupTest, RecordsJoinAndLeaveWithOneAnnouncementPerChange) {
    auto group = makeGroup("big", "TestItem", "count > 5");
    auto item = makeItem(1);
    EXPECT_TRUE(deliver().empty());
    EXPECT_EQ(group->count(), 0u);

    // Membership changes inside this call, since 10 passes "count > 5", while the announcement
    // waits for the run loop. A caller can therefore see the new members before any observer has
    // been told.
    item->setCount(10);
    EXPECT_TRUE(events_.empty()) << "announced later, on the run loop";
    EXPECT_EQ(ids(*group), std::vector<std::string>{item->uuid()});
    EXPECT_EQ(deliver(), kOneBatch("big"));
    ASSERT_EQ(group->foundObjects().size(), 1u);
    EXPECT_EQ(group->foundObjects()[0]->uuid(), item->uuid());

    item->setCount(2);
    EXPECT_EQ(group->count(), 0u);
    EXPECT_EQ(deliver(), kOneBatch("big"));
    EXPECT_TRUE(group->foundObjects().empty()) << "the member cache is rebuilt after the announcement";
}

TEST_F(SmartGroupTest, OnlyChangesOfKeysThePredicateReadsRetestARecord) {
    auto item = makeItem(10);
    auto other = makeItem(0);
    // Registered without evaluation: the matching record is not a member until a key the predicate reads changes.
    auto group = makeGroup("big", "TestItem", "count > 5", false);
    // The item's count is 10 and would pass, but neither amount nor title is read by the
    // predicate, so these changes do not lead to a test and the group stays empty.
    item->setAmount(3.5);
    item->setTitle("renamed");
    EXPECT_EQ(group->count(), 0u);
    EXPECT_TRUE(deliver().empty());

    // The count passes both before and after, 10 and then 11. The item joins because a key that
    // the predicate reads was changed, not because a limit was crossed.
    item->setCount(11);
    EXPECT_EQ(ids(*group), std::vector<std::string>{item->uuid()});
    (void)other;
}

TEST_F(SmartGroupTest, ChangingAReferenceRetestsPathsThroughIt) {
    auto child = makeItem(10);
    auto parent = makeItem(0);
    auto group = makeGroup("parents", "TestItem", "child.count > 5");
    EXPECT_EQ(group->count(), 0u);

    // The changed key is "child" while the predicate reads "child.count", so a changed key has to
    // match the start of a longer path too. The child's 10 then lets the parent in.
    parent->setChild(sdb::Ref<Item>(child));
    EXPECT_EQ(ids(*group), std::vector<std::string>{parent->uuid()});
    EXPECT_EQ(deliver(), kOneBatch("parents"));
}

TEST_F(SmartGroupTest, ChangesMadeWhileARecordIsTestedAreTestedWithTheirOwnKey) {
    auto other = makeItem(0);
    auto big = makeGroup("big", "TestItem", "count > 5");
    auto rich = makeGroup("rich", "TestItem", "amount > 1");
    // A filter with a side effect: letting one record in changes another record's amount.
    big->setAdditionalObjectIDFilter([&](const SDBSmartGroup::ProxyList& records) {
        // Runs in the middle of testing item for its count. This inner change must be tested under
        // "amount"; if it were taken for a change of "count", the group "rich" would not look at
        // the other record.
        other->setAmount(5);
        std::vector<std::string> uuids;
        for (const auto& r : records) uuids.push_back(r->uuid());
        return uuids;
    });
    auto item = makeItem(0);
    item->setCount(10);
    EXPECT_TRUE(big->hasObjectWithUUID(item->uuid()));
    EXPECT_EQ(ids(*rich), std::vector<std::string>{other->uuid()});
    // The inner change gets a batch of its own, announced after the batch of the change that
    // caused it.
    EXPECT_EQ(deliver(), (Events{"started", "changed big", "finished", "started", "changed rich", "finished"}));
}

TEST_F(SmartGroupTest, CallerBatchAnnouncesEachGroupOnce) {
    auto group = makeGroup("big", "TestItem", "count > 5");
    auto a = makeItem(0), b = makeItem(0), c = makeItem(0);
    // Batches nest by a counter. It goes to 2 here, to 1 at the first close and to 0 at the last.
    // The third item changes while it stands at 1, so it still belongs to the open batch, and
    // three joins make one announcement.
    context()->setCumulateSmartGroupChanges(true);
    context()->setCumulateSmartGroupChanges(true);
    a->setCount(6);
    b->setCount(7);
    context()->setCumulateSmartGroupChanges(false);
    c->setCount(8);
    EXPECT_TRUE(deliver().empty()) << "the outer batch is still open";
    context()->setCumulateSmartGroupChanges(false);
    EXPECT_EQ(group->count(), 3u);
    EXPECT_EQ(deliver(), kOneBatch("big"));
    EXPECT_EQ(context()->cumulateSmartGroupChangesCounter(), 0);

    // Closing a batch that is not open leaves the counter at zero and announces nothing.
    context()->setCumulateSmartGroupChanges(false);
    EXPECT_EQ(context()->cumulateSmartGroupChangesCounter(), 0);
    EXPECT_FALSE(context()->cumulateSmartGroupChanges());
    EXPECT_TRUE(deliver().empty());
}

TEST_F(SmartGroupTest, BatchesClosedBeforeTheRunLoopTurnsWaitInOneTaskAndAreAnnouncedEachInOrder) {
    auto big = makeGroup("big", "TestItem", "count > 5");
    auto rich = makeGroup("rich", "TestItem", "amount > 1");
    auto item = makeItem(0);
    deliver();
    // Counted after the run loop was emptied of the setup's work, so the comparisons below measure
    // just the tasks that batches add.
    const size_t tasksBefore = plat::RunLoop::current().pendingCount();
    // Opens and closes a batch around one change, so each call makes a finished batch while the
    // run loop has not turned.
    auto batch = [&](const std::function<void()>& change) {
        context()->setCumulateSmartGroupChanges(true);
        change();
        context()->setCumulateSmartGroupChanges(false);
    };
    // A long run of batches while the run loop is busy (an import) leaves one task waiting, not one per batch.
    batch([&] { item->setCount(10); });
    batch([&] { item->setAmount(5); });
    batch([&] { item->setCount(0); });
    EXPECT_EQ(plat::RunLoop::current().pendingCount(), tasksBefore + 1);
    // The item joins "big" at count 10, joins "rich" at amount 5 and leaves "big" at count 0. The
    // two changes of "big" stay separate, although they cancel out and wait in the same task.
    EXPECT_EQ(deliver(), (Events{"started", "changed big", "finished", "started", "changed rich", "finished",
                                 "started", "changed big", "finished"}));
    EXPECT_EQ(plat::RunLoop::current().pendingCount(), tasksBefore);

    // The next batch after the announcement waits for a task of its own.
    batch([&] { item->setAmount(0); });
    EXPECT_EQ(plat::RunLoop::current().pendingCount(), tasksBefore + 1);
    EXPECT_EQ(deliver(), kOneBatch("rich"));

    // Batches of the same groups in a row are each announced, as are the others between them; a group gone before
    // the announcement is left out of every one of its batches.
    auto gone = makeGroup("gone", "TestItem", "count > 100");
    deliver();
    // In turn the item joins "big", leaves it, joins it again, joins "rich", joins "gone" at 200
    // while staying in "big", and at 0 leaves both "big" and "gone". That is six batches, of which
    // the last two had "gone" in them.
    batch([&] { item->setCount(10); });
    batch([&] { item->setCount(0); });
    batch([&] { item->setCount(10); });
    batch([&] { item->setAmount(5); });
    batch([&] { item->setCount(200); });
    batch([&] { item->setCount(0); });
    // Done before the run loop turns, while the batches naming this group still wait.
    // Unregistering alone leaves the test's pointer, so the reset is needed for the group to go.
    context()->unregisterSmartGroup(gone);
    gone.reset();
    // (At 200 only "gone" changes: that batch is announced with no group left in it.)
    Events expected;
    for (const char* title : {"big", "big", "big", "rich", "", "big"}) {
        // An empty title stands for a batch whose group has gone: it still starts and finishes,
        // with nothing in between.
        const Events one = *title ? kOneBatch(title) : Events{"started", "finished"};
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(deliver(), expected);
}

TEST_F(SmartGroupTest, SeparateAddsOutsideABatchAnnounceEach) {
    auto group = makeGroup("manual", "TestItem", "count > 5");
    std::vector<std::shared_ptr<Item>> items;
    for (int i = 0; i < 3; ++i) {
        // A count of 0 fails the predicate. Adding by UUID does not ask the predicate, so the
        // items become members all the same.
        items.push_back(makeItem(0));
        group->addObjectUUID(items.back()->uuid());
    }
    EXPECT_EQ(group->count(), 3u);
    // No batch is open, so there are no started and finished events, and the three additions are
    // not merged into one.
    EXPECT_EQ(deliver(), (Events{"changed manual", "changed manual", "changed manual"}));
}

TEST_F(SmartGroupTest, MembersAreRecordsOfExactlyTheTargetClass) {
    auto group = makeGroup("many", "TestListing", "quantity > 5");
    auto special = SpecialListing::create(context());
    special->setQuantity(10);
    auto plain = Listing::create(context());
    plain->setQuantity(10);
    // Both records have a quantity of 10 and pass the predicate; the class decides. The full
    // evaluation below finds its records in another way than a single change does, and must keep
    // the same rule.
    EXPECT_EQ(ids(*group), std::vector<std::string>{plain->uuid()});

    context()->updateSmartGroup(*group);
    EXPECT_EQ(ids(*group), std::vector<std::string>{plain->uuid()});
}

TEST_F(SmartGroupTest, FullEvaluation) {
    auto group = makeGroup("big", "TestItem", "count > 5");
    EXPECT_EQ(group->count(), 0u);
    EXPECT_TRUE(deliver().empty()) << "an empty result is not announced";

    auto a = makeItem(6);
    auto b = makeItem(9);
    auto c = makeItem(1);
    deliver();
    // Changes while the group is not registered pass it by; a full evaluation catches up.
    context()->unregisterSmartGroup(group);
    // The group is not registered, so a stays listed with a count of 0. Registering again without
    // evaluation keeps that outdated list, which is why the count below is still 2.
    a->setCount(0);
    context()->registerSmartGroup(group, false);
    EXPECT_EQ(group->count(), 2u);
    context()->updateSmartGroup(*group);
    EXPECT_EQ(ids(*group), std::vector<std::string>{b->uuid()});
    // events_ is read without a pump: the event is there when updateSmartGroup returns, and no
    // batch events surround it.
    EXPECT_EQ(events_, Events{"changed big"}) << "a non-empty result is announced at once";

    context()->unregisterSmartGroup(group);
    b->setCount(0);
    context()->registerSmartGroup(group, false);
    events_.clear();
    context()->updateSmartGroup(*group);
    // Going from one member to none is announced, while the evaluation at the start of the test,
    // from none to none, was silent.
    EXPECT_EQ(group->count(), 0u);
    EXPECT_EQ(events_, Events{"changed big"}) << "losing every member is announced too";

    // An unknown class gives an empty result instead of an error. The group was empty already, so
    // nothing is announced.
    group->setTargetClassName("NoSuchClass");
    events_.clear();
    context()->updateSmartGroup(*group);
    EXPECT_EQ(group->count(), 0u);
    EXPECT_TRUE(events_.empty());
}

TEST_F(SmartGroupTest, FilterDecidesWhichRecordsJoin) {
    auto group = makeGroup("filtered", "TestItem", "count > 5");
    auto kept = makeItem(0), dropped = makeItem(0);
    // The filter gets the candidates as proxies and answers the UUIDs that may join. It holds the
    // local variable by reference, so it must not run after this test's scope ends.
    group->setAdditionalObjectIDFilter([&](const SDBSmartGroup::ProxyList& records) {
        std::vector<std::string> uuids;
        for (const auto& r : records) {
            if (r->uuid() != dropped->uuid()) uuids.push_back(r->uuid());
        }
        return uuids;
    });
    group->addObjectUUID(dropped->uuid());
    EXPECT_EQ(group->count(), 0u);
    EXPECT_TRUE(deliver().empty());
    group->addObjectUUID("00000000-0000-0000-0000-00000000DEAD");  // no record: cannot pass a filter
    EXPECT_EQ(group->count(), 0u);

    // Of three entries one is refused and one is a repeat, which leaves a single member. The whole
    // call is announced once.
    group->addObjectUUIDs({dropped->uuid(), kept->uuid(), kept->uuid()});
    EXPECT_EQ(ids(*group), std::vector<std::string>{kept->uuid()});
    EXPECT_EQ(deliver(), Events{"changed filtered"});

    // Now both pass "count > 5". The filter still keeps the first out when a record change leads
    // to the test, and the second, already a member, is not listed twice.
    dropped->setCount(9);
    kept->setCount(9);
    EXPECT_EQ(ids(*group), std::vector<std::string>{kept->uuid()});
}

TEST_F(SmartGroupTest, FoundObjectsAreSortedOnlyByIndexedKeys) {
    auto group = makeGroup("all", "TestItem", "count > 0", false);
    auto a = makeItem(30), b = makeItem(10), c = makeItem(20);
    // The items joined while they were being made, as the group was registered by then. Emptying
    // the list and adding them by hand gives the known order 30, 10, 20.
    group->removeAllUUIDs();
    group->addObjectUUIDs({a->uuid(), b->uuid(), c->uuid()});
    auto uuidsOf = [](const SDBSmartGroup::ProxyList& proxies) {
        std::vector<std::string> out;
        for (const auto& p : proxies) out.push_back(p->uuid());
        return out;
    };
    // Ascending by count gives 10, 20, 30, which is b, c, a. Index 2 is then the last child, and
    // index 3 is past the end and answers null.
    group->setSortDescriptor(SDBSortDescriptor::sortDescriptorWithKey("count", true));
    EXPECT_EQ(uuidsOf(group->foundObjects()), (std::vector<std::string>{b->uuid(), c->uuid(), a->uuid()}));
    EXPECT_EQ(group->childAtIndex(2)->uuid(), a->uuid());
    EXPECT_EQ(group->childAtIndex(3), nullptr);

    group->setSortDescriptor(SDBSortDescriptor::sortDescriptorWithKey("amount", true));  // not indexed
    // Sorting by a key that is not indexed has no effect and is no error: the members come in the
    // order of the stored list.
    EXPECT_EQ(uuidsOf(group->foundObjects()), (std::vector<std::string>{a->uuid(), b->uuid(), c->uuid()}));
}

TEST_F(SmartGroupTest, DeletingARecordRemovesItFromEveryGroupOfItsClass) {
    auto big = makeGroup("big", "TestItem", "count > 5");
    auto bigger = makeGroup("bigger", "TestItem", "count > 7");
    auto item = makeItem(10), other = makeItem(8);
    EXPECT_EQ(big->count(), 2u);
    EXPECT_EQ(bigger->count(), 2u);
    deliver();

    context()->deleteObjectFromDatabase(*item);
    EXPECT_EQ(ids(*big), std::vector<std::string>{other->uuid()});
    EXPECT_EQ(ids(*bigger), std::vector<std::string>{other->uuid()});
    // The deletion takes place outside a batch, so each group announces for itself, without
    // started and finished.
    EXPECT_EQ(deliver(), (Events{"changed big", "changed bigger"}));
}

TEST_F(SmartGroupTest, ReopenedGroupKeepsMembersAndSettingsWithoutEvaluation) {
    std::string groupKey, memberUUID, outsiderUUID;
    {
        // The block ends the test's references to these records before the reopen, so what is
        // loaded afterwards comes from the store.
        auto group = makeGroup("kept", "TestListing", "itemID BEGINSWITH 'red'");
        group->setSortDescriptor(SDBSortDescriptor::sortDescriptorWithKey("quantity", false));
        group->setIsExpanded(true);
        auto listing = Listing::create(context());
        listing->incrementPersistentReferenceCount();  // kept after the test lets it go
        // Joins through this change, although the predicate says 'red' in lower case.
        listing->setItemID("Red car");
        memberUUID = listing->uuid();
        groupKey = group->storageKey();
        EXPECT_EQ(group->evaluatedKeyPaths(), std::set<std::string>{"itemID"});
        // A record that matches but was never tested stays out until something tests it.
        auto outsider = Listing::create(context());
        outsider->incrementPersistentReferenceCount();
        // With notifications off the groups do not hear of this change, so a matching record stays
        // outside. The full evaluation at the end finds it and brings the count to 2.
        context()->executeBlockIgnoringKVONotifications([&] { outsider->setItemID("red bike"); });
        outsider->save();
        outsiderUUID = outsider->uuid();
    }
    store.reopen();
    auto loaded = std::dynamic_pointer_cast<SDBSmartGroup>(context()->objectForStorageKey(groupKey));
    ASSERT_NE(loaded, nullptr);
    context()->registerSmartGroup(loaded, false);
    EXPECT_EQ(ids(*loaded), std::vector<std::string>{memberUUID});
    EXPECT_TRUE(loaded->hasObjectWithUUID(memberUUID));
    EXPECT_EQ(loaded->title(), "kept");
    EXPECT_TRUE(loaded->isExpanded());
    ASSERT_NE(loaded->sortDescriptor(), nullptr);
    EXPECT_EQ(loaded->sortDescriptor()->key(), "quantity");
    EXPECT_FALSE(loaded->sortDescriptor()->ascending());
    ASSERT_NE(loaded->predicate(), nullptr);
    EXPECT_TRUE(loaded->predicate()->isEqualTo(*SDBPredicate::predicateWithFormat("itemID BEGINSWITH 'red'")));
    ASSERT_EQ(loaded->foundObjects().size(), 1u);
    EXPECT_FALSE(loaded->isDirty()) << "registering does not evaluate";

    // The stored predicate still works, case-insensitively.
    context()->updateSmartGroup(*loaded);
    EXPECT_EQ(loaded->count(), 2u);
    EXPECT_TRUE(loaded->hasObjectWithUUID(outsiderUUID));
}

TEST_F(SmartGroupTest, KeyPathCacheIsStoredAsAnArchivedSet) {
    std::string groupKey;
    const std::set<std::string> paths{"count", "title"};
    {
        auto group = makeGroup("paths", "TestItem", "count > 5 AND title == 'x'", false);
        // Asking for the key paths before the save also makes sure the set exists by the time the
        // record is written. It holds the keys from both sides of the AND.
        EXPECT_EQ(group->evaluatedKeyPaths(), paths);
        ASSERT_TRUE(group->save());
        groupKey = group->storageKey();
        const std::optional<plat::Data> stored = context()->dataForStorageKey(groupKey);
        ASSERT_TRUE(stored);
        // The map reads straight from the bytes in stored and does not copy them, so stored has to
        // live as long as the map is used.
        const flexbuffers::Map map = flexbuffers::GetRoot(stored->data(), stored->size()).AsMap();
        // The set is written as a blob under the key with the "#archive" suffix, and nothing is
        // written under the plain name.
        EXPECT_TRUE(map["evaluatedKeyPaths#archive"].IsBlob());
        EXPECT_TRUE(map["evaluatedKeyPaths"].IsNull());
    }
    store.reopen();
    auto loaded = std::dynamic_pointer_cast<SDBSmartGroup>(context()->objectForStorageKey(groupKey));
    ASSERT_NE(loaded, nullptr);
    // Read back before anything asks for it, so it came from the store and was not made again.
    auto cached = loaded->valueForKey("evaluatedKeyPaths").objectAs<plat::Object>();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->className(), "NSSet");
    EXPECT_EQ(loaded->evaluatedKeyPaths(), paths);
}

TEST_F(SmartGroupTest, NewMemberListIsARecordChangeAndSingleStepsAreNot) {
    auto group = makeGroup("list", "TestItem", "count > 5", false);
    Events changes;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kSDBContextObjectChangedNotifcation, context().get(), [&](const plat::Notification& n) {
            // The context announces changes of other records through the same notification, so
            // those are passed over. A new value that is not an array is written with size 0.
            if (n.objectValue.objectAs<SDBSmartGroup>() != group) return;
            const plat::Value& now = n.userInfo.at(NSKeyValueChangeNewKey);
            changes.push_back(n.userInfo.at(kSDBChangedKeyPathKey).stringValue() + " " +
                              std::to_string(now.array() ? now.array()->size() : 0));
        });
    // Saving first makes the record unchanged, so that isDirty() below can be put down to the new
    // list. The save before the single addition has the same purpose.
    ASSERT_TRUE(group->save());
    group->setFoundObjectIDs(plat::Array{plat::Value("A"), plat::Value("B")});
    EXPECT_EQ(changes, Events{"foundObjectIDs 2"});
    EXPECT_TRUE(group->isDirty());
    EXPECT_TRUE(group->hasObjectWithUUID("B"));
    group->setFoundObjectIDs(plat::Array{plat::Value("A"), plat::Value("B")});
    EXPECT_EQ(changes.size(), 1u) << "the same list is no change";

    ASSERT_TRUE(group->save());
    // The list is changed where it stands, so no record change goes out, but the group must still
    // become dirty or the new member would not be saved.
    group->addObjectUUID("C");
    EXPECT_EQ(changes.size(), 1u) << "a member added in place is announced by the group only";
    EXPECT_TRUE(group->isDirty());
    deliver();
}

TEST_F(SmartGroupTest, MembershipAnswersFollowTheListThroughEveryKindOfChange) {
    auto group = makeGroup("members", "TestItem", "count > 5", false);
    std::vector<std::string> expected;  // the list as it should stand, in order
    // Compares the list and the lookup with the expected order. The sizes are compared first, so
    // the index stays in range. A failed assertion leaves this lambda, not the test.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(group->count(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ((*group->foundObjectIDs())[i], plat::Value(expected[i])) << i;
            ASSERT_TRUE(group->hasObjectWithUUID(expected[i])) << expected[i];
        }
        EXPECT_FALSE(group->hasObjectWithUUID("none"));
        EXPECT_FALSE(group->hasObjectWithUUID(""));
    };
    // Enough members for the lookup to grow several times; each repeat is listed once, where it first came.
    std::vector<std::string> given;
    // The names run from m0 to m1999 and then repeat m0 to m999. The first 2000 entries are thus
    // the list expected once repeats are dropped.
    for (int i = 0; i < 3000; ++i) given.push_back("m" + std::to_string(i % 2000));
    group->addObjectUUIDs(given, false);
    expected.assign(given.begin(), given.begin() + 2000);
    check("added in bulk");
    for (const char* gone : {"m0", "m999", "m1999"}) {
        group->removeObjectUUID(gone);
        std::erase(expected, gone);
    }
    check("removed from the start, the middle and the end");
    // A member removed from the front comes back at the end; its old place is not remembered.
    group->addObjectUUID("m0");
    expected.push_back("m0");
    check("added again one by one");
    // A list set directly may hold a number and a repeat. The lookup must still answer for the
    // strings and forget the earlier members. The common check is left out here, since its
    // expected list holds strings alone.
    group->setFoundObjectIDs(plat::Array{plat::Value("x"), plat::Value(7LL), plat::Value("y"), plat::Value("x")});
    EXPECT_TRUE(group->hasObjectWithUUID("x"));
    EXPECT_TRUE(group->hasObjectWithUUID("y"));
    EXPECT_FALSE(group->hasObjectWithUUID("m5"));
    // Unlike a list set directly, this one loses its repeat: "b", "a", "b" becomes "b", "a", in
    // order of first appearance and not sorted.
    group->replaceObjectUUIDs({"b", "a", "b"}, false);
    expected = {"b", "a"};
    check("replaced");
    group->resetAllFoundObjectIDs();
    expected.clear();
    check("reset");
    deliver();
}

TEST_F(SmartGroupTest, DelegateSuppliesPredicateKeyPathsAndTimedUpdates) {
    struct Delegate : SDBSmartGroupDelegateProtocol {
        // No value means that the group's own predicate applies. Here "delegated" is tested by
        // amount although it was made with "count > 5", while "own" keeps what it was given.
        std::optional<SDBPredicatePtr> predicateForSmartGroup(const SDBSmartGroup& group) override {
            if (group.title() == "delegated") return SDBPredicate::predicateWithFormat("amount > 1");
            return std::nullopt;
        }
        // The key paths have to fit the predicate supplied above. Without "amount" here, a change
        // of amount would not lead to a test of the record.
        std::optional<std::set<std::string>> evaluatedKeyPathsForSmartGroup(const SDBSmartGroup& group) override {
            if (group.title() == "delegated") return std::set<std::string>{"amount"};
            return std::nullopt;
        }
        std::optional<bool> smartGroupRequiresTimedUpdates(const SDBSmartGroup& group) override {
            return group.title() == "delegated";
        }
    };
    auto delegate = std::make_shared<Delegate>();
    // Set before the groups are made, so that their first evaluation at registration already asks
    // the delegate.
    context()->setSmartGroupDelegate(delegate);
    auto delegated = makeGroup("delegated", "TestItem", "count > 5");
    auto own = makeGroup("own", "TestItem", "count > 5");
    auto item = makeItem(10);
    EXPECT_EQ(delegated->count(), 0u);
    EXPECT_EQ(own->count(), 1u);
    item->setAmount(2);
    EXPECT_EQ(delegated->count(), 1u);
    deliver();

    // Changed silently, so "delegated" still lists the item with an amount of 0 until the timed
    // update tests it again. "own" is not asked for timed updates, and its count of 10 still
    // passes.
    context()->executeBlockIgnoringKVONotifications([&] { item->setAmount(0); });
    context()->updateSmartGroupsRequiringTimedUpdates();
    EXPECT_EQ(delegated->count(), 0u);
    EXPECT_EQ(own->count(), 1u);
    EXPECT_EQ(deliver(), kOneBatch("delegated"));
}

TEST_F(SmartGroupTest, PreconditionsStopWithTheirMessages) {
    auto group = makeGroup("g", "TestItem", "count > 5");
    // Joins the group at once, which makes the first case below an attempt to add a member twice.
    auto item = makeItem(10);
    // Created but not registered, as the case about unregistering needs.
    auto stranger = SDBSmartGroup::create(context());
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"object id already contained in smart group", [&] { group->addObjectUUID(item->uuid()); }},
        {"can only remove object ids previously added", [&] { group->removeObjectUUID("not-a-member"); }},
        {"Invalid parameter not satisfying: inObjectID", [&] { group->addObjectUUID(""); }},
        {"Invalid parameter not satisfying: inObjectUUID", [&] { group->removeObjectUUID(""); }},
        {"can only remove smart groups previously registered", [&] { context()->unregisterSmartGroup(stranger); }},
        {"Invalid parameter not satisfying: inSmartGroup", [&] { context()->registerSmartGroup(nullptr, true); }},
    };
    for (const auto& [message, call] : cases) {
        SCOPED_TRACE(message);
        try {
            // Each call must throw, and the exception's text must contain the message. A call that
            // returns is recorded as a failure, and the remaining cases still run.
            call();
            ADD_FAILURE() << "no stop";
        } catch (const qf::InternalInconsistency& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    context()->unregisterSmartGroup(group);
    // A count of 1 would take the item out of a registered group. The count of 1 member afterwards
    // also shows that the refused calls above left the list as it was.
    item->setCount(1);
    EXPECT_EQ(group->count(), 1u) << "an unregistered group no longer follows changes";
}

}  // namespace
