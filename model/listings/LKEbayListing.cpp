// The eBay listing.
#include "model/listings/LKEbayListing.h"

#include "platform/SystemLog.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "QFKit/NSDate+QFExtensions.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKLocalizedString.h"
#include "platform/Dispatch.h"
#include "platform/Format.h"
#include "platform/QFError.h"

// Gathers the settings of one eBay listing and answers questions about its state, prices,
// variations and pictures. Facts about the run, such as bids, sales and end time, sit in the live
// details record, and the getters read through it with a fallback when there is none. nextState()
// works the state out from those facts, updateListingState() stores it, and hasEnded() stores and
// saves it before answering. Variations and pictures are lists of record values: an edit builds a
// new list and hands it to the setter.
const sdb::ClassInfo& LKEbayListing::classInfo() {
    using C = LKEbayListing;
    // Entries with a getter and a setter are stored settings; those with a getter alone are
    // computed. The name "currentBid" is tied to currentBidAmount(), so reading it by name gives a
    // number, while the method currentBid() gives the amount record.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::subTitle, &C::setSubTitle>("subTitle", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::listingState, &C::setListingState>("listingState", sdb::kIndexed | sdb::kSkipCopy),
        sdb::prop<&C::siteID, &C::setSiteID>("siteID", sdb::kIndexed),
        sdb::prop<&C::locationDetails, &C::setLocationDetails>("locationDetails"),
        sdb::prop<&C::useBuyItNowPrice, &C::setUseBuyItNowPrice>("useBuyItNowPrice", sdb::kIndexed),
        sdb::prop<&C::buyItNowPrice, &C::setBuyItNowPrice>("buyItNowPrice"),
        sdb::prop<&C::useStartingBid, &C::setUseStartingBid>("useStartingBid", sdb::kIndexed),
        sdb::prop<&C::minimumBid, &C::setMinimumBid>("minimumBid"),
        sdb::prop<&C::useReservePrice, &C::setUseReservePrice>("useReservePrice", sdb::kIndexed),
        sdb::prop<&C::reservePrice, &C::setReservePrice>("reservePrice"),
        sdb::prop<&C::itemCost, &C::setItemCost>("itemCost"),
        sdb::prop<&C::useQuantity, &C::setUseQuantity>("useQuantity", sdb::kIndexed),
        sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
        sdb::prop<&C::primaryCategoryID, &C::setPrimaryCategoryID>("primaryCategoryID", sdb::kIndexed),
        sdb::prop<&C::secondaryCategoryID, &C::setSecondaryCategoryID>("secondaryCategoryID", sdb::kIndexed),
        sdb::prop<&C::isStoreListing, &C::setIsStoreListing>("isStoreListing", sdb::kIndexed),
        sdb::prop<&C::primaryStoreCategoryIdentifier, &C::setPrimaryStoreCategoryIdentifier>("primaryStoreCategoryIdentifier", sdb::kIndexed),
        sdb::prop<&C::secondaryStoreCategoryIdentifier, &C::setSecondaryStoreCategoryIdentifier>("secondaryStoreCategoryIdentifier", sdb::kIndexed),
        sdb::prop<&C::duration, &C::setDuration>("duration", sdb::kIndexed),
        sdb::prop<&C::designSettings, &C::setDesignSettings>("designSettings"),
        sdb::prop<&C::bestOfferOptions, &C::setBestOfferOptions>("bestOfferOptions"),
        sdb::prop<&C::autorestartOptions, &C::setAutorestartOptions>("autorestartOptions"),
        sdb::prop<&C::useCharityDonation, &C::setUseCharityDonation>("useCharityDonation"),
        sdb::prop<&C::charityID, &C::setCharityID>("charityID"),
        sdb::prop<&C::donationPercentage, &C::setDonationPercentage>("donationPercentage"),
        sdb::prop<&C::paymentOptions, &C::setPaymentOptions>("paymentOptions"),
        sdb::prop<&C::useCODCost, &C::setUseCODCost>("useCODCost"),
        sdb::prop<&C::codCostAmount, &C::setCodCostAmount>("codCostAmount"),
        sdb::prop<&C::conditionID, &C::setConditionID>("conditionID", sdb::kIndexed),
        sdb::prop<&C::conditionDescription, &C::setConditionDescription>("conditionDescription"),
        sdb::prop<&C::depositOptions, &C::setDepositOptions>("depositOptions"),
        sdb::prop<&C::useLotSize, &C::setUseLotSize>("useLotSize"),
        sdb::prop<&C::lotSize, &C::setLotSize>("lotSize"),
        sdb::prop<&C::photoDisplayType, &C::setPhotoDisplayType>("photoDisplayType"),
        sdb::prop<&C::counterType, &C::setCounterType>("counterType"),
        sdb::prop<&C::useDispatchTimeMax, &C::setUseDispatchTimeMax>("useDispatchTimeMax"),
        sdb::prop<&C::dispatchTimeMax, &C::setDispatchTimeMax>("dispatchTimeMax"),
        sdb::prop<&C::useEbayScheduler, &C::setUseEbayScheduler>("useEbayScheduler"),
        sdb::prop<&C::ebaySchedulerTime, &C::setEbaySchedulerTime>("ebaySchedulerTime"),
        sdb::prop<&C::privateListing, &C::setPrivateListing>("privateListing"),
        sdb::prop<&C::listingEnhancements, &C::setListingEnhancements>("listingEnhancements"),
        sdb::prop<&C::productBarCode, &C::setProductBarCode>("productBarCode", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::productDetails, &C::setProductDetails>("productDetails"),
        sdb::prop<&C::taxDetails, &C::setTaxDetails>("taxDetails"),
        sdb::prop<&C::variations, &C::setVariations>("variations"),
        sdb::prop<&C::returnDetails, &C::setReturnDetails>("returnDetails"),
        sdb::prop<&C::shippingOptions, &C::setShippingOptions>("shippingOptions"),
        sdb::prop<&C::liveListingDetails, &C::setLiveListingDetails>("liveListingDetails", sdb::kSkipCopy),
        sdb::prop<&C::itemSpecifics, &C::setItemSpecifics>("itemSpecifics"),
        sdb::prop<&C::listAsClassifiedAd, &C::setListAsClassifiedAd>("listAsClassifiedAd"),
        sdb::prop<&C::userProperties, &C::setUserProperties>("userProperties"),
        sdb::prop<&C::videos, &C::setVideos>("videos"),
        sdb::prop<&C::buyerRequirements, &C::setBuyerRequirements>("buyerRequirements"),
        sdb::prop<&C::vehicleIdentificationNumber, &C::setVehicleIdentificationNumber>("vehicleIdentificationNumber"),
        sdb::prop<&C::clickAndCollectEnabled, &C::setClickAndCollectEnabled>("clickAndCollectEnabled"),
        sdb::prop<&C::eBayPlusEnabled, &C::setEBayPlusEnabled>("eBayPlusEnabled"),
        // Derived values, indexed for fetches and smart groups.
        sdb::prop<&C::itemID>("itemID", sdb::kIndexed),
        sdb::prop<&C::bidCount>("bidCount", sdb::kIndexed),
        sdb::prop<&C::currentBidAmount>("currentBid", sdb::kIndexed),
        sdb::prop<&C::useBestOffer>("useBestOffer", sdb::kIndexed),
        sdb::prop<&C::startTime>("startTime", sdb::kIndexed),
        sdb::prop<&C::endTime>("endTime", sdb::kIndexed),
        sdb::prop<&C::watchCount>("watchCount", sdb::kIndexed),
        sdb::prop<&C::quantitySold>("quantitySold", sdb::kIndexed),
        sdb::prop<&C::startedAccountID>("startedAccountID", sdb::kIndexed),
        sdb::prop<&C::autorestartEnabled>("autorestartEnabled", sdb::kIndexed),
        sdb::prop<&C::didUseAutorestart>("didUseAutorestart", sdb::kIndexed),
        sdb::prop<&C::autorestartFailed>("autorestartFailed", sdb::kIndexed),
        sdb::prop<&C::quantityLeft>("quantityLeft", sdb::kIndexed),
        sdb::prop<&C::buyItNowPriceAmount>("buyItNowPriceAmount", sdb::kIndexed),
        sdb::prop<&C::reservePriceAmount>("reservePriceAmount", sdb::kIndexed),
        sdb::prop<&C::minimumBidAmount>("minimumBidAmount", sdb::kIndexed),
        sdb::prop<&C::boldTitle>("boldTitle", sdb::kIndexed),
        sdb::prop<&C::highlight>("highlight", sdb::kIndexed),
        sdb::prop<&C::featured>("featured", sdb::kIndexed),
        sdb::prop<&C::usesPrimaryStoreCategory>("usesPrimaryStoreCategory", sdb::kIndexed),
        sdb::prop<&C::usesSecondaryStoreCategory>("usesSecondaryStoreCategory", sdb::kIndexed),
        sdb::prop<&C::paymentProfileID>("paymentProfileID", sdb::kIndexed),
        sdb::prop<&C::returnProfileID>("returnProfileID", sdb::kIndexed),
        sdb::prop<&C::shippingProfileID>("shippingProfileID", sdb::kIndexed),
        // The live details' key paths by which smart groups of listings sort (a group sorts only by an indexed
        // name): the same values as "bidCount" and "endTime", under the names the groups store.
        sdb::prop<&C::bidCount>("liveListingDetails.bidCount", sdb::kIndexed),
        sdb::prop<&C::endTime>("liveListingDetails.endTime", sdb::kIndexed),
        // Derived values read by name only.
        sdb::prop<&C::listingFeeAsNumber>("listingFeeAsNumber"),
        sdb::prop<&C::ebaySchedulerTimeLocalizedString>("ebaySchedulerTimeLocalizedString"),
    };
    // The first table covers replacing a property as a whole, the second a change inside the
    // record it refers to. Assigning another buyItNowPrice moves "buyItNowPriceAmount" through the
    // first; changing the amount within the same price record moves it through
    // "buyItNowPrice.amount". A new computed property that is indexed needs its sources entered
    // here.
    static const sdb::ClassInfo info{
        "LKEbayListing", &Super::classInfo(), kProperties,
        {.affects = {{"liveListingDetails",
                      {"itemID", "bidCount", "currentBid", "startTime", "endTime", "watchCount", "quantitySold",
                       "startedAccountID"}},
                     {"bestOfferOptions", {"useBestOffer"}},
                     {"buyItNowPrice", {"buyItNowPriceAmount"}},
                     {"reservePrice", {"reservePriceAmount"}},
                     {"minimumBid", {"minimumBidAmount"}},
                     {"listingEnhancements", {"boldTitle", "highlight", "featured"}},
                     {"primaryStoreCategoryIdentifier", {"usesPrimaryStoreCategory"}},
                     {"secondaryStoreCategoryIdentifier", {"usesSecondaryStoreCategory"}},
                     {"isStoreListing", {"usesPrimaryStoreCategory", "usesSecondaryStoreCategory"}},
                     {"paymentOptions", {"paymentProfileID"}},
                     {"returnDetails", {"returnProfileID"}},
                     {"shippingOptions", {"shippingProfileID"}}},
         .protocols = {"SDBSynchContainer"},
         // Values read through the option records, live details and variations move with changes inside those
         // records and when records join or leave the variations.
         .affectsThrough = {{"liveListingDetails.itemID", {"itemID"}},
                            {"liveListingDetails.bidCount", {"bidCount", "liveListingDetails.bidCount"}},
                            {"liveListingDetails.currentBid.amount", {"currentBid"}},
                            {"liveListingDetails.startTime", {"startTime"}},
                            {"liveListingDetails.endTime", {"endTime", "liveListingDetails.endTime"}},
                            {"liveListingDetails.watchCount", {"watchCount"}},
                            {"liveListingDetails.quantitySold", {"quantitySold"}},
                            {"liveListingDetails.quantityLeft", {"quantityLeft"}},
                            {"variations.quantityLeft", {"quantityLeft"}},
                            {"liveListingDetails.startedAccountID", {"startedAccountID"}},
                            {"bestOfferOptions.useBestOffer", {"useBestOffer"}},
                            {"autorestartOptions.enabled", {"autorestartEnabled"}},
                            {"autorestartOptions.restartedListingUUID", {"didUseAutorestart"}},
                            {"autorestartOptions.errorReceived", {"autorestartFailed"}},
                            {"buyItNowPrice.amount", {"buyItNowPriceAmount"}},
                            {"reservePrice.amount", {"reservePriceAmount"}},
                            {"minimumBid.amount", {"minimumBidAmount"}},
                            {"paymentOptions.paymentProfileID", {"paymentProfileID"}},
                            {"returnDetails.returnPolicyProfileID", {"returnProfileID"}},
                            {"shippingOptions.shippingProfileID", {"shippingProfileID"}}}}};
    return info;
}

// --- State ---

int64_t LKEbayListing::nextState(plat::Date now) const {
    // The time comes in as a parameter, so the result depends only on the record and the given
    // moment.
    auto details = liveListingDetails_.get();
    if (!details) return static_cast<int64_t>(LKListingState::Prepared);
    const auto end = details->endTime();
    // An end equal to now is already over. Live details without an end time are not active either,
    // and go on to the ended states below.
    const bool active = end && end->timeIntervalSinceDate(now) > 0;
    if (active) {
        if (details->bidCount() == 0 && details->quantitySold() == 0) {
            return static_cast<int64_t>(LKListingState::RunningWithoutBidsOrSales);
        }
        return static_cast<int64_t>(LKListingState::RunningWithBidsOrSales);
    }
    // From here the listing counts as ended, and only the outcome is open: sales decide when there
    // is a buy-it-now price, otherwise bids and the reserve do.
    bool success;
    if (useBuyItNowPrice_) {
        // Bids are not looked at in this branch: 4 bids and 0 sales give EndedUnsuccessfully.
        success = details->quantitySold() >= 1;
    } else if (details->bidCount() < 1) {
        success = false;
    } else if (useReservePrice_) {
        auto bid = details->currentBid().get();
        auto reserve = reservePrice_.get();
        // Reaching the reserve is enough: a bid of 50 against a reserve of 50 succeeds. An absent
        // amount counts as 0, so with no reserve record a bid of 1 succeeds too.
        success = (bid ? bid->amount() : 0.0f) >= (reserve ? reserve->amount() : 0.0f);
    } else {
        success = true;
    }
    return static_cast<int64_t>(success ? LKListingState::EndedSuccessfully : LKListingState::EndedUnsuccessfully);
}

int64_t LKEbayListing::computeNextListingState() const { return nextState(plat::Date::now()); }

void LKEbayListing::updateListingStateAndSaveIfChanged() {
    // Saves only after a real change, so polling an unchanged listing writes nothing.
    if (updateListingState()) save();
}

bool LKEbayListing::updateListingState() {
    const auto next = computeNextListingState();
    // A result of 0 is no state and leaves the stored one alone. The return value tells the caller
    // whether there is something to save; nothing is saved here.
    if (next == 0 || next == listingState_) return false;
    setListingState(next);
    return true;
}

// Works from the live details and the clock and leaves listingState_ alone. It differs from
// nextState() in two places: details without an end time show as Prepared, and after the end only
// the quantity sold counts. An ended auction with 3 bids, no reserve and 0 sold shows
// EndedUnsuccessfully here, while nextState() gives EndedSuccessfully.
int64_t LKEbayListing::displayListingState() const {
    auto details = liveListingDetails_.get();
    if (!details || !details->endTime()) return static_cast<int64_t>(LKListingState::Prepared);
    if (isActive()) {
        return details->bidCount() < 1 && details->quantitySold() < 1
                   ? static_cast<int64_t>(LKListingState::RunningWithoutBidsOrSales)
                   : static_cast<int64_t>(LKListingState::RunningWithBidsOrSales);
    }
    return details->quantitySold() < 1 ? static_cast<int64_t>(LKListingState::EndedUnsuccessfully)
                                       : static_cast<int64_t>(LKListingState::EndedSuccessfully);
}

bool LKEbayListing::isActive() const {
    auto end = endTime();
    // False without an end time, and false from the very second of the end onwards.
    return end && end->timeIntervalSinceDate(plat::Date::now()) > 0;
}

bool LKEbayListing::hasEnded() {
    // Brings the stored state up to date first, as the test below reads it. The question can
    // therefore change and save the record; hasEndedNoStateChange() is the variant for callers
    // that must not write.
    updateListingStateAndSaveIfChanged();
    return hasBeenListed() && (listingState_ == 20 || listingState_ == 21);
}

bool LKEbayListing::hasEndedNoStateChange() const {
    // Uses the freshly computed state instead of the stored one, so the answer is current although
    // the record is left as it was.
    const auto next = computeNextListingState();
    return hasBeenListed() && (next == 20 || next == 21);
}

bool LKEbayListing::hasBeenListedButEbayScheduledInTheFuture() const {
    // The flag and the time are separate settings: a time left over with the scheduler switched
    // off does not count.
    return hasBeenListed() && useEbayScheduler_ && ebaySchedulerTime_ &&
           ebaySchedulerTime_->timeIntervalSinceDate(plat::Date::now()) > 0;
}

std::optional<std::string> LKEbayListing::nameForListingStatus(int64_t state) {
    // The codes come in groups: 1 to 4 before the start, 10 and 11 while running, 20 and 21 after
    // the end. shortListingStateString() repeats the groups and hasEnded() the last one, so a new
    // code has to be added there as well.
    switch (state) {
        case 1: return lk::localizedString("Prepared");
        case 2: return lk::localizedString("Prepared With Warning");
        case 3: return lk::localizedString("Prepared With Error");
        case 4: return lk::localizedString("Prepared And Added Auction");
        case 10: return lk::localizedString("Running Without Bids or Sales");
        case 11: return lk::localizedString("Running With Bids or Sales");
        case 20: return lk::localizedString("Ended Unsuccessfully");
        case 21: return lk::localizedString("Ended Successfully");
        default: return std::nullopt;
    }
}

std::string LKEbayListing::shortListingStateString() const {
    // Reads the stored state, which can lag behind the clock until updateListingState() has run. A
    // code outside the groups gives "Unknown", where nameForListingStatus() gives nil.
    switch (listingState_) {
        case 1: case 2: case 3: case 4: return lk::localizedString("Prepared");
        case 10: case 11: return lk::localizedString("Active");
        case 20: case 21: return lk::localizedString("Ended");
        default: return lk::localizedString("Unknown");
    }
}

// --- Currency ---

std::vector<std::string> LKEbayListing::currencyCodeKeyPaths() {
    return {"self.minimumBid.currencyCode",   "self.buyItNowPrice.currencyCode",
            "self.reservePrice.currencyCode", "self.itemCost.currencyCode",
            "self.depositOptions.depositAmount.currencyCode", "self.codCostAmount.currencyCode"};
}

namespace {

/// The listing's own amounts in the order of currencyCodeKeyPaths().
std::vector<std::shared_ptr<LKAmount>> listingAmounts(const LKEbayListing& listing) {
    // Without deposit options the deposit's place holds a null, so the later amounts keep their
    // positions. Callers have to test each element.
    auto deposit = listing.depositOptions().get();
    return {listing.minimumBid().get(), listing.buyItNowPrice().get(), listing.reservePrice().get(),
            listing.itemCost().get(), deposit ? deposit->depositAmount().get() : nullptr,
            listing.codCostAmount().get()};
}

}  // namespace

std::optional<std::string> LKEbayListing::currencyCode() const {
    // The first amount that has a code decides. If the minimum bid has none and the buy-it-now
    // price has "EUR", the result is "EUR", whatever the later amounts hold. Prices of variations
    // and shipping are not consulted.
    for (const auto& amount : listingAmounts(*this)) {
        if (amount && amount->currencyCode()) return amount->currencyCode();
    }
    return std::nullopt;
}

void LKEbayListing::setCurrencyCode(const std::optional<std::string>& code) {
    // Reaches further than currencyCode() reads: the start prices of the variations and the
    // shipping options get the code too, so that one listing does not mix currencies. Only
    // existing amounts are touched; none is created.
    for (const auto& amount : listingAmounts(*this)) {
        if (amount) amount->adoptCurrencyCode(code);
    }
    for (const auto& variation : variationRecords()) {
        if (auto price = variation->startPrice().get()) price->adoptCurrencyCode(code);
    }
    if (auto shipping = shippingOptions_.get()) shipping->setCurrencyCode(code);
}

// --- Variations ---

std::vector<std::shared_ptr<LKEbayVariation>> LKEbayListing::variationRecords() const {
    std::vector<std::shared_ptr<LKEbayVariation>> out;
    if (variations_) {
        for (const auto& v : *variations_) {
            // Elements that do not resolve to a variation are dropped. Callers need no null test,
            // but an index into this result may not match the index in variations().
            if (auto variation = sdb::Ref<LKEbayVariation>::fromValue(v).get()) out.push_back(variation);
        }
    }
    return out;
}

void LKEbayListing::setAndUpdateVariations(std::optional<plat::Array> variations) {
    // The list has to be stored first, because the update below walks the stored list.
    setVariations(std::move(variations));
    updateVariationListingUUIDs();
}

void LKEbayListing::updateVariationListingUUIDs() {
    const auto own = uuid();
    for (const auto& variation : variationRecords()) {
        // Variations that already carry the right UUID are not assigned again.
        if (variation->listingUUID() != own) variation->setListingUUID(own);
    }
}

void LKEbayListing::addVariation(const std::shared_ptr<LKEbayVariation>& variation) {
    QF_PARAM_ASSERT(variation);
    for (const auto& existing : variationRecords()) {
        // Compares storage keys and not pointers, so two objects standing for the same record
        // count as the same variation. The check runs before the list is changed.
        QF_ASSERT_MSG(existing->storageKey() != variation->storageKey(),
                      "a listing template cannot contain the same variation object twice");
    }
    // An unset list starts as an empty one. Storing through setAndUpdateVariations() also gives
    // the new variation this listing's UUID.
    plat::Array list = variations_.value_or(plat::Array{});
    list.push_back(plat::Value(variation));
    setAndUpdateVariations(std::move(list));
}

std::shared_ptr<LKEbayVariation> LKEbayListing::variationWithSKU(const std::string& sku) const {
    for (const auto& variation : variationRecords()) {
        // If several variations share the SKU, the first in list order is returned.
        if (variation->sku() == sku) return variation;
    }
    return nullptr;
}

std::set<std::string> LKEbayListing::specificNamesUsedInVariations() const {
    std::set<std::string> names;
    for (const auto& variation : variationRecords()) {
        // The index climbs until customSpecificAtIndex() returns null, which ends the loop without
        // a count. The set merges repeats: two variations that both use "Size" and "Color" yield
        // two names, in alphabetical order.
        for (uint64_t i = 0; auto specific = variation->customSpecificAtIndex(i); ++i) {
            if (auto name = specific->name()) names.insert(*name);
        }
    }
    return names;
}

std::vector<std::shared_ptr<LKEbayVariation>> LKEbayListing::variationsSortedByPrice() const {
    auto sorted = variationRecords();
    // A variation without a start price counts as 0 and so comes before those with a positive
    // price.
    auto price = [](const LKEbayVariation& v) {
        auto p = v.startPrice().get();
        return p ? p->amount() : 0.0f;
    };
    // The stable sort keeps list order among equal prices: 5, none, 5 becomes none, first 5,
    // second 5. Only the local vector is sorted; the stored order stays.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return price(*a) < price(*b); });
    return sorted;
}

int64_t LKEbayListing::quantityLeft() const {
    // With variations the live details' own figure is ignored and the variations are summed: 3, 0
    // and 2 left give 5. Without them, a listing that has no live details has 0 left.
    if (!hasVariations()) {
        auto details = liveListingDetails_.get();
        return details ? details->quantityLeft() : 0;
    }
    int64_t sum = 0;
    for (const auto& variation : variationRecords()) sum += variation->quantityLeft();
    return sum;
}

// --- Pictures ---

std::vector<std::shared_ptr<LKListingImage>> LKEbayListing::variationImages() const {
    std::vector<std::shared_ptr<LKListingImage>> out;
    for (const auto& image : listingImages()) {
        // The flag sits on the picture itself; variation pictures share one list with the others.
        if (image->isVariationImage()) out.push_back(image);
    }
    return out;
}

void LKEbayListing::removeAllVariationImages() {
    // The pictures to keep are collected into a new list, so nothing is erased from the list being
    // walked. Their order is preserved.
    plat::Array kept;
    for (const auto& image : listingImages()) {
        if (!image->isVariationImage()) kept.push_back(plat::Value(image));
    }
    // If all were variation pictures, this stores an empty list and not an unset one.
    setImages(std::move(kept));
    saveRecursively();
}

void LKEbayListing::addVariationImages(const std::vector<std::shared_ptr<LKListingImage>>& images) {
    // New pictures go at the end, so firstListingImage() changes only if the list was empty. Their
    // isVariationImage flag is not touched here: variationImages() finds them only if they already
    // carry it.
    plat::Array list = this->images().value_or(plat::Array{});
    for (const auto& image : images) {
        if (image) list.push_back(plat::Value(image));
    }
    setImages(std::move(list));
    // One save after the loop covers the whole batch.
    saveRecursively();
}

std::shared_ptr<LKListingImage> LKEbayListing::galleryImage() const {
    // The first picture with the flag wins; null means that none is marked.
    for (const auto& image : listingImages()) {
        if (image->isGalleryImage()) return image;
    }
    return nullptr;
}

void LKEbayListing::markImageAsGalleryImage(const std::shared_ptr<LKListingImage>& image) {
    QF_PARAM_ASSERT(image);
    const auto pictures = listingImages();
    // The picture must already belong to the listing. Membership goes by storage key, so another
    // object for the same record is accepted.
    QF_PARAM_ASSERT(std::any_of(pictures.begin(), pictures.end(),
                                [&](const auto& p) { return p->storageKey() == image->storageKey(); }));
    auto current = galleryImage();
    // Marking the current gallery picture again ends here, with no change and no save.
    if (current && current->storageKey() == image->storageKey()) return;
    // The old mark is taken away before the new one is set, so that galleryImage(), which stops at
    // the first mark, finds the new picture.
    if (current) current->setIsGalleryImage(false);
    image->setIsGalleryImage(true);
    saveRecursively();
}

void LKEbayListing::removeGalleryImage() {
    // Clears the flag on every picture, not just on the one galleryImage() would return.
    for (const auto& image : listingImages()) image->setIsGalleryImage(false);
    saveRecursively();
}

std::shared_ptr<LKListingImage> LKEbayListing::firstListingImage() const {
    auto pictures = listingImages();
    return pictures.empty() ? nullptr : pictures.front();
}

// --- Live-detail shortcuts ---

std::optional<std::string> LKEbayListing::itemID() const {
    // The shortcuts in this group all treat absent live details as an ordinary case and answer
    // nil, 0 or an empty reference, so callers can ask a listing that was never started.
    auto d = liveListingDetails_.get();
    return d ? d->itemID() : std::nullopt;
}
int64_t LKEbayListing::bidCount() const {
    auto d = liveListingDetails_.get();
    return d ? d->bidCount() : 0;
}
int64_t LKEbayListing::watchCount() const {
    auto d = liveListingDetails_.get();
    return d ? d->watchCount() : 0;
}
int64_t LKEbayListing::hitCount() const {
    auto d = liveListingDetails_.get();
    return d ? d->hitCount() : 0;
}
int64_t LKEbayListing::quantitySold() const {
    auto d = liveListingDetails_.get();
    return d ? d->quantitySold() : 0;
}
std::optional<std::string> LKEbayListing::startedAccountID() const {
    auto d = liveListingDetails_.get();
    return d ? d->startedAccountID() : std::nullopt;
}
std::optional<plat::Date> LKEbayListing::startTime() const {
    auto d = liveListingDetails_.get();
    return d ? d->startTime() : std::nullopt;
}
std::optional<plat::Date> LKEbayListing::endTime() const {
    auto d = liveListingDetails_.get();
    return d ? d->endTime() : std::nullopt;
}
sdb::Ref<LKAmount> LKEbayListing::listingFee() const {
    auto d = liveListingDetails_.get();
    return d ? d->listingFee() : sdb::Ref<LKAmount>();
}
float LKEbayListing::listingFeeAsNumber() const {
    // No live details, no fee record and a fee of 0 all give 0; use listingFee() to tell them
    // apart.
    auto fee = listingFee().get();
    return fee ? fee->amount() : 0.0f;
}
sdb::Ref<LKAmount> LKEbayListing::currentBid() const {
    auto d = liveListingDetails_.get();
    return d ? d->currentBid() : sdb::Ref<LKAmount>();
}
float LKEbayListing::currentBidAmount() const {
    // This number, not the record, is what the index and the smart groups see as "currentBid".
    auto bid = currentBid().get();
    return bid ? bid->amount() : 0.0f;
}
float LKEbayListing::profit() const {
    auto d = liveListingDetails_.get();
    return d ? d->profit() : 0.0f;
}

// --- Option-record shortcuts ---

bool LKEbayListing::useBestOffer() const {
    auto options = bestOfferOptions_.get();
    // Absent options read as switched off.
    return options && options->useBestOffer();
}

void LKEbayListing::setUseBestOffer(bool use) {
    auto options = bestOfferOptions_.get();
    if (!options) {
        // Switching off something that was never set up creates no record, since useBestOffer() is
        // false without one anyway.
        if (!use) return;
        options = LKEbayBestOfferOptions::create(context());
        // If no record could be created the call ends with the listing unchanged, and the caller
        // is not told.
        if (!options) return;
        setBestOfferOptions(options);
    }
    options->setUseBestOffer(use);
}

void LKEbayListing::setDefaultBestOfferOptionsIfNotExistant() {
    auto options = bestOfferOptions_.get();
    // Fills gaps only: existing options and prices are kept, so a second call changes nothing. The
    // best-offer switch itself is not set here.
    if (!options) {
        options = LKEbayBestOfferOptions::create(context());
        if (!options) return;
        setBestOfferOptions(options);
    }
    if (!options->autoAcceptBestOfferPrice()) {
        // The amount is created from the site ID held at this moment, so the site should be chosen
        // before this call. The same goes for the decline price.
        options->setAutoAcceptBestOfferPrice(LKAmount::createWithSiteID(context(), 0.0f, siteID_));
    }
    if (!options->autoDeclineBestOfferPrice()) {
        options->setAutoDeclineBestOfferPrice(LKAmount::createWithSiteID(context(), 0.0f, siteID_));
    }
}

std::optional<std::string> LKEbayListing::paymentProfileID() const {
    // This and the next two read a profile ID from three different option records; nil means
    // either no record or no profile in it.
    auto o = paymentOptions_.get();
    return o ? o->paymentProfileID() : std::nullopt;
}
std::optional<std::string> LKEbayListing::returnProfileID() const {
    auto o = returnDetails_.get();
    return o ? o->returnPolicyProfileID() : std::nullopt;
}
std::optional<std::string> LKEbayListing::shippingProfileID() const {
    auto o = shippingOptions_.get();
    return o ? o->shippingProfileID() : std::nullopt;
}
bool LKEbayListing::autorestartEnabled() const {
    auto o = autorestartOptions_.get();
    return o && o->enabled();
}
bool LKEbayListing::didUseAutorestart() const {
    auto o = autorestartOptions_.get();
    // The restarted listing's UUID serves as the mark: its mere presence counts, whatever its
    // text.
    return o && o->restartedListingUUID().has_value();
}
bool LKEbayListing::autorestartFailed() const {
    auto o = autorestartOptions_.get();
    return o && o->errorReceived();
}

// --- Smart-group values ---

namespace {

float amountOf(const sdb::Ref<LKAmount>& ref) {
    // Turns an absent price into 0, so that indexed values are plain numbers. An unset price and a
    // price of 0 therefore look the same to a smart group.
    auto a = ref.get();
    return a ? a->amount() : 0.0f;
}

}  // namespace

float LKEbayListing::buyItNowPriceAmount() const { return amountOf(buyItNowPrice_); }
float LKEbayListing::reservePriceAmount() const { return amountOf(reservePrice_); }
float LKEbayListing::minimumBidAmount() const { return amountOf(minimumBid_); }

bool LKEbayListing::hasEnhancement(const char* name) const {
    if (!listingEnhancements_) return false;
    // Elements that are not strings are passed over. The match is exact, upper and lower case
    // included, and the name must not be null because it is compared as a C string.
    return std::any_of(listingEnhancements_->begin(), listingEnhancements_->end(),
                       [&](const plat::Value& v) { return v.isString() && *v.string() == name; });
}

// --- Other values ---

bool LKEbayListing::usesAdditionalShippingFee() const {
    // A quantity of 3 counts only while useQuantity_ is on; with variations the answer is yes
    // whatever the quantity.
    return hasVariations() || (useQuantity_ && quantity_ > 1);
}

std::vector<int64_t> LKEbayListing::categoryIDArray() const {
    std::vector<int64_t> ids;
    // An ID of 0 stands for no category. The primary comes first if set, but a listing with only a
    // secondary category has that one at index 0.
    if (primaryCategoryID_) ids.push_back(primaryCategoryID_);
    if (secondaryCategoryID_) ids.push_back(secondaryCategoryID_);
    return ids;
}

std::string LKEbayListing::siteIDString() const { return plat::format("%ld", siteID_); }

std::optional<std::string> LKEbayListing::skuForReport() const {
    // Nil for a listing with variations, even when it has an SKU of its own.
    return useSKU() && !hasVariations() ? sku() : std::nullopt;
}

sdb::Ref<LKAmount> LKEbayListing::minimumBidForReport() const {
    // Follows the same pattern: the stored bid is given out only while the starting bid is in use
    // and there are no variations.
    return useStartingBid_ && !hasVariations() ? minimumBid_ : sdb::Ref<LKAmount>();
}

std::string LKEbayListing::quantitySoldString() const {
    auto d = liveListingDetails_.get();
    // Sold and left both at 0 give an empty text instead of "0 of 0". Otherwise the second number
    // is the sum: 2 sold and 3 left give "2 of 5". Both come from the live details, not from the
    // variation sum in quantityLeft().
    if (!d || (d->quantitySold() == 0 && d->quantityLeft() == 0)) return "";
    return plat::format("%ld of %ld", d->quantitySold(), d->quantitySold() + d->quantityLeft());
}

namespace {

/// Pickers send a burst of values while they are moved; the listing takes the value once they settle.
constexpr double kDelayedSetterSeconds = 0.1;

}  // namespace

void LKEbayListing::setConditionIDDelayed(int64_t value) {
    // The task holds a shared pointer, so the listing stays alive until it has run. This requires
    // the listing to be owned by a shared_ptr already. Until the delay is over, conditionID()
    // returns the previous value.
    auto self = std::static_pointer_cast<LKEbayListing>(shared_from_this());
    plat::RunLoop::main().postDelayed(kDelayedSetterSeconds, [self, value] { self->setConditionID(value); });
}

void LKEbayListing::setDurationDelayed(int64_t value) {
    // Works as in setConditionIDDelayed(): the value is captured now and assigned later on the
    // main run loop.
    auto self = std::static_pointer_cast<LKEbayListing>(shared_from_this());
    plat::RunLoop::main().postDelayed(kDelayedSetterSeconds, [self, value] { self->setDuration(value); });
}

namespace {

// The same wall-clock time `days` calendar days later in the current time zone (a day across a change of summer
// time lasts 23 or 25 hours).
plat::Date addingCalendarDays(plat::Date date, int64_t days) {
    // The calendar functions work in whole seconds, so the fraction is split off here and added
    // back at the end: 10.75 becomes 10 and 0.75. Rounding down keeps the fraction positive for
    // dates before 1970 too.
    const double whole = std::floor(date.timeIntervalSince1970());
    auto t = static_cast<time_t>(whole);
    struct tm tm {};
    localtime_r(&t, &tm);
    // The day may run past the end of the month; mktime() carries it over, so 31 January plus 1
    // becomes 1 February.
    tm.tm_mday += static_cast<int>(days);
    // Lets mktime() find out whether summer time applies on the new day. Keeping the flag of the
    // old day would move the clock time by an hour across a change.
    tm.tm_isdst = -1;
    return plat::Date::fromUnixTime(static_cast<double>(mktime(&tm)) + (date.timeIntervalSince1970() - whole));
}

}  // namespace

std::optional<std::string> LKEbayListing::timeStringUntilEndDate(plat::Date now) const {
    auto end = endTime();
    // Nil means that no end is known, as opposed to "Finished" for an end that has passed.
    if (!end) return std::nullopt;
    const double left = end->timeIntervalSinceDate(now);
    if (left <= 0) return lk::localizedString("Finished");
    const auto total = static_cast<int64_t>(std::floor(left));
    // Whole calendar days first, then the time left after them.
    int64_t days = total / 86400;
    // The division by 86400 is only a first guess. When clocks go forward, three calendar days can
    // last 71 hours: the guess is 2, and this loop raises it to 3.
    while (addingCalendarDays(now, days + 1).timeIntervalSinceReferenceDate() <= end->timeIntervalSinceReferenceDate()) {
        ++days;
    }
    // The opposite case: when clocks go back, a day lasts 25 hours. An end 24 hours away gives a
    // guess of 1, but the same clock time tomorrow is still after the end, so the count drops to 0
    // and the text shows 24 hours.
    while (days > 0 && addingCalendarDays(now, days).timeIntervalSinceReferenceDate() >
                           end->timeIntervalSinceReferenceDate()) {
        --days;
    }
    // Measured from the moment reached after the whole days, not as a remainder of 86400, so days
    // of 23 or 25 hours are not counted wrongly.
    const auto rest = static_cast<int64_t>(std::floor(end->timeIntervalSinceDate(addingCalendarDays(now, days))));
    const int64_t hours = rest / 3600, minutes = rest % 3600 / 60, seconds = rest % 60;
    auto unit = [](int64_t count, const char* one, const char* many) {
        // Only exactly 1 takes the singular; 0 takes the plural, as in "1 hour, 0 minutes".
        return lk::localizedString(count == 1 ? one : many);
    };
    // The text shows the two largest units and cuts off the rest without rounding. With no clock
    // change, 93784 seconds give "1 day, 2 hours" and 3599 seconds give "59 minutes, 59 seconds".
    if (days >= 1) return plat::format("%ld %@, %ld %@", days, unit(days, "day", "days"), hours, unit(hours, "hour", "hours"));
    if (total < 3600) {
        return plat::format("%ld %@, %ld %@", minutes, unit(minutes, "minute", "minutes"), seconds,
                            unit(seconds, "second", "seconds"));
    }
    return plat::format("%ld %@, %ld %@", hours, unit(hours, "hour", "hours"), minutes,
                        unit(minutes, "minute", "minutes"));
}

plat::Value LKEbayListing::secondaryOutlineViewStateImage() const {
    // The order is a ranking, since one options record can meet several of these tests: an error
    // hides a finished restart, and that hides the plain enabled mark.
    if (autorestartFailed()) return plat::Value("OV_Listing-AutoRestartError-Template");
    if (didUseAutorestart()) return plat::Value("OV_Listing-AutoRestartExecuted-Template");
    if (autorestartEnabled()) return plat::Value("OV_Listing-UsesAutoRestart-Template");
    return {};
}

plat::Value LKEbayListing::imagesToBeUploaded() const {
    // Kept in a variable because the array pointer taken from it is used throughout the loop.
    const plat::Value existing = existingImages();
    const plat::Array* images = existing.array();
    // No list at all gives an empty value, whereas a list holding only URL pictures gives an empty
    // array.
    if (!images) return {};
    plat::Array uploads;
    for (const plat::Value& element : *images) {
        auto image = sdb::Ref<LKListingImage>::fromValue(element).get();
        // Elements that are no listing image are skipped. The original element is passed on, so
        // the result refers to the same pictures.
        if (image && !image->isURLImage()) uploads.push_back(element);
    }
    return uploads;
}

std::optional<std::string> LKEbayListing::ebaySchedulerTimeLocalizedString() const {
    // Depends on the time alone: it is shown even while useEbayScheduler_ is off.
    if (!ebaySchedulerTime_) return std::nullopt;
    return shortLocalizedString(*ebaySchedulerTime_);
}

std::shared_ptr<LKEbayListing> LKEbayListing::copyListing(std::span<const std::string_view> leftOut) const {
    // The explicit this-> is needed because the new variable hides the method of the same name
    // within its own initialiser. The result is null if the copy fails or is no listing.
    auto copy = std::dynamic_pointer_cast<LKEbayListing>(this->copy(leftOut));
    // The copied variations must lead back to the copy, not to this listing.
    if (copy) copy->updateVariationListingUUIDs();
    return copy;
}

void LKEbayListing::didDecodeJSONData() {
    // Only a count of 0 is replaced. Any other decoded count stands, so running this again on the
    // same record does nothing.
    if (persistentReferenceCount() != 0) return;
    plat::logf("fixing ref count for %@", storageKey());
    setPersistentReferenceCount(1);
}
