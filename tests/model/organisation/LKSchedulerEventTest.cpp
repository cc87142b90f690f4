// Scheduler events and actions: derived index values, dating the actions, titles and state changes.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/UserDefaults.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace {

class LKSchedulerEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        // New events advance the palette index in the user defaults: keep it in a temporary file.
        savedDefaultsPath = plat::UserDefaults::standardUserDefaults().path();
        plat::UserDefaults::standardUserDefaults().setPath(temp.file("defaults.plist"));
    }
    // The user defaults are shared by the whole process, so the former path is put back or later
    // tests would write to this test's temporary file.
    void TearDown() override { plat::UserDefaults::standardUserDefaults().setPath(savedDefaultsPath); }
    // The action has neither an event nor a listing, so its title is just the one given here.
    std::shared_ptr<LKSchedulerEventAction> action(const std::string& title) {
        auto a = LKSchedulerEventAction::create(store.context(), std::nullopt, std::nullopt);
        a->setTitle(title);
        return a;
    }
    static plat::Value ref(const std::shared_ptr<LKSchedulerEventAction>& a) {
        return sdb::Ref<LKSchedulerEventAction>(a).toValue();
    }
    lktest::TempDir temp;
    std::string savedDefaultsPath;
    lktest::StoreFixture store;
};

TEST_F(LKSchedulerEventTest, EndDateCapsTheDurationAtThirtyDays) {
    auto a = action("x");
    // Without a date there is nothing to count from, so both derived values are nil.
    EXPECT_EQ(a->endDate(), std::nullopt);
    EXPECT_EQ(a->stateAndDateString(), std::nullopt);
    a->setDate(plat::Date(0));
    // The duration is in days: 7 and 30 are taken as they are, while 120 is cut to 30.
    for (auto [duration, days] : {std::pair<int64_t, double>{7, 7}, {30, 30}, {120, 30}}) {
        SCOPED_TRACE(duration);
        a->setDuration(duration);
        EXPECT_EQ(a->endDate(), plat::Date(days * 86400.0));
    }
    a->setState(2);
    // The state comes first and the date follows in a fixed-width form, so comparing these strings
    // sorts by state and then by time, as long as the state has one digit. Date 0 is the start of
    // 2001 in UTC.
    EXPECT_EQ(a->stateAndDateString(), "2-2001-01-01T00:00:00.0000+0000");
    EXPECT_FALSE(a->wasUploaded());
    a->setUploadDate(plat::Date(5));
    // Only the upload date decides this. The state is still 2 in both checks.
    EXPECT_TRUE(a->wasUploaded());
}

TEST_F(LKSchedulerEventTest, ActionDatesFollowTheIntervalAndTheTitleTheActions) {
    auto event = LKSchedulerEvent::create(store.context());
    EXPECT_EQ(event->accountID(), "__DEFAULT_ACCOUNT__");
    EXPECT_EQ(event->title(), "Empty Event");
    EXPECT_TRUE(event->color());
    event->setDate(plat::Date(1000));
    event->setInterval(5);
    auto a = action("Lamp"), b = action("Chair"), c = action("");
    event->addEventActions(plat::Array{ref(a), ref(b), ref(c)});
    // The interval is in minutes, so 5 means steps of 300 seconds in list order: 1000, 1300, 1600.
    EXPECT_EQ(a->date(), plat::Date(1000));
    EXPECT_EQ(b->date(), plat::Date(1300));
    EXPECT_EQ(c->date(), plat::Date(1600));
    // There are three actions, but the one with the empty title is not counted among the others,
    // so the text says 1 while the item count below says 3.
    EXPECT_EQ(event->title(), "Lamp (and 1 others)");
    EXPECT_EQ(event->itemCountString(), "3");
    // An action already in the event is refused, and so is a nil list.
    EXPECT_THROW(event->addEventActions(plat::Array{ref(a)}), qf::InternalInconsistency);
    EXPECT_THROW(event->addEventActions(std::nullopt), qf::InternalInconsistency);

    event->setInterval(0);
    event->updateEventActionDates();
    // With an interval of zero the actions still lie a millisecond apart, so their dates stay
    // distinct and keep the list order.
    EXPECT_EQ(b->date(), plat::Date(1000.001));

    event->removeEventAction(a);
    // Chair now leads, and since the only other action has no title, the suffix disappears.
    EXPECT_EQ(event->title(), "Chair");
}

TEST_F(LKSchedulerEventTest, SwitchingAnEventOnSchedulesAllButSucceededActions) {
    auto event = LKSchedulerEvent::create(store.context());
    auto a = action("a"), b = action("b");
    a->setListingUUID("L1");
    b->setListingUUID("L2");
    // State 4 stands for success in this test, and such an action must not be scheduled again.
    b->setState(4);
    event->updateEventActionsTo(plat::Array{ref(a), ref(b)});
    int posts = 0;
    plat::Value listingUUIDs;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        "LKSchedulerEventActionStateChanged", nullptr, [&](const plat::Notification& n) {
            ++posts;
            auto it = n.userInfo.find("listingUUIDs");
            if (it != n.userInfo.end()) listingUUIDs = it->second;
        });
    event->setScheduled(true);
    event->synchronizeEventActionStates();
    EXPECT_EQ(a->state(), 2);
    EXPECT_EQ(b->state(), 4);
    // Two actions are involved, but the change is announced once for the whole event and not once
    // per action.
    EXPECT_EQ(posts, 1);
    // L2 is in the list although its action kept its state, so an observer can't take each listing
    // named here as changed.
    EXPECT_EQ(listingUUIDs, plat::Value(plat::Array{"L1", "L2"}));
    EXPECT_EQ(event->eventActionForListingUUID("L2"), b);
    EXPECT_FALSE(event->containsEventActionForListingUUID("L3"));
}

TEST_F(LKSchedulerEventTest, ANewActionTakesItsListingsTitleWhetherTheListingIsLoadedOrOnlyStored) {
    const auto context = store.context();
    struct Case {
        const char* name;
        std::optional<std::string> storedTitle;
        std::optional<std::string> unsavedTitle;  // set on a listing kept loaded, after the save
        bool keepLoaded;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"stored and let go", "Lamp", std::nullopt, false, "Lamp"},
        {"stored without a title", std::nullopt, std::nullopt, false, std::nullopt},
        {"loaded with a change not saved", "Lamp", "Desk lamp", true, "Desk lamp"},
        {"loaded and saved", "Chair", std::nullopt, true, "Chair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes its own listing, so a title from one case can't answer for another.
        auto listing = LKEbayListing::create(context);
        const std::string uuid = listing->uuid();
        listing->setTitle(c.storedTitle);
        listing->incrementPersistentReferenceCount();  // held, as a listing in a folder is: kept when let go
        listing->saveRecursively();
        if (c.unsavedTitle) listing->setTitle(c.unsavedTitle);
        if (!c.keepLoaded) listing.reset();
        const std::string key = SDBContext::storageKeyForClassName("LKEbayListing", uuid);
        // This checks the premise of the case: a listing let go must really be unloaded, or the
        // stored path would not be tested.
        ASSERT_EQ(context->registeredObjectWithStorageKey(key) != nullptr, c.keepLoaded);
        auto action = LKSchedulerEventAction::create(context, std::nullopt, uuid);
        // The loaded listing wins over the stored data, so an unsaved "Desk lamp" is taken instead
        // of the saved "Lamp".
        EXPECT_EQ(action->title(), c.expected);
        // Reading the title does not load the listing.
        EXPECT_EQ(context->registeredObjectWithStorageKey(key) != nullptr, c.keepLoaded);
    }
    // A listing UUID that leads to no record gives an action without a title, not an error.
    auto orphan = LKSchedulerEventAction::create(context, std::nullopt, "no-such-listing");
    EXPECT_EQ(orphan->title(), std::nullopt);
}

TEST_F(LKSchedulerEventTest, PaletteIndexWrapsAndOutOfRangeStartsAgain) {
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    // 6 is the last valid index. The call uses it and stores 7 without wrapping; the next call
    // finds 7 out of range, takes index 0 and stores 1.
    defaults.setInteger(6, "nextEventColorIndex");
    LKSchedulerEvent::randomColor();
    EXPECT_EQ(defaults.integerForKey("nextEventColorIndex"), 7);
    auto first = LKSchedulerEvent::randomColor();  // 7 is out of range: index 0, blue
    EXPECT_EQ(defaults.integerForKey("nextEventColorIndex"), 1);
    EXPECT_DOUBLE_EQ(first->blueComponent(), 1.0);
    // A negative index is treated like one that is too large: index 0 is used and 1 is stored.
    defaults.setInteger(-3, "nextEventColorIndex");
    LKSchedulerEvent::randomColor();
    EXPECT_EQ(defaults.integerForKey("nextEventColorIndex"), 1);
}

}  // namespace
