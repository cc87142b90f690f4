// The listing step over small old stores: the template tree rebuilt below the listings root, the old trash carried
// into the listings trash, smart groups put aside, progress every tenth item, started auctions turned into copies
// filed by start year and month, the single-item road without copies, and a complete import through the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKYTVideo.h"
#include "QFKit/NSURL+QFExtensions.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBRefCountFixer.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/UserDefaults.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/LegacyItemStore.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/StoreAudit.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

class RecordingProxy : public Lotkeeper6ImporterCallbackProtocol {
public:
    void updateImporterProgress(double progress) override { values.push_back(progress); }
    std::vector<double> values;
};

/// Hands the import a legacy data manager of the test's own.
class ManagerPreparation : public imp::OldStorePreparation {
public:
    explicit ManagerPreparation(std::shared_ptr<LKAuctionDataManager> manager) : manager_(std::move(manager)) {}
    std::optional<std::string> lk6DatabasePath() override { return manager_->databasePath(); }
    bool prepareAuctionDataManager(Lotkeeper6Importer&, QFError*) override { return true; }
    std::shared_ptr<LKAuctionDataManager> legacyDataManager() override { return manager_; }

private:
    std::shared_ptr<LKAuctionDataManager> manager_;
};

std::shared_ptr<SDBObject> target(const Value& member) {
    auto node = member.objectAs<sdb::Referable>();
    return node ? node->targetObject() : nullptr;
}

std::vector<std::string> titles(const LKOutlineGroup& group) {
    std::vector<std::string> result;
    for (const Value& member : group.childrenArray()) {
        auto object = target(member);
        auto item = std::dynamic_pointer_cast<LKOutlineItemProtocol>(object);
        result.push_back(item ? item->title().value_or("(untitled)") : "(missing)");
    }
    return result;
}

std::shared_ptr<LKOutlineGroup> childGroup(const LKOutlineGroup& group, const std::string& title) {
    for (const Value& member : group.childrenArray()) {
        if (auto g = std::dynamic_pointer_cast<LKOutlineGroup>(target(member)); g && g->title() == title) return g;
    }
    return nullptr;
}

std::shared_ptr<LKEbayListing> childListing(const LKOutlineGroup& group, size_t index) {
    auto children = group.childrenArray();
    return index < children.size() ? std::dynamic_pointer_cast<LKEbayListing>(target(children[index])) : nullptr;
}

class Lotkeeper6ImporterListingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("tmp"));
        importer_->setRemoteObjectProxyProvider([this] { return proxy_; });
        QFError error;
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true, &error)) << error.text();
    }
    void TearDown() override {
        importer_->discardDatabase();
    }

    /// Runs the step as the driver does, as the second step.
    void runStep(LKAuctionDataManager& manager) {
        importer_->setImportStep(1);
        importer_->importTemplatesWithDataManager(manager, proxy_);
    }
    /// A complete import of the sample store through the driver; answers the import folder ("" on failure).
    std::string importSample() {
        importer_->discardDatabase();
        const std::string path = dir_.file("sample/Lotkeeper.sqlite");
        std::filesystem::create_directories(dir_.file("sample"));
        lktest::LegacyStoreBuilder::buildSampleStore(path);
        auto manager = LKAuctionDataManager::create();
        manager->setDatabasePath(path);
        importer_->setOldStorePreparation(std::make_unique<ManagerPreparation>(manager));
        std::optional<plat::Data> bookmark;
        importer_->importCompleteDatabaseWithAccountIDMapping(
            Value(), [&](std::optional<plat::Data> b, std::shared_ptr<LKImporterJournal>, QFError) { bookmark = b; });
        auto folder = bookmark ? URLByResolvingSecurityScopedBookmarkData(*bookmark) : std::nullopt;
        return folder.value_or("");
    }
    std::shared_ptr<LKListingDataController> listings() const { return importer_->listingDataController(); }
    std::shared_ptr<SDBContext> context() const { return importer_->dataManager()->databaseContext(); }

    lktest::TempDir dir_;
    lktest::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    lktest::LegacyItemStore old_{dir_.file("Lotkeeper.sqlite")};
    std::shared_ptr<RecordingProxy> proxy_ = std::make_shared<RecordingProxy>();
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

}  // namespace

TEST_F(Lotkeeper6ImporterListingsTest, TemplateTreeIsRebuiltBelowTheListingsRoot) {
    auto root = old_.addTemplatesRoot();
    auto a = old_.addGroup("TreeItemGroup", "A");
    old_.addToGroup(root, a);
    old_.addToGroup(a, old_.addItem("one", LKItemStateTemplate));
    old_.addToGroup(a, old_.addItem("two", LKItemStateTemplate));
    auto b = old_.addGroup("TreeItemGroup", "B");
    old_.addToGroup(a, b);
    old_.addToGroup(b, old_.addItem("three", LKItemStateTemplate));
    auto smart = old_.addGroup("SmartGroup", "Cheap");
    old_.addToGroup(root, smart);
    auto trash = old_.addGroup("TreeItemGroup", "Trash", Value("Trash"));
    old_.addToGroup(root, trash);
    old_.addToGroup(trash, old_.addItem("thrown away", LKItemStateTemplate));
    auto inTrash = old_.addGroup("TreeItemGroup", "Old folder");
    old_.addToGroup(trash, inTrash);
    old_.addToGroup(inTrash, old_.addItem("deep in the trash", LKItemStateTemplate));
    auto manager = old_.openManager();

    runStep(*manager);

    auto listingsRoot = listings()->rootGroup();
    auto listingsTrash = listings()->trashGroup();
    EXPECT_EQ(titles(*listingsRoot),
              (std::vector<std::string>{"A", "Imported Auctions", *listingsTrash->title()}));
    auto newA = childGroup(*listingsRoot, "A");
    ASSERT_TRUE(newA);
    EXPECT_EQ(titles(*newA), (std::vector<std::string>{"one", "two", "B"}));
    EXPECT_EQ(titles(*childGroup(*newA, "B")), std::vector<std::string>{"three"});
    EXPECT_EQ(titles(*listingsTrash), (std::vector<std::string>{"thrown away", "Old folder"}));
    EXPECT_EQ(titles(*childGroup(*listingsTrash, "Old folder")), std::vector<std::string>{"deep in the trash"});
    EXPECT_EQ(titles(*childGroup(*listingsRoot, "Imported Auctions")), std::vector<std::string>{});
    // New folders start collapsed and without the old identifiers.
    EXPECT_FALSE(newA->isExpanded());
    EXPECT_FALSE(newA->identifier());

    // Each listing is filed, has its state worked out (a template without auctions is prepared) and is mapped.
    auto one = childListing(*newA, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->parentGroupUUID(), newA->uuid());
    EXPECT_EQ(one->listingState(), 1);
    EXPECT_EQ(importer_->itemUniqueIDListingUUIDMapping().size(), 5u);

    // The smart group waits for its own step; nothing was made for it.
    ASSERT_EQ(importer_->listingSmartGroupsToImport().size(), 1u);
    EXPECT_FALSE(childGroup(*listingsRoot, "Cheap"));

    // Five items, so no progress before the step's own.
    EXPECT_EQ(proxy_->values, std::vector<double>{2 / 11.0});
    EXPECT_EQ(importer_->importStep(), 2);
}

TEST_F(Lotkeeper6ImporterListingsTest, ProgressAfterEveryTenthItemAgainstAllItemsBelowTheRoot) {
    auto root = old_.addTemplatesRoot();
    auto folder = old_.addGroup("TreeItemGroup", "Many");
    old_.addToGroup(root, folder);
    for (int i = 0; i < 25; ++i) old_.addToGroup(folder, old_.addItem("item " + std::to_string(i), LKItemStateTemplate));
    // Items shown only through a smart group count toward the total but are never converted.
    auto smart = old_.addGroup("SmartGroup", "Some");
    old_.addToGroup(root, smart);
    for (int i = 0; i < 5; ++i) smart->addObject("items", old_.addItem("elsewhere", LKItemStateAuction));
    // A member of another kind is logged and skipped; as a plain member it counts toward the total as well.
    auto event = old_.insert("Event", {{"uniqueID", Value("E-1")}});
    old_.addToGroup(root, event);
    auto manager = old_.openManager();

    lktest::StderrRecorder log;
    runStep(*manager);

    EXPECT_EQ(proxy_->values, (std::vector<double>{(1 + 10 / 31.0) / 11, (1 + 20 / 31.0) / 11, 2 / 11.0}));
    EXPECT_EQ(childGroup(*listings()->rootGroup(), "Many")->childCount(), 25u);
    EXPECT_NE(log.text().find("unknown child in tree group with class LKEvent"), std::string::npos) << log.text();
}

TEST_F(Lotkeeper6ImporterListingsTest, AnItemThatCannotBeConvertedIsLeftOutAndJournalledAndTheOthersCarryOver) {
    // User properties are texts and numbers; an archived video among them is a value the new store cannot hold.
    const plat::Dictionary malformed{{"userProperties", Value(plat::Array{Value("fine"), Value(LKYTVideo::create())})}};
    auto root = old_.addTemplatesRoot();
    auto folder = old_.addGroup("TreeItemGroup", "Folder");
    old_.addToGroup(root, folder);
    old_.addToGroup(folder, old_.addItem("before", LKItemStateTemplate));
    old_.addToGroup(folder, old_.addItem("broken template", LKItemStateTemplate, malformed));
    // A template whose earlier auction is malformed: the template and its good copy still carry over.
    auto started = old_.addItem("started", LKItemStateTemplate);
    old_.addToGroup(folder, started);
    old_.addStartedAuction(started, "5001", 0, LKItemStateFinishedAuction, "2014-03-05 10:00:00", malformed);
    old_.addStartedAuction(started, "5002", 1, LKItemStateFinishedAuction, "2014-03-06 10:00:00");
    old_.addStartedAuction(started, "5003", 2, LKItemStateAuction, "2014-03-07 10:00:00");
    old_.addToGroup(folder, old_.addItem("after", LKItemStateTemplate));
    auto manager = old_.openManager();

    lktest::StderrRecorder log;
    runStep(*manager);

    auto newFolder = childGroup(*listings()->rootGroup(), "Folder");
    ASSERT_TRUE(newFolder);
    EXPECT_EQ(titles(*newFolder), (std::vector<std::string>{"before", "started", "after"}));
    auto march = childGroup(*childGroup(*childGroup(*listings()->rootGroup(), "Imported Auctions"), "2014"), "2014-03");
    ASSERT_TRUE(march);
    EXPECT_EQ(titles(*march), std::vector<std::string>{"auction 5002"});

    // The journal names both, the log says why; no half-made listing stays in the store.
    plat::Array notImported = importer_->journal()->itemsNotImported();
    ASSERT_EQ(notImported.size(), 2u);
    EXPECT_EQ(notImported[0]["kind"], Value("Listing"));
    EXPECT_EQ(notImported[0]["title"], Value("broken template"));
    EXPECT_EQ(notImported[1]["kind"], Value("Imported Auction"));
    EXPECT_EQ(notImported[1]["title"], Value("auction 5001"));
    EXPECT_NE(notImported[0]["reason"].stringValue().find("LKYTVideo"), std::string::npos);
    EXPECT_NE(log.text().find("Could not import old Listing 'broken template'"), std::string::npos) << log.text();
    importer_->dataManager()->save();
    EXPECT_EQ(context()->fetchObjectsOfClass(LKEbayListing::classInfo(), nullptr).size(), 4u);
    // Every item counts as handled, so the step ends as usual.
    EXPECT_EQ(importer_->importStep(), 2);
}

TEST_F(Lotkeeper6ImporterListingsTest, WithoutTemplateTreeOnlyTheAuctionsFolderIsAdded) {
    auto manager = old_.openManager();
    runStep(*manager);
    auto root = listings()->rootGroup();
    EXPECT_EQ(titles(*root), (std::vector<std::string>{"Imported Auctions", *listings()->trashGroup()->title()}));
    EXPECT_EQ(proxy_->values, std::vector<double>{2 / 11.0});
}

TEST_F(Lotkeeper6ImporterListingsTest, EarlierStartedAuctionsBecomeCopiesFiledByStartMonth) {
    auto root = old_.addTemplatesRoot();
    // Three auctions: the listing stands for the third, the first two become copies of one month.
    auto three = old_.addItem("three auctions", LKItemStateTemplate, {{"buyItNowPrice", Value("20.00")}});
    old_.addToGroup(root, three);
    auto first = old_.addStartedAuction(three, "1001", 0, LKItemStateFinishedAuction, "2014-03-05 10:00:00");
    old_.recordStartedAuction(three, "9999", 1);  // an ID without an auction behind it
    auto second = old_.addStartedAuction(three, "1002", 2, LKItemStateFinishedAuction, "2014-03-20 10:00:00");
    auto third = old_.addStartedAuction(three, "1003", 3, LKItemStateAuction, "2015-01-12 10:00:00");
    // A new month of a known year adds only the month.
    auto later = old_.addItem("two auctions", LKItemStateTemplate);
    old_.addToGroup(root, later);
    auto july = old_.addStartedAuction(later, "2001", 0, LKItemStateFinishedAuction, "2014-07-15 10:00:00");
    old_.addStartedAuction(later, "2002", 1, LKItemStateFinishedAuction, "2016-02-10 10:00:00");
    // Exactly one auction: its live details, no copy.
    auto once = old_.addItem("one auction", LKItemStateTemplate);
    old_.addToGroup(root, once);
    old_.addStartedAuction(once, "3001", 0, LKItemStateFinishedSuccessfullyAuction, "2013-11-11 10:00:00");
    auto manager = old_.openManager();

    runStep(*manager);

    auto listingsRoot = listings()->rootGroup();
    auto auctions = childGroup(*listingsRoot, "Imported Auctions");
    ASSERT_TRUE(auctions);
    EXPECT_EQ(titles(*auctions), std::vector<std::string>{"2014"});
    auto year = childGroup(*auctions, "2014");
    EXPECT_EQ(titles(*year), (std::vector<std::string>{"2014-03", "2014-07"}));
    auto march = childGroup(*year, "2014-03");
    EXPECT_EQ(titles(*march), (std::vector<std::string>{"auction 1001", "auction 1002"}));
    EXPECT_EQ(titles(*childGroup(*year, "2014-07")), std::vector<std::string>{"auction 2001"});

    // The template's listing carries the last auction's live details.
    auto listing = childListing(*listingsRoot, 0);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->title(), "three auctions");
    ASSERT_TRUE(listing->liveListingDetails());
    EXPECT_EQ(listing->liveListingDetails()->itemID(), "1003");
    auto single = childListing(*listingsRoot, 2);
    ASSERT_TRUE(single && single->liveListingDetails());
    EXPECT_EQ(single->liveListingDetails()->itemID(), "3001");

    // A copy is a listing of its own with the auction's values and the template's other settings.
    auto copy = childListing(*march, 0);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uuid(), listing->uuid());
    EXPECT_EQ(copy->parentGroupUUID(), march->uuid());
    ASSERT_TRUE(copy->liveListingDetails());
    EXPECT_EQ(copy->liveListingDetails()->itemID(), "1001");

    // Earlier auctions point to their copies; the last one has no entry of its own.
    const plat::Dictionary& map = importer_->itemUniqueIDListingUUIDMapping();
    auto uuidOf = [&](const LKEbayItemPtr& item) {
        auto found = map.find(item->valueForKey("uniqueID").stringValue());
        return found == map.end() ? std::string() : found->second.stringValue();
    };
    EXPECT_EQ(uuidOf(three), listing->uuid());
    EXPECT_EQ(uuidOf(first), copy->uuid());
    EXPECT_EQ(uuidOf(second), childListing(*march, 1)->uuid());
    EXPECT_EQ(uuidOf(third), "");
    EXPECT_NE(uuidOf(july), "");
}

TEST_F(Lotkeeper6ImporterListingsTest, MoneyValuesOfZeroWriteNoAmountRecords) {
    // An amount of 0 is stored as no amount: a record made for one would be written only to be deleted again.
    auto root = old_.addTemplatesRoot();
    auto item = old_.addItem("priced", LKItemStateTemplate,
                             {{"buyItNowPrice", Value("20.00")}, {"minimumBid", Value("0.00")},
                              {"reservePrice", Value("0")}, {"depositAmount", Value("0.00")}});
    old_.addToGroup(root, item);
    old_.addStartedAuction(item, "1001", 0, LKItemStateFinishedAuction, "2014-03-05 10:00:00",
                           {{"buyItNowPrice", Value("20.00")}, {"currentBid", Value("0.00")}});
    // A free listing's fee of 0 is a fee all the same, kept as a tiny amount.
    old_.addStartedAuction(item, "1002", 1, LKItemStateAuction, "2014-04-05 10:00:00",
                           {{"buyItNowPrice", Value("25.00")}, {"currentBid", Value("3.50")},
                            {"listingFee", Value("0.00")}});
    auto manager = old_.openManager();
    std::set<float> savedAmounts;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kSDBContextObjectSavedNotifcation, nullptr, [&savedAmounts](const plat::Notification& note) {
            const Value saved = Value(note.userInfo)[kSDBSavedObjectKey];
            if (auto amount = std::dynamic_pointer_cast<LKAmount>(saved.objectAs<SDBObject>()))
                savedAmounts.insert(amount->amount());
        });

    runStep(*manager);
    token.remove();

    // The listing (standing for the last auction) and the copy of the first one hold prices; no 0 is written.
    EXPECT_EQ(savedAmounts, (std::set<float>{0.0001f, 3.5f, 20.0f}));
    auto listing = childListing(*listings()->rootGroup(), 0);
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->minimumBid());
    EXPECT_FALSE(listing->reservePrice());
    EXPECT_FALSE(listing->depositOptions()->depositAmount());
    EXPECT_EQ(listing->minimumBidAmount(), 0.0f);
    EXPECT_EQ(listing->currentBidAmount(), 3.5f);
}

TEST_F(Lotkeeper6ImporterListingsTest, SingleItemRoadMakesNoCopiesAndKeepsTheMappedState) {
    auto item = old_.addItem("no folder", 7);
    old_.addStartedAuction(item, "4001", 0, LKItemStateFinishedAuction, "2014-03-05 10:00:00");
    old_.addStartedAuction(item, "4002", 1, LKItemStateFinishedAuction, "2014-04-05 10:00:00");
    auto manager = old_.openManager();
    manager->populateItemIDToMangagedObjectIDCache();
    auto read = lktest::LegacyItemStore::read(*manager, item);
    ASSERT_TRUE(read);

    auto listing = importer_->importListingsFromItem(*read, nullptr, nullptr, manager.get());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->listingState(), 0);
    EXPECT_FALSE(listing->liveListingDetails());
    EXPECT_FALSE(listing->parentGroupUUID());
    auto again = importer_->importListingsFromItem(*read, nullptr, nullptr, manager.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->listingState(), 0);
    // One listing per call and no copies.
    EXPECT_EQ(importer_->dataManager()->databaseContext()->fetchObjectsOfClass(LKEbayListing::classInfo(), nullptr).size(), 2u);
}

TEST_F(Lotkeeper6ImporterListingsTest, CompleteImportOfTheSampleFilesItsListings) {
    const std::string folder = importSample();
    ASSERT_FALSE(folder.empty());

    auto context = SDBContext::create(folder + "/Lotkeeper.leveldb");
    ASSERT_TRUE(context);
    {
        auto group = [&](const char* identifier) {
            auto found = context->fetchObjectsOfClass(
                LKOutlineGroup::classInfo(), SDBPredicate::predicateWithFormat("identifier == %@", std::string(identifier)));
            return found.size() == 1 ? std::dynamic_pointer_cast<LKOutlineGroup>(found[0]->targetObject()) : nullptr;
        };
        auto root = group("listings");
        auto trash = group("Trashlistings");
        ASSERT_TRUE(root && trash);
        EXPECT_EQ(titles(*root),
                  (std::vector<std::string>{"Template A", "Shoes", "Imported Auctions", *trash->title()}));
        EXPECT_EQ(titles(*childGroup(*root, "Shoes")), (std::vector<std::string>{"Template B", "Template C"}));
        // Template A started two auctions: one copy, filed by its start month.
        auto auctions = childGroup(*root, "Imported Auctions");
        ASSERT_TRUE(auctions);
        EXPECT_EQ(titles(*auctions), std::vector<std::string>{"2020"});
        EXPECT_EQ(titles(*childGroup(*childGroup(*auctions, "2020"), "2020-05")),
                  std::vector<std::string>{"Auction 1"});
        EXPECT_EQ(context->fetchObjectsOfClass(LKEbayListing::classInfo(), nullptr).size(), 4u);
    }
    context->closeDatabase();
}

TEST_F(Lotkeeper6ImporterListingsTest, CompleteImportOfTheSampleLeavesExactCountsAndOneIndexEntryPerProperty) {
    const std::string folder = importSample();
    ASSERT_FALSE(folder.empty());
    const std::string database = folder + "/Lotkeeper.leveldb";
    const lktest::StoreAudit audit(database);
    ASSERT_FALSE(audit.records.empty());
    for (const std::string& fault : audit.faults()) ADD_FAILURE() << fault;
    // Records held by no record are those kept by themselves (groups, messages, PayPal records); an amount is
    // always some record's value, and one its holder was saved without is gone.
    std::set<std::string> unheld;
    for (const auto& [uuid, storageKey] : audit.records) {
        if (audit.referencesTo(uuid) == 0) unheld.insert(*SDBContext::classNameFromStorageKey(storageKey));
    }
    EXPECT_FALSE(unheld.contains("LKAmount"));
    EXPECT_FALSE(unheld.contains("LKListingImage"));

    // The store-wide repair finds every record counted already.
    auto context = SDBContext::create(database);
    ASSERT_TRUE(context);
    {
        lktest::StderrRecorder log;
        SDBRefCountFixer::fixRefCountsInContext(*context, nullptr);
        EXPECT_EQ(log.text().find("fixed refCount"), std::string::npos) << log.text();
    }
    context->closeDatabase();
}
