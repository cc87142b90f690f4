// Section smart groups: made through the controllers, registered with the store, free of trashed records, the
// default groups of the orders section, and found again after reopening.
#include <algorithm>

#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKEbayListing.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKOrdersDataController.h"
#include "model/organisation/LKSmartGroupNode.h"
#include "tests/model/organisation/SectionControllerFixture.h"

namespace {

using Node = LKSectionDataController::Node;

// Each test gets its own listings controller on top of the shared section fixture. Because
// listings_ holds on to groups of the open store, a test that reopens the store has to reset it
// first, together with keep_ and its own record pointers.
class LKSectionSmartGroupsTest : public lktest::SectionControllerTest {
protected:
    void SetUp() override {
        SectionControllerTest::SetUp();
        listings_ = LKListingDataController::create(manager(), nullptr);
    }
    // foundObjectIDs() may hold no value; that is read as an empty list, so an empty result here
    // does not tell a group that was not evaluated from one without hits. The IDs are sorted
    // because the tests compare sets of records, not the order in which the group found them.
    static std::vector<std::string> found(const SDBSmartGroup& group) {
        std::vector<std::string> uuids;
        for (const auto& v : group.foundObjectIDs().value_or(plat::Array())) uuids.push_back(*v.string());
        std::sort(uuids.begin(), uuids.end());
        return uuids;
    }
    // The returned group is not yet added to the controller: callers pass it to addNewSmartGroup
    // themselves. setPredicate replaces the starting condition on "Listing Title", which none of
    // the records made here would meet.
    std::shared_ptr<SDBSmartGroup> lampGroup() {
        auto smart = listings_->newSmartGroup();
        smart->setPredicate(SDBPredicate::predicateWithFormat("title == %@", std::string("Lamp")));
        return smart;
    }

    std::shared_ptr<LKListingDataController> listings_;
};

}  // namespace

TEST_F(LKSectionSmartGroupsTest, NewSmartGroupsOfEachSectionStartWithTheirCondition) {
    auto smart = listings_->newSmartGroup();
    EXPECT_EQ(smart->title(), "Untitled Smart Group");
    EXPECT_EQ(smart->targetClassName(), "LKEbayListing");
    EXPECT_TRUE(smart->additionalObjectIDFilter());
    EXPECT_TRUE(smart->predicate()->isEqualTo(*SDBCompoundPredicate::andPredicateWithSubpredicates(
        {SDBPredicate::predicateWithFormat("title == %@", std::string("Listing Title"))})));

    auto inventory = LKInventoryDataController::create(manager())->newSmartGroup();
    EXPECT_EQ(inventory->targetClassName(), "LKInventoryItem");
    auto orders = LKOrdersDataController::create(manager())->newSmartGroup();
    EXPECT_EQ(orders->targetClassName(), "LKEbayOrder");
    EXPECT_TRUE(orders->predicate()->isEqualTo(*SDBCompoundPredicate::andPredicateWithSubpredicates(
        {SDBPredicate::predicateWithFormat("paymentInstructionsSent == YES")})));
}

// Two lamps and a chair are made, and one lamp ends in a folder inside the trash. The title
// condition matches both lamps, so the single hit depends on the filter, which has to look through
// nested trash folders and not only at the direct parent.
TEST_F(LKSectionSmartGroupsTest, TrashedRecordsLeaveTheSmartGroups) {
    auto root = listings_->rootGroup();
    auto trash = listings_->trashGroup();
    auto kept = listing("Lamp");
    auto trashed = listing("Lamp");
    listing("Chair");
    listings_->addItem(kept, root, false);
    auto trashFolder = LKOutlineGroup::create(context(), "old");
    keep_.push_back(trashFolder);
    // The last argument allows filing in the trash. Without it the controller would file the
    // folder and the lamp in the root instead, and the group would find both lamps.
    listings_->addItem(trashFolder, trash, false, true);
    listings_->addItem(trashed, trashFolder, false, true);

    auto smart = lampGroup();
    listings_->addNewSmartGroup(smart);
    EXPECT_EQ(memberUUIDs(*listings_->smartGroupsRootGroup()), std::vector<std::string>{smart->uuid()});
    // Read directly after adding, with no call to re-evaluate: addNewSmartGroup has to leave the
    // group with its found records filled in.
    EXPECT_EQ(found(*smart), std::vector<std::string>{kept->uuid()});

    // The lamp keeps its title while it moves, so the condition still holds; only its new place
    // can take it out. The move alone is not relied on to refresh the result, hence the explicit
    // re-evaluation.
    listings_->moveItem(kept, trash, false, true);
    listings_->reevaluateAllSmartGroups();
    EXPECT_TRUE(found(*smart).empty());

    listings_->moveItem(kept, root, false);
    listings_->reevaluateSmartGroup(smart);
    EXPECT_EQ(found(*smart), std::vector<std::string>{kept->uuid()});
    // The record still lies in the root and still matches, so this drops its ID from the result
    // without evaluating anything. A later re-evaluation would find it again.
    listings_->removeItemWithUUIDFromSmartGroups(kept->uuid());
    EXPECT_TRUE(found(*smart).empty());

    // Smart groups are dragged only together and dropped only onto the smart-groups root.
    auto user = folder("user");
    const LKSectionDataController::OutlineView noView;
    EXPECT_TRUE(listings_->canDropItems({smart}, listings_->smartGroupsRootGroup(), 0, noView, {}));
    EXPECT_FALSE(listings_->canDropItems({smart}, user, 0, noView, {}));
    EXPECT_FALSE(listings_->canDropItems({kept, smart}, listings_->smartGroupsRootGroup(), 0, noView, {}));
    EXPECT_FALSE(listings_->canDropItems({kept}, smart, 0, noView, {}));
    EXPECT_TRUE(listings_->shouldStartDragForItems({smart}, noView));
    EXPECT_FALSE(listings_->shouldStartDragForItems({smart, kept}, noView));

    // Taken before the removal, so that the check below asks the store by key and does not need
    // the removed group. Removing has to delete the stored record as well as the entry in the
    // smart-groups root.
    const std::string key = smart->storageKey();
    listings_->removeSmartGroup(smart);
    EXPECT_EQ(listings_->smartGroupsRootGroup()->childCount(), 0u);
    EXPECT_FALSE(context()->validateExistenceOfObjectForStorageKey(key));
}

TEST_F(LKSectionSmartGroupsTest, SmartGroupAnswersAsAnOutlineNodeOfItsFoundRecords) {
    auto root = listings_->rootGroup();
    auto lamp = listing("Lamp");
    auto other = listing("Lamp");
    auto chair = listing("Chair");
    listings_->addItem(lamp, root, false);
    listings_->addItem(other, root, false);
    listings_->addItem(chair, root, false);
    auto smart = lampGroup();
    listings_->addNewSmartGroup(smart);

    LKSmartGroupNode node(smart);
    EXPECT_EQ(node.childCount(), 2u);
    EXPECT_EQ(node.itemCountString(), "2");
    EXPECT_TRUE(node.displayItemCount());
    EXPECT_TRUE(node.titleLabelEditable());
    EXPECT_EQ(node.outlineViewImage(), plat::Value("OV_SmartGroupTemplate"));
    EXPECT_NE(node.indexOfChild(*lamp), NSNotFound);
    EXPECT_EQ(node.indexOfChild(*chair), NSNotFound);
    EXPECT_EQ(node.parentGroupForNode(*other), smart);
    EXPECT_EQ(node.parentGroupForNode(*chair), nullptr);
    node.setParentGroupUUID(root->uuid());
    EXPECT_EQ(node.parentGroupUUID(), std::nullopt);

    // A folder's deep walks step into a smart group it holds: the found records, not the group, are its leaves.
    auto holder = folder("holder");
    holder->addChild(smart);
    holder->addChild(chair);
    // The holder has two direct children, the smart group and the chair. The plain walk gives two
    // lamps and the chair, three leaves; the full walk adds the smart group ahead of its lamps,
    // which makes four. Only the lamps are sorted, so that the chair still has to come last.
    std::vector<std::string> leaves, all;
    for (const auto& v : holder->allPlainItemsDeep()) leaves.push_back(v.objectAs<sdb::Referable>()->uuid());
    for (const auto& v : holder->allItemsDeep()) all.push_back(v.objectAs<sdb::Referable>()->uuid());
    std::vector<std::string> lamps{lamp->uuid(), other->uuid()};
    std::sort(lamps.begin(), lamps.end());
    ASSERT_EQ(leaves.size(), 3u);
    std::sort(leaves.begin(), leaves.begin() + 2);
    EXPECT_EQ(leaves, (std::vector<std::string>{lamps[0], lamps[1], chair->uuid()}));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], smart->uuid());
    EXPECT_EQ(all[3], chair->uuid());
    EXPECT_FALSE(LKSmartGroupNode::outlineGroupOfNode(chair));
}

TEST_F(LKSectionSmartGroupsTest, SmartGroupsAreRegisteredAgainAfterReopening) {
    auto root = listings_->rootGroup();
    auto trash = listings_->trashGroup();
    auto kept = listing("Lamp");
    listings_->addItem(kept, root, false);
    auto smart = lampGroup();
    listings_->addNewSmartGroup(smart);
    const std::string smartUUID = smart->uuid();
    const std::string keptUUID = kept->uuid();
    // Everything that holds objects of the old store is let go before reopen(), the controller
    // included, so that what is read afterwards comes from the stored data.
    smart.reset();
    listings_.reset();
    kept.reset();
    root.reset();
    trash.reset();
    keep_.clear();
    reopen();

    auto listings = LKListingDataController::create(manager(), nullptr);
    auto groups = listings->smartGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->uuid(), smartUUID);
    EXPECT_EQ(found(*groups[0]), std::vector<std::string>{keptUUID});  // stored, not evaluated again
    EXPECT_TRUE(groups[0]->additionalObjectIDFilter());
    EXPECT_NO_THROW(context()->unregisterSmartGroup(groups[0]));  // it was registered by the controller
}

TEST_F(LKSectionSmartGroupsTest, OrdersSectionStartsWithItsDefaultSmartGroups) {
    auto orders = LKOrdersDataController::create(manager());
    auto groups = orders->smartGroups();
    std::vector<std::string> titles;
    // The order of the titles matters as well as their presence: groups[0] and groups[1] are used
    // below as the first two.
    for (const auto& g : groups) titles.push_back(g->title().value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{"Waiting For Payment", "Ready To Ship", "Leave Feedback",
                                                "Feedback Received"}));

    auto make = [&](int64_t status, bool paid, bool refunded) {
        auto o = LKEbayOrder::create(context());
        o->setStatus(status);
        o->setPaid(paid);
        o->setRefunded(refunded);
        o->setShipped(false);  // as the import sets every flag, so that the flag's index holds the order
        o->save();
        keep_.push_back(o);
        orders->addItem(o, orders->rootGroup(), false);
        return o;
    };
    // Of the four orders only two land in the checked groups. Unpaid with status 3 is waiting,
    // paid with status 3 is ready; the refunded order fails although it is unpaid with status 3,
    // and the last one differs from the waiting order in its status 2 alone.
    auto waiting = make(3, false, false);
    auto ready = make(3, true, false);
    make(3, false, true);
    make(2, false, false);
    orders->reevaluateAllSmartGroups();
    EXPECT_EQ(found(*groups[0]), std::vector<std::string>{waiting->uuid()});
    EXPECT_EQ(found(*groups[1]), std::vector<std::string>{ready->uuid()});

    // A second controller finds the groups instead of adding them again.
    EXPECT_EQ(LKOrdersDataController::create(manager())->smartGroups().size(), 4u);
}
