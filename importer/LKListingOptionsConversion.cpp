// Option records of a converted listing, filled from the old item's values.
#include "importer/LKListingOptionsConversion.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "LK6_Sources/LKEbayItem.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayBestOfferOptions.h"
#include "model/listings/LKEbayBuyerRequirements.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayDesignSettings.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayLocationDetails.h"
#include "model/listings/LKEbayPaymentOptions.h"
#include "model/listings/LKEbayProductDetails.h"
#include "model/listings/LKEbayReturnDetails.h"
#include "model/listings/LKEbayTaxDetails.h"

namespace {

// --- The old item's values, by the item's accessor names ---

std::optional<std::string> text(const LKEbayItem& item, std::string_view key) {
    plat::Value value = item.valueForKey(key);
    if (const std::string* s = value.string()) return *s;
    return std::nullopt;
}

bool flag(const LKEbayItem& item, std::string_view key) { return item.valueForKey(key).boolValue(); }

/// Numbers as they are, texts by their leading digits; 0 when missing.
int64_t integer(const LKEbayItem& item, std::string_view key) { return item.valueForKey(key).int64Value(); }

std::optional<plat::Array> array(const LKEbayItem& item, std::string_view key) {
    plat::Value value = item.valueForKey(key);
    if (const plat::Array* a = value.array()) return *a;
    return std::nullopt;
}

/// The listing's amount updated in place, or a new one, from the item's money text in the currency of the
/// listing's site.
std::shared_ptr<LKAmount> amount(const sdb::Ref<LKAmount>& current, const LKEbayListing& listing,
                                 const LKEbayItem& item, std::string_view key) {
    return Lotkeeper6Importer::createOrUpdateAmountWithContextAmountStringSiteID(current.get(), listing.context(),
                                                                                 text(item, key), listing.siteID());
}

/// The listing's record of one property (made when missing), filled, then set as the property again.
template <class Record, class Fill>
void update(LKEbayListing& listing, sdb::Ref<Record> (LKEbayListing::*get)() const,
            void (LKEbayListing::*set)(sdb::Ref<Record>), Fill fill) {
    std::shared_ptr<Record> record = (listing.*get)().get();
    if (!record) record = Record::create(listing.context());
    if (!record) return;
    fill(*record);
    (listing.*set)(record);
}

}  // namespace

void LKListingOptionsConversion::updateLocationDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::locationDetails, &LKEbayListing::setLocationDetails,
           [&](LKEbayLocationDetails& details) {
               details.setCountryID(integer(item, "countryID"));
               details.setUseZipPostalCode(flag(item, "useZipPostalCode"));
               details.setZipPostalCode(text(item, "zipPostalCode"));
               details.setLocation(text(item, "location"));
           });
}

void LKListingOptionsConversion::updateDepositOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::depositOptions, &LKEbayListing::setDepositOptions,
           [&](LKEbayDepositOptions& options) {
               options.setHoursToDeposit(integer(item, "hoursToDeposit"));
               options.setDaysToFullPayment(integer(item, "daysToFullPayment"));
               options.setUseDeposit(flag(item, "useDeposit"));
               options.setDepositAmount(amount(options.depositAmount(), listing, item, "depositAmount"));
           });
}

void LKListingOptionsConversion::updateProductDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::productDetails, &LKEbayListing::setProductDetails,
           [&](LKEbayProductDetails& details) {
               details.setListWithProductID(flag(item, "listWithProductID"));
               details.setProductID(text(item, "productID"));
               details.setIncludeStockPhoto(flag(item, "includeStockPhoto"));
               details.setIncludeAdditionalInformation(flag(item, "includeAdditionalInformation"));
               details.setUseStockPhotoURLAsGallery(flag(item, "galleryStockPhoto"));
               details.setPrefilledDetailsURL(text(item, "prefilledDetailsURL"));
               details.setPrefilledPhotoURL(text(item, "prefilledPhotoURL"));
               details.setPrefilledTitle(text(item, "prefilledTitle"));
           });
}

void LKListingOptionsConversion::updateLiveListingDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::liveListingDetails, &LKEbayListing::setLiveListingDetails,
           [&](LKEbayLiveListingsDetails& details) {
               details.setItemID(text(item, "itemID"));
               details.setWatchCount(integer(item, "watchCount"));
               details.setUnansweredQuestionCount(integer(item, "unansweredQuestionsCount"));
               details.setQuantitySold(integer(item, "quantitySold"));
               details.setBidCount(integer(item, "bidCount"));
               details.setHitCount(integer(item, "hitCount"));
               details.setHighBidderEmailAddress(text(item, "buyerEmailAddress"));
               details.setHighBidderUserID(text(item, "buyer"));
               details.setStartedAccountID(
                   LKAccountIDMappingManager::accountIDForLK6AccountID(text(item, "startedAccountID")));
               details.setCurrentBid(amount(details.currentBid(), listing, item, "currentBid"));
               if (text(item, "listingFee")) {
                   details.setNilValueCompatibleListingFee(amount(details.listingFee(), listing, item, "listingFee"));
               }
               details.setEndTime(Lotkeeper6Importer::dateFromEbayDateString(text(item, "endTime")));
               details.setStartTime(Lotkeeper6Importer::dateFromEbayDateString(text(item, "startTime")));
           });
}

void LKListingOptionsConversion::updateReturnDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::returnDetails, &LKEbayListing::setReturnDetails,
           [&](LKEbayReturnDetails& details) {
               details.setReturnsAccepted(flag(item, "returnPolicyAccepted"));
               details.setShippingCostPaidByOption(text(item, "returnPolicyShippingCostPaidByOption"));
               details.setReturnsWithinOption(text(item, "returnPolicyReturnsWithinOption"));
               details.setRefundOption(text(item, "returnPolicyRefundOption"));
               details.setRestockingFeeOption(text(item, "returnPolicyRestockingFeeOption"));
               details.setReturnPolicyDescription(text(item, "returnPolicyDescription"));
               details.setReturnPolicyProfileID(text(item, "returnPolicyProfileID"));
               details.setHolidayReturnsOffered(flag(item, "holidayReturnsOffered"));
           });
}

void LKListingOptionsConversion::updateBestOfferOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::bestOfferOptions, &LKEbayListing::setBestOfferOptions,
           [&](LKEbayBestOfferOptions& options) {
               options.setUseBestOffer(flag(item, "useBestOffer"));
               options.setAutoAcceptBestOffer(flag(item, "autoAcceptBestOffer"));
               options.setAutoAcceptBestOfferPrice(
                   amount(options.autoAcceptBestOfferPrice(), listing, item, "autoAcceptBestOfferPrice"));
               options.setAutoDeclineBestOffer(flag(item, "autoDeclineBestOffer"));
               options.setAutoDeclineBestOfferPrice(
                   amount(options.autoDeclineBestOfferPrice(), listing, item, "autoDeclineBestOfferPrice"));
           });
}

void LKListingOptionsConversion::updatePaymentOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::paymentOptions, &LKEbayListing::setPaymentOptions,
           [&](LKEbayPaymentOptions& options) {
               options.setPaymentInstructions(text(item, "checkoutInstructions"));
               options.setPaymentMethods(array(item, "paymentOptions"));
               options.setUseAutoPay(flag(item, "autoPay"));
               options.setPaymentProfileID(text(item, "paymentProfileID"));
           });
}

void LKListingOptionsConversion::updateDesignSettingsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::designSettings, &LKEbayListing::setDesignSettings,
           [&](LKEbayDesignSettings& settings) {
               settings.setUseDesign(flag(item, "useDesignTemplate"));
               settings.setDesignIdentifier(text(item, "designTemplateIdentifier"));
               settings.setLayoutName(text(item, "designLayoutName"));
               settings.setDesignProperties(array(item, "designProperties"));
           });
}

void LKListingOptionsConversion::updateBuyerRequirementsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::buyerRequirements, &LKEbayListing::setBuyerRequirements,
           [&](LKEbayBuyerRequirements& requirements) {
               requirements.setRequireShipToCountry(flag(item, "requireShipToCountry"));
               requirements.setLimitUnpaidItemStrikes(flag(item, "limitUnpaidItemStrikes"));
               requirements.setMaximumUnpaidItemStrikesPeriod(integer(item, "maximumUnpaidItemStrikesPeriod"));
               requirements.setMaximumUnpaidItemStrikesCount(integer(item, "maximumUnpaidItemStrikesCount"));
           });
}

void LKListingOptionsConversion::updateTaxDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::taxDetails, &LKEbayListing::setTaxDetails, [&](LKEbayTaxDetails& details) {
        details.setTaxStateOrSystem(text(item, "taxStateOrSystem"));
        details.setUseVAT(flag(item, "useVAT"));
        details.setTaxOrVatPercent(Lotkeeper6Importer::floatValueOfText(text(item, "taxOrVatPercent")));
        details.setShippingIncludedInTax(flag(item, "taxIncludesShipping"));
    });
}
