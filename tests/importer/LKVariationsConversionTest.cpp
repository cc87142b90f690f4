// Item specifics, variations and variation pictures of converted listings from items of an old store.
#include "importer/LKVariationsConversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "LK6_Sources/LKEbayItem.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayItemSpecific.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/SiteTable.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

using plat::Array;
using plat::Dictionary;
using plat::Value;

namespace {

using Specifics = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The raw string is handed to the scoped site table of the fixture. Listings default to site 77,
// so the currency code EUR expected on a converted start price is the one given here. Site 2, used
// by one of the vehicle number cases, has no entry.
constexpr const char* kSites = R"([
 {"SiteID": "77", "SiteName": "Germany", "Currencies": [{"CurrencyID": "1", "CurrencyCode": "EUR"}]},
 {"SiteID": "100", "SiteName": "Motors", "Currencies": [{"CurrencyID": "2", "CurrencyCode": "USD"}]}
])";

// Resolves a list of references into the objects they point to, in list order. A missing list
// gives an empty vector, so a test that cares about missing versus empty must also compare the
// optional itself with nullopt. The results are shared pointers and compare by address, which lets
// the tests tell an updated record from a new one with equal values.
template <class T>
std::vector<std::shared_ptr<T>> records(const std::optional<Array>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& v : list.value_or(Array{})) out.push_back(sdb::Ref<T>::fromValue(v).get());
    return out;
}

// Flattens item specifics to plain names and value lists so that a whole list can be compared in
// one expectation, order included. A specific without a name shows as "?", and one without values
// has an empty list, which differs from a list holding one empty string.
Specifics specificsOf(const std::optional<Array>& list) {
    Specifics out;
    for (const auto& s : records<LKEbayItemSpecific>(list)) {
        std::vector<std::string> values;
        for (const auto& v : s->values().value_or(Array{})) values.push_back(v.stringValue());
        out.emplace_back(s->name().value_or("?"), values);
    }
    return out;
}

/// {"name", "value"} entries of an old variation.
Array entries(const std::vector<std::pair<const char*, const char*>>& pairs) {
    Array out;
    for (const auto& [name, value] : pairs) out.push_back(Value(Dictionary{{"name", Value(name)}, {"value", Value(value)}}));
    return out;
}

// The old item is built in writer_, saved, and read back through a second context, so the
// conversion works on stored values and not on objects still in memory. The listings and inventory
// items it is converted into live in store_. Tests add variations, pictures and products first and
// call savedItem() last, because that call does the saving.
class LKVariationsConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        writer_ = lktest::openLegacyObjectContext(dir_.file("Lotkeeper.sqlite"));
        item_ = writer_->insertNewObjectForEntityForName("EbayItem");
        item_->setValue("title", Value("Lamp"));
    }

    // The position of a variation is its index attribute, not the order of the calls. The extra
    // values are applied after index and item, so a key of the same name in them would win.
    std::shared_ptr<plat::cd::ManagedObject> variation(int index, const Dictionary& values) {
        auto v = writer_->insertNewObjectForEntityForName("Variation");
        v->setValue("index", Value(index));
        v->setValue("item", Value(item_));
        for (const auto& [key, value] : values) v->setValue(key, value);
        return v;
    }
    // The index is the position of the picture within the inventory item's images, counted from 0.
    // Name and value select the variations it belongs to, by comparison with their custom
    // specifics.
    void variationImage(int index, const char* name, const char* value) {
        auto vi = writer_->insertNewObjectForEntityForName("VariationImage");
        vi->setValue("index", Value(index));
        vi->setValue("variationName", Value(name));
        vi->setValue("variationValue", Value(value));
        vi->setValue("item", Value(item_));
    }
    // An old product and a new inventory item have no link but the SKU text: "LAMP-R" here finds
    // the item made by inventoryItem("LAMP-R", 3).
    std::shared_ptr<plat::cd::ManagedObject> product(const char* sku) {
        auto p = writer_->insertNewObjectForEntityForName("InventoryProduct");
        p->setValue("sku", Value(sku));
        return p;
    }
    /// The item as saved and read back from the old store.
    LKEbayItemPtr savedItem(const Dictionary& values = {}) {
        auto item = std::dynamic_pointer_cast<LKEbayItem>(item_);
        EXPECT_TRUE(item);
        item->setItemState(LKItemStateTemplate);
        for (const auto& [key, value] : values) item->setValueForKey(key, value);
        QFError error;
        EXPECT_TRUE(writer_->save(&error)) << error.text();
        // The second context is kept in a member so that it outlives the item returned from it. A
        // further call would replace it.
        reader_ = lktest::openLegacyObjectContext(dir_.file("Lotkeeper.sqlite"));
        auto rows = reader_->executeFetchRequest(plat::cd::FetchRequest("EbayItem"));
        EXPECT_TRUE(rows && rows->size() == 1);
        // Null tells the caller that nothing usable was read. The checks above are EXPECT because
        // ASSERT cannot be used in a function that returns a value, so callers assert the result
        // themselves.
        return rows && !rows->empty() ? std::dynamic_pointer_cast<LKEbayItem>(rows->front()) : nullptr;
    }
    /// An item with the values written to a store of its own and read back from it.
    LKEbayItemPtr itemInStoreOfItsOwn(const Dictionary& values) {
        // The counter gives every call a new file, Single-1.sqlite, then Single-2.sqlite and so
        // on. In a shared file the second call would find two items and the row count check below
        // would fail.
        const auto path = dir_.file("Single-" + std::to_string(++stores_) + ".sqlite");
        {
            // The writing context is local to this block, so this handle on it is gone before the
            // file is opened again for reading.
            auto writer = lktest::openLegacyObjectContext(path);
            auto item = std::dynamic_pointer_cast<LKEbayItem>(writer->insertNewObjectForEntityForName("EbayItem"));
            EXPECT_TRUE(item);
            item->setItemState(LKItemStateTemplate);
            for (const auto& [key, value] : values) item->setValueForKey(key, value);
            QFError error;
            EXPECT_TRUE(writer->save(&error)) << error.text();
        }
        // Reading contexts are collected rather than replaced, so items from earlier calls keep
        // theirs until the fixture ends.
        singles_.push_back(lktest::openLegacyObjectContext(path));
        auto rows = singles_.back()->executeFetchRequest(plat::cd::FetchRequest("EbayItem"));
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? std::dynamic_pointer_cast<LKEbayItem>(rows->front()) : nullptr;
    }
    // The site is set before any conversion because the treatment of a VIN specific depends on it.
    std::shared_ptr<LKEbayListing> newListing(int64_t siteID = 77) {
        auto listing = LKEbayListing::create(store_.context());
        listing->setSiteID(siteID);
        return listing;
    }
    /// A saved inventory item of the new store with the number of web pictures. The fixture holds it: a record
    /// nothing refers to is deleted with its last instance (the import files its items into the inventory root).
    void inventoryItem(const char* sku, int pictures) {
        auto item = LKInventoryItem::create(store_.context());
        item->setSku(sku);
        Array images;
        for (int i = 0; i < pictures; ++i) {
            auto image = LKListingImage::create(store_.context(), std::string("https://example.invalid/") + sku +
                                                                      std::to_string(i) + ".jpg");
            images.push_back(sdb::Ref<LKListingImage>(image).toValue());
        }
        item->setImages(images);
        // A failed assertion here leaves this helper but not the calling test, and the two
        // registrations below are then skipped.
        ASSERT_TRUE(item->saveRecursively());
        // The pictures are remembered by SKU, in image order, so a test can name the expected one
        // by index: inventoryImages_["LAMP-R"][1] is the picture with the address ending in
        // LAMP-R1.jpg.
        inventoryImages_[sku] = records<LKListingImage>(item->images());
        inventoryItems_.push_back(item);
    }

    // Declared first because the site table and the store files need its path. Members are
    // destroyed in reverse order, so the folder outlives the contexts, and the inventory items at
    // the end are released before store_.
    lktest::TempDir dir_;
    lktest::ScopedSiteTable sites_{dir_.path(), kSites};
    std::shared_ptr<plat::cd::ManagedObjectContext> writer_, reader_;
    std::shared_ptr<plat::cd::ManagedObject> item_;
    int stores_ = 0;
    std::vector<std::shared_ptr<plat::cd::ManagedObjectContext>> singles_;
    lktest::StoreFixture store_;
    std::map<std::string, std::vector<std::shared_ptr<LKListingImage>>> inventoryImages_;
    std::vector<std::shared_ptr<LKInventoryItem>> inventoryItems_;
};

// Custom specifics are split at "####" into several values. On sites 100 and 2 a specific named
// VIN, in whatever case, goes to the vehicle identification number instead and is left out of the
// specifics; on site 77 it stays an ordinary specific.
TEST_F(LKVariationsConversionTest, CustomSpecificsBecomeItemSpecificsOrTheVehicleNumber) {
    struct Case {
        const char* name;
        int64_t siteID;
        Dictionary custom;  // empty: the item has none
        Specifics expected;
        std::optional<std::string> vin;
    };
    // The specifics are expected sorted by name: Colour is given first, yet Brand comes out ahead
    // of it. An empty value remains as one empty string. The vehicle number is taken whole, so
    // "1HGCM####82633" is not split as "Red####Blue" is.
    const Case cases[] = {
        {"values split", 77, {{"Colour", Value("Red####Blue")}, {"Brand", Value("Acme")}, {"Note", Value("")}},
         {{"Brand", {"Acme"}}, {"Colour", {"Red", "Blue"}}, {"Note", {""}}}, std::nullopt},
        {"VIN on Motors", 100, {{"VIN", Value("1HGCM####82633")}, {"Make", Value("Honda")}}, {{"Make", {"Honda"}}},
         "1HGCM####82633"},
        {"vin in lower case on site 2", 2, {{"vIn", Value("WVW123")}}, {}, "WVW123"},
        {"VIN elsewhere is a specific", 77, {{"Vin", Value("WVW123")}}, {{"Vin", {"WVW123"}}}, std::nullopt},
        {"no specifics", 77, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = newListing(c.siteID);
        // An auction copy already holds the template's specifics: they are replaced, never kept.
        listing->setItemSpecifics(Array{sdb::Ref<LKEbayItemSpecific>(
                                            LKEbayItemSpecific::create(store_.context(), "Old", std::string("x")))
                                            .toValue()});
        // Without custom specifics the key is not set at all, so the case covers a missing
        // attribute and not an empty dictionary.
        auto item = itemInStoreOfItsOwn(c.custom.empty() ? Dictionary{}
                                                         : Dictionary{{"customItemSpecifics", Value(c.custom)}});
        ASSERT_TRUE(item);

        LKVariationsConversion::updateItemSpecificsInListing(*listing, *item);

        EXPECT_EQ(specificsOf(listing->itemSpecifics()), c.expected);
        // specificsOf() answers an empty list for both a missing and an empty one, hence the
        // separate check. It also covers the case where the VIN was the sole specific and nothing
        // is left over.
        if (c.expected.empty()) {
            EXPECT_EQ(listing->itemSpecifics(), std::nullopt);
        }
        EXPECT_EQ(listing->vehicleIdentificationNumber(), c.vin);
    }
}

TEST_F(LKVariationsConversionTest, VariationsAreUpdatedByPositionAndTheRestDropped) {
    // Position 1 is inserted before position 0 on purpose: the result must follow the index, with
    // Red first.
    variation(1, {{"title", Value("Blue")}, {"quantity", Value(1)}, {"customSpecifics", Value(entries({{"Colour", "Blue"}}))}});
    variation(0, {{"title", Value("Red")},
                  {"startPrice", Value(12.5)},
                  {"quantity", Value(4)},
                  {"quantitySold", Value(2)},
                  {"watchCount", Value(7)},
                  {"markForDeletion", Value(1)},
                  {"variationViewItemURL", Value("https://example.invalid/red")},
                  {"sKU", Value("LAMP-R")},
                  {"customSpecifics", Value(entries({{"Colour", "Red"}, {"Size", "L"}}))}});
    auto item = savedItem();
    ASSERT_TRUE(item);

    // The listing as an auction copy holds three variations; the first has three specifics and a price.
    auto listing = newListing();
    Array existing;
    for (int i = 0; i < 3; ++i) {
        auto v = LKEbayVariation::create(store_.context());
        existing.push_back(sdb::Ref<LKEbayVariation>(v).toValue());
    }
    auto first = records<LKEbayVariation>(existing)[0];
    // The last argument is the position to write to. It equals the current count, 0, 1 and then 2,
    // so each call appends a specific.
    for (const char* name : {"A", "B", "C"}) first->setCustomSpecificValue(std::string("v"), std::string(name), first->itemSpecifics() ? first->itemSpecifics()->size() : 0);
    first->setStartPrice(LKAmount::create(store_.context()));
    // The price and specifics are captured before the conversion, to be compared by identity
    // afterwards.
    const auto firstPrice = first->startPrice().get();
    const auto firstSpecifics = records<LKEbayItemSpecific>(first->itemSpecifics());
    ASSERT_EQ(firstSpecifics.size(), 3u);
    listing->setVariations(existing);
    const auto before = records<LKEbayVariation>(existing);

    LKVariationsConversion::updateVariationsInListing(*listing, *item);

    const auto after = records<LKEbayVariation>(listing->variations());
    // Two old variations meet three existing ones: the first two records are reused in place and
    // the third is dropped.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    const auto& red = after[0];
    EXPECT_EQ(red->title(), "Red");
    EXPECT_EQ(red->startPrice().get(), firstPrice);  // updated in place
    EXPECT_FLOAT_EQ(firstPrice->amount(), 12.5f);
    EXPECT_EQ(firstPrice->currencyCode(), "EUR");
    EXPECT_EQ(red->quantity(), 4);
    EXPECT_EQ(red->quantitySold(), 2);
    EXPECT_EQ(red->watchCount(), 7);
    EXPECT_TRUE(red->markForDeletion());
    EXPECT_EQ(red->variationViewItemURL(), "https://example.invalid/red");
    EXPECT_EQ(red->sku(), "LAMP-R");
    // The same rule holds one level down. Of the specifics A, B and C the first two records are
    // renamed to Colour and Size and get new values, and C is dropped.
    EXPECT_EQ(specificsOf(red->itemSpecifics()), (Specifics{{"Colour", {"Red"}}, {"Size", {"L"}}}));
    const auto redSpecifics = records<LKEbayItemSpecific>(red->itemSpecifics());
    EXPECT_EQ(redSpecifics[0], firstSpecifics[0]);
    EXPECT_EQ(redSpecifics[1], firstSpecifics[1]);
    EXPECT_EQ(red->listingUUID(), listing->uuid());

    const auto& blue = after[1];
    EXPECT_EQ(blue->title(), "Blue");
    ASSERT_TRUE(blue->startPrice().get());  // a missing price is an amount of 0.0
    EXPECT_FLOAT_EQ(blue->startPrice()->amount(), 0.0f);
    EXPECT_EQ(blue->quantitySold(), 0);
    EXPECT_FALSE(blue->markForDeletion());
    // A missing SKU stays missing and does not become an empty string, whereas a missing count or
    // mark is read as 0 or false.
    EXPECT_EQ(blue->sku(), std::nullopt);
    EXPECT_EQ(specificsOf(blue->itemSpecifics()), (Specifics{{"Colour", {"Blue"}}}));
    EXPECT_EQ(blue->listingUUID(), listing->uuid());
}

// The listing's leftover variation must go, and the list ends up missing rather than empty. No
// picture list is created either.
TEST_F(LKVariationsConversionTest, AnItemWithoutVariationsLeavesNone) {
    auto item = savedItem();
    ASSERT_TRUE(item);
    auto listing = newListing();
    listing->setVariations(Array{sdb::Ref<LKEbayVariation>(LKEbayVariation::create(store_.context())).toValue()});
    LKVariationsConversion::updateVariationsInListing(*listing, *item);
    EXPECT_EQ(listing->variations(), std::nullopt);
    EXPECT_EQ(listing->images(), std::nullopt);
}

// A picture is matched to variations by name and value, then looked up by its index in the
// inventory item of each match. Index 1 for Colour/Red matches variations 0 and 1 and so yields
// picture 1 of LAMP-R and picture 1 of LAMP-B. The other rows add nothing, each for a different
// reason.
TEST_F(LKVariationsConversionTest, VariationPicturesComeFromTheInventoryItemsOfTheVariations) {
    // Three and two pictures leave index 1 valid in both items and index 5 in neither.
    inventoryItem("LAMP-R", 3);
    inventoryItem("LAMP-B", 2);
    const auto red = entries({{"Colour", "Red"}});
    variation(0, {{"customSpecifics", Value(red)}, {"inventoryProduct", Value(product("LAMP-R"))}});
    variation(1, {{"customSpecifics", Value(red)}, {"inventoryProduct", Value(product("LAMP-B"))}});
    variation(2, {{"customSpecifics", Value(entries({{"Colour", "Green"}}))}});  // no product
    variation(3, {{"customSpecifics", Value(entries({{"Colour", "White"}}))}, {"inventoryProduct", Value(product(""))}});
    variation(4, {{"customSpecifics", Value(entries({{"Colour", "Black"}}))},
                  {"inventoryProduct", Value(product("NOT-IN-NEW-STORE"))}});
    variationImage(0, "Colour", "Green");
    variationImage(1, "Colour", "Red");    // both red variations: one picture from each inventory item
    variationImage(5, "Colour", "Red");    // beyond the pictures of both inventory items
    variationImage(2, "Colour", "Blue");   // no variation: logged
    variationImage(3, "Colour", "White");  // product without SKU
    variationImage(4, "Colour", "Black");  // no inventory item of the SKU
    variationImage(6, "Size", "Red");      // the name must match too: logged
    auto item = savedItem();
    ASSERT_TRUE(item);
    auto listing = newListing();
    auto own = LKListingImage::create(store_.context(), std::string("https://example.invalid/own.jpg"));
    listing->setImages(Array{sdb::Ref<LKListingImage>(own).toValue()});

    std::string log;
    {
        // The recorder is confined to this block, and its text is copied out before it is
        // destroyed.
        lktest::StderrRecorder recorder;
        LKVariationsConversion::updateVariationsInListing(*listing, *item);
        log = recorder.text();
    }

    const auto images = records<LKListingImage>(listing->images());
    // The listing's own picture keeps first place and the two red ones are appended, in the order
    // of their variations.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0], own);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(images[i]->variationsName(), "Colour");
        EXPECT_EQ(images[i]->variationsValue(), "Red");
    }
    EXPECT_EQ(images[1]->inventoryImageUUID(), inventoryImages_["LAMP-R"][1]->uuid());
    EXPECT_EQ(images[2]->inventoryImageUUID(), inventoryImages_["LAMP-B"][1]->uuid());
    EXPECT_NE(log.find("Could not find product for product image (Colour/Blue)"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not find product for product image (Size/Red)"), std::string::npos) << log;
    // The message is about a picture that matches no variation. Red at index 5 and White with an
    // empty SKU do match one, so they are passed over without it.
    EXPECT_EQ(log.find("Colour/Red"), std::string::npos) << log;
    EXPECT_EQ(log.find("Colour/White"), std::string::npos) << log;
}

}  // namespace
