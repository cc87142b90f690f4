// Option records of a converted listing, filled from the old item's values.
#include "importer/LKListingOptionsConversion.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "LK6_Sources/LKEbayItem.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKItemValues.h"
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

using imp::itemArray;
using imp::itemFlag;
using imp::itemInteger;
using imp::itemText;

/// The listing's amount updated in place, or a new one, from the item's money value in the currency of the
/// listing's site, by the importer's one money rule; none for a value of 0 without one.
std::shared_ptr<LKAmount> amount(const sdb::Ref<LKAmount>& current, const LKEbayListing& listing,
                                 const LKEbayItem& item, std::string_view key) {
    return Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(current.get(), listing.context(),
                                                                      item.valueForKey(key), listing.siteID());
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
               details.setCountryID(itemInteger(item, "countryID"));
               details.setUseZipPostalCode(itemFlag(item, "useZipPostalCode"));
               details.setZipPostalCode(itemText(item, "zipPostalCode"));
               details.setLocation(itemText(item, "location"));
           });
}

void LKListingOptionsConversion::updateDepositOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::depositOptions, &LKEbayListing::setDepositOptions,
           [&](LKEbayDepositOptions& options) {
               options.setHoursToDeposit(itemInteger(item, "hoursToDeposit"));
               options.setDaysToFullPayment(itemInteger(item, "daysToFullPayment"));
               options.setUseDeposit(itemFlag(item, "useDeposit"));
               options.setDepositAmount(amount(options.depositAmount(), listing, item, "depositAmount"));
           });
}

void LKListingOptionsConversion::updateProductDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::productDetails, &LKEbayListing::setProductDetails,
           [&](LKEbayProductDetails& details) {
               details.setListWithProductID(itemFlag(item, "listWithProductID"));
               details.setProductID(itemText(item, "productID"));
               details.setIncludeStockPhoto(itemFlag(item, "includeStockPhoto"));
               details.setIncludeAdditionalInformation(itemFlag(item, "includeAdditionalInformation"));
               details.setUseStockPhotoURLAsGallery(itemFlag(item, "galleryStockPhoto"));
               details.setPrefilledDetailsURL(itemText(item, "prefilledDetailsURL"));
               details.setPrefilledPhotoURL(itemText(item, "prefilledPhotoURL"));
               details.setPrefilledTitle(itemText(item, "prefilledTitle"));
           });
}

void LKListingOptionsConversion::updateLiveListingDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::liveListingDetails, &LKEbayListing::setLiveListingDetails,
           [&](LKEbayLiveListingsDetails& details) {
               details.setItemID(itemText(item, "itemID"));
               details.setWatchCount(itemInteger(item, "watchCount"));
               details.setUnansweredQuestionCount(itemInteger(item, "unansweredQuestionsCount"));
               details.setQuantitySold(itemInteger(item, "quantitySold"));
               details.setBidCount(itemInteger(item, "bidCount"));
               details.setHitCount(itemInteger(item, "hitCount"));
               details.setHighBidderEmailAddress(itemText(item, "buyerEmailAddress"));
               details.setHighBidderUserID(itemText(item, "buyer"));
               details.setStartedAccountID(
                   LKAccountIDMappingManager::accountIDForLK6AccountID(itemText(item, "startedAccountID")));
               details.setCurrentBid(amount(details.currentBid(), listing, item, "currentBid"));
               // A fee of 0 is still a fee: it is kept as a tiny positive amount, so it is always made.
               if (itemText(item, "listingFee")) {
                   details.setNilValueCompatibleListingFee(
                       Lotkeeper6Importer::createOrUpdateAmountWithContextAmountValueSiteID(
                           details.listingFee().get(), listing.context(), item.valueForKey("listingFee"),
                           listing.siteID()));
               }
               details.setEndTime(Lotkeeper6Importer::dateFromEbayDateString(itemText(item, "endTime")));
               details.setStartTime(Lotkeeper6Importer::dateFromEbayDateString(itemText(item, "startTime")));
           });
}

void LKListingOptionsConversion::updateReturnDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::returnDetails, &LKEbayListing::setReturnDetails,
           [&](LKEbayReturnDetails& details) {
               details.setReturnsAccepted(itemFlag(item, "returnPolicyAccepted"));
               details.setShippingCostPaidByOption(itemText(item, "returnPolicyShippingCostPaidByOption"));
               details.setReturnsWithinOption(itemText(item, "returnPolicyReturnsWithinOption"));
               details.setRefundOption(itemText(item, "returnPolicyRefundOption"));
               details.setRestockingFeeOption(itemText(item, "returnPolicyRestockingFeeOption"));
               details.setReturnPolicyDescription(itemText(item, "returnPolicyDescription"));
               details.setReturnPolicyProfileID(itemText(item, "returnPolicyProfileID"));
               details.setHolidayReturnsOffered(itemFlag(item, "holidayReturnsOffered"));
           });
}

void LKListingOptionsConversion::updateBestOfferOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::bestOfferOptions, &LKEbayListing::setBestOfferOptions,
           [&](LKEbayBestOfferOptions& options) {
               options.setUseBestOffer(itemFlag(item, "useBestOffer"));
               options.setAutoAcceptBestOffer(itemFlag(item, "autoAcceptBestOffer"));
               options.setAutoAcceptBestOfferPrice(
                   amount(options.autoAcceptBestOfferPrice(), listing, item, "autoAcceptBestOfferPrice"));
               options.setAutoDeclineBestOffer(itemFlag(item, "autoDeclineBestOffer"));
               options.setAutoDeclineBestOfferPrice(
                   amount(options.autoDeclineBestOfferPrice(), listing, item, "autoDeclineBestOfferPrice"));
           });
}

void LKListingOptionsConversion::updatePaymentOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::paymentOptions, &LKEbayListing::setPaymentOptions,
           [&](LKEbayPaymentOptions& options) {
               options.setPaymentInstructions(itemText(item, "checkoutInstructions"));
               options.setPaymentMethods(itemArray(item, "paymentOptions"));
               options.setUseAutoPay(itemFlag(item, "autoPay"));
               options.setPaymentProfileID(itemText(item, "paymentProfileID"));
           });
}

void LKListingOptionsConversion::updateDesignSettingsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::designSettings, &LKEbayListing::setDesignSettings,
           [&](LKEbayDesignSettings& settings) {
               settings.setUseDesign(itemFlag(item, "useDesignTemplate"));
               settings.setDesignIdentifier(itemText(item, "designTemplateIdentifier"));
               settings.setLayoutName(itemText(item, "designLayoutName"));
               settings.setDesignProperties(itemArray(item, "designProperties"));
           });
}

void LKListingOptionsConversion::updateBuyerRequirementsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::buyerRequirements, &LKEbayListing::setBuyerRequirements,
           [&](LKEbayBuyerRequirements& requirements) {
               requirements.setRequireShipToCountry(itemFlag(item, "requireShipToCountry"));
               requirements.setLimitUnpaidItemStrikes(itemFlag(item, "limitUnpaidItemStrikes"));
               requirements.setMaximumUnpaidItemStrikesPeriod(itemInteger(item, "maximumUnpaidItemStrikesPeriod"));
               requirements.setMaximumUnpaidItemStrikesCount(itemInteger(item, "maximumUnpaidItemStrikesCount"));
           });
}

void LKListingOptionsConversion::updateTaxDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::taxDetails, &LKEbayListing::setTaxDetails, [&](LKEbayTaxDetails& details) {
        details.setTaxStateOrSystem(itemText(item, "taxStateOrSystem"));
        details.setUseVAT(itemFlag(item, "useVAT"));
        details.setTaxOrVatPercent(Lotkeeper6Importer::floatValueOfText(itemText(item, "taxOrVatPercent")));
        details.setShippingIncludedInTax(itemFlag(item, "taxIncludesShipping"));
    });
}
