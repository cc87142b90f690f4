/*
 * Checks inventory items against a store fixture: the SKU a copy receives, the values of a new
 * item, the lookup of linked listings, the moving of pictures, and how an eBay variation finds its
 * item. Each test creates its records in the context of its own store, after the listing classes
 * have been registered. SKU searches go through an index fed by change notifications, so what
 * matters in those checks is whether a change was announced, not whether it was saved. The listing
 * lookup is set on the class itself and has to be taken back after use.
 */
#include "model/listings/LKInventoryItem.h"

#include <gtest/gtest.h>

#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

class LKInventoryItemTest : public ::testing::Test {
protected:
    // Runs before each test, so the registration has to stand being repeated within one process.
    void SetUp() override { lk::registerListingClasses(); }
    /// A stored item (something refers to it, so it stays when released).
    std::shared_ptr<LKInventoryItem> storedItem(std::optional<std::string> sku) {
        auto item = LKInventoryItem::create(store.context());
        item->setSku(std::move(sku));
        item->incrementPersistentReferenceCount();
        // A fatal ASSERT returns without a value and so cannot be used in a function that returns
        // the item; a failed save is reported and the item is still handed back.
        EXPECT_TRUE(item->save());
        return item;
    }
    lktest::StoreFixture store;
};

TEST_F(LKInventoryItemTest, CopiesGetUniqueSKUs) {
    // The copies are kept alive: an unreferenced record is deleted when released.
    auto a = storedItem("A");
    // The initialisers run left to right. "A" is taken, so a1 becomes "A_1"; that is taken in turn
    // when a2 is made, which gives "A_2".
    auto a1 = a->copyItem(), a2 = a->copyItem();
    EXPECT_EQ(a1->sku(), "A_1");
    EXPECT_EQ(a2->sku(), "A_2");
    auto unnamed = storedItem(std::nullopt);
    // Without a SKU the base is "sku". The bare base is still free for the first copy, so a suffix
    // appears only on the second.
    auto s0 = unnamed->copyItem(), s1 = unnamed->copyItem();
    EXPECT_EQ(s0->sku(), "sku");
    EXPECT_EQ(s1->sku(), "sku_1");
    // The SKUs come from the index, which follows every tracked change, saved or not.
    auto unsaved = LKInventoryItem::create(store.context());
    unsaved->setSku("NEW");
    EXPECT_EQ(unsaved->copyItem()->sku(), "NEW_1");
    // A SKU the store was never told of is free.
    auto untracked = LKInventoryItem::create(store.context());
    // With notifications off the index does not learn of "QUIET", so the copy ends up with the
    // very SKU its source holds.
    store.context()->executeBlockIgnoringKVONotifications([&] { untracked->setSku("QUIET"); });
    EXPECT_EQ(untracked->copyItem()->sku(), "QUIET");
}

TEST_F(LKInventoryItemTest, NewItemValues) {
    auto item = LKInventoryItem::create(store.context(), std::optional<std::string>("EUR"));
    ASSERT_TRUE(item->salesPrice());
    EXPECT_EQ(item->salesPrice()->amount(), 0.0f);
    EXPECT_EQ(item->cost()->currencyCode(), "EUR");
    // An explicit null currency throws, while the call without that argument, used in the other
    // tests, succeeds.
    EXPECT_THROW(LKInventoryItem::create(store.context(), std::nullopt), qf::InternalInconsistency);
    EXPECT_EQ(item->productDescriptionString(), "");
    EXPECT_TRUE(item->attributedProductDescriptionString().empty());
    item->setProductDescriptionString("Solid oak");
    EXPECT_EQ(item->productDescriptionString(), "Solid oak");

    const LKInventoryItem::Color red{240.0 / 255, 16.0 / 255, 16.0 / 255, 1.0};
    const LKInventoryItem::Color grey{60.0 / 255, 60.0 / 255, 60.0 / 255, 1.0};
    // The limit lies between 0 and 1: -1 and 0 give red, 1 gives grey.
    for (int64_t q : {-1, 0, 1}) {
        item->setQuantity(q);
        EXPECT_EQ(item->overlayColorForCurrentState(), q <= 0 ? red : grey) << q;
    }
    EXPECT_EQ(item->linkedTemplates(), std::nullopt);
    EXPECT_EQ(item->outlineViewImage(), plat::Value("OV_InventoryProduct-notlinkedTemplate"));
}

TEST_F(LKInventoryItemTest, LinkedTemplatesComeFromTheApplicationsListingLookup) {
    std::vector<std::string> asked;
    auto listing = LKEbayListing::create(store.context());
    LKInventoryItem::setListingsUsingSKUProvider([&](const std::string& sku) -> std::optional<plat::Array> {
        asked.push_back(sku);
        if (sku != "LAMP") return plat::Array{};
        return plat::Array{plat::Value(std::static_pointer_cast<plat::Object>(listing))};
    });
    // The provider captures asked and listing by reference. Declared after both, reset is
    // destroyed before them, even when a failed ASSERT leaves the test early, so no later test can
    // call into dead locals.
    struct Reset {
        ~Reset() { LKInventoryItem::setListingsUsingSKUProvider(nullptr); }
    } reset;
    auto item = LKInventoryItem::create(store.context());
    EXPECT_EQ(item->linkedTemplates(), std::nullopt) << "no SKU, nothing asked";
    // An empty SKU counts as no SKU: the provider is not called.
    item->setSku("");
    EXPECT_EQ(item->linkedTemplates(), std::nullopt);
    EXPECT_TRUE(asked.empty());
    item->setSku("LAMP");
    ASSERT_TRUE(item->linkedTemplates());
    EXPECT_EQ(item->linkedTemplates()->size(), 1u);
    EXPECT_EQ(item->outlineViewImage(), plat::Value("OV_InventoryProduct-linkedTemplate"));
    item->setSku("DESK");
    EXPECT_EQ(item->outlineViewImage(), plat::Value("OV_InventoryProduct-notlinkedTemplate"));
    // Shows that the new SKU was looked up afresh and not answered from the result for "LAMP".
    EXPECT_EQ(asked.back(), "DESK");
}

TEST_F(LKInventoryItemTest, MovingPictures) {
    auto item = LKInventoryItem::create(store.context());
    std::vector<std::shared_ptr<LKListingImage>> pictures;
    for (const char* url : {"A", "B", "C"}) {
        pictures.push_back(LKListingImage::create(store.context(), std::optional<std::string>(url)));
    }
    item->addListingImages(pictures);
    // The target index is counted while the picture is still in the list. Moving A to 2 puts it
    // before C, at index 1 once A is taken out: B, A, C. Moving C to 0 then gives C, B, A.
    EXPECT_EQ(item->moveListingImage(pictures[0], 2), 1u);
    EXPECT_EQ(item->moveListingImage(pictures[2], 0), 0u);
    std::vector<std::string> order;
    for (const auto& p : item->listingImages()) order.push_back(*p->imageURL());
    EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(LKInventoryItemTest, VariationsFindTheirInventoryItem) {
    auto item = storedItem("SHIRT-M");
    item->setTitle("Shirt");
    ASSERT_TRUE(item->save());
    auto variation = LKEbayVariation::create(store.context());
    EXPECT_EQ(variation->inventoryProductInformation(), std::nullopt);
    variation->setSku("SHIRT-M");
    ASSERT_TRUE(variation->inventoryItem());
    EXPECT_EQ(variation->inventoryItem()->uuid(), item->uuid());
    EXPECT_EQ(variation->inventoryProductInformation(), "Linked with inventory product \u201cShirt\u201d");
    variation->setSku("OTHER");
    EXPECT_EQ(variation->inventoryProductInformation(), "No product found");
    // Found through the SKU index, which follows the item's change before any save.
    item->setSku("OTHER");
    // The variation was not touched since the last check; the same SKU now resolves because the
    // item has taken it.
    ASSERT_TRUE(variation->inventoryItem());
    EXPECT_EQ(variation->inventoryItem()->uuid(), item->uuid());
}

}  // namespace
