// Listings and inventory sections: lookups, the SKU queries behind linked listings and the quantity on sale,
// pictures taken from inventory items, search hooks and the repair of old smart-group predicates.
#include "model/organisation/LKListingDataController.h"

#include <algorithm>

#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingImage.h"
#include "model/organisation/LKInventoryDataController.h"
#include "tests/model/organisation/SectionControllerFixture.h"

namespace {

// Runs a listing and an inventory controller over one data manager, so records saved through the
// fixture's context can be found by both. The helpers build listings and variations, save them and
// return them to the test, which then queries the controllers or lets them change a record.
// Results of the SKU queries are compared as sorted UUIDs, since no order of the answers is
// expected. The relinking tests depend on the order of calls: the inventory item has to be stored
// before a listing with its SKU is updated.
class LKListingDataControllerTest : public lktest::SectionControllerTest {
protected:
    // Both controllers get the same manager, after the base set-up has run. No image library is
    // passed, so the pictures in these tests are web or inventory ones.
    void SetUp() override {
        SectionControllerTest::SetUp();
        listings_ = LKListingDataController::create(manager(), nullptr);
        inventory_ = LKInventoryDataController::create(manager());
    }
    // The quantity left is kept in the live details and not on the listing, so each listing gets a
    // details record even when the quantity is 0. The recursive save stores both, and keep_ holds
    // the listing until the test ends.
    std::shared_ptr<LKEbayListing> listing(const std::string& sku, bool useSKU, int64_t state,
                                           int64_t quantityLeft = 0) {
        auto l = LKEbayListing::create(context());
        l->setSku(sku);
        l->setUseSKU(useSKU);
        l->setListingState(state);
        auto details = LKEbayLiveListingsDetails::create(context());
        details->setQuantityLeft(quantityLeft);
        l->setLiveListingDetails(details);
        l->saveRecursively();
        keep_.push_back(l);
        return l;
    }
    // Extends the listing's present variations, or an empty array if it has none, and sets the
    // whole array again. The variation is not saved by itself: the recursive save of the listing
    // has to reach it.
    std::shared_ptr<LKEbayVariation> addVariation(LKEbayListing& l, const std::string& sku, int64_t left) {
        auto v = LKEbayVariation::create(context());
        v->setSku(sku);
        v->setQuantityLeft(left);
        plat::Array variations = l.variations().value_or(plat::Array());
        variations.emplace_back(v);
        l.setAndUpdateVariations(variations);
        l.saveRecursively();
        return v;
    }
    // A missing result and an empty one both become an empty vector here, so a test that cares
    // about the difference has to check the optional itself.
    static std::vector<std::string> sortedUUIDs(const std::optional<LKListingDataController::Listings>& found) {
        std::vector<std::string> uuids;
        if (found) {
            for (const auto& l : *found) uuids.push_back(l->uuid());
        }
        std::sort(uuids.begin(), uuids.end());
        return uuids;
    }
    // Sorts the expected side in the same way. UUIDs do not follow the order in which the listings
    // were created.
    static std::vector<std::string> sortedUUIDs(std::vector<std::string> uuids) {
        std::sort(uuids.begin(), uuids.end());
        return uuids;
    }

    std::shared_ptr<LKListingDataController> listings_;
    std::shared_ptr<LKInventoryDataController> inventory_;
};

}  // namespace

TEST_F(LKListingDataControllerTest, SKUQueriesAndQuantityOnSale) {
    auto running = listing("S", true, 10, 0);         // 0 left counts as 1
    auto skuOff = listing("S", false, 11);            // found only through its variation
    auto notRunning = listing("S", true, 1, 5);       // outside the running states
    auto variations = listing("V", true, 11);         // variations carrying S
    addVariation(*skuOff, "S", 3);
    addVariation(*variations, "S", 2);
    addVariation(*variations, "OTHER", 7);

    EXPECT_FALSE(listings_->listingsUsingSKU("", true));
    // Without variations only the listing's own SKU counts, and only while its use is switched on.
    // That leaves out skuOff, although its SKU is S as well.
    EXPECT_EQ(sortedUUIDs(listings_->listingsUsingSKU("S", false)),
              sortedUUIDs({running->uuid(), notRunning->uuid()}));
    EXPECT_EQ(sortedUUIDs(listings_->listingsUsingSKU("S", true)),
              sortedUUIDs({running->uuid(), notRunning->uuid(), skuOff->uuid(), variations->uuid()}));
    // The linked-listing query stops at the listings found directly.
    EXPECT_EQ(sortedUUIDs(listings_->listingsUsingSKU("S", true, 0, 0, true, 1)),
              sortedUUIDs({running->uuid(), notRunning->uuid()}));
    // The states 10 to 19 keep the listings in states 10, 11 and 11 and drop notRunning in state
    // 1. In the calls above, bounds of 0 and 0 set no such range.
    EXPECT_EQ(sortedUUIDs(listings_->listingsUsingSKU("S", true, 10, 19, false, 0)),
              sortedUUIDs({running->uuid(), skuOff->uuid(), variations->uuid()}));
    EXPECT_EQ(listings_->variationsUsingSKU("S", false)->size(), 2u);
    EXPECT_FALSE(listings_->variationsUsingSKU("", false));

    // running gives 1 for its 0 left, skuOff gives 3 and variations gives 2 through their
    // variations, so the sum is 6. The 5 of notRunning is not counted because of its state.
    EXPECT_EQ(listings_->runningListingsQuantityOnSaleWithSKU("S"), 1 + 3 + 2);
    EXPECT_EQ(listings_->runningListingsQuantityOnSaleWithSKU("OTHER"), 7);
    EXPECT_EQ(listings_->runningListingsQuantityOnSaleWithSKU("NONE"), 0);
}

TEST_F(LKListingDataControllerTest, SKUChangeRelinksInventoryPicturesAndCost) {
    EXPECT_TRUE(inventory_->allInventoryItemSKUs().empty());
    EXPECT_FALSE(inventory_->inventoryItemWithSKU(std::string("INV")));
    // An unknown SKU is an ordinary miss, but asking without a SKU breaks the precondition and
    // throws.
    EXPECT_THROW(inventory_->inventoryItemWithSKU(std::nullopt), qf::InternalInconsistency);

    auto item = LKInventoryItem::create(context(), std::string("EUR"));
    item->setSku(std::string("INV"));
    item->addListingImage(LKListingImage::create(context(), std::string("https://example.com/a.jpg")));
    item->cost()->setAmount(7.5f);
    // The recursive save takes the picture and the cost along with the item, before a listing is
    // linked to it.
    item->saveRecursively();
    keep_.push_back(item);
    EXPECT_EQ(inventory_->allInventoryItemSKUs(), std::vector<std::string>{"INV"});
    ASSERT_TRUE(inventory_->inventoryItemWithSKU(std::string("INV")));

    auto linked = listing("INV", true, 1);
    auto ownPicture = LKListingImage::create(context(), std::string("https://example.com/own.jpg"));
    linked->addListingImage(ownPicture);
    listings_->updateListingAfterSKUChange(*linked, *inventory_);
    auto pictures = linked->listingImages();
    ASSERT_EQ(pictures.size(), 2u);
    // The listing's own picture keeps its place at the front and the inventory picture is added
    // behind it.
    EXPECT_FALSE(pictures[0]->isBackedByInventoryImage());
    EXPECT_EQ(pictures[1]->inventoryImageUUID(), item->listingImages()[0]->uuid());
    ASSERT_TRUE(linked->itemCost().get());
    EXPECT_FLOAT_EQ(linked->itemCost()->amount(), 7.5f);
    EXPECT_NE(linked->itemCost()->uuid(), item->cost()->uuid());  // a copy

    // Relinking does not pile up pictures; a SKU no item carries drops them and keeps the cost.
    listings_->updateListingAfterSKUChange(*linked, *inventory_);
    // Still one own and one inventory picture. Adding without regard to the earlier link would
    // give 3.
    EXPECT_EQ(linked->listingImages().size(), 2u);
    linked->setSku(std::string("NOINV"));
    listings_->updateListingAfterSKUChange(*linked, *inventory_);
    EXPECT_EQ(linked->listingImages().size(), 1u);
    EXPECT_FLOAT_EQ(linked->itemCost()->amount(), 7.5f);

    // The inventory picture has already gone with the SKU change, so there is nothing to remove
    // and the listing's own picture must survive.
    listings_->removeInventoryImages(item->listingImages(), *linked);
    EXPECT_EQ(linked->listingImages().size(), 1u);
}

TEST_F(LKListingDataControllerTest, SKUChangeSavesOtherChangedRecordsOnlyWhenAsked) {
    auto item = LKInventoryItem::create(context(), std::string("EUR"));
    item->setSku(std::string("INV"));
    item->addListingImage(LKListingImage::create(context(), std::string("https://example.com/a.jpg")));
    item->saveRecursively();
    keep_.push_back(item);
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "saving changed records" : "leaving them changed");
        auto linked = listing("INV", true, 1);
        auto other = listing("OTHER", false, 1);
        // The change comes after the helper's save, which is what leaves the record dirty. Its SKU
        // differs from the linked listing's, so relinking has no reason of its own to touch it.
        other->setQuantity(3);  // a record some other work has changed and not saved yet
        ASSERT_TRUE(other->isDirty());
        listings_->updateListingAfterSKUChange(*linked, *inventory_, save);
        // Either way the listing carries the item's pictures and cost.
        ASSERT_EQ(linked->listingImages().size(), 1u);
        EXPECT_EQ(linked->listingImages()[0]->inventoryImageUUID(), item->listingImages()[0]->uuid());
        EXPECT_TRUE(linked->itemCost().get());
        EXPECT_EQ(other->isDirty(), !save);
    }
}

TEST_F(LKListingDataControllerTest, LookupsAndSearchHooks) {
    auto withItem = LKEbayListing::create(context());
    auto details = LKEbayLiveListingsDetails::create(context());
    // The item number sits in the live details, so the lookup and the search hook have to get from
    // there to the listing.
    details->setItemID(std::string("123456"));
    withItem->setLiveListingDetails(details);
    withItem->saveRecursively();
    keep_.push_back(withItem);
    ASSERT_TRUE(listings_->listingWithUUID(withItem->uuid()));
    EXPECT_FALSE(listings_->listingWithUUID(std::nullopt));
    EXPECT_EQ(listings_->listingWithStorageKey(withItem->storageKey())->uuid(), withItem->uuid());
    EXPECT_EQ(listings_->allEbayListings().size(), 1u);
    ASSERT_TRUE(listings_->listingWithEbayItemID("123456"));
    EXPECT_FALSE(listings_->listingWithEbayItemID(""));

    // The hook answers for the item number only if itemID is among the searched keys. With title
    // alone the same text finds nothing.
    auto found = listings_->additionalSearchResultsForSearchString("123456", {"title", "itemID"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uuid(), withItem->uuid());
    EXPECT_TRUE(listings_->additionalSearchResultsForSearchString("123456", {"title"}).empty());
    // With itemID as the only key the hook's answer is enough. One further key, here sku, makes
    // the full search necessary again.
    EXPECT_FALSE(listings_->needsToRunFullSearchForSearchString("123456", {"itemID"}));
    EXPECT_TRUE(listings_->needsToRunFullSearchForSearchString("123456", {"itemID", "sku"}));
    EXPECT_EQ(listings_->titleForSearchKeyMenuItem(std::string("itemID")), "Item Number");
    EXPECT_FALSE(listings_->titleForSearchKeyMenuItem(std::string("watchCount")));
    EXPECT_FALSE(inventory_->titleForSearchKeyMenuItem(std::string("barcode")));
    EXPECT_EQ(inventory_->titleForSearchKeyMenuItem(std::string("productDescriptionString")), "Description");

    // Launch options pointing to a group that does not exist lose it and no longer move listings.
    auto options = LKAutorestartOptions::create(context());
    options->setDestinationGroupUUID(std::string("00000000-0000-0000-0000-000000000000"));
    options->setMoveListingsAfterLaunch(true);
    listings_->validateLaunchOptions(*options);
    EXPECT_FALSE(options->destinationGroupUUID());
    EXPECT_FALSE(options->moveListingsAfterLaunch());
    auto destination = folder("after launch");
    options->setDestinationGroupUUID(destination->uuid());
    // Has to be set again, because the validation above switched it off together with the missing
    // group.
    options->setMoveListingsAfterLaunch(true);
    listings_->validateLaunchOptions(*options);
    EXPECT_EQ(options->destinationGroupUUID(), destination->uuid());
    EXPECT_TRUE(options->moveListingsAfterLaunch());
}

TEST_F(LKListingDataControllerTest, WatchCountComparedWithTextIsRepaired) {
    struct Case {
        const char* given;
        const char* expected;
    };
    // Only text compared with watchCount turns into a number, also inside AND, OR and NOT. In the
    // third case '3' becomes 3 for watchCount but stays text for bidCount. The last two cases must
    // come back unchanged.
    const Case cases[] = {
        {"watchCount == '5'", "watchCount == 5"},
        {"watchCount > '12' AND title == 'x'", "watchCount > 12 AND title == 'x'"},
        {"NOT (watchCount <= '3' OR bidCount == '3')", "NOT (watchCount <= 3 OR bidCount == '3')"},
        {"title == '5'", "title == '5'"},
        {"watchCount == 5", "watchCount == 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // Both sides are parsed and compared as predicates, so the spelling of the format string
        // does not matter. The format is printed only on failure.
        auto fixed = LKListingDataController::fixedPredicateForPredicate(SDBPredicate::predicateWithFormat(c.given));
        EXPECT_TRUE(fixed->isEqualTo(*SDBPredicate::predicateWithFormat(c.expected))) << fixed->predicateFormat();
    }
}
