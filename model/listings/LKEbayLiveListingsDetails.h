// LKEbayLiveListingsDetails: what eBay reports about a started listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "platform/Value.h"

/// The live state of a started eBay listing (item ID, counts, times, high bidder, fee, current bid); a sync child of the listing. Its presence makes the listing count as listed.
class LKEbayLiveListingsDetails : public sdb::Record<LKEbayLiveListingsDetails, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    /// A free listing holds a tiny positive fee (setNilValueCompatibleListingFee).
    sdb::Ref<LKAmount> listingFee() const { return listingFee_; }
    void setListingFee(sdb::Ref<LKAmount> v) { assign<&LKEbayLiveListingsDetails::setListingFee>(listingFee_, std::move(v)); }
    sdb::Ref<LKAmount> currentBid() const { return currentBid_; }
    void setCurrentBid(sdb::Ref<LKAmount> v) { assign<&LKEbayLiveListingsDetails::setCurrentBid>(currentBid_, std::move(v)); }
    int64_t quantitySold() const { return quantitySold_; }
    void setQuantitySold(int64_t v) { assign<&LKEbayLiveListingsDetails::setQuantitySold>(quantitySold_, v); }
    int64_t quantityLeft() const { return quantityLeft_; }
    void setQuantityLeft(int64_t v) { assign<&LKEbayLiveListingsDetails::setQuantityLeft>(quantityLeft_, v); }
    std::optional<plat::Date> endTime() const { return endTime_; }
    void setEndTime(std::optional<plat::Date> v) { assign<&LKEbayLiveListingsDetails::setEndTime>(endTime_, std::move(v)); }
    std::optional<plat::Date> startTime() const { return startTime_; }
    void setStartTime(std::optional<plat::Date> v) { assign<&LKEbayLiveListingsDetails::setStartTime>(startTime_, std::move(v)); }
    int64_t hitCount() const { return hitCount_; }
    void setHitCount(int64_t v) { assign<&LKEbayLiveListingsDetails::setHitCount>(hitCount_, v); }
    /// eBay item ID.
    std::optional<std::string> itemID() const { return itemID_; }
    void setItemID(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setItemID>(itemID_, std::move(v)); }
    int64_t bidCount() const { return bidCount_; }
    void setBidCount(int64_t v) { assign<&LKEbayLiveListingsDetails::setBidCount>(bidCount_, v); }
    int64_t unansweredQuestionCount() const { return unansweredQuestionCount_; }
    void setUnansweredQuestionCount(int64_t v) { assign<&LKEbayLiveListingsDetails::setUnansweredQuestionCount>(unansweredQuestionCount_, v); }
    int64_t watchCount() const { return watchCount_; }
    void setWatchCount(int64_t v) { assign<&LKEbayLiveListingsDetails::setWatchCount>(watchCount_, v); }
    std::optional<std::string> highBidderUserID() const { return highBidderUserID_; }
    void setHighBidderUserID(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setHighBidderUserID>(highBidderUserID_, std::move(v)); }
    std::optional<std::string> highBidderEmailAddress() const { return highBidderEmailAddress_; }
    void setHighBidderEmailAddress(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setHighBidderEmailAddress>(highBidderEmailAddress_, std::move(v)); }
    /// The seller account under which the listing was started.
    std::optional<std::string> startedAccountID() const { return startedAccountID_; }
    void setStartedAccountID(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setStartedAccountID>(startedAccountID_, std::move(v)); }
    int64_t bestOfferCount() const { return bestOfferCount_; }
    void setBestOfferCount(int64_t v) { assign<&LKEbayLiveListingsDetails::setBestOfferCount>(bestOfferCount_, v); }
    std::optional<std::string> viewItemURL() const { return viewItemURL_; }
    void setViewItemURL(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setViewItemURL>(viewItemURL_, std::move(v)); }
    std::optional<plat::Date> lastUpdateTime() const { return lastUpdateTime_; }
    void setLastUpdateTime(std::optional<plat::Date> v) { assign<&LKEbayLiveListingsDetails::setLastUpdateTime>(lastUpdateTime_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayLiveListingsDetails::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// Stores the fee; a fee of 0.0 is raised to 0.0001 first, so that a free listing keeps a fee record.
    /// setNilValueCompatibleListingFee:
    void setNilValueCompatibleListingFee(const std::shared_ptr<LKAmount>& fee);
    /// The negated fee; 0.0 without one. profit
    float profit() const;
    /// The fee as a float number; 0.0 without one. listingFeeAsNumber
    plat::Value listingFeeAsNumber() const;
    /// The counts as "%ld" texts. hitCountString, unansweredQuestionCountString, bestOfferCountString,
    /// quantitySoldString, quantityLeftString
    std::string hitCountString() const;
    std::string unansweredQuestionCountString() const;
    std::string bestOfferCountString() const;
    std::string quantitySoldString() const;
    std::string quantityLeftString() const;
    /// Same counts, times, item ID, fee, bidder, account, page and current bid (quantity sold, update time and
    /// container left out). isEqualToLiveListingsDetails:
    bool isEqualToLiveListingsDetails(const LKEbayLiveListingsDetails* other) const;

private:
    sdb::Ref<LKAmount> listingFee_;
    sdb::Ref<LKAmount> currentBid_;
    int64_t quantitySold_ = 0;
    int64_t quantityLeft_ = 0;
    std::optional<plat::Date> endTime_;
    std::optional<plat::Date> startTime_;
    int64_t hitCount_ = 0;
    std::optional<std::string> itemID_;
    int64_t bidCount_ = 0;
    int64_t unansweredQuestionCount_ = 0;
    int64_t watchCount_ = 0;
    std::optional<std::string> highBidderUserID_;
    std::optional<std::string> highBidderEmailAddress_;
    std::optional<std::string> startedAccountID_;
    int64_t bestOfferCount_ = 0;
    std::optional<std::string> viewItemURL_;
    std::optional<plat::Date> lastUpdateTime_;
    std::optional<std::string> synchContainerStorageKey_;
};
