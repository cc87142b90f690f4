// LKEbayShippingOptions: the shipping settings of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayShippingService.h"
#include "platform/Value.h"

/// Shipping settings of an eBay listing: flat or calculated fees, the package, handling costs, the chosen services (at most 4 domestic and 5 international when added here), locations, discounts and customs data. A sync child of the listing.
class LKEbayShippingOptions : public sdb::Record<LKEbayShippingOptions, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    /// Domestic fees calculated by eBay.
    bool usesCalculatedShipping() const { return usesCalculatedShipping_; }
    void setUsesCalculatedShipping(bool v) { assign<&LKEbayShippingOptions::setUsesCalculatedShipping>(usesCalculatedShipping_, v); }
    /// International fees calculated by eBay.
    bool usesCalculatedShippingInternationally() const { return usesCalculatedShippingInternationally_; }
    void setUsesCalculatedShippingInternationally(bool v) { assign<&LKEbayShippingOptions::setUsesCalculatedShippingInternationally>(usesCalculatedShippingInternationally_, v); }
    /// Package kind code for calculated shipping.
    int64_t packageType() const { return packageType_; }
    void setPackageType(int64_t v) { assign<&LKEbayShippingOptions::setPackageType>(packageType_, v); }
    std::optional<std::string> shipFromZipCode() const { return shipFromZipCode_; }
    void setShipFromZipCode(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setShipFromZipCode>(shipFromZipCode_, std::move(v)); }
    sdb::Ref<LKAmount> packagingHandlingCosts() const { return packagingHandlingCosts_; }
    void setPackagingHandlingCosts(sdb::Ref<LKAmount> v) { assign<&LKEbayShippingOptions::setPackagingHandlingCosts>(packagingHandlingCosts_, std::move(v)); }
    sdb::Ref<LKAmount> packagingHandlingCostsInternational() const { return packagingHandlingCostsInternational_; }
    void setPackagingHandlingCostsInternational(sdb::Ref<LKAmount> v) { assign<&LKEbayShippingOptions::setPackagingHandlingCostsInternational>(packagingHandlingCostsInternational_, std::move(v)); }
    float packageLength() const { return packageLength_; }
    void setPackageLength(float v) { assign<&LKEbayShippingOptions::setPackageLength>(packageLength_, v); }
    float packageDepth() const { return packageDepth_; }
    void setPackageDepth(float v) { assign<&LKEbayShippingOptions::setPackageDepth>(packageDepth_, v); }
    float packageWidth() const { return packageWidth_; }
    void setPackageWidth(float v) { assign<&LKEbayShippingOptions::setPackageWidth>(packageWidth_, v); }
    /// Weight, whole-pound part.
    float packagePounds() const { return packagePounds_; }
    void setPackagePounds(float v) { assign<&LKEbayShippingOptions::setPackagePounds>(packagePounds_, v); }
    /// Weight, ounce part.
    float packageOunces() const { return packageOunces_; }
    void setPackageOunces(float v) { assign<&LKEbayShippingOptions::setPackageOunces>(packageOunces_, v); }
    bool offerFreeCalculatedShipping() const { return offerFreeCalculatedShipping_; }
    void setOfferFreeCalculatedShipping(bool v) { assign<&LKEbayShippingOptions::setOfferFreeCalculatedShipping>(offerFreeCalculatedShipping_, v); }
    bool usesGlobalShippingProgram() const { return usesGlobalShippingProgram_; }
    void setUsesGlobalShippingProgram(bool v) { assign<&LKEbayShippingOptions::setUsesGlobalShippingProgram>(usesGlobalShippingProgram_, v); }
    bool hasTarifCode() const { return hasTarifCode_; }
    void setHasTarifCode(bool v) { assign<&LKEbayShippingOptions::setHasTarifCode>(hasTarifCode_, v); }
    /// Customs tariff code.
    std::optional<std::string> tarifCode() const { return tarifCode_; }
    void setTarifCode(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setTarifCode>(tarifCode_, std::move(v)); }
    bool hasCountryOfManufacture() const { return hasCountryOfManufacture_; }
    void setHasCountryOfManufacture(bool v) { assign<&LKEbayShippingOptions::setHasCountryOfManufacture>(hasCountryOfManufacture_, v); }
    std::optional<std::string> countryOfManufacture() const { return countryOfManufacture_; }
    void setCountryOfManufacture(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setCountryOfManufacture>(countryOfManufacture_, std::move(v)); }
    /// LKEbayShippingService records.
    std::optional<plat::Array> domesticShippingServices() const { return domesticShippingServices_; }
    void setDomesticShippingServices(std::optional<plat::Array> v) { assign<&LKEbayShippingOptions::setDomesticShippingServices>(domesticShippingServices_, std::move(v)); }
    /// LKEbayShippingService records.
    std::optional<plat::Array> internationalShippingServices() const { return internationalShippingServices_; }
    void setInternationalShippingServices(std::optional<plat::Array> v) { assign<&LKEbayShippingOptions::setInternationalShippingServices>(internationalShippingServices_, std::move(v)); }
    /// Location codes (strings).
    std::optional<plat::Array> shipToLocations() const { return shipToLocations_; }
    void setShipToLocations(std::optional<plat::Array> v) { assign<&LKEbayShippingOptions::setShipToLocations>(shipToLocations_, std::move(v)); }
    /// A business-policy shipping profile; when set it replaces the settings.
    std::optional<std::string> shippingProfileID() const { return shippingProfileID_; }
    void setShippingProfileID(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setShippingProfileID>(shippingProfileID_, std::move(v)); }
    /// Location codes (strings).
    std::optional<plat::Array> excludeLocations() const { return excludeLocations_; }
    void setExcludeLocations(std::optional<plat::Array> v) { assign<&LKEbayShippingOptions::setExcludeLocations>(excludeLocations_, std::move(v)); }
    bool offerDomesticShippingDiscount() const { return offerDomesticShippingDiscount_; }
    void setOfferDomesticShippingDiscount(bool v) { assign<&LKEbayShippingOptions::setOfferDomesticShippingDiscount>(offerDomesticShippingDiscount_, v); }
    bool offerInternationalShippingDiscount() const { return offerInternationalShippingDiscount_; }
    void setOfferInternationalShippingDiscount(bool v) { assign<&LKEbayShippingOptions::setOfferInternationalShippingDiscount>(offerInternationalShippingDiscount_, v); }
    std::optional<std::string> domesticShippingDiscountProfileID() const { return domesticShippingDiscountProfileID_; }
    void setDomesticShippingDiscountProfileID(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setDomesticShippingDiscountProfileID>(domesticShippingDiscountProfileID_, std::move(v)); }
    std::optional<std::string> internationalShippingDiscountProfileID() const { return internationalShippingDiscountProfileID_; }
    void setInternationalShippingDiscountProfileID(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setInternationalShippingDiscountProfileID>(internationalShippingDiscountProfileID_, std::move(v)); }
    bool offerDomesticPromotionalShippingDiscount() const { return offerDomesticPromotionalShippingDiscount_; }
    void setOfferDomesticPromotionalShippingDiscount(bool v) { assign<&LKEbayShippingOptions::setOfferDomesticPromotionalShippingDiscount>(offerDomesticPromotionalShippingDiscount_, v); }
    bool offerInternationalPromotionalShippingDiscount() const { return offerInternationalPromotionalShippingDiscount_; }
    void setOfferInternationalPromotionalShippingDiscount(bool v) { assign<&LKEbayShippingOptions::setOfferInternationalPromotionalShippingDiscount>(offerInternationalPromotionalShippingDiscount_, v); }
    bool usesDomesticRateTable() const { return usesDomesticRateTable_; }
    void setUsesDomesticRateTable(bool v) { assign<&LKEbayShippingOptions::setUsesDomesticRateTable>(usesDomesticRateTable_, v); }
    bool usesInternationalRateTable() const { return usesInternationalRateTable_; }
    void setUsesInternationalRateTable(bool v) { assign<&LKEbayShippingOptions::setUsesInternationalRateTable>(usesInternationalRateTable_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayShippingOptions::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    using Record::create;
    /// The same as create(context): the site ID is not used. initWithContext:siteID:
    static std::shared_ptr<LKEbayShippingOptions> create(const std::shared_ptr<SDBContext>& context, int64_t siteID);

    /// At most this many services are added to each list.
    static constexpr size_t kMaximumDomesticServices = 4;
    static constexpr size_t kMaximumInternationalServices = 5;
    /// The freight services.
    static constexpr int64_t kFreightServiceIDs[] = {80029, 1600};

    /// "packagingHandlingCosts", "packagingHandlingCostsInternational". amountKeyPaths
    static std::vector<std::string> amountKeyPaths();
    /// The services of each list, in order (elements that are no service are left out).
    std::vector<std::shared_ptr<LKEbayShippingService>> domesticServices() const;
    std::vector<std::shared_ptr<LKEbayShippingService>> internationalServices() const;

    /// A new service with the site's first unused domestic service ID (0 when all are used) appended to the
    /// domestic list; nil when four exist already. addDomesticShippingServiceOnSite:
    std::shared_ptr<LKEbayShippingService> addDomesticShippingServiceOnSite(int64_t siteID);
    /// The same for the international list and five services. addInternationalShippingServiceOnSite:
    std::shared_ptr<LKEbayShippingService> addInternationalShippingServiceOnSite(int64_t siteID);
    /// usesShippingServiceWithID:
    bool usesShippingServiceWithID(int64_t serviceID) const;
    /// Sets the code on every service's fees, then on both handling costs. setCurrencyCode:
    void setCurrencyCode(const std::optional<std::string>& code);
    /// One domestic freight service and nothing else. isFreightShipping
    bool isFreightShipping() const;
    /// hasFreeShippingService
    bool hasFreeShippingService() const;
    /// The first strictly lowest domestic fee (the service's own record); nil without domestic services.
    /// lowestDomesticShippingFee
    std::shared_ptr<LKAmount> lowestDomesticShippingFee() const;
    /// hasShipToLocations
    bool hasShipToLocations() const { return shipToLocations_ && !shipToLocations_->empty(); }
    /// A shipping profile or at least one service. optionsAreValid
    bool optionsAreValid() const;
    /// One line for a settings overview (localized). shippingSummaryString
    std::string shippingSummaryString() const;
    /// domesticShippingServiceCount
    uint64_t domesticShippingServiceCount() const { return domesticShippingServices_ ? domesticShippingServices_->size() : 0; }
    /// domesticServiceIDs
    std::vector<int64_t> domesticServiceIDs() const;
    /// internationalServiceIDs
    std::vector<int64_t> internationalServiceIDs() const;
    /// shipFromZipCodeScript
    std::optional<std::string> shipFromZipCodeScript() const { return shipFromZipCode_; }
    /// Sets the postal code and saves the record with everything it refers to. setShipFromZipCodeScript:
    void setShipFromZipCodeScript(std::optional<std::string> code);

private:
    std::shared_ptr<LKEbayShippingService> addService(int64_t siteID, bool international);

private:
    bool usesCalculatedShipping_ = false;
    bool usesCalculatedShippingInternationally_ = false;
    int64_t packageType_ = 0;
    std::optional<std::string> shipFromZipCode_;
    sdb::Ref<LKAmount> packagingHandlingCosts_;
    sdb::Ref<LKAmount> packagingHandlingCostsInternational_;
    float packageLength_ = 0.0f;
    float packageDepth_ = 0.0f;
    float packageWidth_ = 0.0f;
    float packagePounds_ = 0.0f;
    float packageOunces_ = 0.0f;
    bool offerFreeCalculatedShipping_ = false;
    bool usesGlobalShippingProgram_ = false;
    bool hasTarifCode_ = false;
    std::optional<std::string> tarifCode_;
    bool hasCountryOfManufacture_ = false;
    std::optional<std::string> countryOfManufacture_;
    std::optional<plat::Array> domesticShippingServices_;
    std::optional<plat::Array> internationalShippingServices_;
    std::optional<plat::Array> shipToLocations_;
    std::optional<std::string> shippingProfileID_;
    std::optional<plat::Array> excludeLocations_;
    bool offerDomesticShippingDiscount_ = false;
    bool offerInternationalShippingDiscount_ = false;
    std::optional<std::string> domesticShippingDiscountProfileID_;
    std::optional<std::string> internationalShippingDiscountProfileID_;
    bool offerDomesticPromotionalShippingDiscount_ = false;
    bool offerInternationalPromotionalShippingDiscount_ = false;
    bool usesDomesticRateTable_ = false;
    bool usesInternationalRateTable_ = false;
    std::optional<std::string> synchContainerStorageKey_;
};
