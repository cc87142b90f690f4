// Scheduler section: event-action queries over the indexes and the removal of orphaned events and actions.
#include "model/organisation/LKSchedulerDataController.h"

#include "model/organisation/LKSchedulerEvent.h"
#include "model/organisation/LKSchedulerEventAction.h"
#include "platform/Date.h"
#include "tests/model/organisation/SectionControllerFixture.h"

namespace {

class LKSchedulerDataControllerTest : public lktest::SectionControllerTest {
protected:
    void SetUp() override {
        SectionControllerTest::SetUp();
        controller_ = LKSchedulerDataController::create(manager());
    }
    // The date is relative to now because the upload queries compare with the current time. The
    // action is saved because the queries run over stored indexes, and kept because nothing else
    // holds it.
    std::shared_ptr<LKSchedulerEventAction> action(int64_t state, double secondsFromNow,
                                                   std::optional<std::string> listingUUID = std::nullopt) {
        auto a = LKSchedulerEventAction::create(context(), std::nullopt, std::move(listingUUID));
        a->setState(state);
        a->setDate(plat::Date(plat::Date::now().timeIntervalSinceReferenceDate() + secondsFromNow));
        a->save();
        keep_.push_back(a);
        return a;
    }
    static std::vector<std::string> uuids(const LKSchedulerDataController::Actions& actions) {
        std::vector<std::string> result;
        for (const auto& a : actions) result.push_back(a->uuid());
        return result;
    }
    int64_t count(const SDBObject& record) { return context()->referenceCountForStorageKey(record.storageKey()); }

    std::shared_ptr<LKSchedulerDataController> controller_;
};

}  // namespace

TEST_F(LKSchedulerDataControllerTest, ActionQueriesByStateDateAndUpload) {
    // With no actions at all, the three queries answer false, zero and null instead of failing.
    EXPECT_FALSE(controller_->hasEventActionsWithState(2));
    EXPECT_EQ(controller_->countOfEventActionsWithState(2), 0u);
    EXPECT_FALSE(controller_->oldestEventActionWithState(2));

    // This action is older than all the others but has another state, so it must not turn up as
    // the oldest of state 2.
    action(1, -9000, "L1");
    auto processing = action(3, -8000, "L1");
    // No action of state 2 yet: the oldest of another state is never answered.
    EXPECT_FALSE(controller_->oldestEventActionWithState(2));

    auto recent = action(2, -3600, "L1");
    auto oldest = action(2, -7200);
    auto future = action(2, 60);
    auto uploaded = action(2, -60);
    // The helper has already saved the action, so the upload date needs a second save to reach the
    // indexes.
    uploaded->setUploadDate(plat::Date::now());
    uploaded->save();

    EXPECT_TRUE(controller_->hasEventActionsWithState(2));
    // Counting by state ignores dates and uploads: the future action and the uploaded one are
    // included.
    EXPECT_EQ(controller_->countOfEventActionsWithState(2), 4u);
    EXPECT_EQ(controller_->countOfEventActionsWithState(3), 1u);
    ASSERT_TRUE(controller_->oldestEventActionWithState(2));
    EXPECT_EQ(controller_->oldestEventActionWithState(2)->uuid(), oldest->uuid());
    // Sorted by date with the oldest first: -7200, -3600, -60, then +60 seconds, unlike the order
    // of creation.
    EXPECT_EQ(uuids(controller_->sortedEventActionsWithState(2)),
              (std::vector<std::string>{oldest->uuid(), recent->uuid(), uploaded->uuid(), future->uuid()}));
    // Awaiting upload means due and not uploaded, so the action 60 seconds ahead is missing here
    // but appears in the next query, which ignores the date.
    EXPECT_EQ(uuids(controller_->scheduledEventActionsAwaitingUpload()),
              (std::vector<std::string>{oldest->uuid(), recent->uuid()}));
    EXPECT_EQ(uuids(controller_->scheduledEventActionsNotUploaded()),
              (std::vector<std::string>{oldest->uuid(), recent->uuid(), future->uuid()}));
    EXPECT_TRUE(controller_->hasScheduledEventActionsNotUploaded());
    EXPECT_EQ(uuids(controller_->eventActionsProcessing()), std::vector<std::string>{processing->uuid()});

    auto forListing = uuids(controller_->scheduledOrProcessingEventActionsForListingUUID("L1"));
    // Both lists are sorted by UUID before comparing, so the test depends on which actions are
    // found and not on their order.
    std::sort(forListing.begin(), forListing.end());
    // Three actions belong to L1, but the one with state 1 is neither scheduled nor processing and
    // is left out.
    std::vector<std::string> expected{processing->uuid(), recent->uuid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(forListing, expected);
    EXPECT_TRUE(controller_->hasScheduledOrProcessingEventActionsForListingUUID("L1"));
    EXPECT_FALSE(controller_->hasScheduledOrProcessingEventActionsForListingUUID("L2"));
}

TEST_F(LKSchedulerDataControllerTest, OrphanedEventsAndActionsAreMarkedUnreferenced) {
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    auto filed = controller_->insertNewSchedulerEventIntoGroup(root);
    ASSERT_TRUE(filed);
    auto trashed = LKSchedulerEvent::create(context());
    controller_->addItem(trashed, trash, false, true);
    // This event is saved but put into no group, which makes it an orphan.
    auto loose = LKSchedulerEvent::create(context());
    loose->save();
    keep_.insert(keep_.end(), {filed, trashed, loose});

    auto good = action(2, 0);
    good->setEventUUID(filed->uuid());
    good->save();
    // The count is raised by hand so that the 1 expected at the end shows the cleanup left a valid
    // action alone.
    good->incrementPersistentReferenceCount();
    auto withoutEvent = action(2, 0);
    auto withMissingEvent = action(2, 0);
    // This UUID belongs to no event created here, so the action has a link that leads nowhere,
    // unlike the one above that has no link.
    withMissingEvent->setEventUUID(std::string("00000000-0000-0000-0000-000000000000"));
    withMissingEvent->save();

    // The two are filed and trashed. loose is not reachable from the root.
    EXPECT_EQ(controller_->allEventsContainedInRootGroupDeep().size(), 2u);  // the trash is a member of the root
    EXPECT_EQ(controller_->eventForEventAction(*good)->uuid(), filed->uuid());
    EXPECT_FALSE(controller_->eventForEventAction(*withoutEvent));

    controller_->deleteOrphanedEventsAndEventActions();
    EXPECT_EQ(count(*filed), 1);
    // Being reachable through the trash does not keep an event: it ends at 0 just like loose,
    // while filed stays at 1.
    EXPECT_EQ(count(*trashed), 0);
    EXPECT_EQ(count(*loose), 0);
    // good survives because its event is filed under the root. The two actions without an existing
    // event end at 0.
    EXPECT_EQ(count(*good), 1);
    EXPECT_EQ(count(*withoutEvent), 0);
    EXPECT_EQ(count(*withMissingEvent), 0);
}
