// The inventory step over small old stores: the mapping of an old product, the order of the items in the inventory
// root, pictures through the image conversion, what reaches the disk, and the step's progress.
#include <gtest/gtest.h>

#include <filesystem>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKRecordLookup.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/AttributedString.h"
#include "platform/UserDefaults.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using plat::Number;
using plat::Value;

namespace {

namespace fs = std::filesystem;

// Receives the step's progress calls in place of a client and keeps the values in order, so a test
// can check how many reports came as well as what they were.
class RecordingProxy : public Lotkeeper6ImporterCallbackProtocol {
public:
    void updateImporterProgress(double progress) override { values.push_back(progress); }
    std::vector<double> values;
};

// Each test writes an old store at oldStore_, calls importStore() and then looks at the inventory
// root. The path does not exist until a builder has written it.
class LKInventoryImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.file("tmp"));
        // The index is switched off, as no test here searches. If the assertion fails, the test
        // body does not run.
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
    }
    // Runs after every test, including one that has already saved and released the database
    // itself, so discarding must also work with nothing open.
    void TearDown() override {
        importer_->discardDatabase();
    }

    /// Runs the step over the old store the builder wrote.
    void importStore() {
        auto manager = LKAuctionDataManager::create();
        // The path has to be set before the step runs, because the step reads the products through
        // this manager.
        manager->setDatabasePath(oldStore_);
        importer_->importInventoryProductsWithDataManager(*manager, proxy_);
    }
    /// The members of the inventory root group, in order, loaded.
    std::vector<std::shared_ptr<SDBObject>> rootMembers() const {
        auto root = importer_->inventoryDataController()->rootGroup();
        std::vector<std::shared_ptr<SDBObject>> members;
        // A child is only an entry of the group; targetObject() gives the record behind it, which
        // the returned vector then keeps alive.
        for (uint64_t i = 0; i < root->childCount(); ++i) members.push_back(root->childAtIndex(i)->targetObject());
        return members;
    }

    lktest::TempDir dir_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    lktest::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    std::string oldStore_ = dir_.file("Lotkeeper.sqlite");
    std::shared_ptr<RecordingProxy> proxy_ = std::make_shared<RecordingProxy>();
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

// A product description archived as rich text keeps its formatting into the RTF the inventory item stores.
TEST_F(LKInventoryImportTest, RichTextDescriptionKeepsBoldColourAndLink) {
    using lktest::LegacyArchivedObject;
    auto font = [](const char* name, double size) {
        return LegacyArchivedObject::make("NSFont", {{"NSName", Value(name)}, {"NSSize", Value(size)}});
    };
    // The components are text: red 0, green 0, blue 1. sizeof counts the terminating zero as well,
    // so the archived data has six bytes.
    const char rgb[] = "0 0 1";
    // A run refers to these by position, so their order has to match the indexes in runs.
    plat::Array attributes = {
        Value(plat::Dictionary{{"NSFont", font("Georgia", 13)}}),
        Value(plat::Dictionary{{"NSFont", font("Georgia-Bold", 13)}}),
        Value(plat::Dictionary{{"NSFont", font("Georgia", 13)},
                               {"NSColor", LegacyArchivedObject::make(
                                               "NSColor", {{"NSColorSpace", Value(Number::fromInt64(2))},
                                                           {"NSRGB", Value(plat::Data(rgb, rgb + sizeof rgb))}})}}),
        Value(plat::Dictionary{{"NSFont", font("Georgia", 13)},
                               {"NSLink", Value("https://shop.example/lamp")},
                               {"NSUnderline", Value(Number::fromInt64(1))}}),
    };
    // "A " plain, "bright" bold, " blue" blue, " lamp" linked: runs of UTF-16 length and attribute index.
    const plat::Data runs = {2, 0, 6, 1, 5, 2, 5, 3};
    {
        // The inner block ends the builder's life before the step opens the same file.
        lktest::LegacyStoreBuilder b(oldStore_);
        b.insert("InventoryProduct",
                 {{"title", Value("Lamp")},
                  {"productDescription",
                   LegacyArchivedObject::make("NSAttributedString", {{"NSString", Value("A bright blue lamp")},
                                                                     {"NSAttributes", Value(attributes)},
                                                                     {"NSAttributeInfo", Value(runs)}})}});
        b.save();
    }
    importStore();

    const auto members = rootMembers();
    ASSERT_FALSE(members.empty());
    // Without an imported product the first member would be the trash group, and the cast would
    // give null; the next check catches that.
    auto lamp = std::dynamic_pointer_cast<LKInventoryItem>(members[0]);
    ASSERT_TRUE(lamp && lamp->productDescriptionRTFData());
    auto description = plat::AttributedString::fromRTF(*lamp->productDescriptionRTFData());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->string(), "A bright blue lamp");
    plat::TextAttributes plain{"Georgia", 13, false, false, false, std::nullopt, {}};
    plat::TextAttributes bold = plain;
    // The archive says nothing of bold except in the font's name, yet the flag is expected as
    // well: it has to be derived from "Georgia-Bold".
    bold.fontName = "Georgia-Bold";
    bold.bold = true;
    plat::TextAttributes blue = plain;
    // The archived components 0, 0 and 1 become one byte each, with blue in the lowest.
    blue.color = 0x0000FF;
    plat::TextAttributes link = plain;
    link.underline = true;
    link.link = "https://shop.example/lamp";
    using Run = plat::AttributedString::Run;
    // A run is start, length and attributes, and each start is the end of the run before: 0 + 2 =
    // 2, 2 + 6 = 8, 8 + 5 = 13. The last one ends at 18.
    EXPECT_EQ(description->runs(), (std::vector<Run>{{0, 2, plain}, {2, 6, bold}, {8, 5, blue}, {13, 5, link}}));
}

TEST_F(LKInventoryImportTest, ProductsBecomeInventoryItemsInFetchOrderAboveTheTrash) {
    {
        lktest::LegacyStoreBuilder b(oldStore_);
        // The returned reference is kept because the pictures below point to their product, not
        // the other way round.
        auto lamp = b.insert("InventoryProduct",
                             {{"title", Value("Desk lamp")},
                              {"sku", Value("LAMP-1")},
                              {"ebayProductID", Value("EPID-77")},
                              {"quantity", Value(Number::fromInt64(5))},
                              {"startPrice", Value(12.5)},
                              {"productCost", Value(4.25)},
                              {"convertDescriptionToHTML", Value(true)},
                              {"productDescription", lktest::LegacyArchivedObject::make(
                                                         "NSAttributedString", {{"NSString", Value("Blue lamp")}})}});
        // Pictures filed out of order: their "index" gives the order.
        for (int64_t index : {2, 0, 1}) {
            b.insert("EbayImage", {{"inventoryProduct", Value(lamp)},
                                   {"index", Value(Number::fromInt64(index))},
                                   {"xIsURLBased", Value(true)},
                                   {"imageURL", Value("https://p.example/" + std::to_string(index) + ".jpg")}});
        }
        // A product with nothing set: the old version's defaults taken away.
        b.insert("InventoryProduct", {{"title", Value()}, {"quantity", Value()}, {"startPrice", Value()},
                                      {"productCost", Value()}});
        b.save();
    }
    importStore();

    const auto members = rootMembers();
    // Two products and the trash group, which has to stay last although it was there before the
    // import.
    ASSERT_EQ(members.size(), 3u);
    auto lamp = std::dynamic_pointer_cast<LKInventoryItem>(members[0]);
    auto bare = std::dynamic_pointer_cast<LKInventoryItem>(members[1]);
    auto trash = std::dynamic_pointer_cast<LKOutlineGroup>(members[2]);
    ASSERT_TRUE(lamp && bare && trash);
    // Only the beginning is compared, so the identifier may carry a suffix; value_or covers a
    // group without one.
    EXPECT_TRUE(trash->identifier().value_or("").starts_with(kLKTrashGroupIdentifier));

    EXPECT_EQ(lamp->title(), "Desk lamp");
    EXPECT_EQ(lamp->sku(), "LAMP-1");
    EXPECT_EQ(lamp->ebayProductID(), "EPID-77");
    EXPECT_EQ(lamp->quantity(), 5);
    EXPECT_TRUE(lamp->convertDescriptionToHTML());
    ASSERT_TRUE(lamp->productDescriptionRTFData());
    auto description = plat::AttributedString::fromRTF(*lamp->productDescriptionRTFData());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->string(), "Blue lamp");
    ASSERT_TRUE(lamp->salesPrice().get() && lamp->cost().get());
    EXPECT_FLOAT_EQ(lamp->salesPrice().get()->amount(), 12.5f);
    EXPECT_FLOAT_EQ(lamp->cost().get()->amount(), 4.25f);
    // The old product states only a number, so the amount has no currency, and none is made up for
    // it.
    EXPECT_EQ(lamp->salesPrice().get()->currencyCode(), std::nullopt);
    EXPECT_EQ(lamp->parentGroupUUID(), importer_->inventoryDataController()->rootGroup()->uuid());
    const auto pictures = lamp->listingImages();
    ASSERT_EQ(pictures.size(), 3u);
    // The pictures were filed as 2, 0, 1 and must come out as 0, 1, 2, so position i holds picture
    // i.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pictures[i]->imageURL(), "https://p.example/" + std::to_string(i) + ".jpg");

    // An unset text stays absent and does not become an empty string, whereas an unset quantity
    // turns into 0.
    EXPECT_EQ(bare->title(), std::nullopt);
    EXPECT_EQ(bare->sku(), std::nullopt);
    EXPECT_EQ(bare->quantity(), 0);
    EXPECT_FALSE(bare->convertDescriptionToHTML());
    EXPECT_EQ(bare->productDescriptionRTFData(), std::nullopt);
    EXPECT_TRUE(bare->listingImages().empty());
    // The items are read back from the store (the step lets go of each once it is written), and an amount of 0.0
    // stands for no value: it is stored as no reference at all.
    EXPECT_FALSE(bare->salesPrice().get());
    EXPECT_FALSE(bare->cost().get());
    // The inventory is one of eleven equal steps, so finishing it reports 1/11. Two products are
    // too few for a report in between.
    EXPECT_EQ(proxy_->values, std::vector<double>{1 / 11.0});

    // Everything the items refer to reached the disk.
    const std::string folder = importer_->dataManager()->tmpFolder();
    // The UUID and the key are copied as strings, because they have to identify the records after
    // this database is gone.
    const std::string lampUUID = lamp->uuid();
    const std::string rootKey = importer_->inventoryDataController()->rootGroup()->storageKey();
    lamp.reset();
    bare.reset();
    importer_->saveCloseAndReleaseDatabase();
    // The store is opened below without the importer, so the record classes are registered here
    // before any record is read from it.
    lk::registerListingClasses();
    lk::registerOrganisationClasses();
    auto context = SDBContext::create(folder + "/Lotkeeper.leveldb");
    ASSERT_TRUE(context);
    // Found by its SKU and only then compared by UUID, so the check covers the stored attribute as
    // well as the identity.
    auto stored = lk::anyRecordWithValue<LKInventoryItem>(*context, "sku", Value("LAMP-1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->uuid(), lampUUID);
    ASSERT_TRUE(stored->salesPrice().get());
    EXPECT_FLOAT_EQ(stored->salesPrice().get()->amount(), 12.5f);
    const auto storedPictures = stored->listingImages();
    ASSERT_EQ(storedPictures.size(), 3u);
    EXPECT_EQ(storedPictures[2]->imageURL(), "https://p.example/2.jpg");
    stored.reset();
    // The root is fetched by its storage key, which shows that the group's list of children was
    // saved and not just the items.
    auto root = std::dynamic_pointer_cast<LKOutlineGroup>(context->objectForStorageKey(rootKey));
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childCount(), 3u);
    EXPECT_EQ(root->childAtIndex(0)->uuid(), lampUUID);
    root.reset();
    context->closeDatabase();
}

TEST_F(LKInventoryImportTest, AnOldStoreWithoutProductsAddsNothingAndReportsTheStepOnce) {
    {
        lktest::LegacyStoreBuilder b(oldStore_);
        // The store is valid and not empty, but holds no InventoryProduct, so the step has nothing
        // to fetch.
        b.addItem("Not a product", 1);
        b.save();
    }
    importStore();
    EXPECT_EQ(rootMembers().size(), 1u);  // the trash alone
    // The closing report comes even with no products; otherwise the overall progress would lag
    // behind by one step.
    EXPECT_EQ(proxy_->values, std::vector<double>{1 / 11.0});
    // The step counter advances too, since the steps after this one build on it.
    EXPECT_EQ(importer_->importStep(), 1);
}

// The SKU does not identify a product: a second row with the same one must neither replace the
// first item nor be skipped.
TEST_F(LKInventoryImportTest, TwoProductsWithOneSKUBecomeTwoItems) {
    {
        lktest::LegacyStoreBuilder b(oldStore_);
        for (const char* title : {"Red lamp", "Red lamp, second row"}) {
            b.insert("InventoryProduct", {{"title", Value(title)}, {"sku", Value("LAMP-R")}});
        }
        b.save();
    }
    importStore();
    const auto members = rootMembers();
    ASSERT_EQ(members.size(), 3u);
    // Stops before the third member, which is the trash group and no inventory item.
    for (size_t i = 0; i < 2; ++i) {
        auto item = std::dynamic_pointer_cast<LKInventoryItem>(members[i]);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->sku(), "LAMP-R");
    }
}

}  // namespace

namespace {

// Intermediate reports come after every hundred products, so it takes more than a hundred to see
// any.
TEST_F(LKInventoryImportTest, ALargeInventoryReportsProgressWhileItRuns) {
    {
        lktest::LegacyStoreBuilder b(oldStore_);
        // 201 is one more than two full hundreds, so the final report is clearly separate from the
        // one at 200.
        for (int i = 0; i < 201; ++i) b.insert("InventoryProduct", {{"sku", Value("SKU-" + std::to_string(i))}});
        b.save();
    }
    importStore();
    // 201 items and the trash group.
    EXPECT_EQ(rootMembers().size(), 202u);
    // Within the step the share of finished products is scaled to one eleventh: 100/201/11 is
    // about 0.0452, 200/201/11 about 0.0905, and the end is 1/11, about 0.0909. The 100.0 keeps
    // the division out of integers.
    const std::vector<double> expected{100.0 / 201 / 11, 200.0 / 201 / 11, 1 / 11.0};
    ASSERT_EQ(proxy_->values.size(), expected.size());
    // Compared with a small tolerance, as the same fraction computed in another order can differ
    // in its last bits.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(proxy_->values[i], expected[i]);
}

}  // namespace
