// The legacy data manager's write side over a writable old store: batched saving, deleted auction IDs, trees
// written back into group rows and the recovery of rows no group holds.
#include <gtest/gtest.h>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKRows.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Drives a legacy data manager against an old-style store file built anew for each test. SetUp
// writes the root rows through one context and then points the manager at the same path, so each
// test begins with a templates root, an auctions root and a trash. Items made here are rows that
// no group holds until a tree is written or the recovery files them. Results are read through the
// manager's own context, or through a second manager on the same path when the file itself is in
// question.
class LKAuctionDataManagerWritingTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDefaults_ = UserDefaults::standardUserDefaults().path();
        // The defaults are shared by the whole process. The recovery tests switch on
        // importLostDataBaseItems, so the path is moved into the temporary folder first and
        // TearDown puts the old one back; otherwise the flag would reach other tests.
        UserDefaults::standardUserDefaults().setPath(dir.file("defaults.plist"));
        // A store with the two root rows and the trash inside the templates root, as the old application kept it.
        auto context = lktest::openLegacyObjectContext(path);
        auto templates = context->insertNewObjectForEntityForName("TreeItemGroup");
        templates->setValue("title", Value(kLKRootTemplatesTreeItemGroupTitle));
        templates->setValue("uniqueID", Value("TEMPLATES"));
        auto auctions = context->insertNewObjectForEntityForName("TreeItemGroup");
        auctions->setValue("title", Value(kLKRootAuctionsTreeItemGroupTitle));
        auctions->setValue("uniqueID", Value("AUCTIONS"));
        auto trash = context->insertNewObjectForEntityForName("TreeItemGroup");
        trash->setValue("title", Value("Trash"));
        trash->setValue("identifier", Value("Trash"));
        trash->setValue("index", Value(0LL));
        templates->addObject("items", trash);
        // The rows have to be in the file before the manager opens it, because this context is
        // separate from the manager's and its unsaved rows would not be seen there.
        ASSERT_TRUE(context->save());
        manager->setDatabasePath(path);
        manager->setWritable(true);
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may use the
        // context without checking it again.
        ASSERT_TRUE(manager->managedObjectContext());
    }
    void TearDown() override { UserDefaults::standardUserDefaults().setPath(savedDefaults_); }

    // The item is inserted but neither saved nor put into a group. To the recovery it is therefore
    // a lost row, and the caller decides when save() is called.
    LKEbayItemPtr newItem(const char* title, int32_t state = LKItemStateTemplate) {
        auto item = std::dynamic_pointer_cast<LKEbayItem>(manager->insertNewItem());
        item->setItemState(state);
        item->setValueForKey("title", Value(title));
        return item;
    }
    // A failing ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void save() { ASSERT_TRUE(manager->managedObjectContext()->save()); }
    // Builds a root tree in memory only, with the identifier serving as title too. "TEMPLATES" and
    // "AUCTIONS" are the uniqueIDs SetUp gave the stored root rows.
    std::shared_ptr<LKTreeCategoryGroup> root(const char* identifier, const char* uniqueID) {
        auto g = LKTreeCategoryGroup::initWithTitle(identifier);
        g->identifier = identifier;
        g->uniqueID = uniqueID;
        return g;
    }

    // Declaration order matters: path is computed from dir, so dir must come first. Members are
    // destroyed in reverse, so the fixture lets go of the manager before dir.
    lktest::TempDir dir;
    std::string path = dir.file("Lotkeeper.sqlite");
    std::shared_ptr<LKAuctionDataManager> manager = LKAuctionDataManager::create();
    std::string savedDefaults_;
};

// The queue counts different items, not calls: nothing is written until the tenth different item
// arrives, and that call saves the whole batch.
TEST_F(LKAuctionDataManagerWritingTest, TenQueuedItemsAreSavedAtOnce) {
    std::vector<LKEbayItemPtr> items;
    for (int i = 0; i < 10; ++i) items.push_back(newItem("item"));
    int notifications = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kLKDataManagerSavedTemplateNotification, nullptr,
                                                                 [&](const Notification&) { ++notifications; });
    for (int i = 0; i < 9; ++i) manager->queueSaveContextForChangedItem(items[i]);
    // This is the tenth call but only the ninth different item, so the queue stays at nine and no
    // save follows.
    manager->queueSaveContextForChangedItem(items[0]);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(manager->managedObjectContext()->hasChanges()) << "nine queued items are not saved yet";
    manager->queueSaveContextForChangedItem(items[9]);
    // One save posts one notification for each queued item, ten in total rather than one for the
    // batch, and leaves the queue empty.
    EXPECT_EQ(notifications, 10);
    EXPECT_FALSE(manager->managedObjectContext()->hasChanges());
    EXPECT_TRUE(manager->itemsQueuedForSaving().empty());
}

// Item number 900 is offered for recording three times, by two deletions and one direct call, and
// must end up as one row. The template with 901 is deleted the same way but leaves no record.
TEST_F(LKAuctionDataManagerWritingTest, DeletingAStartedItemRecordsItsIDOnce) {
    auto auction = newItem("auction", LKItemStateAuction);
    auction->setValueForKey("itemID", Value("900"));
    auto template_ = newItem("template");
    template_->setValueForKey("itemID", Value("901"));
    save();
    EXPECT_EQ(manager->deletedAuctionItemIDsCount(), 0);
    EXPECT_TRUE(manager->deleteEbayItem(Value(std::static_pointer_cast<cd::ManagedObject>(auction))));
    // Deleting an item that is already deleted still reports success and adds no second record.
    EXPECT_TRUE(manager->deleteEbayItem(Value(std::static_pointer_cast<cd::ManagedObject>(auction))));
    manager->addDeletedAuctionItemID("900");
    EXPECT_TRUE(manager->deleteEbayItem(Value(std::static_pointer_cast<cd::ManagedObject>(template_))));
    EXPECT_EQ(manager->deletedAuctionItemIDsCount(), 1) << "one row, before saving";
    save();
    EXPECT_EQ(manager->deletedAuctionItemIDsCount(), 1);
    EXPECT_TRUE(manager->isAuctionItemIDDeleted("900"));
    EXPECT_FALSE(manager->isAuctionItemIDDeleted("901")) << "templates are not recorded";
    // The auction can no longer be found by its number, while the record of that number outlives
    // it.
    EXPECT_FALSE(manager->auctionWithEbayItemID(std::string("900")));
    manager->removeAllDeletedAuctionItemIDs();
    save();
    EXPECT_EQ(manager->deletedAuctionItemIDsCount(), 0);
}

TEST_F(LKAuctionDataManagerWritingTest, SavingAllFourTreesWritesThemAndRemovesGroupsNoTreeHolds) {
    // This group hangs in no tree, and the trash will be missing from the templates tree built
    // below. Both rows should therefore disappear when the trees are written.
    auto orphan = manager->managedObjectContext()->insertNewObjectForEntityForName("TreeItemGroup");
    orphan->setValue("title", Value("Orphan"));
    auto lamp = newItem("lamp");
    save();

    auto templates = root("TemplatesTreeCategoryGroup", "TEMPLATES");
    auto folder = LKTreeItemGroup::initWithTitle("Folder");
    folder->addItem(Value(std::static_pointer_cast<cd::ManagedObject>(lamp)));
    templates->addItem(Value(folder));
    auto events = root(kLKEventsTreeCategoryGroupIdentifier, "EVENTS");
    // Set so that the reread at the end can show that the flag is stored with the group.
    events->setCollapsible(true);
    // A plain group is refused by an exception, not by a false result with an error.
    EXPECT_THROW(manager->saveHierarchyForRootGroup(*LKTreeItemGroup::initWithTitle("x")), qf::InternalInconsistency);
    QFError error;
    // The auctions and reports roots are empty but are handed over all the same. Groups held by
    // none of the four trees are removed in this call, so the trees together must describe
    // everything that is to stay.
    ASSERT_TRUE(manager->saveHierarchyForTemplatesRootGroup(templates, root("AuctionsTreeCategoryGroup", "AUCTIONS"),
                                                            events, root(kLKReportsTreeCategoryGroupIdentifier, "REPORTS"),
                                                            &error))
        << error.text();
    save();

    // A second manager opens the file afresh, so the checks below see what was written and not
    // objects still in the first manager's memory.
    auto reread = LKAuctionDataManager::create();
    reread->setDatabasePath(path);
    auto groups = reread->executeFetchRequest(cd::FetchRequest("TreeItemGroup").sortedBy("title"));
    std::vector<std::string> titles;
    // A failed fetch counts as an empty list here, so it shows up as a failed comparison of titles
    // and not as a crash.
    for (const auto& g : groups.value_or(LKAuctionDataManager::Objects{})) titles.push_back(g->valueForKey("title").stringValue());
    EXPECT_EQ(titles, (std::vector<std::string>{"AuctionsRootGroup", "EventsTreeCategoryGroup", "Folder",
                                                 "ReportsTreeCategoryGroup", "TemplatesRootGroup"}))
        << "the orphan and the trash, which no tree holds any longer, are gone";
    auto loaded = reread->loadTemplatesRootGroup();
    // A count of one confirms that only the folder is left in the templates root. The ASSERT also
    // protects the access to index 0 below.
    ASSERT_TRUE(loaded && loaded->itemCount() == 1u);
    auto loadedFolder = loaded->itemAtIndex(0).objectAs<LKTreeItemGroup>();
    ASSERT_TRUE(loadedFolder);
    EXPECT_EQ(loadedFolder->title, "Folder");
    EXPECT_EQ(loadedFolder->itemCount(), 1u);
    auto loadedEvents = std::dynamic_pointer_cast<LKTreeCategoryGroup>(reread->loadEventsRootGroup());
    ASSERT_TRUE(loadedEvents);
    EXPECT_TRUE(loadedEvents->isCollapsible());
}

// Runs the same cleanup twice over one lost auction, first with the default unset and then with it
// on, and afterwards a third time for a template. Only the later runs may create groups.
TEST_F(LKAuctionDataManagerWritingTest, LostRowsGoToLostAndFoundOnlyWhenAsked) {
    auto lost = newItem("lost", LKItemStateAuction);
    save();
    // One capture spans both cleanup runs; the log is fetched after the second, which is the one
    // that reports the item.
    testing::internal::CaptureStderr();
    manager->cleanupDatabaseAndCollectLostItems();
    EXPECT_FALSE(manager->existingGroupObjectForIdentifier(std::string(kLKLostAndFoundAuctionsGroupIdentifier)));

    UserDefaults::standardUserDefaults().setBool(true, "importLostDataBaseItems");
    manager->cleanupDatabaseAndCollectLostItems();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Found lost item 'lost'"), std::string::npos) << log;
    save();
    auto group = manager->existingGroupObjectForIdentifier(std::string(kLKLostAndFoundAuctionsGroupIdentifier));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->valueForKey("title"), Value("Lost & Found"));
    EXPECT_TRUE(group->valueForKey("isExpanded").boolValue());
    EXPECT_EQ(lost->valueForKey("index").int64Value(), 0);
    auto parent = manager->rootGroupObjectForSpecialTitle(kLKRootAuctionsTreeItemGroupTitle);
    // The new group is linked into the auctions root and is its only child, as SetUp left that
    // root empty.
    EXPECT_EQ(lk6::rowsOf(parent->valueForKey("items")).size(), 1u);

    // The templates' group goes just above the trash, which stays last.
    newItem("lost template");
    save();
    // The default is still on, and the auction from before is now held by its group. This run has
    // only the template left to file.
    manager->cleanupDatabaseAndCollectLostItems();
    save();
    auto templates = manager->loadTemplatesRootGroup();
    // The two entries are the new group and the trash. The trash was stored with index 0 and now
    // reads back at position 1, so it made room for the group. The auctions' group hangs in the
    // other root and does not count here.
    ASSERT_TRUE(templates && templates->itemCount() == 2u);
    EXPECT_EQ(templates->itemAtIndex(0).objectAs<LKTreeItemGroup>()->title, "Lost & Found");
    EXPECT_EQ(templates->itemAtIndex(1).objectAs<LKTreeItemGroup>()->identifier, std::optional<std::string>("Trash"));
}

// Recovering several lost rows before saving files them into one group: the group made for the first is found for
// the next ones although it is not saved yet.
TEST_F(LKAuctionDataManagerWritingTest, LostRowsRecoveredBeforeSavingShareOneGroup) {
    UserDefaults::standardUserDefaults().setBool(true, "importLostDataBaseItems");
    auto first = newItem("first", LKItemStateAuction);
    auto second = newItem("second", LKItemStateAuction);
    // The two items are saved, but the group the cleanup creates for them is not, which is the
    // situation under test.
    save();
    testing::internal::CaptureStderr();
    manager->cleanupDatabaseAndCollectLostItems();
    testing::internal::GetCapturedStderr();
    // The fetch runs without a save in between, so it has to take in unsaved rows as well. It
    // would return two groups if the second item had not found the first one's group.
    auto groups = manager->executeFetchRequest(cd::FetchRequest("TreeItemGroup").where(
        "identifier", cd::FetchCondition::Op::Equal, Value(kLKLostAndFoundAuctionsGroupIdentifier)));
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ(lk6::rowsOf(groups->front()->valueForKey("items")).size(), 2u);
    EXPECT_EQ(first->valueForKey("index").int64Value(), 0);
    // Rows are numbered on from those already in the group: the first gets 0 and the second 1.
    EXPECT_EQ(second->valueForKey("index").int64Value(), 1);
}

// A store without the root row a "Lost & Found" group belongs in (a damaged file) gets no such group, and the
// recovery goes on without one instead of stopping the call.
TEST_F(LKAuctionDataManagerWritingTest, WithoutItsRootRowNoLostAndFoundGroupIsMade) {
    UserDefaults::standardUserDefaults().setBool(true, "importLostDataBaseItems");
    // The root row is deleted and the lost item added before one save, so the cleanup finds an
    // auction whose group has no place to go.
    manager->managedObjectContext()->deleteObject(manager->rootGroupObjectForSpecialTitle(kLKRootAuctionsTreeItemGroupTitle));
    newItem("lost", LKItemStateAuction);
    save();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(manager->cleanupDatabaseAndCollectLostItems());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Parent for lost & found group must be present"), std::string::npos) << log;
    EXPECT_FALSE(manager->existingGroupObjectForIdentifier(std::string(kLKLostAndFoundAuctionsGroupIdentifier)));
    // Searched by title as well as by identifier, since a row abandoned halfway might have its
    // title but not yet its identifier.
    auto groups = manager->executeFetchRequest(
        cd::FetchRequest("TreeItemGroup").where("title", cd::FetchCondition::Op::Equal, Value("Lost & Found")));
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->empty()) << "no half-made group row";
}

TEST_F(LKAuctionDataManagerWritingTest, UpdatingFromADictionarySkipsIgnoredAndUnsettableKeys) {
    auto message = manager->insertNewEbayMessageIsAlert(true);
    EXPECT_EQ(message->valueForKey("isAlert"), Value(true));
    EXPECT_EQ(message->valueForKey("uniqueID").stringValue().size(), 36u);
    testing::internal::CaptureStderr();
    // The three keys take three paths: subject is set, noSuchKey fails and is logged, and body is
    // skipped because it is in the ignore list. One bad key must not cost the others.
    manager->updateManagedObject(message, {{"subject", Value("Hello")}, {"noSuchKey", Value(1LL)}, {"body", Value("x")}},
                                 {"body"});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message->valueForKey("subject"), Value("Hello")) << "the key after the failing one is set";
    EXPECT_TRUE(message->valueForKey("body").isNil()) << "ignored";
    EXPECT_NE(log.find("ERROR: could not set value 1 for key noSuchKey in class LK6EbayMessage"), std::string::npos)
        << log;
}

}  // namespace
