// The listing's indexed values that read through its live details and option records: a change inside those records
// makes the listing findable by the new value at once and after reopening.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

// Each test works on its own store. The queries ask the store for its current context each time,
// so the same helper serves before and after a reopen.
class LKEbayListingDerivedIndexTest : public ::testing::Test {
protected:
    void SetUp() override { lk::registerListingClasses(); }

    // The uuids of the listings matching the predicate, answered from the indexes.
    template <class... Args>
    std::vector<std::string> found(const char* format, const Args&... args) {
        // The result keeps every hit in a list, so comparing it with a one-element list also fails
        // when a listing is found twice.
        std::vector<std::string> uuids;
        for (const auto& proxy : store.context()->fetchObjectsOfClass(
                 LKEbayListing::classInfo(), SDBPredicate::predicateWithFormat(format, args...))) {
            uuids.push_back(proxy->uuid());
        }
        return uuids;
    }

    lktest::StoreFixture store;
};

TEST_F(LKEbayListingDerivedIndexTest, LiveDetailChangesAreFoundBeforeSavingAndAfterReopening) {
    auto context = store.context();
    auto listing = LKEbayListing::create(context);
    // The count of one keeps the stored record when the test's last pointer to it goes. Without it
    // there would be nothing to find after reopening.
    listing->incrementPersistentReferenceCount();
    const std::vector<std::string> me{listing->uuid()};
    const plat::Date end(800000000.0);

    auto details = LKEbayLiveListingsDetails::create(context);
    // The details are attached while still blank, so each setter below has to reach the listing's
    // index entries from inside the attached record.
    listing->setLiveListingDetails(details);
    details->setItemID(std::string("110022"));
    details->setBidCount(4);
    details->setQuantityLeft(3);
    details->setEndTime(end);
    auto bid = LKAmount::create(context, 12.5f, std::string("USD"));
    details->setCurrentBid(bid);
    bid->setAmount(13.25f);  // two records down from the listing

    // The same queries run against the changed records in memory and against the reopened store.
    // The two that must find nothing, for 0 bids and for the bid of 12.5, catch an old entry left
    // beside the new one.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(found("itemID == '110022'"), me);
        EXPECT_EQ(found("bidCount == 4"), me);
        EXPECT_TRUE(found("bidCount == 0").empty());
        EXPECT_EQ(found("quantityLeft == 3"), me);
        EXPECT_EQ(found("currentBid == 13.25"), me);
        EXPECT_TRUE(found("currentBid == 12.5").empty());
        EXPECT_EQ(found("endTime == %@", end), me);
    };
    check("before any save");
    // The key is read while the listing is still there. All three pointers are then dropped, so
    // the reopened store has to answer from what was stored.
    const std::string key = listing->storageKey();
    bid.reset();
    details.reset();
    listing.reset();
    store.reopen();
    check("after reopening");

    // A listing loaded again follows its live details as before.
    listing = std::dynamic_pointer_cast<LKEbayListing>(store.context()->objectForStorageKey(key));
    ASSERT_TRUE(listing);
    listing->liveListingDetails()->setBidCount(5);
    EXPECT_EQ(found("bidCount == 5"), me);
    // The test makes no save call after the change to 5. Releasing the listing and reopening must
    // be enough to keep the new value and drop the entry for 4.
    listing.reset();
    store.reopen();
    EXPECT_EQ(found("bidCount == 5"), me);
    EXPECT_TRUE(found("bidCount == 4").empty());
}

TEST_F(LKEbayListingDerivedIndexTest, OptionRecordChangesMoveTheirListingValues) {
    auto context = store.context();
    auto listing = LKEbayListing::create(context);
    const std::vector<std::string> me{listing->uuid()};
    auto bestOffer = LKEbayBestOfferOptions::create(context);
    auto autorestart = LKAutorestartOptions::create(context);
    auto payment = LKEbayPaymentOptions::create(context);
    auto price = LKAmount::create(context, 1.0f, std::string("USD"));
    listing->setBestOfferOptions(bestOffer);
    listing->setAutorestartOptions(autorestart);
    listing->setPaymentOptions(payment);
    listing->setBuyItNowPrice(price);

    // All four records are attached before they change, so these setters alone must move the
    // listing's values. The price starts at 1, and the last query shows that its first entry is
    // gone.
    bestOffer->setUseBestOffer(true);
    autorestart->setEnabled(true);
    payment->setPaymentProfileID(std::string("P-7"));
    price->setAmount(9.5f);
    EXPECT_EQ(found("useBestOffer == YES"), me);
    EXPECT_EQ(found("autorestartEnabled == YES"), me);
    EXPECT_EQ(found("paymentProfileID == 'P-7'"), me);
    EXPECT_EQ(found("buyItNowPriceAmount == 9.5"), me);
    EXPECT_TRUE(found("buyItNowPriceAmount == 1").empty());
}

TEST_F(LKEbayListingDerivedIndexTest, QuantityLeftFollowsTheVariations) {
    auto context = store.context();
    auto listing = LKEbayListing::create(context);
    listing->incrementPersistentReferenceCount();
    const std::vector<std::string> me{listing->uuid()};
    auto details = LKEbayLiveListingsDetails::create(context);
    details->setQuantityLeft(7);
    listing->setLiveListingDetails(details);
    // With no variations yet, the value comes from the live details.
    EXPECT_EQ(found("quantityLeft == 7"), me);

    // With variations the listing's quantity left is theirs: adding one, changing one, replacing the list.
    auto red = LKEbayVariation::create(context);
    red->setQuantityLeft(2);
    listing->addVariation(red);
    // The result is 2 and not 9: the 7 of the live details is left out of the sum once a variation
    // exists.
    EXPECT_EQ(found("quantityLeft == 2"), me);
    auto blue = LKEbayVariation::create(context);
    listing->addVariation(blue);
    // Blue gets its quantity after joining the list, so its setter must update the sum, 2 + 3 = 5.
    blue->setQuantityLeft(3);
    EXPECT_EQ(found("quantityLeft == 5"), me);
    red->setQuantityLeft(1);
    EXPECT_EQ(found("quantityLeft == 4"), me);
    EXPECT_TRUE(found("quantityLeft == 5").empty());
    listing->setAndUpdateVariations(plat::Array{plat::Value(blue)});
    // Replacing the list drops red's 1 from the sum and leaves blue's 3.
    EXPECT_EQ(found("quantityLeft == 3"), me);
    red->setQuantityLeft(50);  // no longer one of the listing's variations
    EXPECT_EQ(found("quantityLeft == 3"), me);
    listing->addVariation(red);
    // Red returns with the 50 it was given while outside the list, so the sum is 50 + 3 = 53.
    EXPECT_EQ(found("quantityLeft == 53"), me);

    // The variations were attached to the listing in memory, so each names it and finds it when changed alone.
    EXPECT_EQ(blue->synchContainerStorageKey(), listing->storageKey());
    const std::string blueKey = blue->storageKey();
    red.reset();
    blue.reset();
    details.reset();
    listing.reset();
    store.reopen();
    EXPECT_EQ(found("quantityLeft == 53"), me);
    auto variation = std::dynamic_pointer_cast<LKEbayVariation>(store.context()->objectForStorageKey(blueKey));
    ASSERT_TRUE(variation);
    // Only the variation is loaded here, not the listing. Blue goes from 3 to 10 beside red's
    // stored 50, so the listing must be found under 60.
    variation->setQuantityLeft(10);
    variation->save();
    EXPECT_EQ(found("quantityLeft == 60"), me);
    variation.reset();
    store.reopen();
    EXPECT_EQ(found("quantityLeft == 60"), me);
    EXPECT_TRUE(found("quantityLeft == 53").empty());
}

}  // namespace
