// The scheduler events step over small old event trees: one event with its actions (listings found through the
// item-to-listing map the test fills), upload dates, switched-off events in the journal, the tree rebuilt in the
// scheduler section with the old trash in the new one, and progress every ten events.
#include "QFKit/NSColor+QFExtensions.h"
#include "model/listings/LKEbayListing.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "tests/importer/ImportStepFixture.h"

using plat::Array;
using plat::Date;
using plat::Dictionary;
using plat::Number;
using plat::Value;
using Object = lktest::LegacyStoreBuilder::Object;

namespace {

// Runs the scheduler events step alone on an old event tree and checks the events, their actions,
// the journal and the progress. An old action names an item, and the step finds the new listing
// through the importer's map from item ID to listing UUID. Since the listing step does not run
// here, importedItem makes the listing and fills that map. The old tree and the map must both be
// complete before runStep; afterwards the results are read from the scheduler data controller and
// the importer's journal.
class SchedulerEventsStepTest : public lktest::ImportStepTest {
protected:
    // An old event is split over two objects: Event holds the basic values, and EventLoad holds
    // the rest and points back to it. The load is inserted even when the test gives no values for
    // it.
    Object addEvent(const Object& group, int64_t index, Dictionary values, Dictionary load = {}) {
        auto event = old_.insert("Event", values);
        load["event"] = Value(event);
        old_.insert("EventLoad", load);
        old_.addToGroup(group, event, index);
        return event;
    }
    // A null item leaves the "item" key out, which gives an action that refers to nothing. The
    // index sets the order of the actions within the event.
    void addAction(const Object& event, int64_t index, const Object& item, Dictionary values) {
        values["event"] = Value(event);
        if (item) values["item"] = Value(item);
        values["index"] = Value(Number::fromInt64(index));
        old_.insert("EventAction", values);
    }
    // An old item whose listing the listing step made, titled as given.
    Object importedItem(const std::string& uniqueID, const std::string& title) {
        auto item = old_.addItem(title, 1, {{"uniqueID", Value(uniqueID)}});
        // The listing has to exist in the new store, because the action takes its title from there
        // as well as its UUID.
        auto listing = LKEbayListing::create(context());
        listing->setTitle(title);
        // Filed, as the listing step files it: a listing no group holds is deleted.
        importer_->listingDataController()->addItem(listing, importer_->listingDataController()->rootGroup(), false);
        // This entry is what makes the item count as imported. An item added without it, such as
        // the chair in the tests, loses its action.
        importer_->itemUniqueIDListingUUIDMapping()[uniqueID] = Value(listing->uuid());
        return item;
    }
    // The step number 7 makes the progress at the end of the step (7 + 1) / 11.
    void runStep() {
        openOldStore();
        importer_->setImportStep(7);
        importer_->importSchedulerEventsWithDataManager(proxy_);
    }
    // Returns null when the root has no members, so callers assert the result before using it. The
    // size is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::shared_ptr<LKSchedulerEvent> onlyEventInRoot() {
        auto members = lktest::membersOf<LKSchedulerEvent>(*importer_->schedulerDataController()->rootGroup());
        EXPECT_EQ(members.size(), 2u);  // the event, then the trash
        return members.empty() ? nullptr : members.front();
    }
    // Built after the inherited old_ that it uses; events and folders hang below this group.
    Object root_ = old_.addGroup("CategoryGroup", "Events", Value("EventsTreeCategoryGroup"));
};

}  // namespace

TEST_F(SchedulerEventsStepTest, ScheduledEventArrivesSwitchedOffWithTheActionsOfImportedItems) {
    auto lamp = importedItem("U-LAMP", "Lamp");
    auto vase = importedItem("U-VASE", "Vase");
    auto chair = old_.addItem("Chair", 1, {{"uniqueID", Value("U-CHAIR")}});  // never became a listing
    // Upload records belong to an action only if both the item and the event ID match. The lamp
    // has two for E-1, and the later one must win; the 2016 record is later still but names
    // E-OTHER, so it must not count.
    auto event = addEvent(root_, 0,
                          {{"accountID", Value("EventsDefaultAccountID")}, {"uniqueID", Value("E-1")},
                           {"date", Value(Date(600000000))}},
                          {{"scheduled", Value(true)}, {"interval", Value(Number::fromInt64(15))},
                           {"color", Value(NSColor::colorWithDeviceRed(1, 0.5, 0, 1))},
                           {"uploadedEventInfos",
                            Value(Array{
                                Dictionary{{"templateUniqueID", Value("U-LAMP")}, {"eventID", Value("E-1")},
                                           {"gmtUploadDate", Value("2015-03-01 14:30")}},
                                Dictionary{{"templateUniqueID", Value("U-LAMP")}, {"eventID", Value("E-1")},
                                           {"gmtUploadDate", Value("2015-03-02 09:00")}},
                                Dictionary{{"templateUniqueID", Value("U-LAMP")}, {"eventID", Value("E-OTHER")},
                                           {"gmtUploadDate", Value("2016-01-01 00:00")}},
                                Dictionary{{"templateUniqueID", Value("U-VASE")}, {"eventID", Value("E-1")},
                                           {"gmtUploadDate", Value("2015-03-01 14:30:00")}},
                            })}});
    addAction(event, 0, lamp, {{"xState", Value(Number::fromInt64(2))}, {"date", Value(Date(600000100))},
                               {"xDuration", Value(Number::fromInt64(5))}, {"accountID", Value("OLD")},
                               {"errorString", Value("none")}});
    // Neither this action nor the next can be carried over: the chair has no entry in the map, and
    // the other has no item. They sit between the good ones to show that the rest keeps its order.
    addAction(event, 1, chair, {{"xState", Value(Number::fromInt64(2))}});
    addAction(event, 2, nullptr, {{"xState", Value(Number::fromInt64(2))}});
    addAction(event, 3, vase, {{"xState", Value(Number::fromInt64(5))}, {"date", Value(Date(600000200))},
                               {"xDuration", Value(Number::fromInt64(30))}, {"accountID", Value("STRANGER")}});
    runStep();

    auto imported = onlyEventInRoot();
    ASSERT_TRUE(imported);
    // The old event was scheduled, but it arrives switched off, so nothing runs until the user
    // turns it on again.
    EXPECT_FALSE(imported->scheduled());
    EXPECT_EQ(imported->accountID(), kLKSchedulerEventDefaultAccountID);
    EXPECT_EQ(imported->date(), Date(600000000));
    EXPECT_EQ(imported->interval(), 15);
    ASSERT_TRUE(imported->color());
    EXPECT_DOUBLE_EQ(imported->color()->greenComponent(), 0.5);
    // The title is that of the first action plus the number of the remaining ones. Only the two
    // imported actions count, not all four old ones.
    EXPECT_EQ(imported->title(), "Lamp (and 1 others)");

    auto actions = imported->actionRecords();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->title(), "Lamp");
    EXPECT_EQ(actions[0]->eventUUID(), imported->uuid());
    // The action points to the new listing's UUID, not to the old item's ID.
    EXPECT_EQ(actions[0]->listingUUID(), importer_->itemUniqueIDListingUUIDMapping()["U-LAMP"].stringValue());
    EXPECT_EQ(actions[0]->state(), 2) << "kept although the event is switched off";
    EXPECT_EQ(actions[0]->date(), Date(600000100));
    EXPECT_EQ(actions[0]->duration(), 5);
    // Accounts go through the importer's mapping: OLD becomes NEW, while STRANGER below has no
    // counterpart and leaves the account unset.
    EXPECT_EQ(actions[0]->accountID(), "NEW");
    EXPECT_EQ(actions[0]->errorString(), "none");
    // The later of the two uploads of this item by this event: 2015-03-02 09:00 GMT.
    EXPECT_EQ(actions[0]->uploadDate(), Date::fromUnixTime(1425286800));
    EXPECT_EQ(actions[1]->title(), "Vase");
    EXPECT_EQ(actions[1]->state(), 5);
    EXPECT_EQ(actions[1]->duration(), 30);
    EXPECT_EQ(actions[1]->accountID(), std::nullopt);
    EXPECT_EQ(actions[1]->uploadDate(), std::nullopt) << "a time with seconds is not the records' form";

    // The journal records the event because the import switched it off, with the UUID and title of
    // the new event, not those of the old one.
    auto journal = importer_->journal()->disabledSchedulerEvents();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["uuid"], Value(imported->uuid()));
    EXPECT_EQ(journal[0]["title"], Value("Lamp (and 1 others)"));
}

TEST_F(SchedulerEventsStepTest, UploadTimeIsReadAsGMT) {
    auto lamp = importedItem("U-LAMP", "Lamp");
    auto event = addEvent(root_, 0, {{"uniqueID", Value("E-1")}},
                          {{"uploadedEventInfos", Value(Array{Dictionary{{"templateUniqueID", Value("U-LAMP")},
                                                                          {"eventID", Value("E-1")},
                                                                          {"gmtUploadDate", Value("2015-03-01 14:30")}}})}});
    addAction(event, 0, lamp, {});
    // Set before the step runs so that a reading in local time would be noticed. New York is five
    // hours behind GMT on that day, so such a reading would give 1425238200 instead of 1425220200.
    lktest::ScopedEnv zone("TZ", "America/New_York");
    runStep();
    auto imported = onlyEventInRoot();
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->actionRecords().size(), 1u);
    EXPECT_EQ(imported->actionRecords()[0]->uploadDate(), Date::fromUnixTime(1425220200));
}

TEST_F(SchedulerEventsStepTest, EventWithoutImportedItemsIsEmptyAndAnEventThatWasOffIsNotJournalled) {
    auto chair = old_.addItem("Chair", 1, {{"uniqueID", Value("U-CHAIR")}});
    // This event was already off in the old store, so the import changes nothing about it and the
    // journal must stay empty.
    auto event = addEvent(root_, 0, {{"accountID", Value("OLD")}}, {{"scheduled", Value(false)}});
    addAction(event, 0, chair, {});
    runStep();
    auto imported = onlyEventInRoot();
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->title(), "Empty Event");
    // With its only action dropped, the event has no action list at all; the event itself is still
    // imported.
    EXPECT_FALSE(imported->eventActions());
    EXPECT_EQ(imported->accountID(), "NEW");
    EXPECT_FALSE(imported->color()) << "the old event had no colour";
    EXPECT_TRUE(importer_->journal()->isEmpty());
}

TEST_F(SchedulerEventsStepTest, RebuildsTheTreeWithTheOldTrashInTheNewOneAndSendsProgressEveryTenEvents) {
    auto weekly = old_.addGroup("TreeItemGroup", "Weekly");
    auto trash = old_.addGroup("TreeItemGroup", "Trash", Value("Trash"));
    auto inTrash = old_.addGroup("TreeItemGroup", "Old plans");
    old_.addToGroup(root_, weekly, 0);
    old_.addToGroup(root_, trash, 1);
    old_.addToGroup(trash, inTrash, 1);
    for (int i = 0; i < 21; ++i) addEvent(weekly, i, {});
    // The first event goes straight into the old trash, the other two into its subfolder. With the
    // 21 in Weekly and one in the root, that makes 25.
    for (int i = 0; i < 3; ++i) addEvent(i == 0 ? trash : inTrash, i, {});
    addEvent(root_, 2, {});
    // The colour check at the end counts from 0, so a counter left over from elsewhere would make
    // it meaningless.
    ASSERT_EQ(plat::UserDefaults::standardUserDefaults().integerForKey("nextEventColorIndex"), 0);
    runStep();

    auto controller = importer_->schedulerDataController();
    auto root = controller->rootGroup();
    // The old trash adds no folder of its own: the three children are Weekly, the loose event and
    // the section's trash. In the reports section it would be an ordinary folder.
    ASSERT_EQ(root->childCount(), 3u);
    auto newWeekly = lktest::recordOf<LKOutlineGroup>(root->childAtIndex(0));
    ASSERT_TRUE(newWeekly);
    EXPECT_EQ(newWeekly->title(), "Weekly");
    EXPECT_EQ(newWeekly->childCount(), 21u);
    // The event came after the trash in the old tree. The new trash stays last, so the event moves
    // up from index 2 to 1.
    EXPECT_TRUE(lktest::recordOf<LKSchedulerEvent>(root->childAtIndex(1))) << "filed above the trash";
    EXPECT_EQ(lktest::recordOf<LKOutlineGroup>(root->childAtIndex(2))->uuid(), controller->trashGroup()->uuid());
    auto trashMembers = lktest::membersOf<LKOutlineGroup>(*controller->trashGroup());
    ASSERT_EQ(trashMembers.size(), 2u);
    // A null entry stands for a member that is no group, here the event, so the subfolder is still
    // found at index 1.
    EXPECT_FALSE(trashMembers[0]) << "the event of the old trash";
    ASSERT_TRUE(trashMembers[1]);
    EXPECT_EQ(trashMembers[1]->title(), "Old plans");
    EXPECT_EQ(trashMembers[1]->childCount(), 2u);

    // 25 events: after the 10th and the 20th, then at the step's end.
    std::vector<double> expected = lktest::progressOfStep(7, {10 / 25.0, 20 / 25.0});
    // The values inside the step are (7 + 0.4) / 11 and (7 + 0.8) / 11, and this is the last one.
    // Weekly ends at event 21, not a multiple of ten, so finishing the folder sends no repeated
    // value.
    expected.push_back(8 / 11.0);
    EXPECT_EQ(proxy_->values, expected);
    // Each event took the next of the seven palette colours: three rounds, then the fourth colour.
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().integerForKey("nextEventColorIndex"), 4);
}

TEST_F(SchedulerEventsStepTest, CountsAreRequired) {
    LKTreeItemGroup group;
    uint64_t count = 0;
    auto root = importer_->schedulerDataController()->rootGroup();
    try {
        // The total is given and the completed count is missing, so the message must name the
        // latter. The call below swaps the two.
        importer_->importSchedulerEventsFromTreeGroup(group, root, &count, nullptr);
        ADD_FAILURE() << "no running count accepted";
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: NULL != inOutCompletedCount");
    }
    EXPECT_THROW(importer_->importSchedulerEventsFromTreeGroup(group, root, nullptr, &count),
                 qf::InternalInconsistency);
}
