// Scheduler events and report definitions of the previous version: companion values, actions in index order,
// states loaded while processing, names, colours from the old archives, and report property keys.
#include "LK6_Sources/LKEvent.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "LK6_Sources/LKFlexibleReport.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "QFKit/NSColor+QFExtensions.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

class LKEventTest : public lktest::LegacyObjectTest {
protected:
    // Replaces the context with a new one on the same file, so that later reads come from the
    // store. Rows fetched earlier belong to the old context, and the tests fetch them again before
    // checking what was loaded.
    void saveAndReopen() {
        save();
        context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    }
    // Fetches the single row of an entity. A wrong count is recorded as a failure but does not
    // stop the test: with several rows the first is returned, and with none, or after a failed
    // fetch, null.
    template <class T>
    std::shared_ptr<T> only(const char* entity) {
        auto rows = context->executeFetchRequest(plat::cd::FetchRequest(entity));
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? std::dynamic_pointer_cast<T>(rows->front()) : nullptr;
    }
};

TEST_F(LKEventTest, ActionsInIndexOrderWithProcessingReadAsUndetermined) {
    auto event = row<LKEvent>("Event");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->valueForKey("accountID"), Value("EventsDefaultAccountID"));
    EXPECT_EQ(event->valueForKey("uniqueID").stringValue().size(), 36u);
    auto lamp = row("EbayItem", {{"title", Value("Lamp")}, {"uniqueID", Value("U-LAMP")}});
    auto vase = row("EbayItem", {{"title", Value("")}, {"uniqueID", Value("U-VASE")}});
    auto chair = row("EbayItem", {{"title", Value("Chair")}, {"uniqueID", Value("U-CHAIR")}});
    // Inserted as 2, 0, 1, so the order checked later cannot simply be the order of insertion.
    const std::pair<cd::ManagedObjectPtr, int> actions[] = {{chair, 2}, {lamp, 0}, {vase, 1}};
    for (const auto& [item, index] : actions) {
        row("EventAction", {{"event", Value(event)}, {"item", Value(item)}, {"index", Value(index)},
                            {"xState", Value(item == lamp ? 3 : 4)}});
    }
    // The change of state happens while a row is loaded, so the events have to go through the
    // store. The lamp's action is saved with 3 and reads 0 afterwards, while the chair's 4 stays
    // as it is.
    saveAndReopen();
    event = only<LKEvent>("Event");
    ASSERT_TRUE(event);
    auto ordered = event->eventActions();
    ASSERT_TRUE(ordered);
    ASSERT_EQ(ordered->size(), 3u);
    auto first = std::dynamic_pointer_cast<LKEventAction>(ordered->at(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), Value("Lamp"));
    EXPECT_EQ(first->state(), 0) << "stored while processing";
    EXPECT_EQ(std::dynamic_pointer_cast<LKEventAction>(ordered->at(2))->state(), 4);
    EXPECT_EQ(event->templateIDs(), (std::vector<std::string>{"U-LAMP", "U-VASE", "U-CHAIR"}));
    // Of the titles "Lamp", "" and "Chair", the first gives the name and only "Chair" counts as
    // another. The vase still appears in templateIDs() and in the count of actions.
    EXPECT_EQ(event->name(), "Lamp (and 1 others)") << "titles that are empty do not count";
    EXPECT_TRUE(event->containsEventActionForTemplateID("U-CHAIR"));
    EXPECT_FALSE(event->containsEventActionForTemplateID("U-NONE"));
    EXPECT_EQ(event->eventActionsCount(), 3u);
    EXPECT_EQ(first->imageNameForCurrentState(), std::optional<std::string>("Event_Unknown"));
}

TEST_F(LKEventTest, StoredActionsAreAllActionsButThoseMovedToTheEventAndNotSaved) {
    auto event = row<LKEvent>("Event");
    auto other = row<LKEvent>("Event");
    ASSERT_TRUE(event && other);
    // Indexes as old stores hold them: out of order, repeated, missing (the store sorts nil first, the number
    // reads it as 0), negative; states processing (changed as they are read) and not.
    const std::optional<int> indexes[] = {2, std::nullopt, 0, -1, 1, 0, std::nullopt, 1};
    // Numbers the actions, so that A0 to A7 tell them apart. The elements of a braced list are
    // evaluated from left to right, so the state uses n before it is incremented: A0 gets state 4,
    // A1 gets 3, and so on.
    int n = 0;
    for (const auto& index : indexes) {
        plat::Dictionary values{{"event", Value(event)}, {"xState", Value(n % 2 ? 3 : 4)},
                                {"accountID", Value("A" + std::to_string(n++))}};
        // An empty optional leaves the key unset, which gives a stored action without an index.
        if (index) values["index"] = Value(*index);
        row("EventAction", values);
    }
    // This action belongs to the other event. It must not appear in the first comparison and is
    // the one moved over at the end.
    row("EventAction", {{"event", Value(other)}, {"index", Value(1)}, {"accountID", Value("moved")}});
    saveAndReopen();
    auto events = context->executeFetchRequest(plat::cd::FetchRequest("Event"));
    ASSERT_TRUE(events && events->size() == 2);
    // The fetch has no sort key, so the test counts on getting the events in the order they were
    // inserted. The size checks below would fail if they came the other way round.
    event = std::dynamic_pointer_cast<LKEvent>(events->at(0));
    other = std::dynamic_pointer_cast<LKEvent>(events->at(1));
    auto stored = event->storedEventActions();
    auto all = event->eventActions();
    ASSERT_TRUE(stored && all);
    EXPECT_EQ(stored->size(), std::size(indexes));
    // Compares the lists element by element, so both methods have to agree on the order too,
    // including rows with equal or missing indexes.
    EXPECT_EQ(*stored, *all);

    // An action made and not saved is found by both.
    event->addEventAction(context->insertNewObjectForEntityForName("EventAction"));
    stored = event->storedEventActions();
    all = event->eventActions();
    ASSERT_TRUE(stored && all);
    EXPECT_EQ(stored->size(), std::size(indexes) + 1);
    EXPECT_EQ(*stored, *all);

    // A stored action moved over from another event and not saved is not.
    auto moved = other->storedEventActions();
    ASSERT_TRUE(moved && moved->size() == 1);
    // Changes the relation in memory only. eventActions() now finds ten actions: the eight stored,
    // the one added unsaved and this one. storedEventActions() still gives the nine it gave before
    // the move.
    moved->front()->setValue("event", Value(event));
    all = event->eventActions();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), std::size(indexes) + 2);
    EXPECT_EQ(event->storedEventActions(), stored);
}

TEST_F(LKEventTest, CompanionValuesAndColours) {
    auto bare = row<LKEvent>("Event");
    // The interval lives in the companion row under load, which an inserted event already has.
    // Clearing it there shows that interval() reads a missing number as 0.
    bare->valueForKey("load").objectAs<cd::ManagedObject>()->setValue("interval", Value());
    auto coloured = row<LKEvent>("Event");
    coloured->setReoccurs(true);
    coloured->setColor(Value(NSColor::colorWithDeviceRed(1, 0.5, 0, 1)));
    // The same record is added twice on purpose; only one may be left after reloading.
    coloured->addUploadedEventInfos({{"templateUniqueID", Value("U-1")}, {"eventID", Value("E")}});
    coloured->addUploadedEventInfos({{"templateUniqueID", Value("U-1")}, {"eventID", Value("E")}});
    auto titled = row<LKEvent>("Event");
    saveAndReopen();
    auto events = *context->executeFetchRequest(cd::FetchRequest("Event"));
    ASSERT_EQ(events.size(), 3u);
    // Rows are taken by position again, in the order of insertion: first the bare event, then the
    // coloured one.
    auto b = std::dynamic_pointer_cast<LKEvent>(events[0]);
    EXPECT_EQ(b->interval(), 0);
    EXPECT_FALSE(b->scheduled());
    EXPECT_EQ(b->name(), "Empty Event");
    auto c = std::dynamic_pointer_cast<LKEvent>(events[1]);
    EXPECT_TRUE(c->reoccurs());
    auto color = c->color().objectAs<NSColor>();
    ASSERT_TRUE(color) << "the colour comes back from its archive";
    EXPECT_DOUBLE_EQ(color->greenComponent(), 0.5);
    EXPECT_EQ(c->uploadedEventInfos().array()->size(), 1u) << "a record already there is not added again";
}

TEST_F(LKEventTest, ArchivedColoursOfTheOldVersion) {
    // The result has two levels: no value means that the archive failed, while a value that is nil
    // means that it was read and held nothing usable. The checks below depend on this difference.
    auto decode = [](const Value& root) {
        QFError error;
        return KeyedUnarchiver::unarchivedRootObject(*KeyedArchiver::archivedDataWithRootObject(root),
                                                     lk6::legacyArchiveClasses(), &error);
    };
    // The components are stored as text that ends in a zero byte. "0 0.5 1" gives red, green and
    // blue, and with no fourth number the alpha becomes 1.0.
    auto rgb = decode(lktest::LegacyArchivedObject::make(
        "NSColor", {{"NSColorSpace", Value(1)}, {"NSRGB", Value(Data{'0', ' ', '0', '.', '5', ' ', '1', 0})}}));
    ASSERT_TRUE(rgb && rgb->objectAs<NSColor>());
    EXPECT_DOUBLE_EQ(rgb->objectAs<NSColor>()->greenComponent(), 0.5);
    EXPECT_DOUBLE_EQ(rgb->objectAs<NSColor>()->alphaComponent(), 1.0);
    // A white value has one grey level, which is read back as the red component, followed by the
    // alpha: "0.85 0.5" gives 0.85 and 0.5.
    auto white = decode(lktest::LegacyArchivedObject::make(
        "NSColor", {{"NSColorSpace", Value(3)}, {"NSWhite", Value(Data{'0', '.', '8', '5', ' ', '0', '.', '5', 0})}}));
    ASSERT_TRUE(white && white->objectAs<NSColor>());
    EXPECT_DOUBLE_EQ(white->objectAs<NSColor>()->redComponent(), 0.85);
    EXPECT_DOUBLE_EQ(white->objectAs<NSColor>()->alphaComponent(), 0.5);
    auto named = decode(lktest::LegacyArchivedObject::make("NSColor", {{"NSColorSpace", Value(6)}}));
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->isNil()) << "a catalogue colour reads as no colour";
    // The text "red" is no number, so decoding the whole archive fails instead of giving a nil
    // colour as above.
    EXPECT_FALSE(decode(lktest::LegacyArchivedObject::make(
        "NSColor", {{"NSColorSpace", Value(2)}, {"NSRGB", Value(Data{'r', 'e', 'd', 0})}})))
        << "malformed components fail the archive";
}

TEST_F(LKEventTest, ReportsReadTheirCompanionRow) {
    auto report = row<LKFlexibleReport>("FlexibleReport");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->valueForKey("title"), Value("Untitled Report"));
    EXPECT_EQ(report->valueForKey("siteID").int64Value(), -1);
    EXPECT_EQ(report->valueForKey("accountID"), Value("__ALL_ACCOUNTS__"));
    // Before the first key is added the answer is nullopt, not an empty list.
    EXPECT_EQ(report->reportPropertyKeys(), std::nullopt);
    report->addReportPropertyKey("price");
    report->addReportPropertyKey("fees");
    // Takes out one of the two keys just added. Removing "none", which was never added, changes
    // nothing, so only "fees" is left to be stored.
    report->removeReportPropertyKey("price");
    report->removeReportPropertyKey("none");
    report->setDateRangeType(12);
    auto loose = row("FlexibleReport", {{"title", Value("Loose")}});
    // Cuts the link to the companion row, so that the second report is reloaded without one. Its
    // keys and colours then have to read as missing instead of failing.
    loose->setValue("load", Value());
    saveAndReopen();
    auto reports = *context->executeFetchRequest(cd::FetchRequest("FlexibleReport"));
    ASSERT_EQ(reports.size(), 2u);
    auto r = std::dynamic_pointer_cast<LKFlexibleReport>(reports[0]);
    EXPECT_EQ(r->reportPropertyKeys(), (std::vector<std::string>{"fees"}));
    EXPECT_EQ(r->dateRangeType(), 12);
    // No header colour was set in this test, so 0.85 is the value a new report starts with, read
    // back from the store.
    auto header = r->tableHeaderColor().objectAs<NSColor>();
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(header->redComponent(), 0.85);
    auto l = std::dynamic_pointer_cast<LKFlexibleReport>(reports[1]);
    EXPECT_EQ(l->reportPropertyKeys(), std::nullopt) << "a report without companion row has no keys";
    EXPECT_TRUE(l->tableBorderColor().isNil());
}

}  // namespace

// The fixture's unnamed namespace is closed already, but its names stay visible in the rest of the
// same source file, so this test can still use LKEventTest.
TEST_F(LKEventTest, ObjectsSortedByKeyAreTheRowsPointingBackInEitherOrder) {
    auto event = row<LKEvent>("Event");
    auto other = row<LKEvent>("Event");
    ASSERT_TRUE(event && other);
    // The order 2, 0, 1 is neither ascending nor descending, so both results below require real
    // sorting.
    for (int index : {2, 0, 1}) row("EventAction", {{"event", Value(event)}, {"index", Value(index)}});
    row("EventAction", {{"event", Value(other)}, {"index", Value(5)}});
    saveAndReopen();
    auto rows = context->executeFetchRequest(plat::cd::FetchRequest("Event").sortedBy("uniqueID"));
    ASSERT_TRUE(rows && rows->size() == 2);
    for (const auto& found : *rows) {
        auto reopened = std::dynamic_pointer_cast<LKEvent>(found);
        ASSERT_TRUE(reopened);
        // Sorting by uniqueID does not tell which event comes first, so each one is recognised by
        // comparing its ID with that of the event made above.
        const bool isFirst = reopened->valueForKey("uniqueID") == event->valueForKey("uniqueID");
        // The first event must give its three actions in either order. The other has only index 5
        // both ways, which shows that actions of one event do not turn up in the list of the
        // other.
        const std::pair<bool, std::vector<int64_t>> cases[] = {
            {true, isFirst ? std::vector<int64_t>{0, 1, 2} : std::vector<int64_t>{5}},
            {false, isFirst ? std::vector<int64_t>{2, 1, 0} : std::vector<int64_t>{5}}};
        for (const auto& [ascending, expected] : cases) {
            SCOPED_TRACE(std::string(isFirst ? "first" : "other") + (ascending ? " ascending" : " descending"));
            // Looks for EventAction rows whose event relation points back to this event and sorts
            // them by index in the direction given.
            auto sorted = reopened->objectsSortedByKey("index", ascending, "EventAction", "event");
            ASSERT_TRUE(sorted);
            std::vector<int64_t> indexes;
            for (const auto& action : *sorted) indexes.push_back(action->valueForKey("index").int64Value());
            EXPECT_EQ(indexes, expected);
        }
    }
}
