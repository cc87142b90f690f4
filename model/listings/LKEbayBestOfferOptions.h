// LKEbayBestOfferOptions: the best-offer settings of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "platform/Value.h"

/// Best-offer settings of an eBay listing; a sync child of the listing.
class LKEbayBestOfferOptions : public sdb::Record<LKEbayBestOfferOptions, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    bool useBestOffer() const { return useBestOffer_; }
    void setUseBestOffer(bool v) { assign<&LKEbayBestOfferOptions::setUseBestOffer>(useBestOffer_, v); }
    bool autoAcceptBestOffer() const { return autoAcceptBestOffer_; }
    void setAutoAcceptBestOffer(bool v) { assign<&LKEbayBestOfferOptions::setAutoAcceptBestOffer>(autoAcceptBestOffer_, v); }
    sdb::Ref<LKAmount> autoAcceptBestOfferPrice() const { return autoAcceptBestOfferPrice_; }
    void setAutoAcceptBestOfferPrice(sdb::Ref<LKAmount> v) { assign<&LKEbayBestOfferOptions::setAutoAcceptBestOfferPrice>(autoAcceptBestOfferPrice_, std::move(v)); }
    bool autoDeclineBestOffer() const { return autoDeclineBestOffer_; }
    void setAutoDeclineBestOffer(bool v) { assign<&LKEbayBestOfferOptions::setAutoDeclineBestOffer>(autoDeclineBestOffer_, v); }
    sdb::Ref<LKAmount> autoDeclineBestOfferPrice() const { return autoDeclineBestOfferPrice_; }
    void setAutoDeclineBestOfferPrice(sdb::Ref<LKAmount> v) { assign<&LKEbayBestOfferOptions::setAutoDeclineBestOfferPrice>(autoDeclineBestOfferPrice_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayBestOfferOptions::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// Sets the ISO code on both thresholds (a missing one is skipped). setCurrencyCode:
    void setCurrencyCode(const std::optional<std::string>& code);
    /// nil when best offer is off, else which automatic answers are on (localized). summaryForSiteID:
    std::optional<std::string> summaryForSiteID(int64_t siteID) const;

private:
    bool useBestOffer_ = false;
    bool autoAcceptBestOffer_ = false;
    sdb::Ref<LKAmount> autoAcceptBestOfferPrice_;
    bool autoDeclineBestOffer_ = false;
    sdb::Ref<LKAmount> autoDeclineBestOfferPrice_;
    std::optional<std::string> synchContainerStorageKey_;
};
