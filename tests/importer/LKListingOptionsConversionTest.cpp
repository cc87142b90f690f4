// Option records of a converted listing from items of an old store: every value of every record, records updated
// in place, and what missing old values become.
#include "importer/LKListingOptionsConversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "LK6_Sources/LKEbayItem.h"
#include "importer/LKAccountIDMappingManager.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayDesignSettings.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayReturnDetails.h"
#include "model/listings/LKListingClasses.h"
#include "platform/UserDefaults.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

constexpr int64_t kGermany = 77;  // the site table's first currency there: EUR

// Each test gets its own temporary directory, old store and new store. The usual path is
// oldItem(), which hands back an item as the old store returns it, then newListing() for the
// target, then convertAll(), after which the listing's records are compared with the values the
// item was given.
class LKListingOptionsConversionTest : public ::testing::Test {
protected:
    // The listing classes are registered before a listing or option record is created. In the
    // account mapping the key is the new account ID and the array holds the old IDs it stands for,
    // so old-seller converts to new-seller and another old ID has no entry.
    void SetUp() override {
        lk::registerListingClasses();
        LKAccountIDMappingManager::registerAccountIDMapping(
            Value(plat::Dictionary{{"new-seller", plat::Array{"old-seller"}}}));
    }

    /// An item written to an old store with the values (by the item's accessor names) and read back from it.
    LKEbayItemPtr oldItem(const plat::Dictionary& values, const std::vector<std::string>& paymentMethods = {}) {
        // The values are set inside the write callback, and the item returned is the one read back
        // afterwards, so the conversion meets them as the old store gives them back.
        return oldItems_.writtenAndReadBack(LKItemStateAuction, [&](auto& writer, LKEbayItem& item) {
            for (const auto& [key, value] : values) item.setValueForKey(key, value);
            for (const auto& method : paymentMethods) {
                // A payment method is not a plain value of the item: it is a PaymentOption row of
                // its own, known by its optionID and linked through paymentOptionRefs. That is why
                // the writer is needed here and the methods are passed apart from the other
                // values.
                auto option = writer.insertNewObjectForEntityForName("PaymentOption");
                option->setValue("optionID", Value(method));
                item.addObject("paymentOptionRefs", option);
            }
        });
    }
    // The site has to be set before the conversion runs, because the amounts take their currency
    // from the listing's site. With kGermany a converted amount ends up in EUR.
    std::shared_ptr<LKEbayListing> newListing() {
        auto listing = LKEbayListing::create(store_.context());
        listing->setSiteID(kGermany);
        return listing;
    }
    // Runs all ten update steps on one listing. A new step has to be added here before the tests
    // below cover it.
    static void convertAll(LKEbayListing& listing, const LKEbayItem& item) {
        LKListingOptionsConversion::updateLiveListingDetailsInListing(listing, item);
        LKListingOptionsConversion::updateLocationDetailsInListing(listing, item);
        LKListingOptionsConversion::updateDepositOptionsInListing(listing, item);
        LKListingOptionsConversion::updateProductDetailsInListing(listing, item);
        LKListingOptionsConversion::updateReturnDetailsInListing(listing, item);
        LKListingOptionsConversion::updateBestOfferOptionsInListing(listing, item);
        LKListingOptionsConversion::updatePaymentOptionsInListing(listing, item);
        LKListingOptionsConversion::updateDesignSettingsInListing(listing, item);
        LKListingOptionsConversion::updateBuyerRequirementsInListing(listing, item);
        LKListingOptionsConversion::updateTaxDetailsInListing(listing, item);
    }

    // Members are built in the order they are declared and destroyed in reverse. The defaults file
    // and the old stores both take their paths from dir_, so it has to stay first; it then also
    // outlives them.
    lktest::TempDir dir_;
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    lktest::OldItemStores oldItems_{dir_.path()};
    lktest::StoreFixture store_;
};

// Old values go in partly as text and come out typed: countryID "77" becomes the number 77 and
// depositAmount "25.50" an amount record of 25.5 in EUR. Several also change name on the way, such
// as buyer to highBidderUserID, galleryStockPhoto to useStockPhotoURLAsGallery and
// checkoutInstructions to paymentInstructions. The endTime text carries an offset and startTime
// has none, yet both are read as GMT.
TEST_F(LKListingOptionsConversionTest, EveryRecordTakesTheItemsValues) {
    auto item = oldItem(
        {
            {"countryID", Value("77")},
            {"useZipPostalCode", Value(true)},
            {"zipPostalCode", Value("10115")},
            {"location", Value("Berlin")},
            {"hoursToDeposit", Value(48)},
            {"daysToFullPayment", Value(7)},
            {"useDeposit", Value(true)},
            {"depositAmount", Value("25.50")},
            {"listWithProductID", Value(true)},
            {"productID", Value("EPID-1")},
            {"includeStockPhoto", Value(true)},
            {"includeAdditionalInformation", Value(true)},
            {"galleryStockPhoto", Value(true)},
            {"prefilledDetailsURL", Value("https://example.invalid/details")},
            {"prefilledPhotoURL", Value("https://example.invalid/photo.jpg")},
            {"prefilledTitle", Value("Catalogue title")},
            {"itemID", Value("110022003300")},
            {"watchCount", Value(4)},
            {"unansweredQuestionsCount", Value(2)},
            {"quantitySold", Value(3)},
            {"bidCount", Value(9)},
            {"hitCount", Value(120)},
            {"buyerEmailAddress", Value("buyer@example.invalid")},
            {"buyer", Value("best-buyer")},
            {"startedAccountID", Value("old-seller")},
            {"currentBid", Value("49.99")},
            {"listingFee", Value("1.20")},
            {"endTime", Value("2024-03-08 10:00:00 +0000")},
            {"startTime", Value("2024-03-01 10:00:00")},
            {"returnPolicyAccepted", Value(true)},
            {"returnPolicyShippingCostPaidByOption", Value("Buyer")},
            {"returnPolicyReturnsWithinOption", Value("Days_30")},
            {"returnPolicyRefundOption", Value("MoneyBack")},
            {"returnPolicyRestockingFeeOption", Value("NoRestockingFee")},
            {"returnPolicyDescription", Value("Unused in the box")},
            {"returnPolicyProfileID", Value("R-1")},
            {"holidayReturnsOffered", Value(true)},
            {"useBestOffer", Value(true)},
            {"autoAcceptBestOffer", Value(true)},
            {"autoAcceptBestOfferPrice", Value("40.00")},
            {"autoDeclineBestOffer", Value(true)},
            {"autoDeclineBestOfferPrice", Value("20.00")},
            {"checkoutInstructions", Value("Pay within a week")},
            {"autoPay", Value(true)},
            {"paymentProfileID", Value("P-1")},
            {"useDesignTemplate", Value(true)},
            {"designTemplateIdentifier", Value("com.example.design")},
            {"designLayoutName", Value("Two columns")},
            {"designProperties", Value(plat::Array{"dark", "wide"})},
            {"requireShipToCountry", Value(true)},
            {"limitUnpaidItemStrikes", Value(true)},
            {"maximumUnpaidItemStrikesPeriod", Value(30)},
            {"maximumUnpaidItemStrikesCount", Value(2)},
            {"taxStateOrSystem", Value("DE")},
            {"useVAT", Value(true)},
            {"taxOrVatPercent", Value("19")},
            {"taxIncludesShipping", Value(true)},
        },
        {"PayPal", "MoneyXferAccepted"});
    // The item is dereferenced right below, so a failed write or read has to end the test here.
    ASSERT_TRUE(item);
    auto listing = newListing();
    convertAll(*listing, *item);

    // Each pair is a key path from the listing through one of its records to a value. Amounts are
    // float literals because an amount is kept as a float: 49.99f and the double 49.99 are
    // different numbers. The two Unix times lie 604800 seconds apart, the seven days between the
    // two date texts.
    const std::pair<const char*, Value> expected[] = {
        {"locationDetails.countryID", Value(77)},
        {"locationDetails.useZipPostalCode", Value(true)},
        {"locationDetails.zipPostalCode", Value("10115")},
        {"locationDetails.location", Value("Berlin")},
        {"depositOptions.hoursToDeposit", Value(48)},
        {"depositOptions.daysToFullPayment", Value(7)},
        {"depositOptions.useDeposit", Value(true)},
        {"depositOptions.depositAmount.amount", Value(25.5f)},
        {"depositOptions.depositAmount.currencyCode", Value("EUR")},
        {"productDetails.listWithProductID", Value(true)},
        {"productDetails.productID", Value("EPID-1")},
        {"productDetails.includeStockPhoto", Value(true)},
        {"productDetails.includeAdditionalInformation", Value(true)},
        {"productDetails.useStockPhotoURLAsGallery", Value(true)},
        {"productDetails.prefilledDetailsURL", Value("https://example.invalid/details")},
        {"productDetails.prefilledPhotoURL", Value("https://example.invalid/photo.jpg")},
        {"productDetails.prefilledTitle", Value("Catalogue title")},
        {"liveListingDetails.itemID", Value("110022003300")},
        {"liveListingDetails.watchCount", Value(4)},
        {"liveListingDetails.unansweredQuestionCount", Value(2)},
        {"liveListingDetails.quantitySold", Value(3)},
        {"liveListingDetails.bidCount", Value(9)},
        {"liveListingDetails.hitCount", Value(120)},
        {"liveListingDetails.highBidderEmailAddress", Value("buyer@example.invalid")},
        {"liveListingDetails.highBidderUserID", Value("best-buyer")},
        {"liveListingDetails.startedAccountID", Value("new-seller")},
        {"liveListingDetails.currentBid.amount", Value(49.99f)},
        {"liveListingDetails.currentBid.currencyCode", Value("EUR")},
        {"liveListingDetails.listingFee.amount", Value(1.2f)},
        // 2024-03-08 10:00:00 and 2024-03-01 10:00:00 GMT.
        {"liveListingDetails.endTime", Value(plat::Date::fromUnixTime(1709892000))},
        {"liveListingDetails.startTime", Value(plat::Date::fromUnixTime(1709287200))},
        {"returnDetails.returnsAccepted", Value(true)},
        {"returnDetails.shippingCostPaidByOption", Value("Buyer")},
        {"returnDetails.returnsWithinOption", Value("Days_30")},
        {"returnDetails.refundOption", Value("MoneyBack")},
        {"returnDetails.restockingFeeOption", Value("NoRestockingFee")},
        {"returnDetails.returnPolicyDescription", Value("Unused in the box")},
        {"returnDetails.returnPolicyProfileID", Value("R-1")},
        {"returnDetails.holidayReturnsOffered", Value(true)},
        {"bestOfferOptions.useBestOffer", Value(true)},
        {"bestOfferOptions.autoAcceptBestOffer", Value(true)},
        {"bestOfferOptions.autoAcceptBestOfferPrice.amount", Value(40.0f)},
        {"bestOfferOptions.autoDeclineBestOffer", Value(true)},
        {"bestOfferOptions.autoDeclineBestOfferPrice.amount", Value(20.0f)},
        {"bestOfferOptions.autoDeclineBestOfferPrice.currencyCode", Value("EUR")},
        {"paymentOptions.paymentInstructions", Value("Pay within a week")},
        {"paymentOptions.useAutoPay", Value(true)},
        {"paymentOptions.paymentProfileID", Value("P-1")},
        {"designSettings.useDesign", Value(true)},
        {"designSettings.designIdentifier", Value("com.example.design")},
        {"designSettings.layoutName", Value("Two columns")},
        {"designSettings.designProperties", Value(plat::Array{"dark", "wide"})},
        {"buyerRequirements.requireShipToCountry", Value(true)},
        {"buyerRequirements.limitUnpaidItemStrikes", Value(true)},
        {"buyerRequirements.maximumUnpaidItemStrikesPeriod", Value(30)},
        {"buyerRequirements.maximumUnpaidItemStrikesCount", Value(2)},
        {"taxDetails.taxStateOrSystem", Value("DE")},
        {"taxDetails.useVAT", Value(true)},
        {"taxDetails.taxOrVatPercent", Value(19.0f)},
        {"taxDetails.shippingIncludedInTax", Value(true)},
    };
    for (const auto& [keyPath, value] : expected) {
        EXPECT_EQ(listing->valueForKeyPath(keyPath), value) << keyPath;
    }
    // The payment methods come from shared rows in no defined order.
    auto methods = listing->valueForKeyPath("paymentOptions.paymentMethods");
    ASSERT_TRUE(methods.array());
    std::vector<std::string> names;
    for (const auto& m : *methods.array()) names.push_back(m.stringValue());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MoneyXferAccepted", "PayPal"}));
}

// The listing already holds a deposit, a return and a design record when it is converted. The
// steps have to write into these and not drop them for fresh ones, since other holders of a
// record, here the local pointers, would then keep looking at stale values.
TEST_F(LKListingOptionsConversionTest, ExistingRecordsAreUpdatedInPlace) {
    auto listing = newListing();
    auto deposit = LKEbayDepositOptions::create(store_.context());
    // The amount starts with a number and a currency that both differ from the expected ones, so
    // the checks below can tell an amount that was updated from one left alone.
    auto held = LKAmount::create(store_.context(), 5.0f, std::string("USD"));
    deposit->setDepositAmount(held);
    listing->setDepositOptions(deposit);
    auto returns = LKEbayReturnDetails::create(store_.context());
    // This flag and useLayout are not among the values the conversion writes. They are set to true
    // so that a step resetting its record would show.
    returns->setInternationalReturnsAccepted(true);
    listing->setReturnDetails(returns);
    auto design = LKEbayDesignSettings::create(store_.context());
    design->setUseLayout(true);
    listing->setDesignSettings(design);

    // Only the deposit values are given, so the other steps run on an item without theirs and
    // still have to leave the existing records intact.
    auto item = oldItem({{"depositAmount", Value("12,50")}, {"useDeposit", Value(true)}});
    ASSERT_TRUE(item);
    convertAll(*listing, *item);
    // Both sides are pointers to the record, so this check and the next compare identity and not
    // contents.
    EXPECT_EQ(listing->depositOptions().get(), deposit) << "the same record";
    EXPECT_EQ(deposit->depositAmount().get(), held) << "the same amount record";
    EXPECT_EQ(held->amount(), 12.0f) << "the comma ends the number";
    EXPECT_EQ(held->currencyCode(), "EUR") << "the site's currency replaces the amount's";
    EXPECT_TRUE(deposit->useDeposit());
    // Values the conversion does not name keep what they had.
    EXPECT_TRUE(returns->internationalReturnsAccepted());
    EXPECT_TRUE(design->useLayout());
}

// Pins down what an absent value turns into: zero for numbers, no value for texts and dates, false
// for flags. The second case differs only in its fee, which shows that a fee of zero and a missing
// fee are kept apart.
TEST_F(LKListingOptionsConversionTest, MissingOldValues) {
    struct Case {
        const char* name;
        plat::Dictionary values;
        bool hasFee;
        float fee;
    };
    // The fee text 0.00 is expected as 0.0001. An amount of exactly 0 would be stored as no
    // amount, so the tiny number keeps the record a real value.
    const Case cases[] = {
        {"nothing set", {}, false, 0},
        {"a free listing", {{"listingFee", Value("0.00")}}, true, 0.0001f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = oldItem(c.values);
        ASSERT_TRUE(item);
        // Each case needs a new listing, or the records made by the case before would be updated
        // instead of created.
        auto listing = newListing();
        convertAll(*listing, *item);
        EXPECT_EQ(listing->locationDetails()->countryID(), 0);
        EXPECT_EQ(listing->taxDetails()->taxOrVatPercent(), 0.0f);
        auto live = listing->liveListingDetails().get();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->startedAccountID(), std::nullopt);
        EXPECT_EQ(live->endTime(), std::nullopt);
        EXPECT_EQ(live->itemID(), std::nullopt);
        EXPECT_FALSE(listing->returnDetails()->returnsAccepted());
        auto fee = live->listingFee().get();
        // Without a fee text there is no fee record at all, so the number is compared only when
        // one exists.
        EXPECT_EQ(static_cast<bool>(fee), c.hasFee);
        if (fee) {
            EXPECT_EQ(fee->amount(), c.fee);
            EXPECT_FALSE(fee->representsNilObject()) << "a zero fee is a fee";
        }
        // A missing money text gives an amount that stands for no value.
        auto bid = live->currentBid().get();
        // Either outcome passes, no amount record or one that represents nil, so the check does
        // not depend on which of the two the conversion makes.
        EXPECT_TRUE(!bid || bid->representsNilObject());
    }
    // An old account the client's mapping does not name gives no account.
    auto stranger = oldItem({{"startedAccountID", Value("someone-else")}});
    ASSERT_TRUE(stranger);
    auto listing = newListing();
    // Only the live details carry startedAccountID, so the other steps are not run. The unmapped
    // old ID is not passed through as it stands either.
    LKListingOptionsConversion::updateLiveListingDetailsInListing(*listing, *stranger);
    EXPECT_EQ(listing->liveListingDetails()->startedAccountID(), std::nullopt);
}

}  // namespace
