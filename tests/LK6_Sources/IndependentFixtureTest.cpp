// Reading fixtures made without our writer (tests/fixtures/legacy/make_fixtures.py): a store whose shared columns
// are assigned differently from our rule and whose schema differs from the model, and an exported-items archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// The tests run with $LK_RESOURCES_DIR set to the source tree's "resources" folder.
const std::string kFixtures = std::string(getenv("LK_RESOURCES_DIR") ? getenv("LK_RESOURCES_DIR") : "resources") +
                              "/../tests/fixtures/legacy/";

// Flattens a member list so that kind and order can be compared in one go: a group becomes
// "[Lamps]", another stored object its bare title. A member that is neither adds nothing, so it
// shows up as a list that is too short.
std::vector<std::string> titles(const Array& members) {
    std::vector<std::string> out;
    for (const auto& m : members) {
        if (auto g = m.objectAs<LKTreeItemGroup>()) {
            out.push_back("[" + g->title + "]");
        } else if (auto o = m.objectAs<cd::ManagedObject>()) {
            out.push_back(o->valueForKey("title").stringValue());
        }
    }
    return out;
}

TEST(IndependentFixtureTest, ReadsTheHandWrittenStore) {
    lktest::TempDir dir;
    // Opening applies and may create companions: work on a copy, never on the checked-in file.
    std::filesystem::copy_file(kFixtures + "small-store.sqlite", dir.file("Store.sqlite"));
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(dir.file("Store.sqlite"));
    // The capture has to start before managedObjectContext(), since the message about the column
    // is written during that call.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager->managedObjectContext());
    std::string log = testing::internal::GetCapturedStderr();
    // The store keeps the title in ZTITLE2, so the mapping must come from the store itself; the
    // titles compared further down would be wrong otherwise.
    EXPECT_NE(log.find("EbayItem.title is read from column ZTITLE2"), std::string::npos) << log;

    auto root = manager->loadTemplatesRootGroup();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uniqueID, "G-ROOT");
    EXPECT_TRUE(root->isExpanded);
    // The positions matter below: child 0 is taken as the folder and child 2 as the smart group.
    // The smart group gets brackets too, as it also passes for an LKTreeItemGroup.
    EXPECT_EQ(titles(root->children()), (std::vector<std::string>{"[Lamps]", "Brass lamp", "[Lamp rule]"}));
    auto lamps = root->children()[0].objectAs<LKTreeItemGroup>();
    EXPECT_EQ(titles(lamps->children()), (std::vector<std::string>{"Desk lamp", "Floor lamp"}));
    auto smart = root->children()[2].objectAs<LKSmartGroup>();
    ASSERT_TRUE(smart);
    EXPECT_EQ(smart->mode, 2);
    EXPECT_EQ(smart->rule->matchingType, 1);
    // ASSERT rather than EXPECT, because the next line indexes the first atom.
    ASSERT_EQ(smart->rule->atoms.size(), 1u);
    EXPECT_EQ(smart->rule->atoms[0]->value.stringValue(), "lamp");
    ASSERT_EQ(smart->children().size(), 1u);

    auto brass = manager->itemWithUniqueID(std::string("I-1"));
    ASSERT_TRUE(brass);
    EXPECT_EQ(brass->valueForKey("title").stringValue(), "Brass lamp");
    // A missing column reads as nil; it neither fails the lookup nor hides the item's other
    // values.
    EXPECT_TRUE(brass->valueForKey("sku").isNil());  // a column this store lacks
    EXPECT_EQ(manager->templatesWithDescriptionContainingString("BRASS")->size(), 1u);
    EXPECT_EQ(manager->allTemplates()->size(), 3u);
    EXPECT_EQ(manager->allAuctions()->size(), 1u);

    // Taken out by value, since the returned holder is a temporary. The order is part of the
    // check: X-2 comes before X-1.
    auto messages = *manager->allEbayMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->valueForKey("ebayMessageID").stringValue(), "X-2");
    EXPECT_EQ(messages[1]->valueForKey("ebayMessageID").stringValue(), "X-1");
    // Follows the relationship from the message to its item, so the link must resolve to a row and
    // not stay a bare number.
    EXPECT_EQ(messages[1]->valueForKey("item").objectAs<cd::ManagedObject>()->valueForKey("itemID").stringValue(),
              "2001");

    // Ascending by createdTime, so R-2, whose time is checked below, is the earliest of the three.
    auto orders = *manager->executeFetchRequest(cd::FetchRequest("EbayOrder").sortedBy("createdTime"));
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0]->valueForKey("orderID").stringValue(), "R-2");
    EXPECT_EQ(orders[1]->valueForKey("orderID").stringValue(), "R-3");
    EXPECT_EQ(orders[0]->valueForKey("createdTime").date()->timeIntervalSince1970(), 1577836800.0);
    EXPECT_EQ(orders[0]->valueForKey("amountPaid").doubleValue(), 12.5);
    // The fetch answers an empty list and not a null result, which is why it can be dereferenced
    // here.
    EXPECT_EQ(manager->executeFetchRequest(cd::FetchRequest("PayPalTransaction"))->size(), 0u);  // no table
}

// Decodes the container and item classes into plain dictionaries through factories registered
// here, then shows that the same bytes are refused without these.
TEST(IndependentFixtureTest, ReadsTheHandWrittenExportedItemsArchive) {
    auto bytes = readFile(kFixtures + "exported-items.lkitems", 1 << 20);
    ASSERT_TRUE(bytes);
    // A local list that is extended below. The list fetched anew at the end of the test must still
    // lack both classes.
    auto classes = lk6::legacyArchiveClasses();
    // Decoding "item" leads on to the LKEbayItem factory, so both factories must be registered
    // before the archive is read. The dictionary lets the checks walk down by key, as in
    // container["item"]["title"].
    classes.registerClass("LKEbayItemContainer", [](KeyedUnarchiver& c) {
        return Value(Dictionary{{"item", c.decodeObjectForKey("item")},
                                {"encodingFormat", c.decodeObjectForKey("encodingFormat")},
                                {"imageFileDatas", c.decodeObjectForKey("imageFileDatas")}});
    });
    classes.registerClass("LKEbayItem", [](KeyedUnarchiver& c) {
        // The text fields are decoded as objects, while siteID is read as an integer and wrapped
        // in a Number, so that the dictionary holds Values throughout.
        return Value(Dictionary{{"title", c.decodeObjectForKey("title")},
                                {"itemState", c.decodeObjectForKey("itemState")},
                                {"siteID", Value(Number::fromInt64(c.decodeIntegerForKey("siteID")))}});
    });
    QFError error;
    auto root = KeyedUnarchiver::unarchivedRootObject(*bytes, classes, &error);
    ASSERT_TRUE(root) << error.text();
    // The root is an array of containers; its size is asserted before at(0) is used.
    ASSERT_EQ(root->array()->size(), 1u);
    const Value& container = root->array()->at(0);
    EXPECT_EQ(container["encodingFormat"].stringValue(), "2");
    EXPECT_EQ(container["item"]["title"].stringValue(), "Exported lamp");
    EXPECT_EQ(container["item"]["itemState"].stringValue(), "templateItem");
    EXPECT_EQ(container["item"]["siteID"].int64Value(), 77);
    // The whole blob is compared, so a changed length would fail as well as a changed byte.
    EXPECT_EQ(*container["imageFileDatas"].array()->at(0).data(), (Data{0xFF, 0xD8, 0xFF, 0xD9}));
    // Without the item classes in the allow-list the file is refused.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedRootObject(*bytes, lk6::legacyArchiveClasses(), &error));
    // The error has to name the refused class. It is the container, which encloses the item, that
    // is reported.
    EXPECT_NE(error.description.find("LKEbayItemContainer"), std::string::npos);
}

}  // namespace
