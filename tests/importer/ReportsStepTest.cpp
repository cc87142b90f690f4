// The reports step over small old report trees: the values of one report, the tree rebuilt in the reports section
// (the old trash as an ordinary folder) and the progress sent every ten reports.
#include <map>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/organisation/LKReport.h"
#include "platform/NotificationCenter.h"
#include "tests/importer/ImportStepFixture.h"

using plat::Array;
using plat::Date;
using plat::Number;
using plat::Value;
using Object = lktest::LegacyStoreBuilder::Object;

namespace {

// Runs the reports step alone on an old store that the test fills first, then inspects the new
// reports section, the saved folders and the progress values. Tests add groups and reports under
// root_ and then call runStep, which opens the old store and imports it; what is added later is
// not part of the run. The step number is set by hand because the earlier steps are not executed.
// Results are read through the importer's report data controller and the recorder proxy_.
class ReportsStepTest : public lktest::ImportStepTest {
protected:
    // The property keys live in a separate ReportLoad object that points back to its report.
    // Without keys none is inserted, which gives the case of a report that has no properties. The
    // index is the report's place within the group.
    Object addReport(const Object& group, int64_t index, plat::Dictionary values, const Array& keys = {}) {
        auto report = old_.insert("FlexibleReport", values);
        if (!keys.empty()) old_.insert("ReportLoad", {{"report", Value(report)}, {"propertyKeys", Value(keys)}});
        old_.addToGroup(group, report, index);
        return report;
    }
    // Must come after the old tree is complete. The step number feeds the progress formula: with 6
    // set here, the end of the step is (6 + 1) / 11, the 7 / 11.0 the tests expect.
    void runStep() {
        openOldStore();
        importer_->setImportStep(6);
        importer_->importEbayReportsWithDataManager(proxy_);
    }
    // Initialised after the inherited old_, which it uses, so every test starts with this group in
    // place and empty.
    Object root_ = old_.addGroup("CategoryGroup", "Reports", Value("ReportsTreeCategoryGroup"));
};

// Lists the children in order, folders in brackets, so one comparison covers names, kinds and
// positions. A child that is neither a folder nor a report becomes an empty entry instead of being
// left out, which keeps the positions right.
std::vector<std::optional<std::string>> titles(const LKOutlineGroup& group) {
    std::vector<std::optional<std::string>> out;
    for (uint64_t i = 0; i < group.childCount(); ++i) {
        auto node = group.childAtIndex(i);
        if (auto folder = lktest::recordOf<LKOutlineGroup>(node)) out.push_back("[" + folder->title().value_or("") + "]");
        else if (auto report = lktest::recordOf<LKReport>(node)) out.push_back(report->title());
        else out.push_back(std::nullopt);
    }
    return out;
}

}  // namespace

TEST_F(ReportsStepTest, CarriesTheValuesOfAReport) {
    addReport(root_, 0,
              {{"title", Value("All of 2020")}, {"accountID", Value("__ALL_ACCOUNTS__")},
               {"siteID", Value(Number::fromInt64(-1))}, {"startDate", Value(Date(1000))},
               {"endDate", Value(Date(5000))}, {"xDateRangeType", Value(Number::fromInt64(8))},
               {"itemType", Value(Number::fromInt64(3))}, {"sku", Value("SKU-9")}},
              Array{Value("price"), Value("quantitySold"), Value("fees")});
    // Out-of-range kinds keep the defaults; a mapped account is translated, an unknown one is dropped.
    addReport(root_, 1,
              {{"title", Value("Mapped")}, {"accountID", Value("OLD")}, {"siteID", Value(Number::fromInt64(77))},
               {"xDateRangeType", Value(Number::fromInt64(-1))}, {"itemType", Value(Number::fromInt64(4))}});
    // Only title and account are set here, so this report also shows what the other fields become
    // when the old record lacks them.
    addReport(root_, 2, {{"title", Value("Unknown account")}, {"accountID", Value("STRANGER")}});
    runStep();

    auto reports = lktest::membersOf<LKEbayReport>(*importer_->reportDataController()->rootGroup());
    // Children of another type stay in the list as null entries, so the trash counts towards the 4
    // although it is no report.
    ASSERT_EQ(reports.size(), 4u);  // the three reports, then the section's trash
    ASSERT_TRUE(reports[0] && reports[1] && reports[2]);
    auto all = reports[0];
    EXPECT_EQ(all->title(), "All of 2020");
    EXPECT_EQ(all->accountID(), kLKReportAllAccountsIdentifier);
    // The site -1 is carried over unchanged and is not taken for an invalid number.
    EXPECT_EQ(all->siteID(), -1);
    EXPECT_EQ(all->startDate(), Date(1000));
    EXPECT_EQ(all->endDate(), Date(5000));
    EXPECT_EQ(all->dateRangeType(), 8);
    EXPECT_EQ(all->listingType(), 3);
    EXPECT_EQ(all->sku(), "SKU-9");
    EXPECT_EQ(all->graphType(), 0);
    // The paths keep the order of the old key list.
    EXPECT_EQ(all->propertyKeyPaths(), (std::vector<std::string>{"price", "quantitySold", "fees"}));
    for (const auto& property : all->propertyRecords()) EXPECT_TRUE(property->color()) << *property->keyPath();

    EXPECT_EQ(reports[1]->accountID(), "NEW");
    EXPECT_EQ(reports[1]->siteID(), 77);
    // The first report carried 8 and 3 over; here -1 and 4 are out of range and both fall back to
    // 0.
    EXPECT_EQ(reports[1]->dateRangeType(), 0);
    EXPECT_EQ(reports[1]->listingType(), 0);
    // No ReportLoad was inserted for this report, so there is no property list at all.
    EXPECT_FALSE(reports[1]->properties());
    EXPECT_EQ(reports[2]->accountID(), std::nullopt);
    // A site missing from the old record reads as 0, unlike the explicit -1 of the first report.
    EXPECT_EQ(reports[2]->siteID(), 0);
}

TEST_F(ReportsStepTest, RebuildsTheTreeWithTheOldTrashAsAFolder) {
    addReport(root_, 0, {{"title", Value("Loose")}});
    auto yearly = old_.addGroup("TreeItemGroup", "Yearly");
    old_.addToGroup(root_, yearly, 1);
    addReport(yearly, 0, {{"title", Value("2019")}});
    addReport(yearly, 1, {{"title", Value("2020")}});
    auto nested = old_.addGroup("TreeItemGroup", "Nested");
    old_.addToGroup(yearly, nested, 2);
    addReport(nested, 0, {{"title", Value("Deep")}});
    auto trash = old_.addGroup("TreeItemGroup", "Trash", Value("Trash"));
    old_.addToGroup(root_, trash, 2);
    addReport(trash, 0, {{"title", Value("Thrown away")}});
    runStep();

    auto controller = importer_->reportDataController();
    auto root = controller->rootGroup();
    using Titles = std::vector<std::optional<std::string>>;
    // The old trash keeps its place as the third child, and the section's own trash comes last.
    // The title of the latter is taken from the controller, so the check does not depend on its
    // wording.
    EXPECT_EQ(titles(*root), (Titles{"Loose", "[Yearly]", "[Trash]", "[" + controller->trashGroup()->title().value_or("") + "]"}));
    auto folders = lktest::membersOf<LKOutlineGroup>(*root);
    EXPECT_EQ(titles(*folders[1]), (Titles{"2019", "2020", "[Nested]"}));
    EXPECT_EQ(titles(*lktest::membersOf<LKOutlineGroup>(*folders[1])[2]), (Titles{"Deep"}));
    EXPECT_EQ(titles(*folders[2]), (Titles{"Thrown away"}));
    // The two trash folders must be different records: the thrown away report sits in the ordinary
    // folder, and the section's trash stays empty.
    EXPECT_NE(folders[2]->uuid(), controller->trashGroup()->uuid());
    EXPECT_EQ(controller->trashGroup()->childCount(), 0u);
    // Filed both ways: each report names its folder.
    auto report = lktest::recordOf<LKReport>(folders[1]->childAtIndex(0));
    EXPECT_EQ(report->parentGroupUUID(), folders[1]->uuid());
    // Five reports never reach the tenth, so the only value sent is the one at the end of the
    // step.
    EXPECT_EQ(proxy_->values, std::vector<double>{7 / 11.0});
}

TEST_F(ReportsStepTest, WritesEachFolderOnceAfterItsLastMember) {
    for (int i = 0; i < 12; ++i) addReport(root_, i, {{"title", Value("R" + std::to_string(i))}});
    auto folder = old_.addGroup("TreeItemGroup", "Folder");
    old_.addToGroup(root_, folder, 12);
    for (int i = 0; i < 8; ++i) addReport(folder, i, {{"title", Value("F" + std::to_string(i))}});
    auto root = importer_->reportDataController()->rootGroup();  // made with the trash on first use
    std::map<std::string, int> saves;
    // Registered after the root was made, so the writes of its creation are not counted. Saves are
    // counted per storage key.
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kSDBContextObjectSavedNotifcation, nullptr, [&saves](const plat::Notification& note) {
            ++saves[Value(note.userInfo)[kSDBSavedObjectStorageKeyKey].stringValue()];
        });
    runStep();

    // The folder was added at index 12, behind the twelve reports 0 to 11.
    auto newFolder = lktest::membersOf<LKOutlineGroup>(*root)[12];
    ASSERT_TRUE(newFolder);
    EXPECT_EQ(newFolder->childCount(), 8u);
    // The root gains 13 members, twelve reports and a folder, yet is written once. A write after
    // each member would show up here as 13 or more.
    EXPECT_EQ(saves[root->storageKey()], 1);
    EXPECT_EQ(saves[newFolder->storageKey()], 2);  // written when made, then once after its last report
    // A folder still dirty after the step would mean that its last members were never written.
    EXPECT_FALSE(root->isDirty());
    EXPECT_FALSE(newFolder->isDirty());
}

TEST_F(ReportsStepTest, SendsProgressEveryTenReports) {
    // Nine reports in the root and one in the folder make ten, so the running count has to be
    // shared between the levels for the tenth to be noticed.
    auto inner = old_.addGroup("TreeItemGroup", "Inner");
    for (int i = 0; i < 9; ++i) addReport(root_, i, {{"title", Value("R" + std::to_string(i))}});
    old_.addToGroup(root_, inner, 9);
    addReport(inner, 0, {{"title", Value("R9")}});
    runStep();
    // The tenth report is inside a folder: progress after it, and again after the folder itself.
    EXPECT_EQ(proxy_->values, (std::vector<double>{7 / 11.0, 7 / 11.0, 7 / 11.0}));
}

TEST_F(ReportsStepTest, NoReportTreeGivesAnEmptyStepAndCountsAreRequired) {
    runStep();
    EXPECT_EQ(importer_->reportDataController()->rootGroup()->childCount(), 1u);  // only the trash
    EXPECT_EQ(proxy_->values, std::vector<double>{7 / 11.0});

    LKTreeItemGroup group;
    uint64_t count = 0;
    auto root = importer_->reportDataController()->rootGroup();
    // The exception is caught by hand because its message is checked too: it must name the missing
    // count. The third argument is the total, the fourth the number completed.
    try {
        importer_->importReportsFromTreeGroup(group, root, nullptr, &count);
        ADD_FAILURE() << "no total accepted";
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: NULL != inOutAllCount");
    }
    EXPECT_THROW(importer_->importReportsFromTreeGroup(group, root, &count, nullptr), qf::InternalInconsistency);
}
