// LKEbayShippingService: its property table and its comparison.
#include "model/listings/LKEbayShippingService.h"

#include <set>

#include "model/listings/LKSiteDescriptionManager.h"

// Describes one shipping service to the record layer, creates it with its three amounts and
// compares it with another. A service made for a site starts with zero fees and no chosen ID; the
// shipping options assign the ID afterwards. Two flags decide whether the additional fee and the
// surcharge count in a comparison, though currency changes reach all three amounts regardless.
// Ship-to locations are compared as sets.
const sdb::ClassInfo& LKEbayShippingService::classInfo() {
    using C = LKEbayShippingService;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::serviceID, &C::setServiceID>("serviceID"),
        sdb::prop<&C::fee, &C::setFee>("fee"),
        sdb::prop<&C::useAdditionalFee, &C::setUseAdditionalFee>("useAdditionalFee"),
        sdb::prop<&C::additionalFee, &C::setAdditionalFee>("additionalFee"),
        sdb::prop<&C::useSurchargeFee, &C::setUseSurchargeFee>("useSurchargeFee"),
        sdb::prop<&C::surchargeFee, &C::setSurchargeFee>("surchargeFee"),
        sdb::prop<&C::shipToLocations, &C::setShipToLocations>("shipToLocations"),
        sdb::prop<&C::isDeprecated, &C::setIsDeprecated>("isDeprecated"),
        sdb::prop<&C::mappedToServiceID, &C::setMappedToServiceID>("mappedToServiceID"),
        sdb::prop<&C::shippingOptionsUUID, &C::setShippingOptionsUUID>("shippingOptionsUUID", sdb::kTransient),
        sdb::prop<&C::isInternational, &C::setIsInternational>("isInternational", sdb::kTransient),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayShippingService", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKEbayShippingService> LKEbayShippingService::create(const std::shared_ptr<SDBContext>& context,
                                                                   int64_t siteID) {
    auto service = create(context);
    if (!service) return nullptr;
    // Each fee gets an amount record of its own; a shared one would make a change to one fee show
    // up in the others. The site ID is passed on to each amount and is not kept on the service.
    service->setFee(LKAmount::createWithSiteID(context, 0.0f, siteID));
    service->setSurchargeFee(LKAmount::createWithSiteID(context, 0.0f, siteID));
    service->setAdditionalFee(LKAmount::createWithSiteID(context, 0.0f, siteID));
    return service;
}

// These names must match rows of the property table, and setCurrencyCode has to cover the same
// three amounts.
std::vector<std::string> LKEbayShippingService::amountKeyPaths() { return {"fee", "additionalFee", "surchargeFee"}; }

void LKEbayShippingService::setCurrencyCode(const std::optional<std::string>& code) {
    // The use flags are not consulted, so an additional fee or surcharge that is switched on later
    // already has the current code.
    for (const auto& amount : {fee_, additionalFee_, surchargeFee_}) {
        if (auto a = amount.get()) a->adoptCurrencyCode(code);
    }
}

// Looked up from the service ID on each call rather than stored, so the answer follows a changed
// ID.
bool LKEbayShippingService::isLocalPickup() const {
    return LKSiteDescriptionManager::sharedLKSiteDescriptionManager().shippingServiceIdIsLocalPickup(serviceID_);
}

namespace {

// A set drops order and repeats, and a missing list gives the same empty set as an empty one. US,
// CA, US therefore equals CA, US. Elements that are not strings take part through their
// description.
std::set<std::string> locationSet(const std::optional<plat::Array>& locations) {
    std::set<std::string> set;
    if (locations) {
        for (const auto& l : *locations) set.insert(l.isString() ? *l.string() : l.description());
    }
    return set;
}

/// Equal by isEqualToAmount, or both missing.
bool sameAmount(const sdb::Ref<LKAmount>& a, const sdb::Ref<LKAmount>& b) {
    auto x = a.get();
    auto y = b.get();
    // Settles the cases with a missing amount first, so both pointers are valid in the comparison
    // below.
    if (!x || !y) return !x && !y;
    return x->isEqualToAmount(y.get());
}

}  // namespace

bool LKEbayShippingService::shipToLocationsAreEqualToLocations(const std::optional<plat::Array>& a,
                                                               const std::optional<plat::Array>& b) {
    return locationSet(a) == locationSet(b);
}

// Compares what the buyer is offered, not the whole record: the deprecation flag, the mapped ID
// and the container key play no part.
bool LKEbayShippingService::isEqualToShippingService(const LKEbayShippingService& other) const {
    if (serviceID_ != other.serviceID_) return false;
    if (!sameAmount(fee_, other.fee_)) return false;
    if (useAdditionalFee_ != other.useAdditionalFee_) return false;
    // An amount whose flag is off on both sides is ignored: additional fees of 2 and 5 do not make
    // the services differ while neither uses them. The flags themselves were found equal just
    // before, so testing one side is enough.
    if (useAdditionalFee_ && !sameAmount(additionalFee_, other.additionalFee_)) return false;
    if (useSurchargeFee_ != other.useSurchargeFee_) return false;
    if (useSurchargeFee_ && !sameAmount(surchargeFee_, other.surchargeFee_)) return false;
    return hasEqualShipToLocationsAsShippingOptions(other.shipToLocations_);
}
