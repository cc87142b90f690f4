// LKListingDataController: the section data controller of the listings, with the listing lookups by UUID, storage
// key, eBay item ID and SKU, the quantity on sale per SKU, and the upkeep of pictures taken from inventory items.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBPredicate.h"
#include "model/organisation/LKSectionDataController.h"

class LKAutorestartOptions;
class LKEbayListing;
class LKEbayVariation;
class LKImageLibraryManager;
class LKInventoryDataController;
class LKInventoryItem;
class LKListingImage;

/// The listings section: identifier "listings", searched over LKEbayListing. Holds the image library manager of
/// its store. Used on the thread of the store's context.
class LKListingDataController : public LKSectionDataController {
public:
    using Listings = std::vector<std::shared_ptr<LKEbayListing>>;
    using Images = std::vector<std::shared_ptr<LKListingImage>>;

    /// initWithDataManager:imageLibraryManager:
    static std::shared_ptr<LKListingDataController> create(const std::shared_ptr<LKDataManager>& dataManager,
                                                           std::shared_ptr<LKImageLibraryManager> imageLibraryManager);

    std::string className() const override { return "LKListingDataController"; }
    /// "listings". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "listings"; }
    /// The localized "Listings", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Listings". trashGroupTitle
    std::string trashGroupTitle() const override;
    /// Only listings, groups and smart groups are dragged. shouldStartDragForItems:inOutlineView:
    bool shouldStartDragForItems(const std::vector<Node>& items, const OutlineView& outlineView) override;
    /// LKEbayListing. classForSearch
    const sdb::ClassInfo* classForSearch() const override;

    // ------------------------------------------------------------------------------------------- lookups

    /// The record with the storage key. listingWithStorageKey:
    std::shared_ptr<SDBObject> listingWithStorageKey(const std::string& storageKey) const;
    /// listingWithUUID:
    std::shared_ptr<LKEbayListing> listingWithUUID(const std::optional<std::string>& uuid) const;
    /// allEbayListings
    std::vector<std::shared_ptr<SDBProxy>> allEbayListings() const;
    /// One of the listings with the eBay item ID (several are logged first); null for an empty ID.
    /// listingWithEbayItemID:
    std::shared_ptr<LKEbayListing> listingWithEbayItemID(const std::string& itemID) const;

    // ------------------------------------------------------------------------------------------- SKU queries

    /// The listings that use the SKU (their SKU switch on), within the states when both bounds are not 0, then,
    /// unless the limit is already reached, the listings of the variations carrying it; each listing once. Nil for
    /// an empty SKU. listingsUsingSKU:searchVariations:listingStateMin:listingStateMax:allowDeadProxies:limit:
    std::optional<Listings> listingsUsingSKU(const std::string& sku, bool searchVariations, int64_t listingStateMin,
                                             int64_t listingStateMax, bool allowDeadProxies, int64_t limit) const;
    /// listingsUsingSKU:searchVariations:
    std::optional<Listings> listingsUsingSKU(const std::string& sku, bool searchVariations) const {
        return listingsUsingSKU(sku, searchVariations, 0, 0, false, 0);
    }
    /// The variations carrying the SKU; nil for an empty SKU. variationsUsingSKU:allowDeadProxies:
    std::optional<std::vector<std::shared_ptr<LKEbayVariation>>> variationsUsingSKU(const std::string& sku,
                                                                                    bool allowDeadProxies) const;
    /// The listings of the variations carrying the SKU, within the states when both bounds are not 0; their own SKU
    /// switch is not asked. listingsUsingSKUInVariations:listingStateMin:listingStateMax:allowDeadProxies:
    Listings listingsUsingSKUInVariations(const std::string& sku, int64_t listingStateMin, int64_t listingStateMax,
                                          bool allowDeadProxies) const;
    /// listingsUsingSKUInVariations:
    Listings listingsUsingSKUInVariations(const std::string& sku) const {
        return listingsUsingSKUInVariations(sku, 0, 0, false);
    }
    /// The quantity still on sale for the SKU over the running listings (states 10 to 19): the quantity left of
    /// each variation carrying it, or of a listing without variations (counted as 1 when 0 or less).
    /// runningListingsQuantityOnSaleWithSKU:
    int64_t runningListingsQuantityOnSaleWithSKU(const std::string& sku) const;

    // ------------------------------------------------------------------------------------------- inventory pictures

    /// Appends a picture backed by each inventory picture, then saves every changed record.
    /// addInventoryImages:toListing:
    void addInventoryImages(const Images& inventoryImages, LKEbayListing& listing);
    /// The same, the pictures tagged with the primary name and value of the listing's variation of the SKU.
    /// addInventoryImages:forVariationSKU:toListing:
    void addInventoryImages(const Images& inventoryImages, const std::string& variationSKU, LKEbayListing& listing);
    /// Drops the listing's pictures backed by the inventory pictures, then saves. removeInventoryImages:fromListing:
    void removeInventoryImages(const Images& inventoryImages, LKEbayListing& listing);
    /// Drops, from each listing with a variation of the SKU, the inventory-backed pictures tagged with that
    /// variation's primary name and value, then saves. removeAllInventoryImagesWithVariationSKU:fromListings:
    void removeAllInventoryImagesWithVariationSKU(const std::string& variationSKU, const Listings& listings);
    /// Replaces the listing's inventory-backed pictures by the item's pictures. linkListing:withImagesFromInventoryItem:
    void linkListing(LKEbayListing& listing, const LKInventoryItem& inventoryItem);
    /// Drops the listing's inventory-backed pictures; when it uses a SKU that an inventory item carries, links it with
    /// the item's pictures and takes a copy of the item's cost as its item cost. Does not save the listing itself;
    /// linking saves every changed record of the store, unless `saveChangedRecords` is NO: the import saves each
    /// listing it converts with its records, while the folders it fills stay changed until their last member, and
    /// writing them all once per listing would make the import cost the square of its size.
    /// updateListingAfterSKUChange:inventoryDataController:
    void updateListingAfterSKUChange(LKEbayListing& listing, const LKInventoryDataController& inventoryDataController,
                                     bool saveChangedRecords = true);

    // ------------------------------------------------------------------------------------------- tree and options

    /// Files the new listing just after the existing one, then saves every changed record.
    /// insertListing:inSameGroupAfterListing:
    void insertListing(const std::shared_ptr<LKEbayListing>& listing, const std::shared_ptr<LKEbayListing>& after);
    /// Clears a destination group that does not exist; without destination, listings are not moved after launch.
    /// validateLaunchOptions:
    void validateLaunchOptions(LKAutorestartOptions& options) const;

    // ------------------------------------------------------------------------------------------- packages
    // An exported-listing package is a folder holding, per listing n (from 0, in the order given), the listing's
    // record tree as deep-representation JSON "listing_%05lu.json" and a folder "listing_%05lu.images" of its
    // library pictures "image_%05lu.jpg" by position. The JSON refers to no library image.

    /// Writes the package, replacing whatever lies at the path. NO with the error when the old item cannot be
    /// removed or the package cannot be written; NO with the error of domain "Lotkeeper", code 1 after writing it
    /// when some picture file could not be read. exportListings:toFilePath:error:
    bool exportListings(const Listings& listings, const std::string& path, QFError* error = nullptr);
    /// The same. REQUIRES: an image library manager ("Need imageLibraryManager"). exportListings:toFile:error:
    bool exportListingsToFile(const Listings& listings, const std::string& path, QFError* error = nullptr);
    /// Reads a package (extension "lklisting", any letter case) and files its listings into the parent group; nil
    /// with the error of domain "LotkeeperErrorDomain", code 1 for another extension, or the error of a package
    /// that cannot be opened. REQUIRES: an image library manager ("Need imageLibraryManager").
    /// importListingsFromFile:inventoryDataController:parent:error:
    std::optional<Listings> importListingsFromFile(const std::string& path,
                                                   const LKInventoryDataController& inventoryDataController,
                                                   const Group& parent, QFError* error = nullptr);
    /// Reads the package's entries into an import path dictionary (listing number text to {"json": path, "images":
    /// {image number text: path}}) and imports it; nil with the error when the package cannot be opened. Entries
    /// that are links are ignored. importListingsFromFilePath:inventoryDataController:error:
    std::optional<Listings> importListingsFromFilePath(const std::string& path,
                                                       const LKInventoryDataController& inventoryDataController,
                                                       QFError* error = nullptr);
    /// Imports the listings in the order of their numbers, with new UUIDs, their pictures imported into the image
    /// library (pictures without a file are dropped), saved; unreadable or foreign records are logged and skipped.
    /// importListingsFromImportPathDictionary:inventoryDataController:
    Listings importListingsFromImportPathDictionary(const plat::Dictionary& importPaths,
                                                    const LKInventoryDataController& inventoryDataController);

    // ------------------------------------------------------------------------------------------- search

    /// "title", "subTitle", "itemID", "itemDescriptionString", "productBarCode", "sku". searchableKeysForSearchField
    std::optional<std::vector<std::string>> searchableKeysForSearchField() const override;
    /// titleForSearchKeyMenuItem:
    std::optional<std::string> titleForSearchKeyMenuItem(const std::optional<std::string>& key) const override;
    /// NO exactly for the item number alone. needsToRunFullSearchForSearchString:searchFields:
    bool needsToRunFullSearchForSearchString(const std::string& searchString,
                                             const std::vector<std::string>& searchFields) const override;
    /// The listing with the item number, when the fields are empty or include it.
    /// additionalSearchResultsForSearchString:searchFields:
    std::vector<Node> additionalSearchResultsForSearchString(const std::string& searchString,
                                                             const std::vector<std::string>& searchFields) override;
    /// The base's new group searching "LKEbayListing" by a placeholder title. newSmartGroup
    std::shared_ptr<SDBSmartGroup> newSmartGroup() override;
    /// Replaces the group's predicate by its repaired form. fixBrokenSmartGroup:
    void fixBrokenSmartGroup(const std::shared_ptr<SDBSmartGroup>& group) override;
    /// Comparisons of "watchCount" with a text become comparisons with its integer value, inside compounds too.
    /// fixedPredicateForPredicate:
    static SDBPredicatePtr fixedPredicateForPredicate(const SDBPredicatePtr& predicate);

    /// imageLibraryManager
    std::shared_ptr<LKImageLibraryManager> imageLibraryManager() const { return imageLibraryManager_; }
    void setImageLibraryManager(std::shared_ptr<LKImageLibraryManager> v) { imageLibraryManager_ = std::move(v); }

protected:
    friend class LKSectionDataController;
    LKListingDataController() = default;

private:
    /// Appends a picture backed by each inventory picture, without saving.
    void appendInventoryImages(const Images& inventoryImages, LKEbayListing& listing);
    std::shared_ptr<LKImageLibraryManager> imageLibraryManager_;
};
