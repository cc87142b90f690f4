/*
 * Checks how an eBay listing derives its state, texts and index entries from the records attached
 * to it, and how it copies, loads and saves them. A test usually sets values on the fixture's
 * listing or on attached records, then reads the result through getters, by key, from the index or
 * from a reopened store. Tests that reload a listing first raise its persistent reference count,
 * so that releasing it does not delete it. Delayed setters also need the main run loop to run. The
 * JSON tests stand apart from the fixture because they choose the store's encoding themselves.
 */
#include "model/listings/LKEbayListing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <unordered_set>

#include "QFKit/NSDate+QFExtensions.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKListingImage.h"
#include "platform/Dispatch.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoreFixture.h"

namespace {

// The store is declared before the listing, so the listing is destroyed first and its context
// still exists while it is released.
class LKEbayListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        listing = LKEbayListing::create(store.context());
    }
    // Each call makes a new amount record, so two properties of a listing do not share one and a
    // change in one cannot show up in the other.
    std::shared_ptr<LKAmount> amount(float value, const char* code = "USD") {
        return LKAmount::create(store.context(), value, std::string(code));
    }
    lktest::StoreFixture store;
    std::shared_ptr<LKEbayListing> listing;
};

TEST_F(LKEbayListingTest, ListingStates) {
    // One row describes a listing's live situation and the state expected from it. End times lie a
    // minute or an hour away from now, so the time the test itself takes does not turn a running
    // listing into an ended one.
    struct Case {
        const char* name;
        double endFromNow;  // seconds; 0 means no live details
        int64_t bids;
        int64_t sold;
        bool buyItNow;
        bool reserve;
        float currentBid;
        int64_t state;
    };
    const Case cases[] = {
        {"not listed", 0, 0, 0, false, false, 0, 1},
        {"running, nothing sold", 3600, 0, 0, false, false, 0, 10},
        {"running with sales", 3600, 0, 2, true, false, 0, 11},
        {"running with bids", 3600, 1, 0, false, false, 5, 11},
        {"auction ended below reserve", -60, 3, 0, false, true, 49.99f, 20},
        {"auction ended at reserve", -60, 3, 0, false, true, 50.0f, 21},
        {"auction ended without reserve", -60, 3, 0, false, false, 49.99f, 21},
        {"auction ended without bids", -60, 0, 0, false, false, 0, 20},
        {"fixed price ended unsold despite bids", -60, 2, 0, true, false, 0, 20},
        {"fixed price ended with sales", -60, 0, 1, true, false, 0, 21},
    };
    // The reserve of 50 is set for all rows but counts only where the row switches it on. A bid of
    // 49.99 gives 20 with the reserve and 21 without it, and a bid of exactly 50.0 meets it.
    listing->setReservePrice(amount(50.0f));
    size_t caseIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listing->setUseBuyItNowPrice(c.buyItNow);
        listing->setUseReservePrice(c.reserve);
        if (c.endFromNow == 0) {
            listing->setLiveListingDetails(nullptr);
        } else {
            // Every row with an end time gets new details, so no bids or sales carry over from the
            // row before.
            auto details = LKEbayLiveListingsDetails::create(store.context());
            details->setEndTime(plat::Date::now().dateByAddingTimeInterval(c.endFromNow));
            details->setBidCount(c.bids);
            details->setQuantitySold(c.sold);
            details->setCurrentBid(amount(c.currentBid));
            listing->setLiveListingDetails(details);
        }
        // The state is computed before anything is stored. The question whether the listing has
        // ended must agree with this computed state even while the stored state is still that of
        // the previous row.
        EXPECT_EQ(listing->computeNextListingState(), c.state);
        const int64_t stateBefore = listing->listingState();
        EXPECT_EQ(listing->hasEndedNoStateChange(), c.state >= 20);
        EXPECT_EQ(listing->listingState(), stateBefore) << "asking stores nothing";
        // This must be read before the update, which overwrites the stored state. Neighbouring
        // rows can share a state: the row with bids follows the row with sales, both 11, so the
        // update has to report no change there.
        const bool changes = listing->listingState() != c.state;
        // Every other case takes the form that leaves saving to its caller.
        const bool saving = caseIndex++ % 2 == 0;
        if (saving) {
            listing->updateListingStateAndSaveIfChanged();
        } else {
            // The setters above have changed the listing. Saving first means that a dirty listing
            // afterwards can only come from the state update.
            listing->save();
            EXPECT_EQ(listing->updateListingState(), changes);
        }
        EXPECT_EQ(listing->listingState(), c.state);
        if (changes) {
            EXPECT_EQ(listing->isDirty(), !saving) << "a changed state is saved only by the saving form";
        }
        // Having live details at all counts as having been listed, while being active also needs
        // an end time in the future.
        EXPECT_EQ(listing->hasBeenListed(), c.endFromNow != 0);
        EXPECT_EQ(listing->isActive(), c.endFromNow > 0);
        EXPECT_EQ(listing->hasEnded(), c.state >= 20);
    }
    EXPECT_EQ(LKEbayListing::nameForListingStatus(21), "Ended Successfully");
    // A number without a state name gives no text instead of a made-up one.
    EXPECT_EQ(LKEbayListing::nameForListingStatus(5), std::nullopt);
    // The last row left the state at 21, for which the short text drops how the listing ended.
    EXPECT_EQ(listing->shortListingStateString(), "Ended");
}

TEST_F(LKEbayListingTest, DerivedIndexEntriesFollowTheirSources) {
    const auto& info = LKEbayListing::classInfo();
    // A changed property is mapped to the indexed values computed from it. If a source were
    // missing from this map, its changes would leave old entries in the index.
    EXPECT_EQ(info.indexedPropertiesAffectedByChangedProperty("shippingOptions"),
              (std::vector<std::string>{"shippingProfileID"}));
    EXPECT_EQ(info.indexedPropertiesAffectedByChangedProperty("liveListingDetails").size(), 8u);
    EXPECT_EQ(info.indexedPropertiesAffectedByChangedProperty("listingDescriptionRTFData"),
              (std::vector<std::string>{"itemDescriptionString"}));
    // The base's three names, the listing's 27 and the 13 smart-group names, plus the two live-detail key paths
    // that imported smart groups sort by.
    const std::unordered_set<std::string> indexed{
        "title", "sku", "useSKU", "subTitle", "primaryCategoryID", "secondaryCategoryID", "itemID", "bidCount",
        "currentBid", "useBestOffer", "siteID", "listingState", "startTime", "endTime", "duration", "useStartingBid",
        "useBuyItNowPrice", "useReservePrice", "isStoreListing", "useQuantity", "quantity", "watchCount",
        "quantitySold", "startedAccountID", "primaryStoreCategoryIdentifier", "secondaryStoreCategoryIdentifier",
        "autorestartEnabled", "didUseAutorestart", "autorestartFailed", "quantityLeft", "buyItNowPriceAmount",
        "reservePriceAmount", "minimumBidAmount", "boldTitle", "highlight", "featured", "productBarCode",
        "conditionID", "usesPrimaryStoreCategory", "usesSecondaryStoreCategory", "paymentProfileID",
        "returnProfileID", "shippingProfileID"};
    // A name written twice in the list above would vanish silently in the set. The size check
    // catches that: 3 + 27 + 13 = 43, and the two key paths added below bring the expected total
    // to 45.
    EXPECT_EQ(indexed.size(), 43u);
    auto expected = indexed;
    expected.insert({"liveListingDetails.bidCount", "liveListingDetails.endTime"});
    EXPECT_EQ(info.propertyNamesToIndex(), expected);
    // The item description can be searched as full text although it is not among the indexed names
    // compared above. The other four names are in both sets.
    for (const char* name : {"itemDescriptionString", "title", "sku", "subTitle", "productBarCode"}) {
        EXPECT_TRUE(info.propertyNamesForFulltextSearch().count(name)) << name;
    }
}

TEST_F(LKEbayListingTest, CurrencyChangeReachesTheListingsAmounts) {
    listing->setMinimumBid(amount(1.0f));
    // One amount starts in another currency than the rest, so the change must replace whatever
    // code an amount had.
    listing->setBuyItNowPrice(amount(2.0f, "EUR"));
    listing->setItemCost(amount(3.0f));
    listing->setCodCostAmount(amount(4.0f));
    auto variation = LKEbayVariation::create(store.context());
    variation->setStartPrice(amount(5.0f));
    listing->addVariation(variation);
    auto offer = LKEbayBestOfferOptions::create(store.context());
    offer->setAutoAcceptBestOfferPrice(amount(6.0f));
    listing->setBestOfferOptions(offer);
    auto shipping = LKEbayShippingOptions::create(store.context());
    shipping->setPackagingHandlingCosts(amount(7.0f));
    listing->setShippingOptions(shipping);

    // One call has to reach amounts held directly by the listing and amounts held by its
    // variations and shipping options. The listing has no deposit options at this point, and their
    // absence must not stop the walk.
    listing->setCurrencyCode("GBP");  // no deposit options: skipped
    EXPECT_EQ(listing->currencyCode(), "GBP");
    EXPECT_EQ(listing->buyItNowPrice()->currencyCode(), "GBP");
    EXPECT_EQ(listing->codCostAmount()->currencyCode(), "GBP");
    EXPECT_EQ(variation->startPrice()->currencyCode(), "GBP");
    EXPECT_EQ(shipping->packagingHandlingCosts()->currencyCode(), "GBP");
    EXPECT_EQ(offer->autoAcceptBestOfferPrice()->currencyCode(), "USD") << "best offer thresholds keep theirs";
    // Adding the variation is what made it name this listing.
    EXPECT_EQ(variation->listingUUID(), listing->uuid());
    // A variation already in the list is refused with an exception, so it cannot be counted twice
    // in values summed over the variations.
    EXPECT_THROW(listing->addVariation(variation), qf::InternalInconsistency);
}

TEST_F(LKEbayListingTest, DelayedSettersApplyTheirValueLaterOnTheMainRunLoop) {
    // The member function pointers let both properties go through the same steps. The plain getter
    // is read before the run loop runs, the delayed getter after reloading.
    struct Setter {
        const char* name;
        void (LKEbayListing::*setDelayed)(int64_t);
        int64_t (LKEbayListing::*get)() const;
        int64_t (LKEbayListing::*getDelayed)() const;
    };
    const Setter setters[] = {
        {"condition", &LKEbayListing::setConditionIDDelayed, &LKEbayListing::conditionID,
         &LKEbayListing::conditionIDDelayed},
        {"duration", &LKEbayListing::setDurationDelayed, &LKEbayListing::duration, &LKEbayListing::durationDelayed},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.name);
        // The fixture's listing would not do here: the fixture holds a pointer to it, so it would
        // stay alive after the pending calls have run.
        auto record = LKEbayListing::create(store.context());
        // With a count of one, releasing the listing leaves its record in the store to be loaded
        // again below.
        record->incrementPersistentReferenceCount();
        (record.get()->*setter.setDelayed)(1000);
        (record.get()->*setter.setDelayed)(3000);
        EXPECT_EQ((record.get()->*setter.get)(), 0) << "unchanged until the run loop runs";
        // The pending calls keep the listing alive on their own; once they ran it goes (saved, as it changed).
        const std::string key = record->storageKey();
        // The weak pointer watches the listing without keeping it alive. After the reset only the
        // pending calls can still hold it.
        std::weak_ptr<LKEbayListing> weak = record;
        record.reset();
        EXPECT_FALSE(weak.expired());
        // The main run loop is driven until the listing is gone, which means that no pending call
        // holds it any more. The limit of 30 seconds turns a hang into a failure.
        ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return weak.expired(); }, 30.0));
        auto reloaded = std::dynamic_pointer_cast<LKEbayListing>(store.context()->objectForStorageKey(key));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ((reloaded.get()->*setter.getDelayed)(), 3000) << "the later call wins";
    }
}

TEST_F(LKEbayListingTest, OnlyTheLiveDetailsAListingHoldsMoveItsIndexEntries) {
    // This lists every bid count in the index, so an entry left behind shows up even when no query
    // asks for its value. The values come back as text.
    auto bidCounts = [&] { return store.context()->allIndexedValuesForClass(LKEbayListing::classInfo(), "bidCount"); };
    auto withBidCount = [&](int64_t count) {
        std::vector<std::string> uuids;
        for (const auto& proxy : store.context()->fetchObjectsOfClass(
                 LKEbayListing::classInfo(), SDBPredicate::predicateWithFormat("bidCount == %@", count))) {
            uuids.push_back(proxy->uuid());
        }
        return uuids;
    };
    listing->incrementPersistentReferenceCount();
    auto replaced = LKEbayLiveListingsDetails::create(store.context());
    listing->setLiveListingDetails(replaced);
    replaced->setBidCount(2);
    auto held = LKEbayLiveListingsDetails::create(store.context());
    held->setBidCount(7);
    // These details already hold 7 when they are attached, so attaching must index the value
    // itself. It replaces the 2 of the earlier details and does not add a second entry.
    listing->setLiveListingDetails(held);
    EXPECT_EQ(bidCounts(), std::vector<std::string>{"7"});
    // The earlier details still exist because the test holds them, but they must no longer lead
    // back to the listing.
    replaced->setBidCount(3);
    EXPECT_EQ(bidCounts(), std::vector<std::string>{"7"}) << "details the listing let go move nothing";
    // A copy has no live details of its own: a change in the original's moves only the original.
    auto copy = listing->copyListing();
    ASSERT_TRUE(copy);
    held->setBidCount(8);
    // The copy would appear here as a second uuid if it still followed the original's details.
    EXPECT_EQ(withBidCount(8), std::vector<std::string>{listing->uuid()});
    // Let go, the details move the listing no more.
    listing->setLiveListingDetails(nullptr);
    held->setBidCount(9);
    // The empty result for 9 shows that the link is cut, and the empty result for 8 shows that
    // letting the details go also removed the last entry made from them.
    EXPECT_TRUE(withBidCount(9).empty());
    EXPECT_TRUE(withBidCount(8).empty());
}

TEST_F(LKEbayListingTest, CopyHasNoLiveStateAndOwnsItsVariations) {
    listing->setTitle("Lamp");
    // The original gets a finished state and live details first, so that their absence in the copy
    // proves something.
    listing->setListingState(21);
    listing->setLiveListingDetails(LKEbayLiveListingsDetails::create(store.context()));
    auto variation = LKEbayVariation::create(store.context());
    variation->setSku("V1");
    listing->addVariation(variation);
    auto copy = listing->copyListing();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), "Lamp");
    EXPECT_EQ(copy->listingState(), 0);
    EXPECT_FALSE(copy->liveListingDetails());
    auto copied = copy->variationWithSKU("V1");
    ASSERT_TRUE(copied);
    // The copied variation is a record of its own. Sharing it would make a change in one listing's
    // variation show in the other, and it could name only one of them as its listing.
    EXPECT_NE(copied->uuid(), variation->uuid());
    EXPECT_EQ(copied->listingUUID(), copy->uuid());
    EXPECT_EQ(copied->synchContainerStorageKey(), copy->storageKey());  // its changes move the copy's entries
    // Copying must not turn the original variation over to the copy.
    EXPECT_EQ(variation->listingUUID(), listing->uuid());
}

TEST_F(LKEbayListingTest, TimeLeftAndSoldTexts) {
    // Without live details there is no end date and no sold count, so one text is absent and the
    // other is empty.
    EXPECT_EQ(listing->timeStringUntilEndDate(), std::nullopt);
    EXPECT_EQ(listing->quantitySoldString(), "");
    auto details = LKEbayLiveListingsDetails::create(store.context());
    listing->setLiveListingDetails(details);
    // A fixed current time is passed in below, so the texts do not depend on when the test runs.
    const auto now = plat::Date(1000000.0);
    struct Case {
        double left;
        const char* text;
    };
    // The text shows two neighbouring units. For example, 7260 seconds give 2 hours and 1 minute,
    // with the singular for one, and 3570 seconds give 59 minutes and 30 seconds. An end that has
    // passed gives one fixed word.
    for (const auto& c : {Case{86400, "1 day, 0 hours"}, Case{59 * 60 + 30, "59 minutes, 30 seconds"},
                          Case{2 * 3600 + 60, "2 hours, 1 minute"}, Case{-1, "Finished"}}) {
        SCOPED_TRACE(c.text);
        details->setEndTime(now.dateByAddingTimeInterval(c.left));
        EXPECT_EQ(listing->timeStringUntilEndDate(now), c.text);
    }
    details->setQuantitySold(2);
    details->setQuantityLeft(3);
    // The total is what was sold plus what is left: 2 + 3 = 5.
    EXPECT_EQ(listing->quantitySoldString(), "2 of 5");
}

TEST_F(LKEbayListingTest, TimeLeftCountsCalendarDaysAcrossASummerTimeChange) {
    auto details = LKEbayLiveListingsDetails::create(store.context());
    listing->setLiveListingDetails(details);
    {
        // Central European time, which moves to summer time on the last Sunday of March.
        lktest::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // The C library has to be told to read the changed variable, or it may go on using the
        // zone it read earlier.
        tzset();
        const auto noon = plat::Date::fromUnixTime(1774695600.0);  // Saturday 28 March 2026, 12:00 local time
        struct Case {
            double left;
            const char* text;
        };
        // The clock skips an hour on Sunday morning, so Sunday noon comes 23 hours after Saturday
        // noon and already counts as one day. One minute less gives 22 hours and 59 minutes.
        // Monday noon is 23 + 24 = 47 hours away, and the extra half hour does not show because
        // days are followed only by hours.
        for (const auto& c : {Case{23 * 3600, "1 day, 0 hours"}, Case{23 * 3600 - 60, "22 hours, 59 minutes"},
                              Case{47 * 3600 + 1800, "2 days, 0 hours"}}) {
            SCOPED_TRACE(c.text);
            details->setEndTime(noon.dateByAddingTimeInterval(c.left));
            EXPECT_EQ(listing->timeStringUntilEndDate(noon), c.text);
        }
    }
    // The zone object's scope has ended by now. The second call makes the C library read the
    // environment again, so later tests do not inherit this zone.
    tzset();
}

TEST_F(LKEbayListingTest, CompleteListingSurvivesReopen) {
    auto context = store.context();
    listing->setTitle("Complete");
    listing->setSiteID(77);
    listing->setBuyItNowPrice(LKAmount::create(context, 19.99f, "EUR"));
    auto payment = LKEbayPaymentOptions::create(context);
    payment->setPaymentMethods(plat::Array{"PayPalAccepted"});
    listing->setPaymentOptions(payment);
    auto shipping = LKEbayShippingOptions::create(context);
    // The new service is reached by its index on the next line, so the test stops here if none was
    // added.
    ASSERT_TRUE(shipping->addDomesticShippingServiceOnSite(77));
    // The new service already has a fee record, which is changed in place.
    shipping->domesticServices()[0]->fee()->setAmount(4.9f);
    listing->setShippingOptions(shipping);
    // The deposit options keep their initial values. The 48 hours expected after loading are
    // therefore not something the test has set.
    listing->setDepositOptions(LKEbayDepositOptions::create(context));
    listing->setReturnDetails(LKEbayReturnDetails::create(context));
    auto variation = LKEbayVariation::create(context);
    variation->setPrimaryName("Color");
    variation->setPrimaryValue("Red");
    variation->setStartPrice(LKAmount::create(context, 21.0f, "EUR"));
    listing->addVariation(variation);
    listing->addListingImage(LKListingImage::create(context, std::optional<std::string>("https://x/1.jpg")));
    listing->incrementPersistentReferenceCount();
    // The listing is saved together with the records it refers to. All of them must be found again
    // through the listing's key alone.
    ASSERT_TRUE(listing->saveRecursively());
    const auto key = listing->storageKey();
    // The pointers are dropped before the store reopens, so the checks below do not look at the
    // records built above.
    payment.reset();
    shipping.reset();
    variation.reset();
    listing.reset();

    auto loaded = std::dynamic_pointer_cast<LKEbayListing>(store.reopen()->objectForStorageKey(key));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title(), "Complete");
    ASSERT_TRUE(loaded->buyItNowPrice());
    // The float is compared exactly, since storing it must not change it, not even by rounding.
    EXPECT_EQ(loaded->buyItNowPrice()->amount(), 19.99f);
    EXPECT_EQ(loaded->paymentOptions()->paymentMethods(), (plat::Array{"PayPalAccepted"}));
    ASSERT_EQ(loaded->shippingOptions()->domesticServices().size(), 1u);
    EXPECT_EQ(loaded->shippingOptions()->domesticServices()[0]->fee()->amount(), 4.9f);
    EXPECT_EQ(loaded->depositOptions()->hoursToDeposit(), 48);
    ASSERT_EQ(loaded->variationRecords().size(), 1u);
    EXPECT_EQ(loaded->variationRecords()[0]->primaryValue(), "Red");
    // The link from the variation back to its listing must survive as well as the link down to it.
    EXPECT_EQ(loaded->variationRecords()[0]->listingUUID(), loaded->uuid());
    ASSERT_EQ(loaded->listingImages().size(), 1u);
    EXPECT_EQ(loaded->listingImages()[0]->imageURL(), "https://x/1.jpg");
}

}  // namespace

namespace {

TEST_F(LKEbayListingTest, FeeSchedulerTimeAndUploadsAnswerByName) {
    // Without live details the fee reads as zero, whereas the missing scheduler time reads as nil
    // by key.
    EXPECT_EQ(listing->listingFeeAsNumber(), 0.0f);
    EXPECT_TRUE(listing->valueForKey("ebaySchedulerTimeLocalizedString").isNil());
    EXPECT_TRUE(listing->imagesToBeUploaded().isNil());  // the listing keeps no existing pictures of its own

    auto details = LKEbayLiveListingsDetails::create(store.context());
    listing->setLiveListingDetails(details);
    details->setListingFee(amount(0.35f));
    EXPECT_EQ(listing->listingFeeAsNumber(), 0.35f);
    // The value read by key comes back as a double. Narrowing it to float allows an exact
    // comparison, while the double 0.35 differs slightly from the float 0.35.
    EXPECT_EQ(static_cast<float>(listing->valueForKey("listingFeeAsNumber").doubleValue()), 0.35f);

    const plat::Date start(800000000.0);
    listing->setEbaySchedulerTime(start);
    // The expected text comes from the same formatting function, so the test does not depend on
    // the machine's locale.
    EXPECT_EQ(listing->ebaySchedulerTimeLocalizedString(), shortLocalizedString(start));
    EXPECT_EQ(listing->valueForKey("ebaySchedulerTimeLocalizedString"), plat::Value(shortLocalizedString(start)));
}

TEST_F(LKEbayListingTest, GalleryAndVariationPictures) {
    auto url = [&](const char* address) { return LKListingImage::create(store.context(), std::string(address)); };
    auto plain = url("https://example.com/a.jpg");
    auto second = url("https://example.com/b.jpg");
    auto shown = url("https://example.com/inventory.jpg");
    // Two pictures are built on one inventory picture. This one has a variation name and value,
    // the next has neither, and only that difference decides which is a variation picture.
    auto red = LKListingImage::createWithInventoryImage(shown, std::string("Color"), std::string("Red"));
    auto unnamed = LKListingImage::createWithInventoryImage(shown, std::nullopt, std::nullopt);
    // The red picture is left out of the list on purpose: marking it as the gallery picture below
    // must be refused.
    listing->setImages(plat::Array{plat::Value(plain), plat::Value(second), plat::Value(unnamed)});
    EXPECT_FALSE(listing->galleryImage());

    // One gallery picture at a time; marking it again changes nothing.
    listing->markImageAsGalleryImage(second);
    EXPECT_EQ(listing->galleryImage(), second);
    // Marking another picture moves the mark, so the one that had it before must lose it.
    listing->markImageAsGalleryImage(plain);
    EXPECT_EQ(listing->galleryImage(), plain);
    EXPECT_FALSE(second->isGalleryImage());
    listing->markImageAsGalleryImage(plain);
    EXPECT_TRUE(plain->isGalleryImage());
    EXPECT_THROW(listing->markImageAsGalleryImage(red), qf::InternalInconsistency);  // not one of its pictures
    listing->removeGalleryImage();
    EXPECT_FALSE(listing->galleryImage());

    // Only inventory-backed pictures with a variation name or value are variation pictures.
    listing->addVariationImages({red, nullptr});
    EXPECT_EQ(listing->variationImages(), (std::vector<std::shared_ptr<LKListingImage>>{red}));
    // The null entry is skipped: the three pictures from before and the red one make four.
    EXPECT_EQ(listing->listingImages().size(), 4u);
    listing->removeAllVariationImages();
    EXPECT_TRUE(listing->variationImages().empty());
    // Only the red picture goes. The unnamed one stays although it is inventory-backed too, and
    // the others keep their order.
    EXPECT_EQ(listing->listingImages(), (std::vector<std::shared_ptr<LKListingImage>>{plain, second, unnamed}));
}

TEST_F(LKEbayListingTest, VariationsSortByStartPriceKeepingTiesInOrder) {
    struct Row {
        const char* sku;
        std::optional<float> price;
    };
    // The rows hold two ties: B and C at 5, and the row without a price against the row at 0. An
    // unstable sort could swap either pair.
    const Row rows[] = {{"B", 5.0f}, {"none", std::nullopt}, {"A", 2.5f}, {"C", 5.0f}, {"zero", 0.0f}};
    plat::Array variations;
    for (const Row& row : rows) {
        auto variation = LKEbayVariation::create(store.context());
        variation->setSku(std::string(row.sku));
        // The price is left unset, not set to 0, so that the sort has to cope with a missing
        // amount record.
        if (row.price) variation->setStartPrice(amount(*row.price));
        variations.push_back(sdb::Ref<LKEbayVariation>(variation).toValue());
    }
    listing->setAndUpdateVariations(variations);
    std::vector<std::string> order;
    for (const auto& v : listing->variationsSortedByPrice()) order.push_back(v->sku().value_or(""));
    // The missing price stands before the zero price only because its row came first in the list.
    EXPECT_EQ(order, (std::vector<std::string>{"none", "zero", "A", "B", "C"}));  // no price counts as 0
}

TEST_F(LKEbayListingTest, BestOfferDefaultsFillOnlyWhatIsMissing) {
    // The listing has no best offer options yet, so the call has to create them along with both
    // threshold amounts, each at 0.
    listing->setDefaultBestOfferOptionsIfNotExistant();
    auto options = listing->bestOfferOptions().get();
    ASSERT_TRUE(options);
    ASSERT_TRUE(options->autoAcceptBestOfferPrice() && options->autoDeclineBestOfferPrice());
    EXPECT_EQ(options->autoAcceptBestOfferPrice().get()->amount(), 0.0f);

    auto accept = amount(8.0f);
    options->setAutoAcceptBestOfferPrice(accept);
    // Only the decline threshold is cleared. The second call must fill that gap and leave the
    // accept threshold of 8 alone.
    options->setAutoDeclineBestOfferPrice(sdb::Ref<LKAmount>());
    listing->setDefaultBestOfferOptionsIfNotExistant();
    // The options record itself is kept and completed, not replaced by a new one, and the accept
    // threshold is still the same amount record.
    EXPECT_EQ(listing->bestOfferOptions().get(), options);
    EXPECT_EQ(options->autoAcceptBestOfferPrice().get(), accept);
    ASSERT_TRUE(options->autoDeclineBestOfferPrice());
    EXPECT_EQ(options->autoDeclineBestOfferPrice().get()->amount(), 0.0f);
}

}  // namespace

namespace {

// Reading a listing from a JSON record gives a listing no record counts the count its folder's reference stands for;
// a counted listing and a FlexBuffers store's listing are read as they are.
TEST(LKEbayListingJSONTest, ListingReadFromJSONThatNoRecordCountsGetsTheCountOne) {
    // These tests have no fixture to register the classes, so the test does it before making its
    // first record.
    lk::registerListingClasses();
    // A row pairs the count in the store with the count expected after loading. They differ only
    // for the JSON record without a count, which goes from 0 to 1.
    struct Case {
        const char* name;
        int64_t options;
        int64_t storedCount;
        int64_t countAfterLoad;
    };
    const Case cases[] = {
        {"uncounted JSON record", SDBContext::kUseJSONEncoding, 0, 1},
        {"counted JSON record", SDBContext::kUseJSONEncoding, 2, 2},
        {"uncounted FlexBuffers record", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lktest::StoreFixture store(c.options);
        std::string key;
        {
            auto listing = LKEbayListing::create(store.context());
            listing->setTitle("Lamp");
            // The record is saved before its count is arranged, so that it is in the store
            // whichever branch follows.
            ASSERT_TRUE(listing->save());
            // A record stored without a count (a count of 0 known to this opening would delete it on release).
            if (c.storedCount == 0) store.context()->deleteReferenceCountForStorageKey(listing->storageKey());
            else listing->setPersistentReferenceCount(c.storedCount);
            // The key outlives the block, while the listing is released at its end, before the
            // store reopens.
            key = listing->storageKey();
        }
        store.reopen();
        // The recorder starts before the load because the message is written while the listing is
        // being read.
        lktest::StderrRecorder log;
        auto loaded = std::dynamic_pointer_cast<LKEbayListing>(store.context()->objectForStorageKey(key));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->title(), "Lamp");
        EXPECT_EQ(loaded->persistentReferenceCount(), c.countAfterLoad);
        // The message must appear exactly when the count was changed. The rows going from 2 to 2
        // and from 0 to 0 must stay silent.
        EXPECT_EQ(log.text().find("fixing ref count for " + key) != std::string::npos,
                  c.countAfterLoad != c.storedCount);
    }
}

}  // namespace
