// Shipping options and services of a converted listing, made or updated from the old item's shipping settings.
#include "importer/LKShippingOptionsConversion.h"

#include <string>
#include <vector>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "importer/LKFileLogController.h"
#include "importer/LKItemValues.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKSiteDescriptionManager.h"

namespace {

using imp::arrayOf;
using imp::setIfDifferent;
using imp::textOf;

/// An old money value made or updated in place as an amount of the site, by the importer's one money rule; none
/// for a value of 0 without one.
sdb::Ref<LKAmount> amount(const sdb::Ref<LKAmount>& current, const plat::Value& value,
                                 const std::shared_ptr<SDBContext>& context, int64_t siteID) {
    // An empty reference gives null here, which tells the importer that there is no amount to
    // update.
    return Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(current.get(), context, value, siteID);
}

sdb::Ref<LKAmount> amount(const sdb::Ref<LKAmount>& current, const std::optional<std::string>& text,
                                 const std::shared_ptr<SDBContext>& context, int64_t siteID) {
    // An absent text becomes an empty Value and not an empty string, so both overloads present a
    // missing amount in the same way.
    return amount(current, text ? plat::Value(*text) : plat::Value(), context, siteID);
}

std::shared_ptr<LKEbayShippingService> serviceIn(const std::optional<plat::Array>& services, size_t position) {
    // A position beyond the present services gives null, which makes the caller create a service.
    // With two present services and three old entries, positions 0 and 1 are reused and position 2
    // is new.
    if (!services || position >= services->size()) return nullptr;
    return sdb::Ref<LKEbayShippingService>::fromValue((*services)[position]).get();
}

/// The service IDs of the options that the site's table does not list, domestic ones first.
std::vector<int64_t> serviceIDsUnknownOnSite(const LKEbayShippingOptions& options, int64_t siteID) {
    auto& sites = LKSiteDescriptionManager::sharedLKSiteDescriptionManager();
    std::vector<int64_t> unknown;
    // The braces hold copies of both lists for the length of the loop, and their order puts the
    // domestic IDs first.
    for (const auto& list : {options.domesticServices(), options.internationalServices()}) {
        for (const auto& service : list) {
            if (sites.shippingServiceWithServiceID(service->serviceID(), siteID).isNil()) {
                // Duplicates are kept: an unknown ID used by a domestic and an international
                // service is returned, and logged, twice.
                unknown.push_back(service->serviceID());
            }
        }
    }
    return unknown;
}

}  // namespace

void LKShippingOptionsConversion::updateShippingOptionsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    // Null when the old item has no shipping settings. This local also keeps the old options alive
    // while the call below works with a plain pointer to them.
    const auto itemOptions = item.valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
    // The listing's present options go in, so converting the same item again updates them instead
    // of making a second set.
    auto options = createOrUpdateExistingEbayShippingOptions(listing.shippingOptions().get(), itemOptions.get(),
                                                             listing.context(), listing.siteID());
    // Null means that no options record could be created; the listing then keeps what it had and
    // no service is checked.
    if (!options) return;
    setIfDifferent(listing, &LKEbayListing::shippingOptions, &LKEbayListing::setShippingOptions,
                   sdb::Ref<LKEbayShippingOptions>(options));
    // The old version keeps the profile ID on the item and not on its shipping options, so it
    // cannot be set by the method that fills the options.
    setIfDifferent(*options, &LKEbayShippingOptions::shippingProfileID, &LKEbayShippingOptions::setShippingProfileID,
                   textOf(item.valueForKey("shippingProfileID")));

    const std::string title = textOf(item.valueForKey("title")).value_or("???");
    // Without a service table for the site every service would look unknown. That case therefore
    // gets one line for the item: four services on an unknown site log once, while two unlisted
    // services on a known site log twice.
    if (LKSiteDescriptionManager::sharedLKSiteDescriptionManager()
            .shippingServicesForSiteID(listing.siteID())
            .isNil()) {
        // An item without services has nothing to check, so an unknown site is not worth a line in
        // the log.
        if (options->domesticShippingServiceCount() > 0 || options->internationalServices().size() > 0) {
            LKImporterLog("Shipping services of item '%@' could not be checked: site %ld is unknown", title,
                          listing.siteID());
        }
    } else {
        // The check reports and changes nothing: a service the site does not list stays in the
        // options.
        for (int64_t serviceID : serviceIDsUnknownOnSite(*options, listing.siteID())) {
            LKImporterLog("Shipping service %ld of item '%@' is unknown on site %ld", serviceID, title,
                          listing.siteID());
        }
    }
}

std::shared_ptr<LKEbayShippingOptions> LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(
    std::shared_ptr<LKEbayShippingOptions> options, const LKItemShippingOptions* itemOptions,
    const std::shared_ptr<SDBContext>& context, int64_t siteID) {
    // Options passed in are changed in place and returned, so the caller may get back the very
    // record it gave.
    if (!options) options = LKEbayShippingOptions::create(context);
    if (!options) return nullptr;
    // Empty old options take the place of missing ones, so every setting below runs through the
    // same code and present options are reset to the old version's defaults. This local owns them
    // until the method returns, because old is only a reference.
    const auto plain = itemOptions ? nullptr : LKItemShippingOptions::createEmpty();
    const LKItemShippingOptions& old = itemOptions ? *itemOptions : *plain;

    setIfDifferent(*options, &LKEbayShippingOptions::usesCalculatedShipping,
                   &LKEbayShippingOptions::setUsesCalculatedShipping, old.usesCalculatedShipping());
    setIfDifferent(*options, &LKEbayShippingOptions::shipToLocations, &LKEbayShippingOptions::setShipToLocations,
                   old.shipToLocations());
    // The names differ between the versions: the old shippingType fills the new packageType.
    setIfDifferent(*options, &LKEbayShippingOptions::packageType, &LKEbayShippingOptions::setPackageType,
                   old.shippingType());
    setIfDifferent(*options, &LKEbayShippingOptions::shipFromZipCode, &LKEbayShippingOptions::setShipFromZipCode,
                   old.shipFromZipCode());
    // The old version holds measures and weights as text, the new one as numbers, so each of the
    // five goes through the importer's text conversion.
    setIfDifferent(*options, &LKEbayShippingOptions::packageDepth, &LKEbayShippingOptions::setPackageDepth,
                   Lotkeeper6Importer::floatValueOfText(old.packageDepth()));
    setIfDifferent(*options, &LKEbayShippingOptions::packageLength, &LKEbayShippingOptions::setPackageLength,
                   Lotkeeper6Importer::floatValueOfText(old.packageLength()));
    setIfDifferent(*options, &LKEbayShippingOptions::packageWidth, &LKEbayShippingOptions::setPackageWidth,
                   Lotkeeper6Importer::floatValueOfText(old.packageWidth()));
    setIfDifferent(*options, &LKEbayShippingOptions::packagePounds, &LKEbayShippingOptions::setPackagePounds,
                   Lotkeeper6Importer::floatValueOfText(old.packagePounds()));
    setIfDifferent(*options, &LKEbayShippingOptions::packageOunces, &LKEbayShippingOptions::setPackageOunces,
                   Lotkeeper6Importer::floatValueOfText(old.packageOunces()));
    // The present amount is passed along with the old value so that it can be updated in place;
    // the international handling costs below do the same.
    setIfDifferent(*options, &LKEbayShippingOptions::packagingHandlingCosts,
                   &LKEbayShippingOptions::setPackagingHandlingCosts,
                   amount(options->packagingHandlingCosts(), old.packagingHandlingCosts(), context, siteID));
    // The present services serve only as records to reuse by position; which services the list
    // ends up with is decided by the old options.
    setIfDifferent(*options, &LKEbayShippingOptions::domesticShippingServices,
                   &LKEbayShippingOptions::setDomesticShippingServices,
                   updatedShippingServicesFromServices(options->domesticShippingServices(),
                                                       old.domesticShippingServices(), false, context, siteID));
    // Passing true makes each service take over its own ship-to locations, which domestic services
    // do not get.
    setIfDifferent(*options, &LKEbayShippingOptions::internationalShippingServices,
                   &LKEbayShippingOptions::setInternationalShippingServices,
                   updatedShippingServicesFromServices(options->internationalShippingServices(),
                                                       old.internationalShippingServices(), true, context, siteID));

    // Must follow the domestic list above, which would otherwise replace the added pickup service.
    // That rebuild also keeps a repeated conversion from piling up pickups: two old services plus
    // pickup make three, the next run rebuilds two and adds one again.
    if (old.localPickupOnly()) {
        const int64_t pickupID =
            LKSiteDescriptionManager::sharedLKSiteDescriptionManager().localPickupShippingServiceIDForSiteID(siteID);
        // Works on a copy that is set back only when a pickup service was really added. The
        // services already in the list stay, so pickup joins them and does not replace them.
        plat::Array domestic = options->domesticShippingServices().value_or(plat::Array{});
        // An ID of 0 means the site offers no pickup service to add. The comparison is strict
        // because one entry is about to be added: a list already at the maximum stays as it is,
        // and one below it grows to exactly the maximum.
        if (pickupID != 0 && domestic.size() < kLKShippingOptions_maxDomesticServiceCount) {
            if (auto pickup = LKEbayShippingService::create(context)) {
                // The ID is all that is set; fees and flags stay as the newly created service has
                // them.
                pickup->setServiceID(pickupID);
                domestic.push_back(sdb::Ref<LKEbayShippingService>(pickup).toValue());
                options->setDomesticShippingServices(std::move(domestic));
            }
        }
    }

    setIfDifferent(*options, &LKEbayShippingOptions::usesCalculatedShippingInternationally,
                   &LKEbayShippingOptions::setUsesCalculatedShippingInternationally,
                   old.usesCalculatedShippingInternational());
    setIfDifferent(*options, &LKEbayShippingOptions::packagingHandlingCostsInternational,
                   &LKEbayShippingOptions::setPackagingHandlingCostsInternational,
                   amount(options->packagingHandlingCostsInternational(), old.packagingHandlingCostsInternational(),
                          context, siteID));
    setIfDifferent(*options, &LKEbayShippingOptions::offerDomesticShippingDiscount,
                   &LKEbayShippingOptions::setOfferDomesticShippingDiscount, old.offerDomesticShippingDiscount());
    setIfDifferent(*options, &LKEbayShippingOptions::offerInternationalShippingDiscount,
                   &LKEbayShippingOptions::setOfferInternationalShippingDiscount,
                   old.offerInternationalShippingDiscount());
    setIfDifferent(*options, &LKEbayShippingOptions::domesticShippingDiscountProfileID,
                   &LKEbayShippingOptions::setDomesticShippingDiscountProfileID,
                   old.domesticShippingDiscountProfileID());
    setIfDifferent(*options, &LKEbayShippingOptions::internationalShippingDiscountProfileID,
                   &LKEbayShippingOptions::setInternationalShippingDiscountProfileID,
                   old.internationalShippingDiscountProfileID());
    setIfDifferent(*options, &LKEbayShippingOptions::offerDomesticPromotionalShippingDiscount,
                   &LKEbayShippingOptions::setOfferDomesticPromotionalShippingDiscount,
                   old.offerDomesticPromotionalShippingDiscount());
    setIfDifferent(*options, &LKEbayShippingOptions::offerInternationalPromotionalShippingDiscount,
                   &LKEbayShippingOptions::setOfferInternationalPromotionalShippingDiscount,
                   old.offerInternationalPromotionalShippingDiscount());
    setIfDifferent(*options, &LKEbayShippingOptions::excludeLocations, &LKEbayShippingOptions::setExcludeLocations,
                   old.excludeLocations());
    setIfDifferent(*options, &LKEbayShippingOptions::usesDomesticRateTable,
                   &LKEbayShippingOptions::setUsesDomesticRateTable, old.usesDomesticRateTable());
    setIfDifferent(*options, &LKEbayShippingOptions::usesInternationalRateTable,
                   &LKEbayShippingOptions::setUsesInternationalRateTable, old.usesInternationalRateTable());
    setIfDifferent(*options, &LKEbayShippingOptions::usesGlobalShippingProgram,
                   &LKEbayShippingOptions::setUsesGlobalShippingProgram, old.usesGlobalShippingProgram());
    // Flag and code are copied independently, so a code entered in the old version survives even
    // when its flag is off. The country of manufacture below is handled the same way.
    setIfDifferent(*options, &LKEbayShippingOptions::hasTarifCode, &LKEbayShippingOptions::setHasTarifCode,
                   old.hasTarifCode());
    setIfDifferent(*options, &LKEbayShippingOptions::tarifCode, &LKEbayShippingOptions::setTarifCode, old.tarifCode());
    setIfDifferent(*options, &LKEbayShippingOptions::hasCountryOfManufacture,
                   &LKEbayShippingOptions::setHasCountryOfManufacture, old.hasCountryOfManufacture());
    setIfDifferent(*options, &LKEbayShippingOptions::countryOfManufacture,
                   &LKEbayShippingOptions::setCountryOfManufacture, old.countryOfManufacture());
    // Nothing in this conversion calls save: the options and their services go back to the caller
    // filled but not saved here.
    return options;
}

plat::Array LKShippingOptionsConversion::updatedShippingServicesFromServices(
    const std::optional<plat::Array>& services, const std::optional<plat::Array>& itemServices, bool international,
    const std::shared_ptr<SDBContext>& context, int64_t siteID) {
    plat::Array result;
    // A missing old list gives an empty array, so services the options held before are dropped and
    // not kept.
    if (!itemServices) return result;
    // The old list sets order and length: five present services and two old entries leave two, and
    // the surplus three do not reach the result.
    for (size_t i = 0; i < itemServices->size(); ++i) {
        auto service = createOrUpdateShippingServiceForService(serviceIn(services, i), (*itemServices)[i],
                                                               international, context, siteID);
        // An entry whose service could not be created is skipped. Later entries still reuse the
        // present service at their own index, because i counts old entries and not results.
        if (service) result.push_back(sdb::Ref<LKEbayShippingService>(service).toValue());
    }
    return result;
}

std::shared_ptr<LKEbayShippingService> LKShippingOptionsConversion::createOrUpdateShippingServiceForService(
    std::shared_ptr<LKEbayShippingService> service, const plat::Value& entry, bool international,
    const std::shared_ptr<SDBContext>& context, int64_t siteID) {
    if (!service) service = LKEbayShippingService::create(context);
    if (!service) return nullptr;
    // Declared outside the lambda because get returns references to it, and mapped below holds one
    // until the end of the method.
    const plat::Value none;
    // An entry that is not a dictionary answers every key with the empty value, so it still
    // produces a service, just one without settings. The explicit return type makes the lambda
    // hand out references instead of copies.
    auto get = [&](const char* key) -> const plat::Value& { return entry.dictionary() ? entry[key] : none; };

    // Set on reused services as well, since reuse goes by position: the record at this place may
    // have stood for a different service before.
    setIfDifferent(*service, &LKEbayShippingService::serviceID, &LKEbayShippingService::setServiceID,
                   get(kLKShippingOptions_serviceID).int64Value());
    setIfDifferent(*service, &LKEbayShippingService::fee, &LKEbayShippingService::setFee,
                   amount(service->fee(), get(kLKShippingOptions_serviceFee), context, siteID));
    // The flag and the amount are taken over separately, so an additional fee is kept even while
    // its use is switched off. The surcharge below follows the same pattern.
    setIfDifferent(*service, &LKEbayShippingService::useAdditionalFee, &LKEbayShippingService::setUseAdditionalFee,
                   get(kLKShippingOptions_useServiceAdditionalFee).boolValue());
    setIfDifferent(*service, &LKEbayShippingService::additionalFee, &LKEbayShippingService::setAdditionalFee,
                   amount(service->additionalFee(), get(kLKShippingOptions_serviceAdditionalFee), context, siteID));
    setIfDifferent(*service, &LKEbayShippingService::useSurchargeFee, &LKEbayShippingService::setUseSurchargeFee,
                   get(kLKShippingOptions_useSurchargeFee).boolValue());
    setIfDifferent(*service, &LKEbayShippingService::surchargeFee, &LKEbayShippingService::setSurchargeFee,
                   amount(service->surchargeFee(), get(kLKShippingOptions_surchargeFee), context, siteID));
    // For a domestic service the locations are not touched at all, so a reused record keeps
    // whatever it held.
    if (international)
        setIfDifferent(*service, &LKEbayShippingService::shipToLocations, &LKEbayShippingService::setShipToLocations,
                       arrayOf(get(kLKShipToLocations)));
    setIfDifferent(*service, &LKEbayShippingService::isDeprecated, &LKEbayShippingService::setIsDeprecated,
                   get(kLKShippingOptions_isDeprecated).boolValue());
    // The replacement's ID as text; a number written by an older version is kept as its digits.
    const plat::Value& mapped = get(kLKShippingOptions_mappedToService);
    // A stored number 12 becomes the text "12", and a stored text is taken as it is. The number
    // test comes first because such a value holds no string to read.
    setIfDifferent(
        *service, &LKEbayShippingService::mappedToServiceID, &LKEbayShippingService::setMappedToServiceID,
        mapped.isNumber() ? std::optional<std::string>(std::to_string(mapped.int64Value())) : textOf(mapped));
    return service;
}
