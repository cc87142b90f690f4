// Filling a new listing's item specifics, variations and variation pictures from an item of the previous version.
#pragma once

class LKEbayItem;
class LKEbayListing;

/// The item-specifics and variations half of converting one old item into a listing; item specifics come first.
/// Nothing fails: missing old numbers give 0 or NO, a missing start price an amount of 0.0 in the currency of the
/// listing's site. Runs on the thread of the listing's context.
struct LKVariationsConversion {
    /// Makes the listing's item specifics anew from the item's custom specifics (values split at "####"); on the
    /// eBay Motors sites (100 and 2) a specific named VIN, in any letter case, fills the vehicle identification
    /// number instead. An item without specifics leaves the listing none. updateItemSpecificsInListing:fromItem:
    static void updateItemSpecificsInListing(LKEbayListing& listing, const LKEbayItem& item);
    /// Sets the listing's variations from the item's (records and their specifics reused by position, those beyond
    /// the old counts dropped), then appends a picture for each old variation picture whose variation's inventory
    /// product is found by SKU in the new store with a picture at the old position; the listing is saved when
    /// pictures are added. A variation picture without a matching variation is logged.
    /// updateVariationsInListing:fromItem:
    static void updateVariationsInListing(LKEbayListing& listing, LKEbayItem& item);
};
