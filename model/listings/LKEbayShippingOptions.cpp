// LKEbayShippingOptions: its property table and its service limits, fee questions and summary.
#include "model/listings/LKEbayShippingOptions.h"

#include <algorithm>

#include "model/listings/LKLocalizedString.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "platform/Format.h"

// Describes the shipping settings to the record layer and answers questions about the services
// chosen in them. The two service lists are stored as arrays of generic values; nearly all the
// logic first turns them into service objects through servicesIn, which drops what does not
// resolve. New services come in through addService, which picks an unused ID and writes the
// extended array back through the property setter. The fee questions read the amounts held by the
// services, and a missing amount counts as zero only where feeOf is used.
const sdb::ClassInfo& LKEbayShippingOptions::classInfo() {
    using C = LKEbayShippingOptions;
    // Each row ties a getter and setter to a property name. A new field needs a row here, or the
    // class info will not know it. The array is static so that it lives as long as the info object
    // built from it.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::usesCalculatedShipping, &C::setUsesCalculatedShipping>("usesCalculatedShipping"),
        sdb::prop<&C::usesCalculatedShippingInternationally, &C::setUsesCalculatedShippingInternationally>("usesCalculatedShippingInternationally"),
        sdb::prop<&C::packageType, &C::setPackageType>("packageType"),
        sdb::prop<&C::shipFromZipCode, &C::setShipFromZipCode>("shipFromZipCode"),
        sdb::prop<&C::packagingHandlingCosts, &C::setPackagingHandlingCosts>("packagingHandlingCosts"),
        sdb::prop<&C::packagingHandlingCostsInternational, &C::setPackagingHandlingCostsInternational>("packagingHandlingCostsInternational"),
        sdb::prop<&C::packageLength, &C::setPackageLength>("packageLength"),
        sdb::prop<&C::packageDepth, &C::setPackageDepth>("packageDepth"),
        sdb::prop<&C::packageWidth, &C::setPackageWidth>("packageWidth"),
        sdb::prop<&C::packagePounds, &C::setPackagePounds>("packagePounds"),
        sdb::prop<&C::packageOunces, &C::setPackageOunces>("packageOunces"),
        sdb::prop<&C::offerFreeCalculatedShipping, &C::setOfferFreeCalculatedShipping>("offerFreeCalculatedShipping"),
        sdb::prop<&C::usesGlobalShippingProgram, &C::setUsesGlobalShippingProgram>("usesGlobalShippingProgram"),
        sdb::prop<&C::hasTarifCode, &C::setHasTarifCode>("hasTarifCode"),
        sdb::prop<&C::tarifCode, &C::setTarifCode>("tarifCode"),
        sdb::prop<&C::hasCountryOfManufacture, &C::setHasCountryOfManufacture>("hasCountryOfManufacture"),
        sdb::prop<&C::countryOfManufacture, &C::setCountryOfManufacture>("countryOfManufacture"),
        sdb::prop<&C::domesticShippingServices, &C::setDomesticShippingServices>("domesticShippingServices"),
        sdb::prop<&C::internationalShippingServices, &C::setInternationalShippingServices>("internationalShippingServices"),
        sdb::prop<&C::shipToLocations, &C::setShipToLocations>("shipToLocations"),
        sdb::prop<&C::shippingProfileID, &C::setShippingProfileID>("shippingProfileID"),
        sdb::prop<&C::excludeLocations, &C::setExcludeLocations>("excludeLocations"),
        sdb::prop<&C::offerDomesticShippingDiscount, &C::setOfferDomesticShippingDiscount>("offerDomesticShippingDiscount"),
        sdb::prop<&C::offerInternationalShippingDiscount, &C::setOfferInternationalShippingDiscount>("offerInternationalShippingDiscount"),
        sdb::prop<&C::domesticShippingDiscountProfileID, &C::setDomesticShippingDiscountProfileID>("domesticShippingDiscountProfileID"),
        sdb::prop<&C::internationalShippingDiscountProfileID, &C::setInternationalShippingDiscountProfileID>("internationalShippingDiscountProfileID"),
        sdb::prop<&C::offerDomesticPromotionalShippingDiscount, &C::setOfferDomesticPromotionalShippingDiscount>("offerDomesticPromotionalShippingDiscount"),
        sdb::prop<&C::offerInternationalPromotionalShippingDiscount, &C::setOfferInternationalPromotionalShippingDiscount>("offerInternationalPromotionalShippingDiscount"),
        sdb::prop<&C::usesDomesticRateTable, &C::setUsesDomesticRateTable>("usesDomesticRateTable"),
        sdb::prop<&C::usesInternationalRateTable, &C::setUsesInternationalRateTable>("usesInternationalRateTable"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    // Built once, on the first call; the base class info is obtained during that construction, so
    // it exists before this one.
    static const sdb::ClassInfo info{"LKEbayShippingOptions", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

// Forwards to the one-argument create that the header brings in with a using declaration. Without
// that declaration this overload would hide it and the call would not compile.
std::shared_ptr<LKEbayShippingOptions> LKEbayShippingOptions::create(const std::shared_ptr<SDBContext>& context,
                                                                   int64_t) {
    return create(context);
}

// The strings must match the row names in the property table. setCurrencyCode walks the same two
// amounts, so a further amount property has to be added in both places.
std::vector<std::string> LKEbayShippingOptions::amountKeyPaths() {
    return {"packagingHandlingCosts", "packagingHandlingCostsInternational"};
}

namespace {

// Keeps the stored order. A missing list gives an empty vector, and elements without a service
// behind them are skipped, so the result can be shorter than the array: four elements with one
// unresolved give three services.
std::vector<std::shared_ptr<LKEbayShippingService>> servicesIn(const std::optional<plat::Array>& list) {
    std::vector<std::shared_ptr<LKEbayShippingService>> services;
    if (list) {
        for (const auto& v : *list) {
            if (auto service = sdb::Ref<LKEbayShippingService>::fromValue(v).get()) services.push_back(service);
        }
    }
    return services;
}

// A service without a fee record is treated as costing 0, which makes it free for
// hasFreeShippingService.
float feeOf(const LKEbayShippingService& service) {
    auto fee = service.fee().get();
    return fee ? fee->amount() : 0.0f;
}

}  // namespace

std::vector<std::shared_ptr<LKEbayShippingService>> LKEbayShippingOptions::domesticServices() const {
    return servicesIn(domesticShippingServices_);
}

std::vector<std::shared_ptr<LKEbayShippingService>> LKEbayShippingOptions::internationalServices() const {
    return servicesIn(internationalShippingServices_);
}

std::shared_ptr<LKEbayShippingService> LKEbayShippingOptions::addDomesticShippingServiceOnSite(int64_t siteID) {
    return addService(siteID, false);
}

std::shared_ptr<LKEbayShippingService> LKEbayShippingOptions::addInternationalShippingServiceOnSite(int64_t siteID) {
    return addService(siteID, true);
}

// Works on a copy of the list and stores it through the setter at the end, so an early return
// leaves the settings unchanged.
std::shared_ptr<LKEbayShippingService> LKEbayShippingOptions::addService(int64_t siteID, bool international) {
    auto& list = international ? internationalShippingServices_ : domesticShippingServices_;
    const size_t limit = international ? kMaximumInternationalServices : kMaximumDomesticServices;
    // The limit counts raw array elements, including those servicesIn would skip. A missing list
    // counts as empty.
    if (list && list->size() >= limit) return nullptr;
    auto service = LKEbayShippingService::create(context(), siteID);
    if (!service) return nullptr;

    // Takes the first site entry that neither list uses yet. If the site offers 1, 3 and 4 and the
    // listing already has 1, the new service gets 3. If all are taken, or the site has no entries,
    // the ID stays 0.
    int64_t serviceID = 0;
    for (const auto& entry :
         LKSiteDescriptionManager::sharedLKSiteDescriptionManager().shippingServicesForSiteID(siteID, international)) {
        const int64_t candidate = entry["ServiceID"].int64Value();
        if (!usesShippingServiceWithID(candidate)) {
            serviceID = candidate;
            break;
        }
    }
    service->setServiceID(serviceID);
    // value_or copies the array, so the member still holds the old list until the setter below
    // replaces it. Appending to the member directly would bypass assign.
    plat::Array services = list.value_or(plat::Array{});
    services.push_back(sdb::Ref<LKEbayShippingService>(service).toValue());
    if (international) {
        setInternationalShippingServices(std::move(services));
    } else {
        setDomesticShippingServices(std::move(services));
    }
    return service;
}

// Looks through both lists, so an ID used for a domestic service is also passed over when an
// international one is added.
bool LKEbayShippingOptions::usesShippingServiceWithID(int64_t serviceID) const {
    for (const auto& list : {domesticServices(), internationalServices()}) {
        for (const auto& s : list) {
            if (s->serviceID() == serviceID) return true;
        }
    }
    return false;
}

void LKEbayShippingOptions::setCurrencyCode(const std::optional<std::string>& code) {
    for (const auto& s : domesticServices()) s->setCurrencyCode(code);
    for (const auto& s : internationalServices()) s->setCurrencyCode(code);
    // The braces copy the references, not the amounts; the code is adopted by the record each
    // reference leads to. Handling costs that are not set are skipped.
    for (const auto& amount : {packagingHandlingCosts_, packagingHandlingCostsInternational_}) {
        if (auto a = amount.get()) a->adoptCurrencyCode(code);
    }
}

bool LKEbayShippingOptions::isFreightShipping() const {
    auto domestic = domesticServices();
    // The size test also guards the domestic[0] access below. Service 1600 alone qualifies; 1600
    // with a second domestic or any international service does not.
    if (domestic.size() != 1 || !internationalServices().empty()) return false;
    return std::find(std::begin(kFreightServiceIDs), std::end(kFreightServiceIDs), domestic[0]->serviceID()) !=
           std::end(kFreightServiceIDs);
}

// A list with calculated shipping is left out, because its services' own fees do not decide the
// price. With calculated domestic and flat international shipping, one international service at 0
// is enough for true.
bool LKEbayShippingOptions::hasFreeShippingService() const {
    if (usesCalculatedShipping_ && usesCalculatedShippingInternationally_) return false;
    if (!usesCalculatedShipping_) {
        for (const auto& s : domesticServices()) {
            // Local pickup costs nothing by nature and so does not count as free shipping. The
            // international loop makes no such exception.
            if (feeOf(*s) == 0.0f && !s->isLocalPickup()) return true;
        }
    }
    if (usesCalculatedShippingInternationally_) return false;
    for (const auto& s : internationalServices()) {
        if (feeOf(*s) == 0.0f) return true;
    }
    return false;
}

// Later services without a fee are ignored, and a tie keeps the earlier record: fees of 5, 3 and 3
// return the second service's amount. The result is null if no service has a fee. The caller gets
// the live record, so changing it changes that service's fee.
std::shared_ptr<LKAmount> LKEbayShippingOptions::lowestDomesticShippingFee() const {
    std::shared_ptr<LKAmount> lowest;
    bool first = true;
    for (const auto& s : domesticServices()) {
        auto fee = s->fee().get();
        if (first) {
            lowest = fee;
            first = false;
        } else if (fee && (!lowest || fee->amount() < lowest->amount())) {
            // A first service without a fee record counts as no fee; any real fee replaces it.
            lowest = fee;
        }
    }
    return lowest;
}

bool LKEbayShippingOptions::optionsAreValid() const {
    // A non-empty profile ID is enough without any services; an empty string falls through to the
    // service check.
    if (shippingProfileID_ && !shippingProfileID_->empty()) return true;
    return !domesticServices().empty() || !internationalServices().empty();
}

// A profile replaces the whole summary. Otherwise, with untranslated strings, calculated shipping
// from 12345, two domestic and three international services give "Calculated from 12345", a line
// break, then "2 Domestic Services, International: 3 Services".
std::string LKEbayShippingOptions::shippingSummaryString() const {
    if (shippingProfileID_) return lk::localizedString("Shipping Profile Selected");
    std::string text;
    // Only the domestic flag is looked at; calculated international shipping is not mentioned in
    // the text.
    if (usesCalculatedShipping_) {
        if (shipFromZipCode_ && !shipFromZipCode_->empty()) {
            text += plat::format(lk::localizedString("Calculated from %@"), *shipFromZipCode_);
        } else {
            text += lk::localizedString("Calculated");
        }
        text += "\n";
    }
    const auto domestic = domesticServices().size();
    // One service has its own localized string because the plural form differs. With none, nothing
    // is added.
    if (domestic == 1) {
        text += plat::format(lk::localizedString("1 Domestic Service"), domestic);
    } else if (domestic > 1) {
        text += plat::format(lk::localizedString("%lu Domestic Services"), domestic);
    }
    const auto international = internationalServices().size();
    if (international > 0) {
        if (!text.empty()) text += ", ";
        text += plat::format(lk::localizedString("International: %lu Services"), international);
    }
    return text;
}

// Follows list order and keeps repeated IDs, including the 0 given to services for which no unused
// ID was found.
std::vector<int64_t> LKEbayShippingOptions::domesticServiceIDs() const {
    std::vector<int64_t> ids;
    for (const auto& s : domesticServices()) ids.push_back(s->serviceID());
    return ids;
}

std::vector<int64_t> LKEbayShippingOptions::internationalServiceIDs() const {
    std::vector<int64_t> ids;
    for (const auto& s : internationalServices()) ids.push_back(s->serviceID());
    return ids;
}

void LKEbayShippingOptions::setShipFromZipCodeScript(std::optional<std::string> code) {
    // Must come before the save so that the new code is part of what is written. Passing nullopt
    // clears the code.
    setShipFromZipCode(std::move(code));
    saveRecursively();
}
