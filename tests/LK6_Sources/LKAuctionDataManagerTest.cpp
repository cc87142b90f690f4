// The legacy data manager over a generated old store: the trees, the fetches with their caches, and errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/coredata/StoreErrorObject.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Groups become "[title]", other members their title, or their uniqueID when there is no title.
// Going through KeyValueCoding instead of ManagedObject lets proxies be listed as well. A member
// that is no group must hold an object, since m.object() is dereferenced.
std::vector<std::string> titlesOf(const Array& members) {
    std::vector<std::string> out;
    for (const auto& m : members) {
        if (auto g = m.objectAs<LKTreeItemGroup>()) {
            out.push_back("[" + g->title + "]");
        } else if (auto kvc = dynamic_cast<const sdb::KeyValueCoding*>(m.object()->get())) {
            out.push_back(kvc->valueForKey("title").stringValue(kvc->valueForKey("uniqueID").stringValue()));
        }
    }
    return out;
}

// Reads one key from each row in order. A missing value becomes "<nil>" and keeps its place, so
// positions in the result match those of the rows.
std::vector<std::string> strings(const LKAuctionDataManager::Objects& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->valueForKey(key).stringValue("<nil>"));
    return out;
}

// GoogleTest makes a new fixture for each test, so each one gets its own folder, store and
// manager, and changes made by one test can't reach another.
class LKAuctionDataManagerTest : public ::testing::Test {
protected:
    // The file has to exist before the manager opens it, and opening is done by
    // managedObjectContext(). If that fails, the ASSERT here keeps the test body from running.
    void SetUp() override {
        lktest::LegacyStoreBuilder::buildSampleStore(path);
        manager->setDatabasePath(path);
        ASSERT_TRUE(manager->managedObjectContext());
    }
    lktest::TempDir dir;
    // Members are initialized in the order of declaration, so dir must stay above path.
    std::string path = dir.file("Lotkeeper.sqlite");
    std::shared_ptr<LKAuctionDataManager> manager = LKAuctionDataManager::create();
};

// Loads the four root groups in turn and compares members, order and kind. The templates tree also
// shows how a smart group wraps its items in proxies that know their position and their group.
TEST_F(LKAuctionDataManagerTest, LoadsTheTreesInIndexOrder) {
    auto templates = manager->loadTemplatesRootGroup();
    ASSERT_TRUE(templates);
    EXPECT_EQ(templates->identifier, std::optional<std::string>("TemplatesTreeCategoryGroup"));
    // Items and groups share one index order, so "Template A" may stand before the folders. The
    // indexes 1 and 2 used below depend on this list.
    EXPECT_EQ(titlesOf(templates->children()),
              (std::vector<std::string>{"Template A", "[Shoes]", "[Expensive]", "[Trash]"}));
    // Filling the children while loading must not count as a change to the group.
    EXPECT_FALSE(templates->itemsArrayIsDirty);
    auto shoes = templates->children()[1].objectAs<LKTreeItemGroup>();
    EXPECT_EQ(titlesOf(shoes->children()), (std::vector<std::string>{"Template B", "Template C"}));

    // A smart group in transactions mode holds proxies numbered in index order, with its rule from the archive.
    auto smart = templates->children()[2].objectAs<LKSmartGroup>();
    ASSERT_TRUE(smart);
    // The group refers to its manager weakly, so lock() succeeds here because the fixture holds
    // the manager.
    EXPECT_EQ(smart->dataManager.lock(), manager);
    EXPECT_EQ(smart->mode, 2);
    EXPECT_EQ(smart->sortSelector, std::optional<std::string>("compareByState:"));
    ASSERT_EQ(smart->rule->atoms.size(), 1u);
    EXPECT_EQ(smart->rule->atoms[0]->key, std::optional<std::string>("itemState"));
    ASSERT_EQ(smart->children().size(), 2u);
    // For both proxies the index equals the position, 0 and 1, the weak back reference leads to
    // this group, and resolving the proxy gives the very object it wraps.
    for (uint64_t i = 0; i < 2; ++i) {
        auto proxy = smart->children()[i].objectAs<LKEbayItemProxy>();
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->transactionIndex, std::optional<uint64_t>(i));
        EXPECT_EQ(proxy->smartGroup.lock(), smart);
        EXPECT_EQ(LKAuctionDataManager::resolvePossibleProxyItem(Value(proxy)).objectAs<cd::ManagedObject>(),
                  proxy->proxiedObject);
    }
    // The proxies answer "title" themselves, so the list reads as if it held the auctions
    // directly.
    EXPECT_EQ(titlesOf(smart->children()), (std::vector<std::string>{"Auction 1", "Auction 2"}));

    EXPECT_EQ(titlesOf(manager->loadAuctionsRootGroup()->children()),
              (std::vector<std::string>{"Auction 1", "Auction 2", "Auction 3", "[Templates]", "[Ended]"}));
    // The loader returns a more general type; the cast is needed to ask isCollapsible() and fails
    // if the root is not a category group.
    auto events = std::dynamic_pointer_cast<LKTreeCategoryGroup>(manager->loadEventsRootGroup());
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->isCollapsible());
    ASSERT_EQ(events->children().size(), 1u);
    // The entity is checked rather than a title, to show that the member is a plain Event row.
    EXPECT_EQ(events->children()[0].objectAs<cd::ManagedObject>()->entity().name, "Event");
    EXPECT_EQ(titlesOf(manager->loadReportsRootGroup()->children()), std::vector<std::string>{"Sales 2020"});
}

// A folder that contains itself and its own parent would keep a naive loader going forever. Both
// back references must be dropped with a warning each, while the ordinary member stays.
TEST(LKAuctionDataManagerTreeTest, GroupListingItselfLoadsOnceWithTheWarning) {
    lktest::TempDir dir;
    {
        // The inner block ends the builder's life before the manager opens the file.
        lktest::LegacyStoreBuilder b(dir.file("Loop.sqlite"));
        auto root = b.addGroup("TreeItemGroup", "TemplatesRootGroup");
        auto folder = b.addGroup("TreeItemGroup", "Folder");
        b.addToGroup(root, folder, 0);
        b.addToGroup(folder, b.addItem("Inside", 1), 0);
        folder->addObject("items", folder);  // the folder lists itself
        folder->addObject("items", root);    // and the root: a longer loop
        b.save();
    }
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(dir.file("Loop.sqlite"));
    // The warnings are written while the tree loads, so the capture encloses just that call.
    testing::internal::CaptureStderr();
    auto root = manager->loadTemplatesRootGroup();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children().size(), 1u);
    auto folder = root->children()[0].objectAs<LKTreeItemGroup>();
    // Neither the folder nor the root appears among the members; "Inside" is what remains.
    EXPECT_EQ(titlesOf(folder->children()), std::vector<std::string>{"Inside"});
    size_t warnings = 0;
    // Counts the matches: each pass searches from the last hit, and ++at steps beyond it so that
    // the same one is not found again.
    for (size_t at = 0; (at = log.find("WARNING: the Lotkeeper DB contains a circular reference to object:", at)) !=
                        std::string::npos;
         ++at) {
        ++warnings;
    }
    // One warning for the folder inside itself and one for the root inside the folder. More would
    // mean that a reference was followed again.
    EXPECT_EQ(warnings, 2u) << log;
    EXPECT_FALSE(manager->loadEventsRootGroup());  // a missing root answers none
}

// Runs the fetches against the sample store. Exact lists are compared where order is part of the
// result, and lookups are tried with keys that must not match as well.
TEST_F(LKAuctionDataManagerTest, FetchesItemsMessagesOrdersAndProducts) {
    // The three templates and three auctions listed below.
    EXPECT_EQ(manager->allEbayItems()->size(), 6u);
    EXPECT_EQ(strings(*manager->allTemplates(), "title"),
              (std::vector<std::string>{"Template A", "Template B", "Template C"}));
    EXPECT_EQ(strings(*manager->allAuctions(), "title"),
              (std::vector<std::string>{"Auction 1", "Auction 2", "Auction 3"}));

    // Messages: "deleted" NULL and 0 are fetched, 1 is not; alerts apart from messages.
    EXPECT_EQ(strings(*manager->allEbayMessages(), "ebayMessageID"), (std::vector<std::string>{"M-2", "M-1", "A-1"}));
    auto auction1 = manager->allAuctions()->at(0);
    // The second argument narrows the result: the same auction gives no rows for "nobody" and
    // three for "seller-old".
    EXPECT_EQ(manager->messagesAndAlertsForEbayItem(Value(auction1), std::string("nobody"))->size(), 0u);
    EXPECT_EQ(manager->messagesAndAlertsForEbayItem(Value(auction1), std::string("seller-old"))->size(), 3u);
    EXPECT_EQ(manager->messageWithMessageID(std::string("M-2"))->valueForKey("subject").stringValue(), "About M-2");
    // The two lookups don't overlap: A-1 is an alert, so it is found by the alert lookup alone.
    EXPECT_FALSE(manager->messageWithMessageID(std::string("A-1")));
    EXPECT_TRUE(manager->alertWithMessageID(std::string("A-1")));
    // One more than the three rows fetched above: the ID of the deleted message still counts as
    // existing.
    EXPECT_EQ(manager->existingEbayMessageIDs().size(), 4u);

    // Orders by creation time.
    auto orders = manager->executeFetchRequest(cd::FetchRequest("EbayOrder").sortedBy("createdTime"));
    // This is not the order of the IDs, so it shows that the sort by time took effect.
    EXPECT_EQ(strings(*orders, "orderID"), (std::vector<std::string>{"O-2", "O-3", "O-1"}));
    // The entity is named EbayOrder, but its rows must be made as objects of the class
    // LK6EbayOrder; the address below follows the same pattern.
    EXPECT_EQ(orders->at(0)->className(), "LK6EbayOrder");
    auto address = orders->at(0)->valueForKey("address").objectAs<cd::ManagedObject>();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->className(), "LK6Address");
    EXPECT_EQ(orders->at(0)->valueForKey("transactions").array()->size(), 1u);

    EXPECT_EQ(manager->productWithSKU(std::string("SKU-2"))->valueForKey("title").stringValue(), "Blue shoe");
    // An exact lookup, so the mere beginning of a SKU finds nothing. The prefix lookup on the next
    // line ignores case and, with two candidates, answers SKU-1.
    EXPECT_FALSE(manager->productWithSKU(std::string("SKU")));
    EXPECT_EQ(manager->productWithSKUPrefix(std::string("sku"))->valueForKey("sku").stringValue(), "SKU-1");
    EXPECT_EQ(strings(*manager->allProductsSortedBy("quantity"), "sku"), (std::vector<std::string>{"SKU-2", "SKU-1"}));

    // The unique ID is read from a row first, so the test does not depend on the text of the ID.
    auto a = manager->itemWithUniqueID(manager->allTemplates()->at(0)->valueForKey("uniqueID").stringValue());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->valueForKey("title").stringValue(), "Template A");
    EXPECT_EQ(a->valueForKey("itemLoad").objectAs<cd::ManagedObject>()->entity().name, "ItemLoad");
    // The template is found through the auctions it started: 1002 leads to Template A and 1003 to
    // Template B.
    EXPECT_EQ(manager->templateUsedToStartAuctionWithEBayID(std::string("1002")), a);
    EXPECT_EQ(manager->templateUsedToStartAuctionWithEBayID(std::string("1003"))->valueForKey("title").stringValue(),
              "Template B");
    EXPECT_FALSE(manager->templateUsedToStartAuctionWithEBayID(std::string("9999")));
    // An unknown ID answers null, but no ID at all is a caller's mistake and throws. The other
    // lookups tried here with nullopt answer null instead.
    EXPECT_THROW(manager->templateUsedToStartAuctionWithEBayID(std::nullopt), qf::InternalInconsistency);
}

// Checks that different routes to one row, by object ID, by URI, by eBay ID and by predicate, end
// at the same object in memory.
TEST_F(LKAuctionDataManagerTest, ItemsByObjectIDTheirURIsStartedAuctionsAndMarkerImages) {
    manager->populateItemIDToMangagedObjectIDCache();
    auto templateB = manager->executeFetchRequest(
        cd::FetchRequest("EbayItem").where("title", cd::FetchCondition::Op::Equal, Value("Template B")))->at(0);
    // Shared pointers compare by address, so a second object with equal values would not pass.
    EXPECT_EQ(manager->itemWithManagedObjectID(templateB->objectID()), templateB);
    EXPECT_EQ(manager->objectForManagedObjectIDURIRepresentation(templateB->objectID().uriRepresentation()), templateB);
    // Four ways to fail: a row that does not exist, an unknown entity, text that is no such URI,
    // and an empty one. Each must answer null and write a message ending in the URI. For the empty
    // one, just the fixed text is searched for.
    for (const char* uri : {"x-coredata://EbayItem/p999999", "x-coredata://NoSuchEntity/p1", "nonsense", ""}) {
        SCOPED_TRACE(uri);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(manager->objectForManagedObjectIDURIRepresentation(uri));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Error while accessing item for managed object id " + std::string(uri)), std::string::npos)
            << log;
    }

    // Template B started auction 1003, whose state (21) is worked out once and cached on the template.
    EXPECT_EQ(manager->auctionObjectWithEbayItemID(std::string("1003"), {"title"}),
              manager->auctionWithEbayItemID(std::string("1003")));
    // This has to run before the next line, which reads the state it leaves behind on the
    // template.
    EXPECT_EQ(manager->stateOfLastStartedAuctionFromItem(templateB), 21);
    EXPECT_EQ(std::dynamic_pointer_cast<LKEbayItem>(templateB)->cachedLastAuctionState(), 21);
    EXPECT_EQ(manager->fetchItemsWithPredicate(LKAuctionDataManager::templatesUsedToStartAuctionWithEBayIDPredicate("1003")),
              (LKAuctionDataManager::Objects{templateB}));

    EXPECT_TRUE(manager->dropzoneMarkerImageWithURL(std::nullopt).isNil());
    auto stored = manager->dropzoneMarkerImageWithURL(std::string("https://pictures.example/red-shoe.jpg"));
    ASSERT_TRUE(stored.objectAs<cd::ManagedObject>());
    // A row read from the store is not marked as inserted, which tells it from an image made for
    // the occasion.
    EXPECT_FALSE(stored.objectAs<cd::ManagedObject>()->isInserted()) << "the stored image of the URL";
    // Another URL gets a new image (made in the coding context, which this test does not open), never the stored one.
    auto made = manager->dropzoneMarkerImageWithURL(std::string("https://pictures.example/new.jpg"));
    // Comparing for inequality is enough here, and it holds even if no image could be made.
    EXPECT_NE(made.objectAs<cd::ManagedObject>(), stored.objectAs<cd::ManagedObject>());

    // The insertion goes into the manager's own set, not a copy: the second call must see what the
    // first one added.
    manager->migratedItemUniqueIDs().insert("U-1");
    EXPECT_EQ(manager->migratedItemUniqueIDs().count("U-1"), 1u);
}

// Two items now share the eBay ID 1001. Filling the cache must keep the later one, say so in the
// log, and leave the entry for 1003 as it was.
TEST_F(LKAuctionDataManagerTest, ItemIDCacheKeepsTheLaterOfTwoAuctions) {
    {
        // A second started item with eBay ID 1001, written by another writer after the manager opened the store.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // MAX(Z_PK) + 1 is a key not yet in use, and the aggregate makes the SELECT give exactly
        // one row. The entity number is looked up by name because it belongs to this store and
        // isn't known here.
        sqlite3_exec(db, "INSERT INTO ZTREEITEM (Z_PK, Z_ENT, Z_OPT, ZTITLE, ZITEMSTATE, ZITEMID) SELECT MAX(Z_PK) + 1,"
                         " (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'EbayItem'), 1, 'Auction 1 again', 11, "
                         "'1001' FROM ZTREEITEM", nullptr, nullptr, nullptr);
        // Closed before the cache is filled, so the manager reads a finished row with no second
        // connection open.
        sqlite3_close(db);
    }
    testing::internal::CaptureStderr();
    manager->populateItemIDToMangagedObjectIDCache();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("replacing item for eBay ID: 1001"), std::string::npos) << log;
    // Auction 1 had this ID first; the row added after it must be the one that answers.
    EXPECT_EQ(manager->auctionWithEbayItemID(std::string("1001"))->valueForKey("title").stringValue(),
              "Auction 1 again");
    EXPECT_EQ(manager->auctionWithEbayItemID(std::string("1003"))->valueForKey("title").stringValue(), "Auction 3");
    // An unknown ID and no ID both answer null; neither throws.
    EXPECT_FALSE(manager->auctionWithEbayItemID(std::string("4711")));
    EXPECT_FALSE(manager->auctionWithEbayItemID(std::nullopt));
}

// The first call makes the option row and the second must return the same one, though it was never
// written to the file. A count in the context and a count through a second manager tell the two
// states apart.
TEST_F(LKAuctionDataManagerTest, OptionRowIsLookedUpOnceAndReused) {
    auto first = manager->paymentOptionObjectForOptionID(std::string("PayPal"));
    auto second = manager->paymentOptionObjectForOptionID(std::string("PayPal"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // If counting fails, value_or gives 9, which equals neither count expected in this test, so a
    // failure can't pass for a result.
    EXPECT_EQ(manager->managedObjectContext()->countForFetchRequest(cd::FetchRequest("PaymentOption")).value_or(9), 1u)
        << "the unsaved row counts in its own context";
    // A second manager has a context of its own and sees what is in the file, not the first
    // manager's unsaved row.
    auto fresh = LKAuctionDataManager::create();
    fresh->setDatabasePath(path);
    ASSERT_TRUE(fresh->managedObjectContext());
    EXPECT_EQ(fresh->managedObjectContext()->countForFetchRequest(cd::FetchRequest("PaymentOption")).value_or(9), 0u)
        << "the copy is opened query-only: the new row is not written";
    EXPECT_FALSE(manager->paymentOptionObjectForOptionID(std::nullopt));
}

// The item and its itemLoad row point at each other. If both held on strongly, neither would ever
// be freed, so the test follows the loop by key path and then checks that both are gone.
TEST_F(LKAuctionDataManagerTest, OldObjectsAnswerKeyPathsAndLetGoOfEachOther) {
    // Weak pointers outlive the block below without keeping the objects alive.
    std::weak_ptr<cd::ManagedObject> weakItem, weakLoad;
    {
        auto item = manager->itemWithUniqueID(manager->allTemplates()->at(0)->valueForKey("uniqueID").stringValue());
        ASSERT_TRUE(item);
        Value value(item);
        // Goes from the item to its load row and back to the item, so both directions of the
        // relationship are used before the objects are let go.
        EXPECT_EQ(sdb::valueForKeyPath(value, "itemLoad.item.title").stringValue(), "Template A");
        // Across a to-many relationship the path gathers one value per member, here an array of
        // the two started auctions.
        EXPECT_EQ(sdb::valueForKeyPath(value, "startedAuctionItemIDRefs.itemID"),
                  Value(Array{Value("1001"), Value("1002")}));
        weakItem = item;
        weakLoad = item->valueForKey("itemLoad").objectAs<cd::ManagedObject>();
    }
    // Nothing but the caller held them: the item and its companion row are gone, and are read anew on request.
    EXPECT_TRUE(weakItem.expired());
    EXPECT_TRUE(weakLoad.expired());
}

TEST(LKAuctionDataManagerErrorTest, StoreThatCannotBeOpenedIsAnnouncedEveryTime) {
    lktest::TempDir dir;
    std::string file = dir.file("Broken.sqlite");
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the manager touches it.
    std::ofstream(file) << "this is no database at all, only text of some length";
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(file);
    std::vector<QFError> errors;
    // Listens to this manager only, and takes the error from userInfo under "error". The test
    // below reads the notification's object instead.
    auto token = NotificationCenter::defaultCenter().addObserver(
        kLKDatabaseErrorOccuredNotification, manager.get(), [&](const Notification& n) {
            auto it = n.userInfo.find("error");
            ASSERT_NE(it, n.userInfo.end());
            errors.push_back(it->second.objectAs<cd::StoreErrorObject>()->error());
        });
    EXPECT_FALSE(manager->managedObjectContext());
    // The same call again on purpose: a failure is not remembered silently, so two attempts must
    // give two notifications.
    EXPECT_FALSE(manager->managedObjectContext());
    // Counted before allEbayItems() is called, as that needs the context too. The ASSERT also
    // guards errors[0].
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].code, 259);
    EXPECT_FALSE(manager->allEbayItems());
    EXPECT_TRUE(manager->saveManagedObjectContext());  // nothing to save without a context
}

// Fetches an entity the model does not know. The same error must reach an observer as the
// notification's object and appear in the log.
TEST(LKAuctionDataManagerErrorTest, FetchErrorIsPostedWithTheErrorAsObject) {
    lktest::TempDir dir;
    lktest::LegacyStoreBuilder::buildSampleStore(dir.file("S.sqlite"));
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(dir.file("S.sqlite"));
    std::vector<std::string> texts;
    // No sender is named, so the notification arrives whoever posts it.
    auto token = NotificationCenter::defaultCenter().addObserver(
        kLKDatabaseErrorOccuredNotification, nullptr, [&](const Notification& n) {
            if (auto e = n.objectValue.objectAs<cd::StoreErrorObject>()) texts.push_back(e->error().description);
        });
    testing::internal::CaptureStderr();
    // A failed fetch answers null, unlike a fetch that succeeds and finds no rows, which answers
    // an empty list.
    EXPECT_FALSE(manager->executeFetchRequest(cd::FetchRequest("NoSuchEntity")));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(log.find("databaseErrorOccured: "), std::string::npos);
}

}  // namespace

// Folder trees load without recursion: a chain of folders as deep as the bound loads whole, a far deeper one is
// refused with the error kept for the import (no stack overflow), and a wide one keeps its order.
TEST(LKAuctionDataManagerTreeTest, DeepAndWideTreesLoadWithoutRecursion) {
    struct Case {
        const char* name;
        int nested;  // folders in a chain below the root
        int wide;    // folders side by side in the root
        bool loads;
    };
    // 999 folders and the root make 1000 levels, the most that is allowed. The chain of 20,000
    // goes far beyond, and the last case has many folders on one level, where the bound must not
    // matter.
    const Case cases[] = {
        {"chain as deep as the bound", 999, 0, true},
        {"chain of 20,000", 20000, 0, false},
        {"3,000 side by side", 0, 3000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lktest::TempDir dir;
        {
            lktest::LegacyStoreBuilder b(dir.file("Tree.sqlite"));
            auto root = b.addGroup("TreeItemGroup", "TemplatesRootGroup");
            auto parent = root;
            // parent moves down with each new folder, so the next one goes inside it. Index 0 will
            // do, as each folder gets a single member.
            for (int i = 0; i < c.nested; ++i) {
                auto folder = b.addGroup("TreeItemGroup", "Level " + std::to_string(i + 1));
                b.addToGroup(parent, folder, 0);
                parent = folder;
            }
            // Goes into the last folder of the chain. Without a chain, parent is still the root,
            // so the item becomes the root's member at index 0.
            b.addToGroup(parent, b.addItem("Deepest", 1), 0);
            // The indexes run against the order of creation: with 3,000 folders, "0" gets index
            // 3000 and "2999" gets 1. Loading in the order of the rows would therefore show, and
            // index 0 stays with "Deepest".
            for (int i = 0; i < c.wide; ++i)
                b.addToGroup(root, b.addGroup("TreeItemGroup", std::to_string(i)), c.wide - i);
            b.save();
        }
        auto manager = LKAuctionDataManager::create();
        manager->setDatabasePath(dir.file("Tree.sqlite"));
        ASSERT_TRUE(manager->managedObjectContext());
        auto root = manager->loadTemplatesRootGroup();
        EXPECT_EQ(root != nullptr, c.loads);
        // A refused tree gives no partial result: the root is null and the reason stays readable
        // on the context. There is nothing further to check for that case.
        if (!root) {
            EXPECT_NE(manager->managedObjectContext()->readError().description.find("nested more than 1000 levels"),
                      std::string::npos)
                << manager->managedObjectContext()->readError().text();
            continue;
        }
        // A tree that loads must leave no error behind, or a later reader would take it for a
        // failure.
        EXPECT_FALSE(manager->managedObjectContext()->readError().isSet());
        int depth = 0;
        auto group = root;
        // Steps down through first children until a folder is empty or begins with an item;
        // children() is tested for emptiness before [0] is read. In the wide case the loop does
        // not run, so depth stays 0, which equals nested there.
        while (!group->children().empty() && group->children()[0].objectAs<LKTreeItemGroup>() && c.wide == 0) {
            group = group->children()[0].objectAs<LKTreeItemGroup>();
            ++depth;
        }
        EXPECT_EQ(depth, c.nested);
        if (c.wide > 0) {
            const auto& members = root->children();
            // The 3,000 folders and the item "Deepest".
            ASSERT_EQ(members.size(), static_cast<size_t>(c.wide) + 1);
            EXPECT_EQ(titlesOf({members[0]}), std::vector<std::string>{"Deepest"});
            // The first folder after the item is the one created last, "[2999]" with index 1, and
            // the very last is "[0]" with index 3000.
            EXPECT_EQ(titlesOf({members[1], members.back()}),
                      (std::vector<std::string>{"[" + std::to_string(c.wide - 1) + "]", "[0]"}));
        } else {
            // group now stands at the bottom of the chain, so finding the item there shows that
            // nothing was cut off on the way.
            EXPECT_EQ(titlesOf(group->children()), std::vector<std::string>{"Deepest"});
        }
    }
}
