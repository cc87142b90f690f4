// Section data controllers: the special groups of every section, filing with the trash rules, moving, duplication,
// lookups of filed proxies and parents, drag rules and the search fields kept in the user defaults.
#include "model/organisation/LKSectionDataController.h"

#include <functional>

#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKInventoryItem.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKMessagesDataController.h"
#include "model/organisation/LKOrdersDataController.h"
#include "model/organisation/LKPayPalDataController.h"
#include "model/organisation/LKReportDataController.h"
#include "model/organisation/LKSchedulerDataController.h"
#include "platform/NotificationCenter.h"
#include "tests/model/organisation/SectionControllerFixture.h"

namespace {

using Node = LKSectionDataController::Node;
using Maker = std::function<std::shared_ptr<LKSectionDataController>(const std::shared_ptr<LKDataManager>&)>;

// One row drives the checks of one section. The strings are tied together in the expectations:
// className is also the front of the defaults key, and identifier is the stem of the other two
// groups, so "listings" gives "SmartGroupslistings" and "Trashlistings".
struct SectionCase {
    const char* className;
    const char* identifier;
    const char* rootTitle;
    const char* smartGroupsTitle;
    const char* trashTitle;
    Maker make;
};

// The rows share one store in the loop below, so the identifiers must differ; two equal ones would
// make the second section find the groups of the first and add none. The makers hide that the
// listings controller takes a second argument.
const SectionCase kSections[] = {
    {"LKListingDataController", "listings", "LISTINGS", "LISTINGS - SMART GROUPS", "Deleted Listings",
     [](const auto& m) { return LKListingDataController::create(m, nullptr); }},
    {"LKSchedulerDataController", "schedulerEvents", "EVENTS", "EVENTS - SMART GROUPS", "Deleted Events",
     [](const auto& m) { return LKSchedulerDataController::create(m); }},
    {"LKInventoryDataController", "inventoryItems", "INVENTORY", "INVENTORY - SMART GROUPS", "Deleted Products",
     [](const auto& m) { return LKInventoryDataController::create(m); }},
    {"LKOrdersDataController", "orders", "ORDERS", "ORDERS - SMART GROUPS", "Deleted Orders",
     [](const auto& m) { return LKOrdersDataController::create(m); }},
    {"LKReportDataController", "reports", "REPORTS", "REPORTS - SMART GROUPS", "Deleted Reports",
     [](const auto& m) { return LKReportDataController::create(m); }},
    {"LKPayPalDataController", "paypalTransactions", "PAYPAL TRANSACTIONS", "PAYPAL TRANSACTIONS - SMART GROUPS",
     "Deleted Transactions", [](const auto& m) { return LKPayPalDataController::create(m); }},
    {"LKMessagesDataController", "ebayMessages", "EBAY MESSAGES", "EBAY MESSAGES - SMART GROUPS", "Deleted Messages",
     [](const auto& m) { return LKMessagesDataController::create(m); }},
};

// SetUp makes a listings controller, which already stores the smart-groups root. The test that
// counts groups from the very start therefore uses the bare fixture instead.
class LKSectionDataControllerTest : public lktest::SectionControllerTest {
protected:
    void SetUp() override {
        SectionControllerTest::SetUp();
        controller_ = LKListingDataController::create(manager(), nullptr);
    }
    // The store's own reference count for a record. A record filed in one group counts 1, so a
    // second filing or a missed removal shows up as another number.
    int64_t count(const SDBObject& record) { return context()->referenceCountForStorageKey(record.storageKey()); }

    std::shared_ptr<LKListingDataController> controller_;
};

// A store without any section yet.
using LKSectionSpecialGroupsTest = lktest::SectionControllerTest;

}  // namespace

TEST_F(LKSectionSpecialGroupsTest, SpecialGroupsOfEverySectionAreMadeOnceAndFoundAgain) {
    for (const SectionCase& section : kSections) {
        SCOPED_TRACE(section.className);
        // Counted afresh for each section, because the sections before it leave their groups in
        // the same store.
        const size_t groupsBefore = storedGroupCount();
        auto controller = section.make(manager());
        EXPECT_EQ(controller->className(), section.className);
        EXPECT_EQ(controller->selectedSearchFieldsDefaultsKey(), std::string(section.className) + "-searchKeys");
        // The smart-groups root is prepared by the initialiser, the root and the trash on first use, except where
        // the initialiser files default smart groups (the orders section), which asks for them.
        ASSERT_TRUE(controller->smartGroupsRootGroupNoCreate());
        // Outside the orders section the store has grown by 1 group at this point and reaches 3
        // only after the calls below. The orders section must already be at 3, since its
        // initialiser needs the root and the trash.
        const bool filesDefaults = std::string(section.className) == "LKOrdersDataController";
        EXPECT_EQ(static_cast<bool>(controller->rootGroupNoCreate()), filesDefaults);
        EXPECT_EQ(storedGroupCount(), groupsBefore + (filesDefaults ? 3 : 1));

        // rootGroup() and trashGroup() make what is not there yet, while the NoCreate variants
        // used above only report. That is why the NoCreate checks have to come first.
        auto root = controller->rootGroup();
        auto trash = controller->trashGroup();
        auto smart = controller->smartGroupsRootGroup();
        EXPECT_EQ(storedGroupCount(), groupsBefore + 3);
        EXPECT_EQ(root->identifier(), section.identifier);
        EXPECT_EQ(smart->identifier(), std::string("SmartGroups") + section.identifier);
        EXPECT_EQ(trash->identifier(), std::string("Trash") + section.identifier);
        EXPECT_EQ(root->title(), section.rootTitle);
        EXPECT_EQ(smart->title(), section.smartGroupsTitle);
        EXPECT_EQ(trash->title(), section.trashTitle);
        EXPECT_TRUE(root->isExpanded());
        EXPECT_TRUE(smart->isExpanded());
        EXPECT_EQ(memberUUIDs(*root), std::vector<std::string>{trash->uuid()});
        EXPECT_EQ(trash->parentGroupUUID(), root->uuid());

        // A second controller over the same store finds the groups and makes none.
        auto again = section.make(manager());
        EXPECT_EQ(again->rootGroup()->uuid(), root->uuid());
        EXPECT_EQ(again->trashGroup()->uuid(), trash->uuid());
        EXPECT_EQ(again->smartGroupsRootGroup()->uuid(), smart->uuid());
        EXPECT_EQ(storedGroupCount(), groupsBefore + 3);
    }

    // Reopened, every section finds its groups with their titles and the trash still filed in the root.
    const size_t groups = storedGroupCount();
    reopen();
    for (const SectionCase& section : kSections) {
        SCOPED_TRACE(section.className);
        auto controller = section.make(manager());
        auto root = controller->rootGroup();
        auto trash = controller->trashGroup();
        EXPECT_EQ(root->title(), section.rootTitle);
        EXPECT_EQ(trash->title(), section.trashTitle);
        EXPECT_EQ(memberUUIDs(*root), std::vector<std::string>{trash->uuid()});
    }
    EXPECT_EQ(storedGroupCount(), groups);
}

TEST_F(LKSectionDataControllerTest, SpecialGroupTitlesFollowTheLanguageOnLookup) {
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    // As if the groups were made under another language.
    root->setTitle("ANNONCES");
    root->save();
    trash->setTitle("Annonces supprimées");
    trash->save();

    // A fresh controller is needed, because the titles are set right when a group is looked up,
    // and controller_ has its groups loaded already.
    auto next = LKListingDataController::create(manager(), nullptr);
    EXPECT_EQ(next->rootGroup()->title(), "LISTINGS");
    EXPECT_EQ(next->trashGroup()->title(), "Deleted Listings");
    // Both controllers and both groups are let go before reopening. The titles are then read
    // through the manager, not through a section controller, which would set them right by itself
    // and hide that they had not been saved.
    controller_.reset();
    next.reset();
    root.reset();
    trash.reset();
    reopen();
    auto reopened = manager()->outlineGroupWithIdentifier("listings");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->title(), "LISTINGS");
    EXPECT_EQ(manager()->outlineGroupWithIdentifier("Trashlistings")->title(), "Deleted Listings");
}

// Walks through the places a record can be aimed at, with and without the permission to use the
// trash. A refused record is not dropped: it ends in the root, above the trash, which stays the
// last member.
TEST_F(LKSectionDataControllerTest, FilingKeepsRecordsOutOfTheTrashUnlessAllowed) {
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    auto user = folder("user");
    controller_->addItem(user, root, false);
    auto trashFolder = folder("old things");
    controller_->addItem(trashFolder, trash, false, true);
    ASSERT_EQ(memberUUIDs(*trash), std::vector<std::string>{trashFolder->uuid()});

    auto intoTrash = listing("aimed at the trash");
    auto intoTrashFolder = listing("aimed at a folder in the trash");
    auto allowed = listing("trash allowed");
    auto atCount = listing("index equal to the count");
    auto atFront = listing("index 0");
    auto inUser = listing("user folder");
    controller_->addItem(intoTrash, trash, false);
    controller_->addItem(intoTrashFolder, trashFolder, false);
    controller_->addItem(allowed, trash, false, true);
    // The root holds the user folder, the two refused records and the trash, so the index is 4 and
    // would fall behind the trash at index 3. The record goes in at 3 and pushes the trash to 4.
    controller_->insertItem(atCount, root->childCount(), root, false, false);
    controller_->insertItem(atFront, 0, root, false, false);
    controller_->addItem(inUser, user, false);

    EXPECT_EQ(memberUUIDs(*root), (std::vector<std::string>{atFront->uuid(), user->uuid(), intoTrash->uuid(),
                                                            intoTrashFolder->uuid(), atCount->uuid(),
                                                            trash->uuid()}));
    EXPECT_EQ(memberUUIDs(*trash), (std::vector<std::string>{trashFolder->uuid(), allowed->uuid()}));
    EXPECT_EQ(memberUUIDs(*user), std::vector<std::string>{inUser->uuid()});
    EXPECT_EQ(intoTrash->parentGroupUUID(), root->uuid());
    EXPECT_EQ(allowed->parentGroupUUID(), trash->uuid());
    EXPECT_EQ(count(*intoTrash), 1);

    // Filed records are found again through the lookup table and through their stored parents.
    const auto& table = controller_->primaryProxyLookupTable();
    for (const auto& record : {intoTrash, allowed, inUser}) {
        SCOPED_TRACE(*record->title());
        ASSERT_TRUE(table.contains(record->uuid()));
        auto proxy = controller_->primaryProxyEqualToItem(record, nullptr);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->uuid(), record->uuid());
    }
    EXPECT_EQ(controller_->parentForItem(inUser, nullptr)->uuid(), user->uuid());
    // groupIsParent follows the chain of parents and is not limited to the direct one. A null
    // group and a record filed nowhere both give false.
    EXPECT_TRUE(controller_->groupIsParent(trash, allowed));
    EXPECT_TRUE(controller_->groupIsParent(root, allowed));  // the trash lies in the root
    EXPECT_FALSE(controller_->groupIsParent(user, allowed));
    EXPECT_FALSE(controller_->groupIsParent(nullptr, allowed));
    EXPECT_FALSE(controller_->groupIsParent(trash, listing("filed nowhere")));

    // A proxy flagged as copied is filed as the plain proxy of its record.
    auto copied = listing("copied proxy");
    // proxyCopy() gives a proxy carrying the copied flag. Were that one filed as it is, the member
    // would go on counting as a copy, so insertItem returns a plain proxy in its place. NSNotFound
    // asks for no particular index.
    auto filed = controller_->insertItem(copied->proxyCopy(), NSNotFound, user, false, false);
    EXPECT_FALSE(filed->isCopiedProxy());
    EXPECT_EQ(copied->parentGroupUUID(), user->uuid());
}

TEST_F(LKSectionDataControllerTest, ReleasedGroupsAreWrittenFreedAndFoundAgain) {
    // Filed without saving, as an import step files: only the release writes the root and the trash.
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    auto first = listing("first");
    auto second = listing("second");
    auto trashed = listing("trashed");
    // The last argument switches saving off, and the one before it permits the trash, which is why
    // it is true for the trashed record only.
    controller_->insertItem(first, NSNotFound, root, false, false, false);
    controller_->insertItem(second, NSNotFound, root, false, false, false);
    controller_->insertItem(trashed, NSNotFound, trash, false, true, false);
    ASSERT_TRUE(root->isDirty());
    ASSERT_TRUE(trash->isDirty());
    const std::string rootUUID = root->uuid(), trashUUID = trash->uuid();
    // The weak pointers watch the loaded objects without holding them. With the strong ones reset,
    // the objects live on only if the controller or something it holds keeps them, so expiry shows
    // a complete release. The UUIDs are copied first for the comparison afterwards.
    std::weak_ptr<LKOutlineGroup> loadedRoot = root, loadedTrash = trash;
    root.reset();
    trash.reset();

    controller_->releaseLoadedGroups();
    EXPECT_TRUE(loadedRoot.expired());
    EXPECT_TRUE(loadedTrash.expired());
    // The root is in the store by now, yet the NoCreate variant gives nothing: it answers for
    // groups already loaded and does not fetch.
    EXPECT_FALSE(controller_->rootGroupNoCreate());
    EXPECT_TRUE(controller_->primaryProxyLookupTable().empty());

    // Looked up again, from the store: the same groups with the members filed before the release.
    root = controller_->rootGroup();
    trash = controller_->trashGroup();
    EXPECT_EQ(root->uuid(), rootUUID);
    EXPECT_EQ(trash->uuid(), trashUUID);
    EXPECT_EQ(memberUUIDs(*root), (std::vector<std::string>{first->uuid(), second->uuid(), trashUUID}));
    EXPECT_EQ(memberUUIDs(*trash), std::vector<std::string>{trashed->uuid()});
    auto found = controller_->primaryProxyEqualToItem(second, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid(), second->uuid());
    EXPECT_EQ(count(*second), 1);
}

TEST_F(LKSectionDataControllerTest, LookupTableLetsGoOfProxiesNoLongerFiledInLoadedGroups) {
    // Filed as an import files: folders of records, each folder written and let go once its records are in, so
    // that only the folders' own proxies in the root stay alive.
    auto root = controller_->rootGroup();
    // 60 folders of 50 records make 3,000 proxies, far above the limit of 1,024 checked below, so
    // the table can pass only if it drops lapsed entries along the way.
    constexpr int kFolders = 60, kPerFolder = 50;
    std::vector<std::string> filedUUIDs;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = LKOutlineGroup::create(context(), "folder " + std::to_string(f));
        auto folderProxy = controller_->insertItem(folder, NSNotFound, root, false, false, false);
        for (int i = 0; i < kPerFolder; ++i) {
            auto record = LKEbayListing::create(context());
            record->setTitle("record " + std::to_string(i));
            controller_->insertItem(record, NSNotFound, folder, false, false, false);
            record->save();
            // Only the UUID is kept, since a pointer to the record could keep its objects alive
            // and spoil the count. The first and the last of the 60 are looked up again at the
            // end.
            if (i == 0) filedUUIDs.push_back(record->uuid());
        }
        // Saving comes before releaseTarget(). The records were filed with saving off, so until
        // this line the folder's member list is not in the store, and letting the folder go first
        // could lose it.
        folder->save();
        folderProxy->releaseTarget();
    }
    size_t alive = 0, lapsed = 0;
    // The table holds weak pointers, so an entry can outlive its proxy. Entries are counted as
    // alive or lapsed by whether the proxy still exists.
    for (const auto& [uuid, proxy] : controller_->primaryProxyLookupTable()) ++(proxy.expired() ? lapsed : alive);
    EXPECT_EQ(alive, size_t(kFolders) + 1);  // the folders and the trash, filed in the root
    // Without sweeps every one of the 3,000 proxies filed into the folders would still be listed.
    EXPECT_LE(lapsed, 1024u);

    // Records whose entries lapsed are found by search, as before, and entered again.
    for (const std::string& uuid : {filedUUIDs.front(), filedUUIDs.back()}) {
        // The record is loaded by its storage key, built from class name and UUID, as no pointer
        // to it was kept. Looking up its proxy has to reach the record's folder again and enter a
        // live proxy in the table.
        auto record = context()->objectForStorageKey(SDBContext::storageKeyForClassName("LKEbayListing", uuid));
        ASSERT_TRUE(record) << uuid;
        auto proxy = controller_->primaryProxyEqualToItem(record, nullptr);
        ASSERT_TRUE(proxy) << uuid;
        EXPECT_EQ(proxy->uuid(), uuid);
        EXPECT_FALSE(controller_->primaryProxyLookupTable().at(uuid).expired());
    }
}

TEST_F(LKSectionDataControllerTest, MovingTakesTheRecordFromItsParent) {
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    auto record = listing("moving");
    controller_->addItem(record, root, false);
    ASSERT_EQ(count(*record), 1);

    // Moving takes out and files in one step: the old member goes, the parent UUID follows, and
    // the reference count is 1 before and after. The true at the end permits the trash.
    controller_->moveItem(record, trash, false, true);
    EXPECT_EQ(memberUUIDs(*root), std::vector<std::string>{trash->uuid()});
    EXPECT_EQ(memberUUIDs(*trash), std::vector<std::string>{record->uuid()});
    EXPECT_EQ(record->parentGroupUUID(), trash->uuid());
    EXPECT_EQ(count(*record), 1);

    // Out of the trash again (the trash not allowed: it goes back above the trash).
    controller_->moveItem(record, trash, false);
    EXPECT_EQ(memberUUIDs(*root), (std::vector<std::string>{record->uuid(), trash->uuid()}));
    EXPECT_TRUE(memberUUIDs(*trash).empty());
    EXPECT_EQ(count(*record), 1);
}

TEST_F(LKSectionDataControllerTest, DuplicationFilesCopiesAfterTheirOriginals) {
    auto root = controller_->rootGroup();
    auto user = folder("user");
    controller_->addItem(user, root, false);
    auto first = listing("first");
    auto second = listing("second");
    controller_->addItem(first, user, false);
    controller_->addItem(second, user, false);

    std::vector<std::string> posted;
    auto& center = plat::NotificationCenter::defaultCenter();
    // Observers are matched by the sender's address as an untyped pointer. The cast to the base
    // class fixes which address that is, since a derived pointer turned into void* may differ from
    // the base pointer.
    const void* sender = static_cast<LKSectionDataController*>(controller_.get());
    auto willToken = center.addObserver(kLKSectionDataControllerWillDuplicateNotification, sender,
                                        [&](const plat::Notification&) { posted.push_back("will"); });
    auto didToken = center.addObserver(kLKSectionDataControllerDidDuplicateNotification, sender,
                                       [&](const plat::Notification&) { posted.push_back("did"); });

    // A record and a proxy can be mixed in the list. The last argument turns the notifications on;
    // the folder call below passes false and expects none.
    auto copies = controller_->duplicateItems({first, second->proxy()}, nullptr, true);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(posted, (std::vector<std::string>{"will", "did"}));
    for (const Node& copy : copies) EXPECT_TRUE(copy->isCopiedProxy());
    // Each copy goes right behind its own original, not to the end of the folder: first, its copy,
    // second, its copy.
    EXPECT_EQ(memberUUIDs(*user), (std::vector<std::string>{first->uuid(), copies[0]->uuid(), second->uuid(),
                                                            copies[1]->uuid()}));
    auto firstCopy = std::dynamic_pointer_cast<LKEbayListing>(copies[0]->targetObject());
    ASSERT_TRUE(firstCopy);
    EXPECT_NE(firstCopy->uuid(), first->uuid());
    EXPECT_EQ(firstCopy->title(), "first");
    EXPECT_EQ(firstCopy->parentGroupUUID(), user->uuid());
    EXPECT_EQ(count(*firstCopy), 1);

    // A duplicated folder brings copies of its members, each filed in the copied folder.
    posted.clear();
    auto folderCopies = controller_->duplicateItems({user}, nullptr, false);
    EXPECT_TRUE(posted.empty());
    ASSERT_EQ(folderCopies.size(), 1u);
    auto userCopy = std::dynamic_pointer_cast<LKOutlineGroup>(folderCopies[0]->targetObject());
    ASSERT_TRUE(userCopy);
    // The folder held two records and got two copies above, so its own copy has four members. In
    // the root it stands right after the original, at index 1, before the trash.
    EXPECT_EQ(userCopy->childCount(), 4u);
    EXPECT_EQ(memberUUIDs(*root)[1], userCopy->uuid());
    for (const auto& member : userCopy->childrenArray()) {
        auto record = member.objectAs<sdb::Referable>()->targetObject();
        EXPECT_EQ(record->valueForKey("parentGroupUUID"), plat::Value(userCopy->uuid()));
    }
}

TEST_F(LKSectionDataControllerTest, DuplicatedFolderCopiesEachMemberByItsOwnClassRules) {
    auto root = controller_->rootGroup();
    auto user = folder("user");
    controller_->addItem(user, root, false);
    auto nested = folder("nested");
    // The nested folder is filed first and the inventory item second, which gives the indexes 0
    // and 1 used on the copied folder below.
    controller_->addItem(nested, user, false);
    auto sold = listing("sold");
    auto variation = LKEbayVariation::create(context());
    sold->setAndUpdateVariations(plat::Array{sdb::Ref<LKEbayVariation>(variation).toValue()});
    sold->save();
    controller_->addItem(sold, nested, false);
    auto item = LKInventoryItem::create(context());
    item->setSku(std::string("SKU-1"));
    item->save();
    keep_.push_back(item);
    controller_->addItem(item, user, false);

    auto copies = controller_->duplicateItems({user}, nullptr, false);
    ASSERT_EQ(copies.size(), 1u);
    auto userCopy = std::dynamic_pointer_cast<LKOutlineGroup>(copies[0]->targetObject());
    ASSERT_TRUE(userCopy);
    ASSERT_EQ(userCopy->childCount(), 2u);
    auto nestedCopy = std::dynamic_pointer_cast<LKOutlineGroup>(userCopy->childAtIndex(0)->targetObject());
    auto itemCopy = std::dynamic_pointer_cast<LKInventoryItem>(userCopy->childAtIndex(1)->targetObject());
    ASSERT_TRUE(nestedCopy && itemCopy);
    // "SKU-1" becomes "SKU-1_1" on the copy, so that the two items can be told apart by SKU; the
    // original keeps its own.
    EXPECT_EQ(itemCopy->sku(), "SKU-1_1");
    EXPECT_EQ(item->sku(), "SKU-1");
    ASSERT_EQ(nestedCopy->childCount(), 1u);
    EXPECT_EQ(nestedCopy->parentGroupUUID(), userCopy->uuid());
    auto soldCopy = std::dynamic_pointer_cast<LKEbayListing>(nestedCopy->childAtIndex(0)->targetObject());
    ASSERT_TRUE(soldCopy);
    EXPECT_NE(soldCopy->uuid(), sold->uuid());
    EXPECT_EQ(soldCopy->parentGroupUUID(), nestedCopy->uuid());
    const auto copiedVariations = soldCopy->variationRecords();
    ASSERT_EQ(copiedVariations.size(), 1u);
    // Variations carry the UUID of their listing. Had the copy shared the original's variation,
    // that one field could not name both listings, so the copy and the original are both checked.
    EXPECT_NE(copiedVariations[0]->uuid(), variation->uuid());
    EXPECT_EQ(copiedVariations[0]->listingUUID(), soldCopy->uuid());
    EXPECT_EQ(variation->listingUUID(), sold->uuid());
}

TEST_F(LKSectionDataControllerTest, SearchFieldsAreKeptInTheUserDefaults) {
    EXPECT_FALSE(controller_->selectedSearchFields());
    const plat::Array fields{plat::Value("title"), plat::Value("sku")};
    controller_->setSelectedSearchFields(fields);
    EXPECT_EQ(defaults().arrayForKey("LKListingDataController-searchKeys"), fields);

    auto next = LKListingDataController::create(manager(), nullptr);
    EXPECT_EQ(next->selectedSearchFields(), fields);
    // Other sections keep their own.
    EXPECT_FALSE(LKInventoryDataController::create(manager())->selectedSearchFields());

    // Setting no value has to remove the defaults entry altogether. The untyped lookup is checked
    // too, because arrayForKey could also come back empty for an entry that is not an array.
    next->setSelectedSearchFields(std::nullopt);
    EXPECT_FALSE(defaults().arrayForKey("LKListingDataController-searchKeys"));
    EXPECT_TRUE(defaults().objectForKey("LKListingDataController-searchKeys").isNil());
}

TEST_F(LKSectionDataControllerTest, DragAndDropRules) {
    auto root = controller_->rootGroup();
    auto trash = controller_->trashGroup();
    auto smart = controller_->smartGroupsRootGroup();
    auto user = folder("user");
    controller_->addItem(user, root, false);
    auto record = listing("dragged");
    const LKSectionDataController::OutlineView noView;

    EXPECT_TRUE(controller_->shouldStartDragForItems({record, user}, noView));
    // Each special group is paired with a record that may be dragged, so one forbidden item is
    // enough to refuse the whole drag.
    for (const Node& special : std::vector<Node>{root, trash, smart}) {
        EXPECT_FALSE(controller_->shouldStartDragForItems({record, special}, noView));
    }
    // Only listings, groups and smart groups are dragged in the listings section.
    EXPECT_FALSE(controller_->shouldStartDragForItems({LKInventoryItem::create(context(), std::string("EUR"))}, noView));

    EXPECT_FALSE(controller_->canDropItems({record}, nullptr, 0, noView, {}));
    EXPECT_TRUE(controller_->canDropItems({record}, root, 0, noView, {}));
    // The root holds the user folder and the trash, so its count is 2 and index 2 lies behind the
    // trash. The same kind of drop at the end of an ordinary folder is allowed, as nothing has to
    // stay last there.
    EXPECT_FALSE(controller_->canDropItems({record}, root, root->childCount(), noView, {}));  // below the trash
    EXPECT_TRUE(controller_->canDropItems({record}, user, user->childCount(), noView, {}));
    EXPECT_FALSE(controller_->canDropItems({record}, record, 0, noView, {}));  // not a group
    EXPECT_FALSE(controller_->canDropItems({record}, smart, 0, noView, {}));   // only smart groups go there
}

TEST_F(LKSectionDataControllerTest, BaseHooksAndTitles) {
    EXPECT_EQ(controller_->titleForSearchKeyMenuItem(std::nullopt), "All fields");
    auto report = LKReportDataController::create(manager());
    EXPECT_EQ(report->titleForSearchKeyMenuItem(std::string("anything")), "anything");
    EXPECT_FALSE(report->searchableKeysForSearchField());
    EXPECT_TRUE(report->needsToRunFullSearchForSearchString("x", {}));
    EXPECT_TRUE(report->additionalSearchResultsForSearchString("x", {}).empty());
    EXPECT_FALSE(report->smartGroupProperties());  // the resource belongs to the host application
    // These two sections throw when asked for a class to search, so a caller cannot take a null
    // class for an answer.
    EXPECT_THROW(LKSchedulerDataController::create(manager())->classForSearch(), qf::InternalInconsistency);
    EXPECT_THROW(LKPayPalDataController::create(manager())->classForSearch(), qf::InternalInconsistency);
    EXPECT_TRUE(LKReportDataController::create(manager())->shouldSynchOutlineGroups());
    EXPECT_FALSE(LKOrdersDataController::create(manager())->shouldSynchOutlineGroups());
}
