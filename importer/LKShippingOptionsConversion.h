// Filling a new listing's shipping options and their services from the shipping settings of an item of the
// previous version.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Value.h"

class LKEbayItem;
class LKEbayListing;
class LKEbayShippingOptions;
class LKEbayShippingService;
class LKItemShippingOptions;
class SDBContext;

/// The shipping half of converting one old item into a listing. Records given are updated in place (services by
/// position, amounts kept and set anew), missing ones are made in the context; nothing is saved: the caller saves
/// the listing recursively. No operation fails: missing old values give NO, 0, 0.0 or none, a fee text without a
/// number an amount of 0.0. Amounts are in the first currency of the site. Runs on the thread of the context.
struct LKShippingOptionsConversion {
    /// Sets the listing's shipping options from the item's (made or updated) and their shipping profile from the
    /// item's. Services the site tables do not list for the listing's site, and a site the tables do not know, are
    /// carried over as they are and logged, a line each. They stay out of the journal: the site tables hold a sample
    /// of each site's services, so the journal would list nearly every listing of a real store.
    /// updateShippingOptionsInListing:fromItem:
    static void updateShippingOptionsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// The given record (or a new one) with the old options' values; old options of nil count as the plain
    /// object (every flag NO, no services). A local-pickup-only item gets the site's local pickup service appended
    /// to fewer than four domestic services.
    /// createOrUpdateExistingEbayShippingOptions:fromItemShippingOptions:withContext:andSiteID:
    static std::shared_ptr<LKEbayShippingOptions> createOrUpdateExistingEbayShippingOptions(
        std::shared_ptr<LKEbayShippingOptions> options, const LKItemShippingOptions* itemOptions,
        const std::shared_ptr<SDBContext>& context, int64_t siteID);
    /// One record per old entry, the record at the same position reused; records beyond the old entries are left
    /// out. updatedShippingServicesFromServices:itemServices:international:withContext:andSiteID:
    static plat::Array updatedShippingServicesFromServices(const std::optional<plat::Array>& services,
                                                           const std::optional<plat::Array>& itemServices,
                                                           bool international,
                                                           const std::shared_ptr<SDBContext>& context, int64_t siteID);
    /// The given record (or a new one) with the values of one old entry; ship-to locations only for an
    /// international service. An entry that is no dictionary counts as an empty one.
    /// createOrUpdateShippingServiceForService:withItemShippingServiceDict:international:withContext:andSiteID:
    static std::shared_ptr<LKEbayShippingService> createOrUpdateShippingServiceForService(
        std::shared_ptr<LKEbayShippingService> service, const plat::Value& entry, bool international,
        const std::shared_ptr<SDBContext>& context, int64_t siteID);
};
