// Live details, variations and item specifics.
#include <gtest/gtest.h>

#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

// Gives each test a store of its own, with the classes registered before the first record is
// created.
class LKListingPartsTest : public ::testing::Test {
protected:
    void SetUp() override { lk::registerListingClasses(); }
    lktest::StoreFixture store;
};

TEST_F(LKListingPartsTest, ZeroListingFeeStaysARealFee) {
    auto details = LKEbayLiveListingsDetails::create(store.context());
    EXPECT_EQ(details->profit(), 0.0f);
    // A zero fee is replaced by 0.0001, so the amount is not taken for nil and the fee stays
    // present. Other amounts, such as 1.5 below, are kept as given.
    details->setNilValueCompatibleListingFee(LKAmount::create(store.context(), 0.0f, "USD"));
    ASSERT_TRUE(details->listingFee());
    // The cast is needed: the double 0.0001 differs from the nearest float, so an uncast
    // comparison would fail.
    EXPECT_EQ(details->listingFee()->amount(), static_cast<float>(0.0001));
    EXPECT_FALSE(details->listingFee()->representsNilObject());
    details->setNilValueCompatibleListingFee(LKAmount::create(store.context(), 1.5f, "USD"));
    EXPECT_EQ(details->listingFee()->amount(), 1.5f);
    // Changed on the amount itself, not through the details. Profit still follows: nothing but the
    // fee is set, so it is 0 - 0.35 = -0.35.
    details->listingFee()->setAmount(0.35f);
    EXPECT_EQ(details->profit(), -0.35f);
    EXPECT_EQ(details->listingFeeAsNumber(), plat::Value(plat::Number::fromFloat(0.35f)));
    details->setNilValueCompatibleListingFee(nullptr);
    EXPECT_FALSE(details->listingFee());
    EXPECT_EQ(details->hitCountString(), "0");
}

TEST_F(LKListingPartsTest, LiveDetailsCompareWhatEbayReports) {
    // Builds separate records with the same contents, so equality cannot come from sharing an
    // object.
    auto make = [&] {
        auto d = LKEbayLiveListingsDetails::create(store.context());
        d->setItemID("110");
        d->setBidCount(3);
        d->setEndTime(plat::Date(5000.0));
        d->setCurrentBid(LKAmount::create(store.context(), 9.5f, "EUR"));
        return d;
    };
    auto a = make(), b = make();
    EXPECT_TRUE(a->isEqualToLiveListingsDetails(b.get()));
    // The quantity sold and the time of the last update do not take part in the comparison; the
    // item's URL, set further down, does.
    b->setQuantitySold(4);
    b->setLastUpdateTime(plat::Date(1.0));
    EXPECT_TRUE(a->isEqualToLiveListingsDetails(b.get()));
    b->setViewItemURL("https://www.ebay.com/itm/110");
    EXPECT_FALSE(a->isEqualToLiveListingsDetails(b.get()));
    EXPECT_FALSE(make()->isEqualToLiveListingsDetails(nullptr));
    // A fresh record, since b already differs. Only the currency is changed, so 9.5 EUR and 9.5
    // USD must count as different.
    auto c = make();
    c->currentBid()->setCurrencyCode("USD");
    EXPECT_FALSE(a->isEqualToLiveListingsDetails(c.get()));
}

TEST_F(LKListingPartsTest, VariationSpecifics) {
    auto v = LKEbayVariation::create(store.context());
    // Naming the second specific first still creates both, so "Size" lands at index 1 and the
    // primary one stays without a name.
    v->setSecondaryName("Size");
    ASSERT_TRUE(v->itemSpecifics());
    EXPECT_EQ(v->itemSpecifics()->size(), 2u);
    EXPECT_EQ(v->primaryName(), std::nullopt);
    EXPECT_EQ(v->secondaryName(), "Size");

    v->primaryCustomSpecific()->setValues(plat::Array{"A", "B"});
    // A null value does not empty the list: {"A", "B"} is cut down to its first entry.
    v->setPrimaryValue(std::nullopt);
    EXPECT_EQ(v->primaryCustomSpecific()->values(), (plat::Array{"A"}));
    v->primaryCustomSpecific()->addValue("C");
    v->setPrimaryName("Color");
    EXPECT_EQ(v->primaryCustomSpecific()->values(), (plat::Array{"A"})) << "naming re-sets the first value alone";
    EXPECT_THROW(v->primaryCustomSpecific()->addValue(std::nullopt), qf::InternalInconsistency);

    // Removing index 0 moves "Size" from index 1 to 0. Primary and secondary are positions, so it
    // now answers as the primary name.
    v->deleteCustomSpecificAtIndex(0);
    EXPECT_EQ(v->primaryName(), "Size");
    EXPECT_EQ(v->secondaryName(), std::nullopt);
    // An index past the end is ignored when deleting, and gives null when asked for.
    v->deleteCustomSpecificAtIndex(5);
    EXPECT_EQ(v->itemSpecifics()->size(), 1u);
    EXPECT_FALSE(v->customSpecificAtIndex(3));

    // A null value leaves the list of values unset instead of storing a list with an empty entry.
    auto empty = LKEbayItemSpecific::create(store.context(), std::string("Brand"), std::nullopt);
    EXPECT_EQ(empty->values(), std::nullopt);
    EXPECT_EQ(empty->value(), std::nullopt);

    // Only 1 takes the singular; 0 reads "0 items".
    for (int64_t q : {0, 1, 2}) {
        v->setQuantity(q);
        EXPECT_EQ(v->quantityLocalizedString(), q == 1 ? "1 item" : std::to_string(q) + " items");
    }
}

TEST_F(LKListingPartsTest, ItemSpecificListsCompareNamesThenValuesInOrder) {
    auto specific = [&](const char* name, const char* value) {
        return plat::Value(LKEbayItemSpecific::create(store.context(), std::string(name), std::string(value)));
    };
    // Lists are compared position by position: the same specifics in another order, a shorter list
    // or one differing value are each enough to make them unequal.
    const plat::Array a{specific("Brand", "X"), specific("Size", "M")};
    EXPECT_TRUE(LKEbayItemSpecific::itemSpecificsArrayIsEqualToArray(a, {specific("Brand", "X"), specific("Size", "M")}));
    EXPECT_FALSE(LKEbayItemSpecific::itemSpecificsArrayIsEqualToArray(a, {specific("Size", "M"), specific("Brand", "X")}));
    EXPECT_FALSE(LKEbayItemSpecific::itemSpecificsArrayIsEqualToArray(a, {specific("Brand", "X")}));
    EXPECT_FALSE(LKEbayItemSpecific::itemSpecificsArrayIsEqualToArray(a, {specific("Brand", "X"), specific("Size", "L")}));
}

}  // namespace
