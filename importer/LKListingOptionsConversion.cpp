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
using imp::setIfDifferent;

/// The listing's amount updated in place, or a new one, from the item's money value in the currency of the
/// listing's site, by the importer's one money rule; none for a value of 0 without one.
sdb::Ref<LKAmount> amount(const sdb::Ref<LKAmount>& current, const LKEbayListing& listing,
                                 const LKEbayItem& item, std::string_view key) {
    // The listing's site must already be set, because siteID decides the currency. With an amount
    // held, that same object is changed here, before the caller's setter is reached. By the
    // importer's rule, a value of 0 with nothing held yields no amount, while 0 arriving over a
    // held 12.50 turns the held amount into 0 and does not remove it.
    return Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(current.get(), listing.context(),
                                                                      item.valueForKey(key), listing.siteID());
}

/// The listing's record of one property filled; a missing one is made, filled, then set as the property. A record
/// the listing already holds (a copy's, or one filled before) is filled in place and not set again: the store
/// carries its changes to the listing's derived values, and setting the same record would only repeat the change.
template <class Record, class Fill>
void update(LKEbayListing& listing, sdb::Ref<Record> (LKEbayListing::*get)() const,
            void (LKEbayListing::*set)(sdb::Ref<Record>), Fill fill) {
    // The getter decides between the two paths. The local shared pointer keeps the held record
    // alive for as long as fill works on it, and this path returns before the setter below.
    if (std::shared_ptr<Record> held = (listing.*get)().get()) {
        fill(*held);
        return;
    }
    // The record is created in the listing's own context, so the two can be linked and go out with
    // the caller's one save of the listing. Record is deduced from both member pointers, so a
    // getter and a setter of different record types do not compile.
    std::shared_ptr<Record> record = Record::create(listing.context());
    // Without a record there is nothing to fill, so the listing keeps an empty property and the
    // conversion goes on with the next record.
    if (!record) return;
    // Filling comes before linking, so the listing receives the record with its values in place.
    // Until the setter runs, the listing's own getter still finds nothing; a fill function must
    // therefore work on the reference it is given and not fetch the record through the listing.
    fill(*record);
    (listing.*set)(record);
}

}  // namespace

// Shows the pattern of the methods below: the getter and setter of one listing property go to
// update, with a lambda that copies the item's values into whichever record update supplies. The
// lambda runs before update returns, so capturing listing and item by reference is enough.
void LKListingOptionsConversion::updateLocationDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::locationDetails, &LKEbayListing::setLocationDetails,
           [&](LKEbayLocationDetails& details) {
               // The country number is carried over as it stands, without a translation table. A
               // missing one arrives as 0 and replaces what a held record had, since a missing
               // value is not treated as a reason to keep the old one.
               setIfDifferent(details, &LKEbayLocationDetails::countryID, &LKEbayLocationDetails::setCountryID,
                              itemInteger(item, "countryID"));
               // The flag and the postal code are copied independently: a code is carried over
               // even when the flag is off, so switching the flag on later finds the text still
               // there.
               setIfDifferent(details, &LKEbayLocationDetails::useZipPostalCode,
                              &LKEbayLocationDetails::setUseZipPostalCode, itemFlag(item, "useZipPostalCode"));
               setIfDifferent(details, &LKEbayLocationDetails::zipPostalCode, &LKEbayLocationDetails::setZipPostalCode,
                              itemText(item, "zipPostalCode"));
               setIfDifferent(details, &LKEbayLocationDetails::location, &LKEbayLocationDetails::setLocation,
                              itemText(item, "location"));
           });
}

// The deposit switch does not gate the other values. Hours, days and amount are copied even when
// useDeposit is NO, so the record mirrors the item and not only its active settings.
void LKListingOptionsConversion::updateDepositOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::depositOptions, &LKEbayListing::setDepositOptions,
           [&](LKEbayDepositOptions& options) {
               setIfDifferent(options, &LKEbayDepositOptions::hoursToDeposit, &LKEbayDepositOptions::setHoursToDeposit,
                              itemInteger(item, "hoursToDeposit"));
               setIfDifferent(options, &LKEbayDepositOptions::daysToFullPayment,
                              &LKEbayDepositOptions::setDaysToFullPayment, itemInteger(item, "daysToFullPayment"));
               setIfDifferent(options, &LKEbayDepositOptions::useDeposit, &LKEbayDepositOptions::setUseDeposit,
                              itemFlag(item, "useDeposit"));
               // The argument is evaluated first, so an amount already held has its new value
               // before setIfDifferent is entered. The getter is read from the record being filled
               // and not from the listing, which may not be linked to that record yet.
               setIfDifferent(options, &LKEbayDepositOptions::depositAmount, &LKEbayDepositOptions::setDepositAmount,
                              amount(options.depositAmount(), listing, item, "depositAmount"));
           });
}

// Copies the product reference together with the prefilled texts already stored in the item.
// Nothing is looked up or checked against the product ID here, so the prefilled values are only as
// current as the item.
void LKListingOptionsConversion::updateProductDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::productDetails, &LKEbayListing::setProductDetails,
           [&](LKEbayProductDetails& details) {
               setIfDifferent(details, &LKEbayProductDetails::listWithProductID,
                              &LKEbayProductDetails::setListWithProductID, itemFlag(item, "listWithProductID"));
               setIfDifferent(details, &LKEbayProductDetails::productID, &LKEbayProductDetails::setProductID,
                              itemText(item, "productID"));
               setIfDifferent(details, &LKEbayProductDetails::includeStockPhoto,
                              &LKEbayProductDetails::setIncludeStockPhoto, itemFlag(item, "includeStockPhoto"));
               setIfDifferent(details, &LKEbayProductDetails::includeAdditionalInformation,
                              &LKEbayProductDetails::setIncludeAdditionalInformation,
                              itemFlag(item, "includeAdditionalInformation"));
               // The key differs from the property: the item calls this flag galleryStockPhoto.
               // Keys are plain strings the compiler cannot check, so a property renamed on the
               // listing side must not be renamed here as well.
               setIfDifferent(details, &LKEbayProductDetails::useStockPhotoURLAsGallery,
                              &LKEbayProductDetails::setUseStockPhotoURLAsGallery, itemFlag(item, "galleryStockPhoto"));
               setIfDifferent(details, &LKEbayProductDetails::prefilledDetailsURL,
                              &LKEbayProductDetails::setPrefilledDetailsURL, itemText(item, "prefilledDetailsURL"));
               setIfDifferent(details, &LKEbayProductDetails::prefilledPhotoURL,
                              &LKEbayProductDetails::setPrefilledPhotoURL, itemText(item, "prefilledPhotoURL"));
               setIfDifferent(details, &LKEbayProductDetails::prefilledTitle, &LKEbayProductDetails::setPrefilledTitle,
                              itemText(item, "prefilledTitle"));
           });
}

// Does not look at the listing's state itself; the caller has to restrict it to started auctions.
// Called for another listing, it would still create a live record and fill it with zeros and empty
// values where the item has none.
void LKListingOptionsConversion::updateLiveListingDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::liveListingDetails, &LKEbayListing::setLiveListingDetails,
           [&](LKEbayLiveListingsDetails& details) {
               setIfDifferent(details, &LKEbayLiveListingsDetails::itemID, &LKEbayLiveListingsDetails::setItemID,
                              itemText(item, "itemID"));
               setIfDifferent(details, &LKEbayLiveListingsDetails::watchCount,
                              &LKEbayLiveListingsDetails::setWatchCount, itemInteger(item, "watchCount"));
               // The two names differ by one letter: the item's key has "Questions", the record's
               // property "Question".
               setIfDifferent(details, &LKEbayLiveListingsDetails::unansweredQuestionCount,
                              &LKEbayLiveListingsDetails::setUnansweredQuestionCount,
                              itemInteger(item, "unansweredQuestionsCount"));
               setIfDifferent(details, &LKEbayLiveListingsDetails::quantitySold,
                              &LKEbayLiveListingsDetails::setQuantitySold, itemInteger(item, "quantitySold"));
               setIfDifferent(details, &LKEbayLiveListingsDetails::bidCount, &LKEbayLiveListingsDetails::setBidCount,
                              itemInteger(item, "bidCount"));
               setIfDifferent(details, &LKEbayLiveListingsDetails::hitCount, &LKEbayLiveListingsDetails::setHitCount,
                              itemInteger(item, "hitCount"));
               // The item's buyer fields feed the high bidder fields, here the mail address and
               // next the user ID. The buyer is copied whatever the bid count is.
               setIfDifferent(details, &LKEbayLiveListingsDetails::highBidderEmailAddress,
                              &LKEbayLiveListingsDetails::setHighBidderEmailAddress, itemText(item, "buyerEmailAddress"));
               setIfDifferent(details, &LKEbayLiveListingsDetails::highBidderUserID,
                              &LKEbayLiveListingsDetails::setHighBidderUserID, itemText(item, "buyer"));
               // An account ID of the previous version means nothing among the new accounts, so it
               // is translated and not copied. The account mapping has to be filled before
               // listings are converted, or the started account is lost.
               setIfDifferent(details, &LKEbayLiveListingsDetails::startedAccountID,
                              &LKEbayLiveListingsDetails::setStartedAccountID,
                              LKAccountIDMappingManager::accountIDForLK6AccountID(itemText(item, "startedAccountID")));
               // Unlike the listing fee below, the bid goes through the amount helper: a bid of 0
               // on a fresh record leaves currentBid empty, and no zero amount is created.
               setIfDifferent(details, &LKEbayLiveListingsDetails::currentBid, &LKEbayLiveListingsDetails::setCurrentBid,
                              amount(details.currentBid(), listing, item, "currentBid"));
               // A fee of 0 is still a fee: it is kept as a tiny positive amount, so it is always made.
               if (itemText(item, "listingFee")) {
                   // The condition asks whether a fee text exists, not what it is worth, so a fee
                   // of "0.00" gets in here. Without a text the branch is skipped and a fee
                   // already held stays, whereas the other values of this record are overwritten.
                   // The held fee is passed in so that it is updated, not replaced by a second
                   // amount.
                   details.setNilValueCompatibleListingFee(
                       Lotkeeper6Importer::createOrUpdateAmountWithContextAmountValueSiteID(
                           details.listingFee().get(), listing.context(), item.valueForKey("listingFee"),
                           listing.siteID()));
               }
               // The item keeps its times as eBay date texts, which are parsed into dates here. A
               // missing text gives no date, and an end time the record held before is then
               // cleared. Start and end are parsed separately and not compared.
               setIfDifferent(details, &LKEbayLiveListingsDetails::endTime, &LKEbayLiveListingsDetails::setEndTime,
                              Lotkeeper6Importer::dateFromEbayDateString(itemText(item, "endTime")));
               setIfDifferent(details, &LKEbayLiveListingsDetails::startTime, &LKEbayLiveListingsDetails::setStartTime,
                              Lotkeeper6Importer::dateFromEbayDateString(itemText(item, "startTime")));
           });
}

// The item stores its return policy flat, under keys beginning with returnPolicy, and this method
// gathers them into one record. The details are copied even when returns are not accepted.
void LKListingOptionsConversion::updateReturnDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::returnDetails, &LKEbayListing::setReturnDetails, [&](LKEbayReturnDetails& details) {
        setIfDifferent(details, &LKEbayReturnDetails::returnsAccepted, &LKEbayReturnDetails::setReturnsAccepted,
                       itemFlag(item, "returnPolicyAccepted"));
        // This and the option texts that follow are carried over word for word, with no mapping to
        // other values. A missing option becomes nil, not a default choice.
        setIfDifferent(details, &LKEbayReturnDetails::shippingCostPaidByOption,
                       &LKEbayReturnDetails::setShippingCostPaidByOption,
                       itemText(item, "returnPolicyShippingCostPaidByOption"));
        setIfDifferent(details, &LKEbayReturnDetails::returnsWithinOption, &LKEbayReturnDetails::setReturnsWithinOption,
                       itemText(item, "returnPolicyReturnsWithinOption"));
        setIfDifferent(details, &LKEbayReturnDetails::refundOption, &LKEbayReturnDetails::setRefundOption,
                       itemText(item, "returnPolicyRefundOption"));
        setIfDifferent(details, &LKEbayReturnDetails::restockingFeeOption, &LKEbayReturnDetails::setRestockingFeeOption,
                       itemText(item, "returnPolicyRestockingFeeOption"));
        setIfDifferent(details, &LKEbayReturnDetails::returnPolicyDescription,
                       &LKEbayReturnDetails::setReturnPolicyDescription, itemText(item, "returnPolicyDescription"));
        // The profile ID is copied unchanged, unlike the started account ID in the live details,
        // which passes through a mapping.
        setIfDifferent(details, &LKEbayReturnDetails::returnPolicyProfileID,
                       &LKEbayReturnDetails::setReturnPolicyProfileID, itemText(item, "returnPolicyProfileID"));
        // This key has no returnPolicy prefix, unlike the others read in this method.
        setIfDifferent(details, &LKEbayReturnDetails::holidayReturnsOffered,
                       &LKEbayReturnDetails::setHolidayReturnsOffered, itemFlag(item, "holidayReturnsOffered"));
    });
}

// Three switches and two price limits. The limits are converted whether or not their switches are
// on, and the accept price is not compared with the decline price.
void LKListingOptionsConversion::updateBestOfferOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::bestOfferOptions, &LKEbayListing::setBestOfferOptions,
           [&](LKEbayBestOfferOptions& options) {
               setIfDifferent(options, &LKEbayBestOfferOptions::useBestOffer, &LKEbayBestOfferOptions::setUseBestOffer,
                              itemFlag(item, "useBestOffer"));
               setIfDifferent(options, &LKEbayBestOfferOptions::autoAcceptBestOffer,
                              &LKEbayBestOfferOptions::setAutoAcceptBestOffer, itemFlag(item, "autoAcceptBestOffer"));
               // Each limit passes its own held amount as the one to update. Handing over the
               // other limit's amount would make both properties share one object, and the later
               // conversion would overwrite the earlier price.
               setIfDifferent(options, &LKEbayBestOfferOptions::autoAcceptBestOfferPrice,
                              &LKEbayBestOfferOptions::setAutoAcceptBestOfferPrice,
                              amount(options.autoAcceptBestOfferPrice(), listing, item, "autoAcceptBestOfferPrice"));
               setIfDifferent(options, &LKEbayBestOfferOptions::autoDeclineBestOffer,
                              &LKEbayBestOfferOptions::setAutoDeclineBestOffer, itemFlag(item, "autoDeclineBestOffer"));
               setIfDifferent(options, &LKEbayBestOfferOptions::autoDeclineBestOfferPrice,
                              &LKEbayBestOfferOptions::setAutoDeclineBestOfferPrice,
                              amount(options.autoDeclineBestOfferPrice(), listing, item, "autoDeclineBestOfferPrice"));
           });
}

void LKListingOptionsConversion::updatePaymentOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::paymentOptions, &LKEbayListing::setPaymentOptions,
           [&](LKEbayPaymentOptions& options) {
               // The source key is checkoutInstructions, while the record speaks of payment
               // instructions.
               setIfDifferent(options, &LKEbayPaymentOptions::paymentInstructions,
                              &LKEbayPaymentOptions::setPaymentInstructions, itemText(item, "checkoutInstructions"));
               // The same name stands for two things: on the item, paymentOptions is the array of
               // methods; on the listing, it is the whole record being filled. The array is handed
               // over as one value, so it replaces the held methods and is not merged with them.
               setIfDifferent(options, &LKEbayPaymentOptions::paymentMethods, &LKEbayPaymentOptions::setPaymentMethods,
                              itemArray(item, "paymentOptions"));
               setIfDifferent(options, &LKEbayPaymentOptions::useAutoPay, &LKEbayPaymentOptions::setUseAutoPay,
                              itemFlag(item, "autoPay"));
               setIfDifferent(options, &LKEbayPaymentOptions::paymentProfileID,
                              &LKEbayPaymentOptions::setPaymentProfileID, itemText(item, "paymentProfileID"));
           });
}

// The design is carried over by identifier and layout name only. Whether such a design exists in
// the new program is not checked here, so an unknown identifier is kept as it is.
void LKListingOptionsConversion::updateDesignSettingsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::designSettings, &LKEbayListing::setDesignSettings,
           [&](LKEbayDesignSettings& settings) {
               setIfDifferent(settings, &LKEbayDesignSettings::useDesign, &LKEbayDesignSettings::setUseDesign,
                              itemFlag(item, "useDesignTemplate"));
               setIfDifferent(settings, &LKEbayDesignSettings::designIdentifier,
                              &LKEbayDesignSettings::setDesignIdentifier, itemText(item, "designTemplateIdentifier"));
               setIfDifferent(settings, &LKEbayDesignSettings::layoutName, &LKEbayDesignSettings::setLayoutName,
                              itemText(item, "designLayoutName"));
               // The properties are passed on as one array without looking at the entries, so
               // their format has to be understood by whatever reads the new record.
               setIfDifferent(settings, &LKEbayDesignSettings::designProperties,
                              &LKEbayDesignSettings::setDesignProperties, itemArray(item, "designProperties"));
           });
}

// The strike limit consists of a switch, a period and a count. All three are copied side by side,
// so a period and count can be present with the switch off, and 0 stands in for either number when
// the item has none.
void LKListingOptionsConversion::updateBuyerRequirementsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::buyerRequirements, &LKEbayListing::setBuyerRequirements,
           [&](LKEbayBuyerRequirements& requirements) {
               setIfDifferent(requirements, &LKEbayBuyerRequirements::requireShipToCountry,
                              &LKEbayBuyerRequirements::setRequireShipToCountry,
                              itemFlag(item, "requireShipToCountry"));
               setIfDifferent(requirements, &LKEbayBuyerRequirements::limitUnpaidItemStrikes,
                              &LKEbayBuyerRequirements::setLimitUnpaidItemStrikes,
                              itemFlag(item, "limitUnpaidItemStrikes"));
               setIfDifferent(requirements, &LKEbayBuyerRequirements::maximumUnpaidItemStrikesPeriod,
                              &LKEbayBuyerRequirements::setMaximumUnpaidItemStrikesPeriod,
                              itemInteger(item, "maximumUnpaidItemStrikesPeriod"));
               setIfDifferent(requirements, &LKEbayBuyerRequirements::maximumUnpaidItemStrikesCount,
                              &LKEbayBuyerRequirements::setMaximumUnpaidItemStrikesCount,
                              itemInteger(item, "maximumUnpaidItemStrikesCount"));
           });
}

void LKListingOptionsConversion::updateTaxDetailsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    update(listing, &LKEbayListing::taxDetails, &LKEbayListing::setTaxDetails, [&](LKEbayTaxDetails& details) {
        setIfDifferent(details, &LKEbayTaxDetails::taxStateOrSystem, &LKEbayTaxDetails::setTaxStateOrSystem,
                       itemText(item, "taxStateOrSystem"));
        setIfDifferent(details, &LKEbayTaxDetails::useVAT, &LKEbayTaxDetails::setUseVAT, itemFlag(item, "useVAT"));
        // The item holds the rate as text, and it is parsed as a floating-point number because
        // rates can have fractions: 7.6 read as an integer would lose its .6. The same field
        // serves sales tax and VAT, so useVAT has to be read along with it.
        setIfDifferent(details, &LKEbayTaxDetails::taxOrVatPercent, &LKEbayTaxDetails::setTaxOrVatPercent,
                       Lotkeeper6Importer::floatValueOfText(itemText(item, "taxOrVatPercent")));
        // The words are turned round between the two sides: the item's taxIncludesShipping is the
        // record's shippingIncludedInTax. The meaning is the same, so the flag is not inverted.
        setIfDifferent(details, &LKEbayTaxDetails::shippingIncludedInTax, &LKEbayTaxDetails::setShippingIncludedInTax,
                       itemFlag(item, "taxIncludesShipping"));
    });
}
