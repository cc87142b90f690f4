// The listings section: names, lookups, SKU queries, inventory pictures, search and predicate repair.
#include "model/organisation/LKListingDataController.h"

#include <algorithm>
#include <cstdlib>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBExpression.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKImageLibraryManager.h"
#include "model/listings/LKImagesContainer.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKDataManager.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace {

// Runs the listings section: it finds listings by key, UUID, item number or SKU, keeps their
// inventory pictures in step with the products, and supplies search fields and smart groups.
// Lookups go to the database context, or through the data manager, and yield nothing when no
// context is open. A SKU can sit on a listing or on one of its variations, so SKU queries search
// both and merge the results. Picture changes replace the listing's whole picture list and are
// then saved through its context, except in the variants that leave saving to the caller. Smart
// group repair rewrites a predicate tree and stores it only if it differs.
constexpr const char* kItemIDKey = "itemID";

// Listings are compared with isEqualTo and not by pointer, so two objects for the same listing can
// count as one. The list must not contain null, since each entry is dereferenced.
bool containsListing(const LKListingDataController::Listings& listings, const LKEbayListing& listing) {
    return std::any_of(listings.begin(), listings.end(), [&](const auto& l) { return l->isEqualTo(listing); });
}

// Both bounds are inclusive, so 10 to 19 accepts 10 and 19. A zero on either side switches the
// whole check off: 0 to 19 accepts state 25 as well.
bool inStateRange(const LKEbayListing& listing, int64_t minimum, int64_t maximum) {
    if (minimum == 0 || maximum == 0) return true;
    return listing.listingState() >= minimum && listing.listingState() <= maximum;
}

// setImages takes an array of generic values, so the typed picture list has to be wrapped first.
plat::Array imagesArray(const std::vector<std::shared_ptr<LKListingImage>>& images) {
    plat::Array array;
    for (const auto& image : images) array.emplace_back(image);
    return array;
}

// Saves everything that is dirty in the record's context, not just this record. A record without a
// context is left unsaved.
void saveAllDirtyObjectsOf(const SDBObject& record) {
    if (auto context = record.context()) context->saveAllDirtyObjects();
}

}  // namespace

std::shared_ptr<LKListingDataController> LKListingDataController::create(
    const std::shared_ptr<LKDataManager>& dataManager, std::shared_ptr<LKImageLibraryManager> imageLibraryManager) {
    // The image library is set after construction and may be null; exportListingsToFile and
    // importListingsFromFile assert that it is there.
    auto controller = make<LKListingDataController>(dataManager);
    controller->imageLibraryManager_ = std::move(imageLibraryManager);
    return controller;
}

std::string LKListingDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Listings"));
}

std::string LKListingDataController::trashGroupTitle() const { return lk::localizedString("Deleted Listings"); }

bool LKListingDataController::shouldStartDragForItems(const std::vector<Node>& items, const OutlineView& outlineView) {
    // The base class can veto the drag before the items are looked at. After that a single null or
    // unsupported item stops the whole drag.
    if (!LKSectionDataController::shouldStartDragForItems(items, outlineView)) return false;
    return std::all_of(items.begin(), items.end(), [](const Node& item) {
        if (!item) return false;
        if (item->isKindOfClass(LKEbayListing::classInfo()) || item->isKindOfClass(LKOutlineGroup::classInfo())) {
            return true;
        }
        return item->className() == "SDBSmartGroup";
    });
}

const sdb::ClassInfo* LKListingDataController::classForSearch() const { return &LKEbayListing::classInfo(); }

// ----------------------------------------------------------------------------------------------- lookups

std::shared_ptr<SDBObject> LKListingDataController::listingWithStorageKey(const std::string& storageKey) const {
    auto context = databaseContext();
    // A storage key is looked up without a class, so the result is a plain SDBObject and the
    // caller must check its type.
    return context ? context->objectForStorageKey(storageKey) : nullptr;
}

std::shared_ptr<LKEbayListing> LKListingDataController::listingWithUUID(const std::optional<std::string>& uuid) const {
    auto context = databaseContext();
    // Variations may carry no listing UUID, so missing and empty values are accepted here and
    // simply find nothing.
    if (!uuid || uuid->empty() || !context) return nullptr;
    return std::dynamic_pointer_cast<LKEbayListing>(context->objectWithUUID(*uuid, LKEbayListing::classInfo()));
}

std::vector<std::shared_ptr<SDBProxy>> LKListingDataController::allEbayListings() const {
    return dataManager()->allObjectsOfClass(LKEbayListing::classInfo());
}

std::shared_ptr<LKEbayListing> LKListingDataController::listingWithEbayItemID(const std::string& itemID) const {
    auto context = databaseContext();
    if (itemID.empty() || !context) return nullptr;
    auto found = context->fetchObjectsOfClass(LKEbayListing::classInfo(),
                                              SDBPredicate::predicateWithFormat("itemID == %@", itemID));
    // Duplicates are logged but not treated as an error; the caller gets one of them and must not
    // rely on which.
    if (found.size() >= 2) plat::logf("Found multiple listings for itemID %@", itemID);
    return lk::anyLoadedRecord<LKEbayListing>(found);
}

// ----------------------------------------------------------------------------------------------- SKU queries

std::optional<LKListingDataController::Listings> LKListingDataController::listingsUsingSKU(
    const std::string& sku, bool searchVariations, int64_t listingStateMin, int64_t listingStateMax,
    bool allowDeadProxies, int64_t limit) const {
    auto context = databaseContext();
    // nullopt says that the query could not be run, for want of a SKU or a context; an empty list
    // says that it ran and found nothing. variationsUsingSKU makes the same distinction.
    if (sku.empty() || !context) return std::nullopt;
    auto request = context->fetchRequestForClass(LKEbayListing::classInfo());
    request->setPredicate(SDBPredicate::predicateWithFormat("sku == %@", sku));
    request->setAllowDeadProxies(allowDeadProxies);
    request->setLimit(limit);
    Listings listings;
    for (auto& listing : lk::loadedRecords<LKEbayListing>(request->fetchedObjects())) {
        // A listing can hold a SKU without using it, so a match on the stored text alone is not
        // enough.
        if (listing->useSKU() && inStateRange(*listing, listingStateMin, listingStateMax)) {
            listings.push_back(std::move(listing));
        }
    }
    // With a limit of 1, one direct match is enough and the variations are not searched. A limit
    // of 0 never ends the search here.
    if (limit > 0 && static_cast<int64_t>(listings.size()) >= limit) return listings;
    if (searchVariations) {
        // A listing found both ways is counted once.
        for (auto& listing :
             listingsUsingSKUInVariations(sku, listingStateMin, listingStateMax, allowDeadProxies)) {
            if (!containsListing(listings, *listing)) listings.push_back(std::move(listing));
        }
    }
    return listings;
}

std::optional<std::vector<std::shared_ptr<LKEbayVariation>>> LKListingDataController::variationsUsingSKU(
    const std::string& sku, bool allowDeadProxies) const {
    auto context = databaseContext();
    if (sku.empty() || !context) return std::nullopt;
    auto request = context->fetchRequestForClass(LKEbayVariation::classInfo());
    request->setPredicate(SDBPredicate::predicateWithFormat("sku == %@", sku));
    request->setAllowDeadProxies(allowDeadProxies);
    return lk::loadedRecords<LKEbayVariation>(request->fetchedObjects());
}

LKListingDataController::Listings LKListingDataController::listingsUsingSKUInVariations(const std::string& sku,
                                                                                       int64_t listingStateMin,
                                                                                       int64_t listingStateMax,
                                                                                       bool allowDeadProxies) const {
    Listings listings;
    auto variations = variationsUsingSKU(sku, allowDeadProxies);
    if (!variations) return listings;
    for (const auto& variation : *variations) {
        // A variation knows its listing only by UUID. If that listing cannot be found, the
        // variation is skipped.
        auto listing = listingWithUUID(variation->listingUUID());
        if (!listing || !inStateRange(*listing, listingStateMin, listingStateMax)) continue;
        // Two variations of one listing can share the SKU, yet the listing is returned once.
        if (!containsListing(listings, *listing)) listings.push_back(std::move(listing));
    }
    return listings;
}

int64_t LKListingDataController::runningListingsQuantityOnSaleWithSKU(const std::string& sku) const {
    int64_t quantity = 0;
    // Only states 10 to 19 count as running here. Variations are searched too, and the limit of 0
    // keeps the query from stopping early.
    auto listings = listingsUsingSKU(sku, true, 10, 19, false, 0);
    if (!listings) return 0;
    for (const auto& listing : *listings) {
        if (listing->hasVariations()) {
            for (const auto& variation : listing->variationRecords()) {
                // A listing with variations counts just the matching ones: with 3 left of SKU A
                // and 5 of SKU B, asking for A adds 3.
                if (variation->sku() == sku) quantity += variation->quantityLeft();
            }
        } else {
            auto details = listing->liveListingDetails().get();
            const int64_t left = details ? details->quantityLeft() : 0;
            // A running listing counts as at least one piece, even without live details or with
            // nothing left in them. Two listings with 4 left and no details add up to 5.
            quantity += left <= 0 ? 1 : left;
        }
    }
    return quantity;
}

// ----------------------------------------------------------------------------------------------- inventory pictures

void LKListingDataController::appendInventoryImages(const Images& inventoryImages, LKEbayListing& listing) {
    // One change of the picture list for all of them, and no save: addListingImage would save the listing after
    // each picture, which the callers do once when they are done (or leave to theirs).
    Images made;
    for (const auto& inventoryImage : inventoryImages) {
        if (auto image = LKListingImage::createWithInventoryImage(inventoryImage)) made.push_back(std::move(image));
    }
    // If no picture could be made, the listing is not touched and does not become dirty through
    // this call.
    if (!made.empty()) listing.setImages(lk::appendingImages(listing.images(), made));
}

void LKListingDataController::addInventoryImages(const Images& inventoryImages, LKEbayListing& listing) {
    appendInventoryImages(inventoryImages, listing);
    saveAllDirtyObjectsOf(listing);
}

void LKListingDataController::addInventoryImages(const Images& inventoryImages, const std::string& variationSKU,
                                                 LKEbayListing& listing) {
    auto variation = listing.variationWithSKU(variationSKU);
    // When no variation has the SKU, name and value stay unset and the pictures are added without
    // a variation.
    const auto name = variation ? variation->primaryName() : std::nullopt;
    const auto value = variation ? variation->primaryValue() : std::nullopt;
    for (const auto& inventoryImage : inventoryImages) {
        if (auto image = LKListingImage::createWithInventoryImage(inventoryImage, name, value)) {
            listing.addListingImage(image);
        }
    }
    // Saves what is still dirty in the context once the last picture has been added.
    saveAllDirtyObjectsOf(listing);
}

void LKListingDataController::removeInventoryImages(const Images& inventoryImages, LKEbayListing& listing) {
    for (const auto& inventoryImage : inventoryImages) {
        if (!inventoryImage) continue;
        const std::string inventoryUUID = inventoryImage->uuid();
        // The list is read afresh for each inventory picture, so every pass builds on the removals
        // of the one before.
        auto kept = listing.listingImages();
        // One inventory picture can appear several times in a listing, for example for different
        // variations; all of these go.
        std::erase_if(kept, [&](const auto& image) { return image->inventoryImageUUID() == inventoryUUID; });
        listing.setImages(imagesArray(kept));
    }
    saveAllDirtyObjectsOf(listing);
}

void LKListingDataController::removeAllInventoryImagesWithVariationSKU(const std::string& variationSKU,
                                                                       const Listings& listings) {
    for (const auto& listing : listings) {
        // Null listings and those without the variation are skipped, so a mixed list can be passed
        // in.
        auto variation = listing ? listing->variationWithSKU(variationSKU) : nullptr;
        if (!variation) continue;
        const auto name = variation->primaryName();
        const auto value = variation->primaryValue();
        auto kept = listing->listingImages();
        std::erase_if(kept, [&](const auto& image) {
            // All three conditions must hold. For the variation Colour/Red, the inventory pictures
            // of Colour/Blue stay, and so do Colour/Red pictures that do not come from the
            // inventory.
            return image->isBackedByInventoryImage() && image->variationsName() == name &&
                   image->variationsValue() == value;
        });
        listing->setImages(imagesArray(kept));
        // Saving happens per listing because each record brings its own context.
        saveAllDirtyObjectsOf(*listing);
    }
}

void LKListingDataController::linkListing(LKEbayListing& listing, const LKInventoryItem& inventoryItem) {
    // The old inventory pictures must go first, or linking the same item twice would show its
    // pictures twice.
    listing.removeAllInventoryImages();
    addInventoryImages(inventoryItem.listingImages(), listing);
}

void LKListingDataController::updateListingAfterSKUChange(LKEbayListing& listing,
                                                          const LKInventoryDataController& inventoryDataController,
                                                          bool saveChangedRecords) {
    // Removal comes before the checks on purpose of the result: a listing that no longer uses a
    // SKU, or whose SKU has no item, ends up without inventory pictures.
    listing.removeAllInventoryImages();
    const auto sku = listing.sku();
    // The SKU must be known to be present here, because inventoryItemWithSKU asserts it.
    if (!listing.useSKU() || !sku || sku->empty()) return;
    auto item = inventoryDataController.inventoryItemWithSKU(sku);
    if (!item) return;
    // linkListing saves the context's dirty records, while the other branch changes only the
    // listing in memory and leaves the saving to the caller.
    if (saveChangedRecords) {
        linkListing(listing, *item);
    } else {
        appendInventoryImages(item->listingImages(), listing);  // the inventory pictures went above
    }
    auto cost = item->cost().get();
    // The listing gets its own copy of the amount, so it does not share one record with the
    // inventory item. An item without a cost clears the listing's cost.
    auto costCopy = cost ? std::dynamic_pointer_cast<LKAmount>(cost->copy()) : nullptr;
    listing.setItemCost(costCopy);
}

// ----------------------------------------------------------------------------------------------- tree and options

void LKListingDataController::insertListing(const std::shared_ptr<LKEbayListing>& listing,
                                            const std::shared_ptr<LKEbayListing>& after) {
    // The new listing is placed relative to an existing one, so both are needed; if either is
    // null, nothing is inserted or saved.
    if (!listing || !after) return;
    if (Group root = rootGroup()) root->insertItemInSameGroupAfterItem(listing, *after);
    saveAllDirtyObjectsOf(*listing);
}

void LKListingDataController::validateLaunchOptions(LKAutorestartOptions& options) const {
    auto destination = options.destinationGroupUUID();
    // Besides an empty UUID, one whose group can no longer be found is cleared, for instance after
    // the group was deleted.
    if (destination && (destination->empty() || !outlineGroupWithUUID(*destination))) {
        options.setDestinationGroupUUID(std::nullopt);
    }
    // The destination is read again because it may just have been cleared. Moving listings needs a
    // target, so a stale UUID also turns the move off.
    if (!options.destinationGroupUUID()) options.setMoveListingsAfterLaunch(false);
}

// ----------------------------------------------------------------------------------------------- search

std::optional<std::vector<std::string>> LKListingDataController::searchableKeysForSearchField() const {
    // Each key listed here needs an entry in the title table of titleForSearchKeyMenuItem.
    return std::vector<std::string>{"title", "subTitle", kItemIDKey, "itemDescriptionString", "productBarCode", "sku"};
}

std::optional<std::string> LKListingDataController::titleForSearchKeyMenuItem(
    const std::optional<std::string>& key) const {
    // Only a missing key goes to the base class; a key that is absent from the table gets nullopt.
    if (!key) return LKSectionDataController::titleForSearchKeyMenuItem(key);
    static const std::pair<const char*, const char*> kTitles[] = {
        {"title", "Title"},         {"subTitle", "Subtitle"},         {kItemIDKey, "Item Number"},
        {"itemDescriptionString", "Description"}, {"productBarCode", "Barcode"}, {"sku", "SKU"}};
    for (const auto& [name, title] : kTitles) {
        if (*key == name) return lk::localizedString(title);
    }
    return std::nullopt;
}

bool LKListingDataController::needsToRunFullSearchForSearchString(const std::string&,
                                                                  const std::vector<std::string>& searchFields) const {
    // A search by item number alone is answered by the exact lookup in
    // additionalSearchResultsForSearchString, so the full search can be skipped. With "itemID" and
    // "title" together it still has to run.
    return !searchFieldsAreOnly(searchFields, kItemIDKey);
}

std::vector<LKSectionDataController::Node> LKListingDataController::additionalSearchResultsForSearchString(
    const std::string& searchString, const std::vector<std::string>& searchFields) {
    if (!searchFieldsInclude(searchFields, kItemIDKey)) return {};
    // The whole search string must equal the item number; part of a number finds nothing here.
    if (auto listing = listingWithEbayItemID(searchString)) return {listing};
    return {};
}

std::shared_ptr<SDBSmartGroup> LKListingDataController::newSmartGroup() {
    return newSmartGroupSearching("LKEbayListing", "title == %@", lk::localizedString("Listing Title"));
}

void LKListingDataController::fixBrokenSmartGroup(const std::shared_ptr<SDBSmartGroup>& group) {
    if (!group || !group->predicate()) return;
    // The group's predicate is known to be set, so the repaired one is not null and can be
    // dereferenced below.
    auto fixed = fixedPredicateForPredicate(group->predicate());
    // A compound predicate is rebuilt even when none of its parts changed, so the two are compared
    // by content; an unchanged group is not written to.
    if (!fixed->isEqualTo(*group->predicate())) group->setPredicate(fixed);
}

SDBPredicatePtr LKListingDataController::fixedPredicateForPredicate(const SDBPredicatePtr& predicate) {
    if (!predicate) return predicate;
    if (const auto* compound = predicate->asCompound()) {
        std::vector<SDBPredicatePtr> fixed;
        // The repair descends through nested groups and keeps the order and the type of each
        // level, so "A and (B or C)" keeps its shape.
        for (const auto& sub : compound->subpredicates()) fixed.push_back(fixedPredicateForPredicate(sub));
        return SDBCompoundPredicate::predicateWithType(compound->compoundPredicateType(), std::move(fixed));
    }
    const auto* comparison = predicate->asComparison();
    if (!comparison) return predicate;
    const auto& left = comparison->leftExpression();
    const auto& right = comparison->rightExpression();
    // Only a comparison with the key path "watchCount" on the left and a text constant on the
    // right is rewritten. A repaired one holds a number, so running the repair again leaves it
    // alone.
    if (!left || !right || left->expressionType() != SDBExpressionType::KeyPath || left->keyPath() != "watchCount" ||
        right->expressionType() != SDBExpressionType::ConstantValue || !right->constantValue().isString()) {
        return predicate;
    }
    // Older smart groups compared the watch count with text; the index compares numbers.
    const long long number = std::atoll(right->constantValue().string()->c_str());
    // Only the right side changes; operator, modifier and options are carried over. "watchCount >
    // '12'" becomes "watchCount > 12", and text without leading digits becomes 0.
    return SDBComparisonPredicate::predicateWithLeftExpression(
        left, SDBExpression::expressionForConstantValue(plat::Value(number)),
        comparison->comparisonPredicateModifier(), comparison->predicateOperatorType(), comparison->options());
}
