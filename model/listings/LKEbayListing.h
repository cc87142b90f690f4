// LKEbayListing: the listing of the model: a template prepared for eBay and, once started, the running or ended
// listing with its live state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayBestOfferOptions.h"
#include "model/listings/LKEbayBuyerRequirements.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayDesignSettings.h"
#include "model/listings/LKEbayItemSpecific.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayLocationDetails.h"
#include "model/listings/LKEbayPaymentOptions.h"
#include "model/listings/LKEbayProductDetails.h"
#include "model/listings/LKEbayReturnDetails.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKEbayTaxDetails.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKListing.h"
#include "model/listings/LKYouTubeVideo.h"

/// The states of a listing (listingState).
enum class LKListingState : int64_t {
    None = 0,
    Prepared = 1,
    PreparedWithWarning = 2,
    PreparedWithError = 3,
    PreparedAndAddedAuction = 4,
    RunningWithoutBidsOrSales = 10,
    RunningWithBidsOrSales = 11,
    EndedUnsuccessfully = 20,
    EndedSuccessfully = 21,
};

/// An eBay listing with its prices, options, variations, pictures and live details; a sync container whose option
/// records, amounts, pictures and variations are its children. Indexed for fetches and smart groups, partly on
/// derived values read through its option records and live details. Used on the thread of its context.
class LKEbayListing : public sdb::Record<LKEbayListing, LKListing> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> subTitle() const { return subTitle_; }
    void setSubTitle(std::optional<std::string> v) { assign<&LKEbayListing::setSubTitle>(subTitle_, std::move(v)); }
    /// Listing state code (1 prepared ... 21 ended successfully); 0 none.
    int64_t listingState() const { return listingState_; }
    void setListingState(int64_t v) { assign<&LKEbayListing::setListingState>(listingState_, v); }
    /// eBay site of the listing.
    int64_t siteID() const { return siteID_; }
    void setSiteID(int64_t v) { assign<&LKEbayListing::setSiteID>(siteID_, v); }
    sdb::Ref<LKEbayLocationDetails> locationDetails() const { return locationDetails_; }
    void setLocationDetails(sdb::Ref<LKEbayLocationDetails> v) { assign<&LKEbayListing::setLocationDetails>(locationDetails_, std::move(v)); }
    bool useBuyItNowPrice() const { return useBuyItNowPrice_; }
    void setUseBuyItNowPrice(bool v) { assign<&LKEbayListing::setUseBuyItNowPrice>(useBuyItNowPrice_, v); }
    sdb::Ref<LKAmount> buyItNowPrice() const { return buyItNowPrice_; }
    void setBuyItNowPrice(sdb::Ref<LKAmount> v) { assign<&LKEbayListing::setBuyItNowPrice>(buyItNowPrice_, std::move(v)); }
    bool useStartingBid() const { return useStartingBid_; }
    void setUseStartingBid(bool v) { assign<&LKEbayListing::setUseStartingBid>(useStartingBid_, v); }
    sdb::Ref<LKAmount> minimumBid() const { return minimumBid_; }
    void setMinimumBid(sdb::Ref<LKAmount> v) { assign<&LKEbayListing::setMinimumBid>(minimumBid_, std::move(v)); }
    bool useReservePrice() const { return useReservePrice_; }
    void setUseReservePrice(bool v) { assign<&LKEbayListing::setUseReservePrice>(useReservePrice_, v); }
    sdb::Ref<LKAmount> reservePrice() const { return reservePrice_; }
    void setReservePrice(sdb::Ref<LKAmount> v) { assign<&LKEbayListing::setReservePrice>(reservePrice_, std::move(v)); }
    sdb::Ref<LKAmount> itemCost() const { return itemCost_; }
    void setItemCost(sdb::Ref<LKAmount> v) { assign<&LKEbayListing::setItemCost>(itemCost_, std::move(v)); }
    bool useQuantity() const { return useQuantity_; }
    void setUseQuantity(bool v) { assign<&LKEbayListing::setUseQuantity>(useQuantity_, v); }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&LKEbayListing::setQuantity>(quantity_, v); }
    int64_t primaryCategoryID() const { return primaryCategoryID_; }
    void setPrimaryCategoryID(int64_t v) { assign<&LKEbayListing::setPrimaryCategoryID>(primaryCategoryID_, v); }
    int64_t secondaryCategoryID() const { return secondaryCategoryID_; }
    void setSecondaryCategoryID(int64_t v) { assign<&LKEbayListing::setSecondaryCategoryID>(secondaryCategoryID_, v); }
    bool isStoreListing() const { return isStoreListing_; }
    void setIsStoreListing(bool v) { assign<&LKEbayListing::setIsStoreListing>(isStoreListing_, v); }
    /// accountID + "#" + store category ID.
    std::optional<std::string> primaryStoreCategoryIdentifier() const { return primaryStoreCategoryIdentifier_; }
    void setPrimaryStoreCategoryIdentifier(std::optional<std::string> v) { assign<&LKEbayListing::setPrimaryStoreCategoryIdentifier>(primaryStoreCategoryIdentifier_, std::move(v)); }
    std::optional<std::string> secondaryStoreCategoryIdentifier() const { return secondaryStoreCategoryIdentifier_; }
    void setSecondaryStoreCategoryIdentifier(std::optional<std::string> v) { assign<&LKEbayListing::setSecondaryStoreCategoryIdentifier>(secondaryStoreCategoryIdentifier_, std::move(v)); }
    int64_t duration() const { return duration_; }
    void setDuration(int64_t v) { assign<&LKEbayListing::setDuration>(duration_, v); }
    sdb::Ref<LKEbayDesignSettings> designSettings() const { return designSettings_; }
    void setDesignSettings(sdb::Ref<LKEbayDesignSettings> v) { assign<&LKEbayListing::setDesignSettings>(designSettings_, std::move(v)); }
    sdb::Ref<LKEbayBestOfferOptions> bestOfferOptions() const { return bestOfferOptions_; }
    void setBestOfferOptions(sdb::Ref<LKEbayBestOfferOptions> v) { assign<&LKEbayListing::setBestOfferOptions>(bestOfferOptions_, std::move(v)); }
    sdb::Ref<LKAutorestartOptions> autorestartOptions() const { return autorestartOptions_; }
    void setAutorestartOptions(sdb::Ref<LKAutorestartOptions> v) { assign<&LKEbayListing::setAutorestartOptions>(autorestartOptions_, std::move(v)); }
    bool useCharityDonation() const { return useCharityDonation_; }
    void setUseCharityDonation(bool v) { assign<&LKEbayListing::setUseCharityDonation>(useCharityDonation_, v); }
    std::optional<std::string> charityID() const { return charityID_; }
    void setCharityID(std::optional<std::string> v) { assign<&LKEbayListing::setCharityID>(charityID_, std::move(v)); }
    int64_t donationPercentage() const { return donationPercentage_; }
    void setDonationPercentage(int64_t v) { assign<&LKEbayListing::setDonationPercentage>(donationPercentage_, v); }
    sdb::Ref<LKEbayPaymentOptions> paymentOptions() const { return paymentOptions_; }
    void setPaymentOptions(sdb::Ref<LKEbayPaymentOptions> v) { assign<&LKEbayListing::setPaymentOptions>(paymentOptions_, std::move(v)); }
    bool useCODCost() const { return useCODCost_; }
    void setUseCODCost(bool v) { assign<&LKEbayListing::setUseCODCost>(useCODCost_, v); }
    sdb::Ref<LKAmount> codCostAmount() const { return codCostAmount_; }
    void setCodCostAmount(sdb::Ref<LKAmount> v) { assign<&LKEbayListing::setCodCostAmount>(codCostAmount_, std::move(v)); }
    int64_t conditionID() const { return conditionID_; }
    void setConditionID(int64_t v) { assign<&LKEbayListing::setConditionID>(conditionID_, v); }
    std::optional<std::string> conditionDescription() const { return conditionDescription_; }
    void setConditionDescription(std::optional<std::string> v) { assign<&LKEbayListing::setConditionDescription>(conditionDescription_, std::move(v)); }
    sdb::Ref<LKEbayDepositOptions> depositOptions() const { return depositOptions_; }
    void setDepositOptions(sdb::Ref<LKEbayDepositOptions> v) { assign<&LKEbayListing::setDepositOptions>(depositOptions_, std::move(v)); }
    bool useLotSize() const { return useLotSize_; }
    void setUseLotSize(bool v) { assign<&LKEbayListing::setUseLotSize>(useLotSize_, v); }
    int64_t lotSize() const { return lotSize_; }
    void setLotSize(int64_t v) { assign<&LKEbayListing::setLotSize>(lotSize_, v); }
    int64_t photoDisplayType() const { return photoDisplayType_; }
    void setPhotoDisplayType(int64_t v) { assign<&LKEbayListing::setPhotoDisplayType>(photoDisplayType_, v); }
    int64_t counterType() const { return counterType_; }
    void setCounterType(int64_t v) { assign<&LKEbayListing::setCounterType>(counterType_, v); }
    bool useDispatchTimeMax() const { return useDispatchTimeMax_; }
    void setUseDispatchTimeMax(bool v) { assign<&LKEbayListing::setUseDispatchTimeMax>(useDispatchTimeMax_, v); }
    int64_t dispatchTimeMax() const { return dispatchTimeMax_; }
    void setDispatchTimeMax(int64_t v) { assign<&LKEbayListing::setDispatchTimeMax>(dispatchTimeMax_, v); }
    bool useEbayScheduler() const { return useEbayScheduler_; }
    void setUseEbayScheduler(bool v) { assign<&LKEbayListing::setUseEbayScheduler>(useEbayScheduler_, v); }
    std::optional<plat::Date> ebaySchedulerTime() const { return ebaySchedulerTime_; }
    void setEbaySchedulerTime(std::optional<plat::Date> v) { assign<&LKEbayListing::setEbaySchedulerTime>(ebaySchedulerTime_, std::move(v)); }
    bool privateListing() const { return privateListing_; }
    void setPrivateListing(bool v) { assign<&LKEbayListing::setPrivateListing>(privateListing_, v); }
    /// Names of the booked enhancements.
    std::optional<plat::Array> listingEnhancements() const { return listingEnhancements_; }
    void setListingEnhancements(std::optional<plat::Array> v) { assign<&LKEbayListing::setListingEnhancements>(listingEnhancements_, std::move(v)); }
    std::optional<std::string> productBarCode() const { return productBarCode_; }
    void setProductBarCode(std::optional<std::string> v) { assign<&LKEbayListing::setProductBarCode>(productBarCode_, std::move(v)); }
    sdb::Ref<LKEbayProductDetails> productDetails() const { return productDetails_; }
    void setProductDetails(sdb::Ref<LKEbayProductDetails> v) { assign<&LKEbayListing::setProductDetails>(productDetails_, std::move(v)); }
    sdb::Ref<LKEbayTaxDetails> taxDetails() const { return taxDetails_; }
    void setTaxDetails(sdb::Ref<LKEbayTaxDetails> v) { assign<&LKEbayListing::setTaxDetails>(taxDetails_, std::move(v)); }
    /// LKEbayVariation records.
    std::optional<plat::Array> variations() const { return variations_; }
    void setVariations(std::optional<plat::Array> v) { assign<&LKEbayListing::setVariations>(variations_, std::move(v)); }
    sdb::Ref<LKEbayReturnDetails> returnDetails() const { return returnDetails_; }
    void setReturnDetails(sdb::Ref<LKEbayReturnDetails> v) { assign<&LKEbayListing::setReturnDetails>(returnDetails_, std::move(v)); }
    sdb::Ref<LKEbayShippingOptions> shippingOptions() const { return shippingOptions_; }
    void setShippingOptions(sdb::Ref<LKEbayShippingOptions> v) { assign<&LKEbayListing::setShippingOptions>(shippingOptions_, std::move(v)); }
    /// Nil until the listing was started.
    sdb::Ref<LKEbayLiveListingsDetails> liveListingDetails() const { return liveListingDetails_; }
    void setLiveListingDetails(sdb::Ref<LKEbayLiveListingsDetails> v) { assign<&LKEbayListing::setLiveListingDetails>(liveListingDetails_, std::move(v)); }
    /// LKEbayItemSpecific records.
    std::optional<plat::Array> itemSpecifics() const { return itemSpecifics_; }
    void setItemSpecifics(std::optional<plat::Array> v) { assign<&LKEbayListing::setItemSpecifics>(itemSpecifics_, std::move(v)); }
    bool listAsClassifiedAd() const { return listAsClassifiedAd_; }
    void setListAsClassifiedAd(bool v) { assign<&LKEbayListing::setListAsClassifiedAd>(listAsClassifiedAd_, v); }
    /// Dictionaries with "key" and "value".
    std::optional<plat::Array> userProperties() const { return userProperties_; }
    void setUserProperties(std::optional<plat::Array> v) { assign<&LKEbayListing::setUserProperties>(userProperties_, std::move(v)); }
    /// LKYouTubeVideo records.
    std::optional<plat::Array> videos() const { return videos_; }
    void setVideos(std::optional<plat::Array> v) { assign<&LKEbayListing::setVideos>(videos_, std::move(v)); }
    sdb::Ref<LKEbayBuyerRequirements> buyerRequirements() const { return buyerRequirements_; }
    void setBuyerRequirements(sdb::Ref<LKEbayBuyerRequirements> v) { assign<&LKEbayListing::setBuyerRequirements>(buyerRequirements_, std::move(v)); }
    std::optional<std::string> vehicleIdentificationNumber() const { return vehicleIdentificationNumber_; }
    void setVehicleIdentificationNumber(std::optional<std::string> v) { assign<&LKEbayListing::setVehicleIdentificationNumber>(vehicleIdentificationNumber_, std::move(v)); }
    bool clickAndCollectEnabled() const { return clickAndCollectEnabled_; }
    void setClickAndCollectEnabled(bool v) { assign<&LKEbayListing::setClickAndCollectEnabled>(clickAndCollectEnabled_, v); }
    bool eBayPlusEnabled() const { return eBayPlusEnabled_; }
    void setEBayPlusEnabled(bool v) { assign<&LKEbayListing::setEBayPlusEnabled>(eBayPlusEnabled_, v); }

    // --- State ---

    /// The state the listing should have now. computeNextListingState
    int64_t computeNextListingState() const;
    /// Stores and saves the next state when it is not 0 and differs. updateListingStateAndSaveIfChanged
    void updateListingStateAndSaveIfChanged();
    /// Stores the next state when it is not 0 and differs, without saving, for a caller that saves the listing
    /// itself right after; answers whether the state changed.
    bool updateListingState();
    /// The state for display, from the live details alone. displayListingState
    int64_t displayListingState() const;
    /// Live details with an end time in the future. isActive
    bool isActive() const;
    bool hasBeenListed() const override { return static_cast<bool>(liveListingDetails_); }
    bool isEbayListing() const override { return true; }
    /// Updates the state (may save), then listed and ended. hasEnded
    bool hasEnded();
    /// hasEndedNoStateChange
    bool hasEndedNoStateChange() const;
    /// hasBeenListedButEbayScheduledInTheFuture
    bool hasBeenListedButEbayScheduledInTheFuture() const;
    /// The full name of a state; nil for an unknown code. nameForListingStatus:
    static std::optional<std::string> nameForListingStatus(int64_t state);
    /// listingStateName
    std::optional<std::string> listingStateName() const { return nameForListingStatus(listingState_); }
    /// "Prepared", "Active", "Ended" or "Unknown" (localized). shortListingStateString
    std::string shortListingStateString() const;

    // --- Currency ---

    /// currencyCodeKeyPaths
    static std::vector<std::string> currencyCodeKeyPaths();
    /// The first code among the listing's amounts (minimum bid first). currencyCode
    std::optional<std::string> currencyCode() const;
    /// Sets the code on the listing's amounts, its variations' start prices and its shipping options (the best
    /// offer thresholds keep theirs). setCurrencyCode:
    void setCurrencyCode(const std::optional<std::string>& code);
    std::optional<std::string> currencyCodeForReport() const { return currencyCode(); }

    // --- Variations ---

    /// The variations as records, in order.
    std::vector<std::shared_ptr<LKEbayVariation>> variationRecords() const;
    /// setAndUpdateVariations:
    void setAndUpdateVariations(std::optional<plat::Array> variations);
    /// updateVariationListingUUIDs
    void updateVariationListingUUIDs();
    /// REQUIRES: a variation not yet in the list. addVariation:
    void addVariation(const std::shared_ptr<LKEbayVariation>& variation);
    bool hasVariations() const { return variations_ && !variations_->empty(); }
    /// variationWithSKU:
    std::shared_ptr<LKEbayVariation> variationWithSKU(const std::string& sku) const;
    /// specificNamesUsedInVariations
    std::set<std::string> specificNamesUsedInVariations() const;
    /// variationsSortedByPrice
    std::vector<std::shared_ptr<LKEbayVariation>> variationsSortedByPrice() const;
    /// The live details' quantity left, or the variations' sum. quantityLeft
    int64_t quantityLeft() const;

    // --- Pictures ---

    std::vector<std::shared_ptr<LKListingImage>> variationImages() const;
    void removeAllVariationImages();
    void addVariationImages(const std::vector<std::shared_ptr<LKListingImage>>& images);
    std::shared_ptr<LKListingImage> galleryImage() const;
    /// REQUIRES: one of the pictures. markImageAsGalleryImage:
    void markImageAsGalleryImage(const std::shared_ptr<LKListingImage>& image);
    void removeGalleryImage();
    std::shared_ptr<LKListingImage> firstListingImage() const;

    // --- Live-detail shortcuts (nil or 0 without live details) ---

    std::optional<std::string> itemID() const;
    int64_t bidCount() const;
    int64_t watchCount() const;
    int64_t hitCount() const;
    int64_t quantitySold() const;
    std::optional<std::string> startedAccountID() const;
    std::optional<plat::Date> startTime() const;
    std::optional<plat::Date> endTime() const;
    sdb::Ref<LKAmount> listingFee() const;
    /// The listing fee's amount; 0 without a fee. listingFeeAsNumber
    float listingFeeAsNumber() const;
    sdb::Ref<LKAmount> currentBid() const;
    float currentBidAmount() const;
    float profit() const;

    // --- Option-record shortcuts ---

    bool useBestOffer() const;
    /// YES creates and attaches best offer options when missing. setUseBestOffer:
    void setUseBestOffer(bool use);
    /// setDefaultBestOfferOptionsIfNotExistant
    void setDefaultBestOfferOptionsIfNotExistant();
    std::optional<std::string> paymentProfileID() const;
    std::optional<std::string> returnProfileID() const;
    std::optional<std::string> shippingProfileID() const;
    bool autorestartEnabled() const;
    bool didUseAutorestart() const;
    bool autorestartFailed() const;

    // --- Smart-group values ---

    float buyItNowPriceAmount() const;
    float reservePriceAmount() const;
    float minimumBidAmount() const;
    bool boldTitle() const { return hasEnhancement("BoldTitle"); }
    bool highlight() const { return hasEnhancement("Highlight"); }
    bool featured() const { return hasEnhancement("Featured"); }
    bool usesPrimaryStoreCategory() const { return isStoreListing_ && primaryStoreCategoryIdentifier_.has_value(); }
    bool usesSecondaryStoreCategory() const { return isStoreListing_ && secondaryStoreCategoryIdentifier_.has_value(); }

    // --- Other values ---

    int64_t effectiveQuantity() const { return useQuantity_ ? quantity_ : 1; }
    bool usesAdditionalShippingFee() const;
    std::vector<int64_t> categoryIDArray() const;
    bool hasPrimaryCategory() const { return primaryCategoryID_ != 0; }
    bool hasSecondaryCategory() const { return secondaryCategoryID_ != 0; }
    std::string siteIDString() const;
    /// The SKU when used and without variations.
    std::optional<std::string> skuForReport() const;
    sdb::Ref<LKAmount> minimumBidForReport() const;
    /// "%ld of %ld" sold of sold plus left; "" otherwise. quantitySoldString
    std::string quantitySoldString() const;
    /// The two most significant units of the time left, "Finished" after the end, nil without an end time.
    /// timeStringUntilEndDate
    std::optional<std::string> timeStringUntilEndDate(plat::Date now = plat::Date::now()) const;
    /// conditionIDDelayed
    int64_t conditionIDDelayed() const { return conditionID_; }
    /// Sets the condition 100 ms later on the main run loop; the pending call keeps the listing alive, and the value
    /// stays unchanged until it runs. setConditionIDDelayed:
    void setConditionIDDelayed(int64_t value);
    /// durationDelayed
    int64_t durationDelayed() const { return duration_; }
    /// The same for the duration. setDurationDelayed:
    void setDurationDelayed(int64_t value);
    /// The name of the auto-restart state image, or nil. secondaryOutlineViewStateImage
    plat::Value secondaryOutlineViewStateImage() const override;

    /// A copy (new uuid, no live details, state 0) whose variations point to the copy; the properties named in
    /// leftOut keep a new listing's values (see SDBObject::copy). copyWithZone:
    std::shared_ptr<LKEbayListing> copyListing(std::span<const std::string_view> leftOut = {}) const;

    /// The pictures of existingImages that are not URL pictures (nil when there are none). imagesToBeUploaded
    plat::Value imagesToBeUploaded() const;
    /// The scheduled start in the short date and time styles of the user's locale; nil without one.
    /// ebaySchedulerTimeLocalizedString
    std::optional<std::string> ebaySchedulerTimeLocalizedString() const;

protected:
    /// A listing read from JSON bytes that no record counts is held by its folder: its count becomes 1, with the
    /// log line "fixing ref count for %@". initWithContext:jsonData:
    void didDecodeJSONData() override;

private:
    bool hasEnhancement(const char* name) const;
    int64_t nextState(plat::Date now) const;

    std::optional<std::string> subTitle_;
    int64_t listingState_ = 0;
    int64_t siteID_ = 0;
    sdb::Ref<LKEbayLocationDetails> locationDetails_;
    bool useBuyItNowPrice_ = false;
    sdb::Ref<LKAmount> buyItNowPrice_;
    bool useStartingBid_ = false;
    sdb::Ref<LKAmount> minimumBid_;
    bool useReservePrice_ = false;
    sdb::Ref<LKAmount> reservePrice_;
    sdb::Ref<LKAmount> itemCost_;
    bool useQuantity_ = false;
    int64_t quantity_ = 0;
    int64_t primaryCategoryID_ = 0;
    int64_t secondaryCategoryID_ = 0;
    bool isStoreListing_ = false;
    std::optional<std::string> primaryStoreCategoryIdentifier_;
    std::optional<std::string> secondaryStoreCategoryIdentifier_;
    int64_t duration_ = 0;
    sdb::Ref<LKEbayDesignSettings> designSettings_;
    sdb::Ref<LKEbayBestOfferOptions> bestOfferOptions_;
    sdb::Ref<LKAutorestartOptions> autorestartOptions_;
    bool useCharityDonation_ = false;
    std::optional<std::string> charityID_;
    int64_t donationPercentage_ = 0;
    sdb::Ref<LKEbayPaymentOptions> paymentOptions_;
    bool useCODCost_ = false;
    sdb::Ref<LKAmount> codCostAmount_;
    int64_t conditionID_ = 0;
    std::optional<std::string> conditionDescription_;
    sdb::Ref<LKEbayDepositOptions> depositOptions_;
    bool useLotSize_ = false;
    int64_t lotSize_ = 0;
    int64_t photoDisplayType_ = 0;
    int64_t counterType_ = 0;
    bool useDispatchTimeMax_ = false;
    int64_t dispatchTimeMax_ = 0;
    bool useEbayScheduler_ = false;
    std::optional<plat::Date> ebaySchedulerTime_;
    bool privateListing_ = false;
    std::optional<plat::Array> listingEnhancements_;
    std::optional<std::string> productBarCode_;
    sdb::Ref<LKEbayProductDetails> productDetails_;
    sdb::Ref<LKEbayTaxDetails> taxDetails_;
    std::optional<plat::Array> variations_;
    sdb::Ref<LKEbayReturnDetails> returnDetails_;
    sdb::Ref<LKEbayShippingOptions> shippingOptions_;
    sdb::Ref<LKEbayLiveListingsDetails> liveListingDetails_;
    std::optional<plat::Array> itemSpecifics_;
    bool listAsClassifiedAd_ = false;
    std::optional<plat::Array> userProperties_;
    std::optional<plat::Array> videos_;
    sdb::Ref<LKEbayBuyerRequirements> buyerRequirements_;
    std::optional<std::string> vehicleIdentificationNumber_;
    bool clickAndCollectEnabled_ = false;
    bool eBayPlusEnabled_ = false;
};
