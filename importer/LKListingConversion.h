// Filling a new listing from an item of the previous version: the basic values with everything they pull in (option
// records, shipping, videos, scheduling, automatic relisting, store categories), the description, the currency and
// the enumeration maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

class LKEbayItem;
class LKEbayListing;
class LKImporterJournal;

/// The per-item heart of the listing import. Nothing is saved: the caller saves the listing recursively. No
/// operation fails: a missing number gives 0, a missing flag NO, a missing text, array or data nil, a missing money
/// text an amount of 0.0 (no value). Amounts are made or updated in place in the currency of the listing's site.
/// Runs on the thread of the listing's context.
struct LKListingConversion {
    /// The old item's values (site, title, prices, quantities, categories, flags, state, ...), then, when the
    /// listing stands for a started auction (state 10 or more), its live details, then every option record, the
    /// shipping options, the videos, the eBay scheduler time, new automatic-relisting options (switched off) and
    /// the two store categories. With a map, the item's unique ID is entered with the listing's UUID; a listing
    /// whose store category cannot be carried over goes into the journal, when one is given.
    /// updateBasicValuesInListing:fromItem:
    static void updateBasicValuesInListing(LKEbayListing& listing, LKEbayItem& item, LKImporterJournal* journal,
                                           plat::Dictionary* itemUniqueIDListingUUIDMapping);
    /// The description's RTF and its two conversion switches. updateDescriptionInListing:fromItem:
    static void updateDescriptionInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// The item's currency on the site (else the site's first one, else none) handed to the listing's amounts.
    /// updateCurrencyCodeInListing:fromItem:
    static void updateCurrencyCodeInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// Basic values, description, enhancements (names as they are), then the currency. updateListing:fromItem:
    static void updateListing(LKEbayListing& listing, LKEbayItem& item, LKImporterJournal* journal,
                              plat::Dictionary* itemUniqueIDListingUUIDMapping);

    /// An old store category identifier ("account#category") with the account translated through the account
    /// mapping; nil for nil or "", and nil with a journal entry for the listing when the category ID is 0 or the
    /// account has no mapping. storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID:forListing:
    static std::optional<std::string> storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID(
        const std::optional<std::string>& identifier, LKEbayListing& listing, LKImporterJournal* journal);
    /// The listing's videos rewritten from the old ones, records reused by position; those beyond the old count
    /// dropped, none at all when the old array is empty or missing. importYouTubeVideos:intoListing:
    static void importYouTubeVideos(const std::optional<plat::Array>& videos, LKEbayListing& listing);

    // The old enumerations in the listing's terms; every value not listed becomes 0.
    /// 2 and 3 stay. listingPhotoDisplayTypeFromItemPhotoDisplayType:
    static int64_t listingPhotoDisplayTypeFromItemPhotoDisplayType(int32_t type);
    /// 1-4, 20 and 21 stay, 5-9 become 0, 10 and 11 become 10. listingStateFromItemState:
    static int64_t listingStateFromItemState(int32_t state);
    /// 1-3 stay. listingCounterTypeFromItemCounterType:
    static int64_t listingCounterTypeFromItemCounterType(int32_t type);
    /// 2 becomes 1. autorestartTypeFromItemAutorestartType:
    static int64_t autorestartTypeFromItemAutorestartType(int32_t type);
};
