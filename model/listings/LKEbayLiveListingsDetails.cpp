// LKEbayLiveListingsDetails: its property table and its comparison.
#include "model/listings/LKEbayLiveListingsDetails.h"

#include "platform/Format.h"

// Describes the live state of a started eBay listing to the record layer, prepares its fee for
// storage, turns its values into numbers or text, and compares two such records. The property
// table pairs each name with a getter and setter, and the setters in turn write through `assign`.
// The fee helpers share `listingFee_` and treat a missing fee as 0.0. The comparison reads the
// fields directly and goes through small helpers, so that missing amounts, texts and dates are
// handled before their contents are looked at.
const sdb::ClassInfo& LKEbayLiveListingsDetails::classInfo() {
    using C = LKEbayLiveListingsDetails;
    // The strings are independent of the C++ identifiers: renaming a getter leaves the property
    // name as it was. A new field needs its own row here.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::listingFee, &C::setListingFee>("listingFee"),
        sdb::prop<&C::currentBid, &C::setCurrentBid>("currentBid"),
        sdb::prop<&C::quantitySold, &C::setQuantitySold>("quantitySold"),
        sdb::prop<&C::quantityLeft, &C::setQuantityLeft>("quantityLeft"),
        sdb::prop<&C::endTime, &C::setEndTime>("endTime"),
        sdb::prop<&C::startTime, &C::setStartTime>("startTime"),
        sdb::prop<&C::hitCount, &C::setHitCount>("hitCount"),
        sdb::prop<&C::itemID, &C::setItemID>("itemID"),
        sdb::prop<&C::bidCount, &C::setBidCount>("bidCount"),
        sdb::prop<&C::unansweredQuestionCount, &C::setUnansweredQuestionCount>("unansweredQuestionCount"),
        sdb::prop<&C::watchCount, &C::setWatchCount>("watchCount"),
        sdb::prop<&C::highBidderUserID, &C::setHighBidderUserID>("highBidderUserID"),
        sdb::prop<&C::highBidderEmailAddress, &C::setHighBidderEmailAddress>("highBidderEmailAddress"),
        sdb::prop<&C::startedAccountID, &C::setStartedAccountID>("startedAccountID"),
        sdb::prop<&C::bestOfferCount, &C::setBestOfferCount>("bestOfferCount"),
        sdb::prop<&C::viewItemURL, &C::setViewItemURL>("viewItemURL"),
        sdb::prop<&C::lastUpdateTime, &C::setLastUpdateTime>("lastUpdateTime"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    // Built once, on the first call. `Super::classInfo()` runs during that construction, so the
    // parent description exists before this one refers to it.
    static const sdb::ClassInfo info{"LKEbayLiveListingsDetails", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

// The raise changes the caller's own LKAmount, not a copy, so everyone sharing that object sees
// 0.0001 afterwards. It has to happen before the fee is handed to `setListingFee`. A null pointer
// skips the raise and is passed on as it is.
void LKEbayLiveListingsDetails::setNilValueCompatibleListingFee(const std::shared_ptr<LKAmount>& fee) {
    if (fee && fee->representsNilObject()) fee->setAmount(static_cast<float>(0.0 + 0.0001));
    setListingFee(fee);
}

// Only the listing fee counts here, not the current bid: a fee of 0.35 gives -0.35, and a free
// listing stored with the tiny fee gives -0.0001.
float LKEbayLiveListingsDetails::profit() const {
    auto fee = listingFee_.get();
    return fee ? -fee->amount() : 0.0f;
}

plat::Value LKEbayLiveListingsDetails::listingFeeAsNumber() const {
    auto fee = listingFee_.get();
    return plat::Value(plat::Number::fromFloat(fee ? fee->amount() : 0.0f));
}

std::string LKEbayLiveListingsDetails::hitCountString() const { return plat::format("%ld", hitCount_); }
std::string LKEbayLiveListingsDetails::unansweredQuestionCountString() const {
    return plat::format("%ld", unansweredQuestionCount_);
}
std::string LKEbayLiveListingsDetails::bestOfferCountString() const { return plat::format("%ld", bestOfferCount_); }
std::string LKEbayLiveListingsDetails::quantitySoldString() const { return plat::format("%ld", quantitySold_); }
std::string LKEbayLiveListingsDetails::quantityLeftString() const { return plat::format("%ld", quantityLeft_); }

namespace {

/// Both missing, or the receiver's set and equal to the other's.
bool agree(const sdb::Ref<LKAmount>& mine, const sdb::Ref<LKAmount>& theirs) {
    auto a = mine.get();
    auto b = theirs.get();
    // Without an amount on this side the answer depends only on whether the other side lacks one
    // too; this also keeps the call below from going through a null pointer.
    if (!a) return !b;
    return a->isEqualToAmount(b.get());
}

template <class T>
bool agree(const std::optional<T>& mine, const std::optional<T>& theirs) {
    // Two empty optionals are equal, and an empty optional differs from one that holds an empty
    // string.
    return mine == theirs;
}

}  // namespace

bool LKEbayLiveListingsDetails::isEqualToLiveListingsDetails(const LKEbayLiveListingsDetails* other) const {
    if (!other) return false;
    const auto& o = *other;
    auto sameDate = [](const std::optional<plat::Date>& a, const std::optional<plat::Date>& b) {
        // Settles the cases with a missing date first, since the next line dereferences both. The
        // times must then match exactly, with no tolerance.
        if (!a || !b) return !a && !b;
        return a->timeIntervalSinceReferenceDate() == b->timeIntervalSinceReferenceDate();
    };
    // The `&&` chain stops at the first difference, so the plain counts are tested before dates,
    // texts and amounts. The list is kept by hand: a field added to the class has no effect on
    // equality until it is added here.
    return hitCount_ == o.hitCount_ && quantityLeft_ == o.quantityLeft_ && bestOfferCount_ == o.bestOfferCount_ &&
           bidCount_ == o.bidCount_ && unansweredQuestionCount_ == o.unansweredQuestionCount_ &&
           watchCount_ == o.watchCount_ && sameDate(endTime_, o.endTime_) && sameDate(startTime_, o.startTime_) &&
           agree(itemID_, o.itemID_) && agree(listingFee_, o.listingFee_) &&
           agree(highBidderUserID_, o.highBidderUserID_) &&
           agree(highBidderEmailAddress_, o.highBidderEmailAddress_) &&
           agree(startedAccountID_, o.startedAccountID_) && agree(viewItemURL_, o.viewItemURL_) &&
           agree(currentBid_, o.currentBid_);
}
