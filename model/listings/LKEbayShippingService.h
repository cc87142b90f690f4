// LKEbayShippingService: one shipping service chosen for a listing, with its fees.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "platform/Value.h"

/// A shipping service of a listing's shipping options (held in their domestic or international list); a sync child of the listing.
class LKEbayShippingService : public sdb::Record<LKEbayShippingService, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    /// eBay shipping service number of the site.
    int64_t serviceID() const { return serviceID_; }
    void setServiceID(int64_t v) { assign<&LKEbayShippingService::setServiceID>(serviceID_, v); }
    sdb::Ref<LKAmount> fee() const { return fee_; }
    void setFee(sdb::Ref<LKAmount> v) { assign<&LKEbayShippingService::setFee>(fee_, std::move(v)); }
    bool useAdditionalFee() const { return useAdditionalFee_; }
    void setUseAdditionalFee(bool v) { assign<&LKEbayShippingService::setUseAdditionalFee>(useAdditionalFee_, v); }
    /// Price for each additional item.
    sdb::Ref<LKAmount> additionalFee() const { return additionalFee_; }
    void setAdditionalFee(sdb::Ref<LKAmount> v) { assign<&LKEbayShippingService::setAdditionalFee>(additionalFee_, std::move(v)); }
    bool useSurchargeFee() const { return useSurchargeFee_; }
    void setUseSurchargeFee(bool v) { assign<&LKEbayShippingService::setUseSurchargeFee>(useSurchargeFee_, v); }
    sdb::Ref<LKAmount> surchargeFee() const { return surchargeFee_; }
    void setSurchargeFee(sdb::Ref<LKAmount> v) { assign<&LKEbayShippingService::setSurchargeFee>(surchargeFee_, std::move(v)); }
    /// Location codes (strings) of an international service.
    std::optional<plat::Array> shipToLocations() const { return shipToLocations_; }
    void setShipToLocations(std::optional<plat::Array> v) { assign<&LKEbayShippingService::setShipToLocations>(shipToLocations_, std::move(v)); }
    bool isDeprecated() const { return isDeprecated_; }
    void setIsDeprecated(bool v) { assign<&LKEbayShippingService::setIsDeprecated>(isDeprecated_, v); }
    /// The service that replaces a deprecated one.
    std::optional<std::string> mappedToServiceID() const { return mappedToServiceID_; }
    void setMappedToServiceID(std::optional<std::string> v) { assign<&LKEbayShippingService::setMappedToServiceID>(mappedToServiceID_, std::move(v)); }
    /// Kept in memory only.
    std::optional<std::string> shippingOptionsUUID() const { return shippingOptionsUUID_; }
    void setShippingOptionsUUID(std::optional<std::string> v) { assign<&LKEbayShippingService::setShippingOptionsUUID>(shippingOptionsUUID_, std::move(v)); }
    /// Kept in memory only.
    bool isInternational() const { return isInternational_; }
    void setIsInternational(bool v) { assign<&LKEbayShippingService::setIsInternational>(isInternational_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayShippingService::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    using Record::create;
    /// A service with fee, surcharge and additional fee of 0.0 in the site's first currency.
    /// initWithContext:siteID:
    static std::shared_ptr<LKEbayShippingService> create(const std::shared_ptr<SDBContext>& context, int64_t siteID);

    /// The key paths of the money values: "fee", "additionalFee", "surchargeFee". amountKeyPaths
    static std::vector<std::string> amountKeyPaths();
    /// Sets the code on fee, additional fee and surcharge (missing ones skipped). setCurrencyCode:
    void setCurrencyCode(const std::optional<std::string>& code);
    /// Whether the site tables list the service as a local pickup on any site. isLocalPickup
    bool isLocalPickup() const;
    /// hasShipToLocations
    bool hasShipToLocations() const { return shipToLocations_ && !shipToLocations_->empty(); }
    /// Equal as sets, nil counting as empty. shipToLocations:areEqualToLocations:
    static bool shipToLocationsAreEqualToLocations(const std::optional<plat::Array>& a,
                                                   const std::optional<plat::Array>& b);
    /// The ship-to locations compared as sets with another holder of them. hasEqualShipToLocationsAsShippingOptions:
    bool hasEqualShipToLocationsAsShippingOptions(const std::optional<plat::Array>& otherLocations) const {
        return shipToLocationsAreEqualToLocations(shipToLocations_, otherLocations);
    }
    /// Same service, fees (the optional ones only when in use) and ship-to locations. isEqualToShippingService:
    bool isEqualToShippingService(const LKEbayShippingService& other) const;

private:
    int64_t serviceID_ = 0;
    sdb::Ref<LKAmount> fee_;
    bool useAdditionalFee_ = false;
    sdb::Ref<LKAmount> additionalFee_;
    bool useSurchargeFee_ = false;
    sdb::Ref<LKAmount> surchargeFee_;
    std::optional<plat::Array> shipToLocations_;
    bool isDeprecated_ = false;
    std::optional<std::string> mappedToServiceID_;
    std::optional<std::string> shippingOptionsUUID_;
    bool isInternational_ = false;
    std::optional<std::string> synchContainerStorageKey_;
};
