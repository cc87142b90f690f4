// A converted listing's own values, filled from the old item: the basic values with the records they pull in, the
// description, the currency and the enumeration maps.
#include "importer/LKListingConversion.h"

#include <cmath>
#include <memory>
#include <string_view>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKYTVideo.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKImporterJournal.h"
#include "importer/LKItemValues.h"
#include "importer/LKListingOptionsConversion.h"
#include "importer/LKShippingOptionsConversion.h"
#include "importer/LKVariationsConversion.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayStoreUtilities.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "model/listings/LKYouTubeVideo.h"
#include "platform/SystemLog.h"

using imp::itemArray;
using imp::itemFlag;
using imp::itemInteger;
using imp::itemText;
using imp::setIfDifferent;

namespace {

/// The listing's amount of one property updated in place, or a new one, from the item's money value in the
/// currency of the listing's site, by the importer's one money rule; none for a value of 0 without one.
sdb::Ref<LKAmount> amount(const sdb::Ref<LKAmount>& current, const LKEbayListing& listing,
                                 const LKEbayItem& item, std::string_view key) {
    // The current record is passed along so that it can be reused. If the same reference comes
    // back, the surrounding setIfDifferent finds nothing to change and does not call the setter.
    // The currency follows the listing's site, so the site ID must be set before this is called.
    return Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(
        current.get(), listing.context(), item.valueForKey(key), listing.siteID());
}

// A missing value reads as 0, which the counter and autorestart maps below turn into their default
// of 0.
int32_t int32Of(const plat::Value& value) { return static_cast<int32_t>(value.int64Value()); }

/// A percentage cut toward zero; 0 for a value that is no finite number or lies outside the 64-bit range.
int64_t truncatedPercentage(double value) {
    // Converting a double outside the target's range is undefined in C++, so the limit lies just
    // below 2^63, about 9.22e18. Within it, 12.7 becomes 12 and -12.7 becomes -12. NaN and the
    // infinities give 0.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    return static_cast<int64_t>(std::trunc(value));
}

}  // namespace

// MARK: enumeration maps

int64_t LKListingConversion::listingPhotoDisplayTypeFromItemPhotoDisplayType(int32_t type) {
    // Only 2 and 3 are carried over; 1, 4 or a negative number becomes 0.
    return type == 2 || type == 3 ? type : 0;
}

int64_t LKListingConversion::listingStateFromItemState(int32_t state) {
    // States 1 to 4, 20 and 21 keep their number, 11 is folded into 10, and a number outside these
    // groups, such as 5 or 12, becomes 0. Results of 10 and above make updateBasicValuesInListing
    // read the live details as well.
    if (state >= 1 && state <= 4) return state;
    if (state == 10 || state == 11) return 10;
    if (state == 20 || state == 21) return state;
    return 0;
}

int64_t LKListingConversion::listingCounterTypeFromItemCounterType(int32_t type) {
    // 1 to 3 pass unchanged; 4 or -1 becomes 0.
    return type >= 1 && type <= 3 ? type : 0;
}

// The numbering differs between the two sides: the old 2 is the new 1, and other old values become
// 0.
int64_t LKListingConversion::autorestartTypeFromItemAutorestartType(int32_t type) { return type == 2 ? 1 : 0; }

// MARK: values

void LKListingConversion::updateListing(LKEbayListing& listing, LKEbayItem& item, LKImporterJournal* journal,
                                        plat::Dictionary* itemUniqueIDListingUUIDMapping) {
    // The journal and the ID mapping are used in this step alone; the later steps record nothing
    // in either.
    updateBasicValuesInListing(listing, item, journal, itemUniqueIDListingUUIDMapping);
    updateDescriptionInListing(listing, item);
    // An item without this array gives nil, which replaces enhancements the listing held before.
    setIfDifferent(listing, &LKEbayListing::listingEnhancements, &LKEbayListing::setListingEnhancements,
                   itemArray(item, "listingEnhancements"));
    updateCurrencyCodeInListing(listing, item);
}

void LKListingConversion::updateBasicValuesInListing(LKEbayListing& listing, LKEbayItem& item,
                                                     LKImporterJournal* journal,
                                                     plat::Dictionary* itemUniqueIDListingUUIDMapping) {
    // The site first: the amounts below are made in its currency.
    setIfDifferent(listing, &LKEbayListing::siteID, &LKEbayListing::setSiteID, item.siteID());
    // A missing or non-text value arrives as nil and clears the listing's text instead of leaving
    // the earlier one. The same holds for the other values read through itemText below.
    setIfDifferent(listing, &LKEbayListing::title, &LKEbayListing::setTitle, itemText(item, "title"));
    setIfDifferent(listing, &LKEbayListing::subTitle, &LKEbayListing::setSubTitle, itemText(item, "subTitle"));
    setIfDifferent(listing, &LKEbayListing::useQuantity, &LKEbayListing::setUseQuantity, itemFlag(item, "useQuantity"));
    setIfDifferent(listing, &LKEbayListing::quantity, &LKEbayListing::setQuantity, item.quantity());
    setIfDifferent(listing, &LKEbayListing::duration, &LKEbayListing::setDuration, item.duration());
    setIfDifferent(listing, &LKEbayListing::useDispatchTimeMax, &LKEbayListing::setUseDispatchTimeMax,
                   itemFlag(item, "useDispatchTimeMax"));
    setIfDifferent(listing, &LKEbayListing::dispatchTimeMax, &LKEbayListing::setDispatchTimeMax,
                   itemInteger(item, "dispatchTimeMax"));
    setIfDifferent(listing, &LKEbayListing::primaryCategoryID, &LKEbayListing::setPrimaryCategoryID, item.category());
    setIfDifferent(listing, &LKEbayListing::secondaryCategoryID, &LKEbayListing::setSecondaryCategoryID,
                   item.category2());
    setIfDifferent(listing, &LKEbayListing::isStoreListing, &LKEbayListing::setIsStoreListing,
                   itemFlag(item, "useStoreListing"));
    setIfDifferent(listing, &LKEbayListing::sku, &LKEbayListing::setSku, itemText(item, "sku"));
    setIfDifferent(listing, &LKEbayListing::useSKU, &LKEbayListing::setUseSKU, itemFlag(item, "useSKU"));
    // Kept in a variable because both the flag and the ID property need it.
    const std::optional<std::string> charityID = itemText(item, "charityID");
    const double donation = item.donationPercentage();
    // The flag needs an ID as well as a donation above 0. A NaN donation compares false and leaves
    // it off. The ID and the percentage are still carried over when the flag is off.
    setIfDifferent(listing, &LKEbayListing::useCharityDonation, &LKEbayListing::setUseCharityDonation,
                   charityID.has_value() && donation > 0.0);
    setIfDifferent(listing, &LKEbayListing::charityID, &LKEbayListing::setCharityID, charityID);
    // The record holds whole percents, so 10.9 is stored as 10.
    setIfDifferent(listing, &LKEbayListing::donationPercentage, &LKEbayListing::setDonationPercentage,
                   truncatedPercentage(donation));
    setIfDifferent(listing, &LKEbayListing::useLotSize, &LKEbayListing::setUseLotSize, itemFlag(item, "useLotSize"));
    setIfDifferent(listing, &LKEbayListing::lotSize, &LKEbayListing::setLotSize, item.lotSizeInteger());
    setIfDifferent(listing, &LKEbayListing::privateListing, &LKEbayListing::setPrivateListing,
                   itemFlag(item, "privateAuction"));
    setIfDifferent(listing, &LKEbayListing::listAsClassifiedAd, &LKEbayListing::setListAsClassifiedAd,
                   itemFlag(item, "listAsClassifiedAd"));
    setIfDifferent(listing, &LKEbayListing::conditionID, &LKEbayListing::setConditionID, item.condition());
    setIfDifferent(listing, &LKEbayListing::conditionDescription, &LKEbayListing::setConditionDescription,
                   itemText(item, "conditionDescription"));
    setIfDifferent(listing, &LKEbayListing::userProperties, &LKEbayListing::setUserProperties,
                   itemArray(item, "userProperties"));
    // Only a data value is taken; a comment held as text would become nil.
    setIfDifferent(listing, &LKEbayListing::privateComment, &LKEbayListing::setPrivateComment,
                   imp::dataOf(item.valueForKey("privateComment")));
    setIfDifferent(listing, &LKEbayListing::productBarCode, &LKEbayListing::setProductBarCode,
                   itemText(item, "productBarCode"));
    setIfDifferent(listing, &LKEbayListing::useStartingBid, &LKEbayListing::setUseStartingBid,
                   itemFlag(item, "useStartingBid"));
    // The amount and the flag that switches its option on are separate values, here and for the
    // prices below. An amount is therefore carried over even when its option is off.
    setIfDifferent(listing, &LKEbayListing::minimumBid, &LKEbayListing::setMinimumBid, amount(listing.minimumBid(), listing, item, "minimumBid"));
    setIfDifferent(listing, &LKEbayListing::useBuyItNowPrice, &LKEbayListing::setUseBuyItNowPrice,
                   itemFlag(item, "buyItNow"));
    setIfDifferent(listing, &LKEbayListing::buyItNowPrice, &LKEbayListing::setBuyItNowPrice, amount(listing.buyItNowPrice(), listing, item, "buyItNowPrice"));
    setIfDifferent(listing, &LKEbayListing::useReservePrice, &LKEbayListing::setUseReservePrice,
                   itemFlag(item, "useReservePrice"));
    setIfDifferent(listing, &LKEbayListing::reservePrice, &LKEbayListing::setReservePrice, amount(listing.reservePrice(), listing, item, "reservePrice"));
    setIfDifferent(listing, &LKEbayListing::useCODCost, &LKEbayListing::setUseCODCost, itemFlag(item, "useCODCost"));
    setIfDifferent(listing, &LKEbayListing::codCostAmount, &LKEbayListing::setCodCostAmount, amount(listing.codCostAmount(), listing, item, "codCostAmount"));
    setIfDifferent(listing, &LKEbayListing::itemCost, &LKEbayListing::setItemCost, amount(listing.itemCost(), listing, item, "itemCost"));
    setIfDifferent(listing, &LKEbayListing::photoDisplayType, &LKEbayListing::setPhotoDisplayType,
                   listingPhotoDisplayTypeFromItemPhotoDisplayType(item.photoDisplayType()));
    // Must come before the state test below, which reads the mapped state back from the listing.
    setIfDifferent(listing, &LKEbayListing::listingState, &LKEbayListing::setListingState,
                   listingStateFromItemState(item.itemState()));
    setIfDifferent(listing, &LKEbayListing::counterType, &LKEbayListing::setCounterType,
                   listingCounterTypeFromItemCounterType(int32Of(item.valueForKey("counterType"))));

    // A started auction brings its state on eBay.
    if (listing.listingState() >= 10) LKListingOptionsConversion::updateLiveListingDetailsInListing(listing, item);

    // These groups are converted whatever the listing's state, unlike the live details above.
    LKListingOptionsConversion::updateLocationDetailsInListing(listing, item);
    LKListingOptionsConversion::updateDepositOptionsInListing(listing, item);
    LKListingOptionsConversion::updateProductDetailsInListing(listing, item);
    LKListingOptionsConversion::updateReturnDetailsInListing(listing, item);
    LKListingOptionsConversion::updateBestOfferOptionsInListing(listing, item);
    LKListingOptionsConversion::updatePaymentOptionsInListing(listing, item);
    LKShippingOptionsConversion::updateShippingOptionsInListing(listing, item);
    LKListingOptionsConversion::updateDesignSettingsInListing(listing, item);
    LKListingOptionsConversion::updateBuyerRequirementsInListing(listing, item);
    LKVariationsConversion::updateItemSpecificsInListing(listing, item);
    LKVariationsConversion::updateVariationsInListing(listing, item);
    LKListingOptionsConversion::updateTaxDetailsInListing(listing, item);
    // An item without videos passes nil, which empties the listing's video list.
    importYouTubeVideos(itemArray(item, "videos"), listing);

    setIfDifferent(listing, &LKEbayListing::useEbayScheduler, &LKEbayListing::setUseEbayScheduler,
                   itemFlag(item, "useScheduleTime"));
    // The time is taken over independently of the flag above, so a listing with the scheduler off
    // can still hold one.
    setIfDifferent(listing, &LKEbayListing::ebaySchedulerTime, &LKEbayListing::setEbaySchedulerTime,
                   Lotkeeper6Importer::dateFromEbayDateString(itemText(item, "ebayScheduleTime")));

    // Imported listings start with automatic relisting switched off, whatever the old item had.
    if (auto options = LKAutorestartOptions::create(listing.context())) {
        options->setEnabled(false);
        // Only the switch is forced off; the type and the two settings below still come from the
        // old item.
        options->setType(autorestartTypeFromItemAutorestartType(int32Of(item.valueForKey("autorestartType"))));
        options->setRespectInventoryQuantity(itemFlag(item, "useInventoryQuantityInAutorelist"));
        options->setEnableWarning(itemFlag(item, "enableAutorestartWarning"));
        // Attached once it is filled. The new record replaces options the listing already had,
        // also when a listing is updated again; if none could be created, the listing keeps what
        // it had.
        listing.setAutorestartOptions(options);
    }

    // A category that cannot be migrated goes into the journal, which refreshes the listing's
    // state and may save the listing. Title and state were set further up, so the entry is made
    // from the converted values and not from an unfilled listing.
    setIfDifferent(listing, &LKEbayListing::primaryStoreCategoryIdentifier,
                   &LKEbayListing::setPrimaryStoreCategoryIdentifier,
                   storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID(
                       itemText(item, "storeCategoryIdentifier"), listing, journal));
    // If both categories fail, the journal still holds one entry for the listing, because entries
    // are kept by UUID.
    setIfDifferent(listing, &LKEbayListing::secondaryStoreCategoryIdentifier,
                   &LKEbayListing::setSecondaryStoreCategoryIdentifier,
                   storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID(
                       itemText(item, "storeCategory2Identifier"), listing, journal));

    // The mapping is optional. It leads from the old unique ID to the new UUID; if two items share
    // an ID, the one converted later replaces the earlier.
    if (itemUniqueIDListingUUIDMapping) {
        std::optional<std::string> uniqueID = itemText(item, "uniqueID");
        if (uniqueID && !uniqueID->empty()) {
            (*itemUniqueIDListingUUIDMapping)[*uniqueID] = plat::Value(listing.uuid());
        } else {
            plat::logf("Old item without unique ID converted into listing %@; scheduler events cannot refer to it",
                       listing.uuid());
        }
    }
}

void LKListingConversion::updateDescriptionInListing(LKEbayListing& listing, const LKEbayItem& item) {
    // The members are named through the base class LKListing; setIfDifferent accepts that because
    // it deduces the record's type separately from the getter's and setter's.
    setIfDifferent(listing, &LKListing::convertDescriptionToHTML, &LKListing::setConvertDescriptionToHTML,
                   itemFlag(item, "convertDescriptionToHTML"));
    setIfDifferent(listing, &LKListing::convertMarkdownToHTML, &LKListing::setConvertMarkdownToHTML,
                   item.convertMarkdownToHTML());
    // Set even when it holds the same: the full-text index files the (possibly empty) description text it derives
    // from the RTF when the RTF is set.
    listing.setListingDescriptionRTFData(item.itemDescriptionRTFData());
}

void LKListingConversion::updateCurrencyCodeInListing(LKEbayListing& listing, const LKEbayItem& item) {
    // Looked up from the item's own currency and site numbers, not from values already in the
    // listing, and set without a comparison first.
    listing.setCurrencyCode(LKSiteDescriptionManager::sharedLKSiteDescriptionManager().currencyCodeForCurrencyID(
        item.currency(), item.siteID()));
}

std::optional<std::string> LKListingConversion::storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID(
    const std::optional<std::string>& identifier, LKEbayListing& listing, LKImporterJournal* journal) {
    // No category at all is a normal case: nothing is logged and the journal gets no entry.
    if (!identifier || identifier->empty()) return std::nullopt;
    const int64_t categoryID = LKEbayStoreUtilities::categoryIDFromCategoryIdentifier(identifier);
    // Nil when the old account has no counterpart, which is treated below like an unreadable
    // category.
    const std::optional<std::string> accountID = LKAccountIDMappingManager::accountIDForLK6AccountID(
        LKEbayStoreUtilities::accountIDFromStoreCategoryIdentifier(identifier));
    // Both halves are needed. The category number stays as it was and only the account part is
    // exchanged; a number of 0 counts as no category.
    if (categoryID != 0 && accountID) return LKEbayStoreUtilities::categoryIdentifierWithID(categoryID, *accountID);
    plat::logf("Store category %@ of listing %@ cannot be carried over", *identifier, listing.uuid());
    // Without a journal the log line is the only trace. With one, this call may save the listing,
    // so the current thread must be allowed to use its store.
    if (journal) journal->addListingNotProperlyImported(listing);
    return std::nullopt;
}

void LKListingConversion::importYouTubeVideos(const std::optional<plat::Array>& videos, LKEbayListing& listing) {
    // Taken before the list is replaced, so that the records already attached can be filled again
    // by position.
    const plat::Array existing = listing.videos().value_or(plat::Array());
    plat::Array result;
    const size_t count = videos ? videos->size() : 0;
    // The index runs over the old videos, not over the results. With old entries A, a non-video
    // and B and existing records x, y and z, A goes into x and B into z, and y drops out of the
    // list.
    for (size_t i = 0; i < count; ++i) {
        auto old = (*videos)[i].objectAs<LKYTVideo>();
        if (!old) {
            plat::logf("Video %@ of listing %@ is no video and is left out", (*videos)[i], listing.uuid());
            continue;
        }
        // Null when there are more old videos than existing records, or when the stored value
        // yields no video; a new record is made in both cases.
        std::shared_ptr<LKYouTubeVideo> video =
            i < existing.size() ? sdb::Ref<LKYouTubeVideo>::fromValue(existing[i]).get() : nullptr;
        if (!video) video = LKYouTubeVideo::create(listing.context());
        // If no record could be created, this video is left out and the loop goes on with the
        // next.
        if (!video) continue;
        // The values are written even when nil, so a reused record keeps no title, description or
        // address of the video it held before.
        video->setTitle(old->title);
        video->setVideoDescription(old->videoDescription);
        video->setThumbURL(old->thumbURL);
        // Without default media both the address and the type become nil, which also clears them
        // on a reused record.
        video->setMediaURL(old->defaultMedia ? old->defaultMedia->url : std::nullopt);
        video->setMediaType(old->defaultMedia ? old->defaultMedia->type : std::nullopt);
        result.push_back(sdb::Ref<LKYouTubeVideo>(video).toValue());
    }
    // No usable video gives nil rather than an empty array, matching the read at the top, which
    // treats nil as an empty list. Existing records beyond the last old video are no longer
    // listed.
    listing.setVideos(result.empty() ? std::nullopt : std::optional<plat::Array>(std::move(result)));
}
