// Filling a new listing's option records (location, deposit, product, live details, return policy, best offer,
// payment, design, buyer requirements, tax) from an item of the previous version.
#pragma once

class LKEbayItem;
class LKEbayListing;

/// The option-record half of converting one old item into a listing. Each operation takes the listing's record of
/// its property (or makes one in the listing's context), sets the record's values from the old item and sets the
/// record as the listing's property again; values no row names keep what they had (a default on a new record, the
/// copied value on an auction copy). Nothing is saved: the caller saves the listing recursively. No operation fails:
/// a missing number gives 0, a missing flag NO, a missing text, array or date nil, a missing money text an amount
/// of 0.0 (no value). Amounts are made or updated in place in the currency of the listing's site.
/// Runs on the thread of the listing's context.
struct LKListingOptionsConversion {
    /// updateLocationDetailsInListing:fromItem:
    static void updateLocationDetailsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updateDepositOptionsInListing:fromItem:
    static void updateDepositOptionsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updateProductDetailsInListing:fromItem:
    static void updateProductDetailsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// The state on eBay, from a started auction: counts, buyer, the started account translated through the
    /// account mapping (nil without a mapping), current bid, listing fee (only when the item has one; a fee of 0 is
    /// kept as a real zero fee), start and end times. updateLiveListingDetailsInListing:fromItem:
    static void updateLiveListingDetailsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// The domestic return policy (the international settings are left alone). updateReturnDetailsInListing:fromItem:
    static void updateReturnDetailsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updateBestOfferOptionsInListing:fromItem:
    static void updateBestOfferOptionsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updatePaymentOptionsInListing:fromItem:
    static void updatePaymentOptionsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// The layout flag is left alone. updateDesignSettingsInListing:fromItem:
    static void updateDesignSettingsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updateBuyerRequirementsInListing:fromItem:
    static void updateBuyerRequirementsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// updateTaxDetailsInListing:fromItem:
    static void updateTaxDetailsInListing(LKEbayListing& listing, const LKEbayItem& item);
};
