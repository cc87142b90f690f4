// The old smart group's own evaluation over a small old store: what it finds, in which order, in both modes, and
// the timer that refreshes a rule with a date window.
#include <gtest/gtest.h>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/NotificationCenter.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Runs a smart group on a small old store and compares what it finds as lists of strings. SetUp
// writes the store, opens it through the data manager and gives the manager to the group. The
// fetching tests then choose a rule, sort selector or mode, call refreshContent() and read the
// found lists, counting change notifications in two cases. The last test adds members directly and
// removes them by ID.
std::vector<std::string> strings(const Array& objects, const char* key) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o.objectAs<cd::ManagedObject>()->valueForKey(key).stringValue("<nil>"));
    return out;
}

// Criterion 0 finds the word anywhere in the title and ignores case, so "LAMP" finds both lamps
// but not the chair.
std::shared_ptr<LKRule> titleContains(const std::string& word) {
    auto rule = std::make_shared<LKRule>();
    rule->addAtom(LKRuleAtom::ruleAtomWithKey("title", "string", Value(word), 0));
    return rule;
}

class LKSmartGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block ends the builder before the manager opens the same file.
            lktest::LegacyStoreBuilder b(path);
            // Lamp B goes in before Lamp A, so a list in title order cannot come from insertion
            // order.
            b.addItem("Lamp B", 0, {{"xBidCount", Value(Number::fromInt64(1))}});
            auto lampA = b.addItem("Lamp A", 10, {{"xBidCount", Value(Number::fromInt64(5))}});
            auto chair = b.addItem("Chair", 0);
            b.insert("ItemTransaction", {{"name", "Zed"}, {"userID", "z1"}, {"item", Value(lampA)}});
            b.insert("ItemTransaction", {{"name", "Amy"}, {"userID", "a2"}, {"item", Value(chair)}});
            b.insert("ItemTransaction", {{"name", "Amy"}, {"userID", "a1"}, {"item", Value(lampA)}});
            // This sale has no item and must be missing from the results of transactions mode.
            b.insert("ItemTransaction", {{"name", "Bob"}, {"userID", "b1"}});
            b.save();
        }
        manager->setDatabasePath(path);
        ASSERT_TRUE(manager->managedObjectContext());
        group->dataManager = manager;
        auto found = manager->fetchItemsWithPredicate({{"title", cd::FetchCondition::Op::Equal, Value("Lamp B")}});
        ASSERT_TRUE(found && found->size() == 1);
        lampB = found->front();
    }

    lktest::TempDir dir;
    // Built from dir, so it has to be declared after it; members are initialised in the order of
    // their declaration.
    std::string path = dir.file("Lotkeeper.sqlite");
    std::shared_ptr<LKAuctionDataManager> manager = LKAuctionDataManager::create();
    std::shared_ptr<LKSmartGroup> group = LKSmartGroup::initWithTitle("Lamps");
    LKAuctionDataManager::ObjectPtr lampB;
};

}  // namespace

TEST_F(LKSmartGroupTest, ItemsModeFindsTheRuleMatchesInTheSortSelectorsOrder) {
    struct Case {
        std::optional<std::string> selector;
        std::vector<std::string> keys;
        std::vector<std::string> titles;
    };
    // Each selector maps to a main sort key and a second one for ties; no selector means title,
    // then endTime. With bid counts of 1 and 5, Lamp B comes first.
    const Case cases[] = {
        {std::nullopt, {"title", "endTime"}, {"Lamp A", "Lamp B"}},
        {"compareByBidCount:", {"xBidCount", "title"}, {"Lamp B", "Lamp A"}},
        {"compareByState:", {"itemState", "title"}, {"Lamp B", "Lamp A"}},
        {"endTimeCompare:", {"endTime", "title"}, {"Lamp A", "Lamp B"}},
    };
    group->rule = titleContains("LAMP");
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kLKSmartGroupItemsChangedNotification, group.get(),
                                                                 [&](const Notification&) { ++posts; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector.value_or("<nil>"));
        group->setSortSelector(c.selector);
        group->refreshContent();
        EXPECT_EQ(group->fetchEntityName(), std::optional<std::string>("EbayItem"));
        std::vector<std::string> keys;
        for (const auto& d : group->fetchSortDescriptors()) keys.push_back(d->key());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(strings(group->foundItems, "title"), c.titles);
    }
    // One notification for each of the four refreshes; changing the sort selector posts none by
    // itself.
    EXPECT_EQ(posts, 4);
}

// Sales are found by name, then user ID; a sale without an item is left out of both parallel lists.
TEST_F(LKSmartGroupTest, TransactionsModeFindsSalesWithTheirItems) {
    group->refreshContent();
    ASSERT_EQ(group->fetchEntityName(), std::optional<std::string>("EbayItem"));
    group->setMode(kLKSmartGroupMode_transactions);
    // The entity changes with the mode at once, before the next refresh, although a fetch for
    // items has already run.
    EXPECT_EQ(group->fetchEntityName(), std::optional<std::string>("ItemTransaction"));
    group->refreshContent();
    EXPECT_EQ(strings(group->foundTransactions, "userID"), (std::vector<std::string>{"a1", "a2", "z1"}));
    // Lamp A appears twice because it was sold twice: position n here belongs to sale n, so
    // duplicates must stay.
    EXPECT_EQ(strings(group->foundItems, "title"), (std::vector<std::string>{"Lamp A", "Chair", "Lamp A"}));
    EXPECT_EQ(group->transactionForIndex(2)->valueForKey("name"), Value("Zed"));
}

// The first fetch starts the refresh timer on the fetching thread's run loop; a rule with a date condition is
// fetched anew when it fires, and the group's end stops the timer.
TEST_F(LKSmartGroupTest, TimerRefreshesARuleWithADateWindowUntilTheGroupEnds) {
    double oldScale = delayScale();
    // Shortens delays so that the timer fires within the test. The scale applies beyond this test
    // and is put back at the end; the checks in between do not abort, so a failed one still gets
    // there.
    setDelayScale(0.0001);
    auto rule = titleContains("Lamp");
    auto soon = LKRuleAtom::ruleAtomWithKey("endTime", "date", Value(), 14);
    soon->userInfo["dayLimit"] = Value(3);
    rule->addAtom(soon);
    rule->setMatchingType(1);
    group->rule = rule;
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kLKSmartGroupItemsChangedNotification, group.get(),
                                                                 [&](const Notification&) { ++posts; });
    // Taken as a baseline, so the checks count only what the group adds to the run loop.
    size_t pendingBefore = RunLoop::current().pendingCount();
    group->refreshContent();
    EXPECT_EQ(RunLoop::current().pendingCount(), pendingBefore + 1);
    // The direct refresh accounts for one notification, so reaching three needs the timer to go on
    // firing, not just once.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return posts >= 3; }, 30));
    // The fixture holds the group's last reference, so this destroys it, and its entry must leave
    // the run loop.
    group.reset();
    EXPECT_EQ(RunLoop::current().pendingCount(), pendingBefore);
    setDelayScale(oldScale);
}

TEST_F(LKSmartGroupTest, RemovesMembersByTheirItemsUniqueID) {
    auto sub = LKTreeItemGroup::initWithTitle("Sub");
    std::string id = lampB->valueForKey("uniqueID").stringValue();
    // Two separate proxies stand for the same item, with a subgroup between them. Removal goes by
    // the item's ID, so both proxies go and the subgroup moves to position 0.
    group->addItems({Value(LKEbayItemProxy::initWithProxiedObject(lampB)), Value(sub),
                     Value(LKEbayItemProxy::initWithProxiedObject(lampB))});
    group->removeItemWithItemUniqueID(id);
    ASSERT_EQ(group->itemCount(), 1u);
    EXPECT_EQ(group->itemAtIndex(0).objectAs<LKTreeItemGroup>(), sub);
}
