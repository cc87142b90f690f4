// The listing step of the complete import: the old template tree walked into the listings section, every old item
// converted into a listing, and the auctions started from it copied into year and month folders below
// "Imported Auctions".
#include <memory>
#include <string>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "LK6_Sources/LKTreeItemGroup.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/LKListingConversion.h"
#include "importer/LKItemValues.h"
#include "importer/LKListingOptionsConversion.h"
#include "importer/LKOldItemGuard.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/DateFormatter.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {

/// Formatters of the start year and month. A formatter serves one thread at a time, so each thread has its own.
const plat::DateFormatter& formatter(const char* pattern) {
    thread_local plat::DateFormatter year, month;
    thread_local bool made = [] {
        year.setDateFormat("yyyy");
        month.setDateFormat("MM");
        return true;
    }();
    (void)made;
    return std::string_view(pattern) == "yyyy" ? year : month;
}

/// The values that the auction's own replace in a copy of its template's listing (updateBasicValuesInListing sets
/// each whenever it differs from what the copy holds): left out of the copy, so that the template's are not set
/// only to be set again. First the indexed texts: the template's would be filed in the word and property indexes
/// and removed again, which for a long title costs huge keys written and deleted. Then the plain values, each of
/// which would cost a tracked change of the copy. The description and the option records are copied: the auction
/// does not bring all of their values.
constexpr std::string_view kValuesEachAuctionSets[] = {
    "title", "subTitle", "sku", "productBarCode",
    "siteID", "useQuantity", "quantity", "duration", "useDispatchTimeMax", "dispatchTimeMax", "primaryCategoryID",
    "secondaryCategoryID", "isStoreListing", "useSKU", "useCharityDonation", "charityID", "donationPercentage",
    "useLotSize", "lotSize", "privateListing", "listAsClassifiedAd", "conditionID", "conditionDescription",
    "userProperties", "privateComment", "useStartingBid", "useBuyItNowPrice", "useReservePrice", "useCODCost",
    "photoDisplayType", "listingState", "counterType", "useEbayScheduler", "ebaySchedulerTime",
    "primaryStoreCategoryIdentifier", "secondaryStoreCategoryIdentifier"};

/// Turns an old row back into a fault once it has been converted: the old tree holds every item of the walk until
/// the step ends, and without this each would keep its values and decoded archives in memory all that time.
void releaseOldRow(const std::shared_ptr<plat::cd::ManagedObject>& row) {
    if (!row) return;
    if (auto context = row->managedObjectContext()) context->refreshObject(row);
}

}  // namespace

// MARK: the step

std::shared_ptr<LKAuctionDataManager> imp::OldStorePreparation::legacyDataManager() {
    return LKAuctionDataManager::sharedLKAuctionDataManager();
}

void Lotkeeper6Importer::importTemplatesWithDataManager(const CallbackProxy& proxy) {
    importTemplatesWithDataManager(*auctionDataManager(), proxy);
}

void Lotkeeper6Importer::importTemplatesWithDataManager(LKAuctionDataManager& manager, const CallbackProxy& proxy) {
    // 1-3. The listings root, the old template tree and the folder of imported auctions.
    std::shared_ptr<LKOutlineGroup> templateGroup = listingDataController_->rootGroup();
    std::shared_ptr<LKTreeItemGroup> oldRoot = manager.loadTemplatesRootGroup();
    auto auctionsGroup = LKOutlineGroup::create(templateGroup->context(), lk::localizedString("Imported Auctions"));

    // 4-6. The walk, counting the old items anywhere below the root.
    if (oldRoot) {
        uint64_t total = oldRoot->allPlainItemsDeep().size();
        uint64_t completed = 0;
        logForFileLogger("importing %@ old items of the template tree", plat::Value(static_cast<unsigned long long>(total)));
        manager.populateItemIDToMangagedObjectIDCache();
        importTemplatesFromTreeGroup(*oldRoot, templateGroup, auctionsGroup, &total, &completed, manager);
    }

    // 7. The auctions folder goes last, which in the root places it just above the trash; filing writes it and
    // the root. Its year and month folders are written here, once each.
    for (const auto& [name, folder] : importedAuctionsFolders_) folder->save();
    listingDataController_->insertItem(auctionsGroup, templateGroup->childCount(), templateGroup, false, false);

    // 8.
    finishStep(1, proxy);
}

void Lotkeeper6Importer::importTemplatesFromTreeGroup(const LKTreeItemGroup& group,
                                                      const std::shared_ptr<LKOutlineGroup>& templateGroup,
                                                      const std::shared_ptr<LKOutlineGroup>& auctionsGroup,
                                                      uint64_t* allItemsCount, uint64_t* completedItemsCount,
                                                      LKAuctionDataManager& manager) {
    QF_ASSERT_MSG(allItemsCount, "Invalid parameter not satisfying: NULL != inOutAllCount");
    QF_ASSERT_MSG(completedItemsCount, "Invalid parameter not satisfying: NULL != inOutCompletedCount");
    CallbackProxy proxy = remoteObjectProxy();
    const std::shared_ptr<SDBContext> context = dataManager_->databaseContext();

    for (const plat::Value& member : group.children()) {
        auto row = member.objectAs<plat::cd::ManagedObject>();
        if (auto item = std::dynamic_pointer_cast<LKEbayItem>(row)) {
            imp::convertOldItem(
                dataManager_->databaseContext().get(), journal_.get(), "Listing",
                [&item] { return imp::itemText(*item, "title"); },
                [&](std::shared_ptr<SDBObject>& made) {
                    // The listing with its records and index entries goes to the store in one write.
                    SDBContext::WriteBatchScope batch(*context);
                    std::shared_ptr<LKEbayListing> listing =
                        importListingsFromItem(*item, templateGroup, auctionsGroup, &manager);
                    if (!listing) return;
                    made = listing;
                    // The listing is saved once, with its records, after it is filed. The folder is written once
                    // after its last member (below): writing its whole member list after each listing would make
                    // large folders cost the square of their size.
                    auto filed =
                        listingDataController_->insertItem(listing, NSNotFound, templateGroup, false, true, false);
                    listing->updateListingState();
                    listing->saveRecursively();
                    imp::releaseFiledRecord(filed);
                });
            ++*completedItemsCount;
        } else if (auto smartGroup = member.objectAs<LKSmartGroup>()) {
            listingSmartGroupsToImport_.push_back(member);
        } else if (auto folder = member.objectAs<LKTreeItemGroup>()) {
            std::shared_ptr<LKOutlineGroup> destination;
            std::shared_ptr<sdb::Referable> filed;
            if (folder->identifier == std::string(kLKTrashGroupIdentifier)) {
                destination = listingDataController_->trashGroup();
            } else {
                // Written at the end of its own walk, like its parent at the end of this one.
                destination = LKOutlineGroup::create(context, folder->title);
                filed = listingDataController_->insertItem(destination, NSNotFound, templateGroup, false, true, false);
            }
            importTemplatesFromTreeGroup(*folder, destination, auctionsGroup, allItemsCount, completedItemsCount,
                                         manager);
            imp::releaseFiledRecord(filed);
        } else {
            auto object = member.objectAs<plat::Object>();
            plat::logf("unknown child in tree group with class %@",
                       object ? object->className() : std::string("(no object)"));
        }

        sendTreeWalkProgress(proxy, *completedItemsCount, *allItemsCount);
        releaseOldRow(row);
    }
    templateGroup->save();
}

// MARK: one item

std::shared_ptr<LKEbayListing> Lotkeeper6Importer::importListingsFromItem(
    LKEbayItem& item, const std::shared_ptr<LKOutlineGroup>& templateGroup,
    const std::shared_ptr<LKOutlineGroup>& auctionsGroup, LKAuctionDataManager* manager) {
    // 1-2. A new listing with the item's pictures (none when they could not be read).
    std::optional<plat::Array> images = listingImagesForItem(item);
    std::shared_ptr<LKEbayListing> listing = LKEbayListing::create(dataManager_->databaseContext());
    if (!listing) return nullptr;
    listing->setImages(std::move(images));

    // 3-5. Linking must not write every folder still being filled (they are written once, after their last
    // member): the listing is saved with its records here, or by the tree walk, which files it first.
    updateListing(*listing, item);
    listingDataController_->updateListingAfterSKUChange(*listing, *inventoryDataController_, false);

    // 6. Auctions started from the item: the listing stands for the last one, each earlier one becomes a copy.
    if (!templateGroup || !manager) {
        listing->saveRecursively();
        return listing;
    }
    const std::vector<std::shared_ptr<LKEbayItem>> auctions = startedAuctionsFromItem(item, *manager);
    if (auctions.empty()) return listing;
    const std::shared_ptr<LKEbayItem>& last = auctions.back();
    LKListingOptionsConversion::updateLiveListingDetailsInListing(*listing, *last);
    for (const auto& auction : auctions) {
        if (auction == last) continue;
        // Each copy lives only for its own pass, so an item with many auctions holds one copy at a time. A copy
        // that fails costs only itself: the template's listing and the other copies carry over.
        imp::convertOldItem(
            dataManager_->databaseContext().get(), journal_.get(), "Imported Auction",
            [&auction] { return imp::itemText(*auction, "title"); },
            [&](std::shared_ptr<SDBObject>& made) {
                std::shared_ptr<LKEbayListing> copy = listing->copyListing(kValuesEachAuctionSets);
                if (!copy) return;
                made = copy;
                updateBasicValuesInListing(*copy, *auction);
                LKListingConversion::updateCurrencyCodeInListing(*copy, *auction);
                copy->updateListingState();  // saved with its records below
                // The year and month folders are written once when the step ends, not after each copy.
                std::shared_ptr<LKOutlineGroup> folder = destinationGroupForImportedAuction(*copy, auctionsGroup);
                std::shared_ptr<sdb::Referable> filed;
                if (folder) filed = listingDataController_->insertItem(copy, NSNotFound, folder, false, false, false);
                copy->saveRecursively();
                imp::releaseFiledRecord(filed);
            });
        releaseOldRow(auction);
    }
    return listing;
}

std::vector<std::shared_ptr<LKEbayItem>> Lotkeeper6Importer::startedAuctionsFromItem(LKEbayItem& item,
                                                                                    LKAuctionDataManager& manager) {
    std::vector<std::shared_ptr<LKEbayItem>> auctions;
    for (const std::string& itemID : item.startedAuctionItemIDs().value_or(std::vector<std::string>())) {
        if (auto auction = std::dynamic_pointer_cast<LKEbayItem>(manager.auctionWithEbayItemID(itemID)))
            auctions.push_back(std::move(auction));
    }
    return auctions;
}

void Lotkeeper6Importer::updateListing(LKEbayListing& listing, LKEbayItem& item) {
    LKListingConversion::updateListing(listing, item, journal_.get(), &itemUniqueIDListingUUIDMapping_);
}

void Lotkeeper6Importer::updateBasicValuesInListing(LKEbayListing& listing, LKEbayItem& item) {
    LKListingConversion::updateBasicValuesInListing(listing, item, journal_.get(), &itemUniqueIDListingUUIDMapping_);
}

// MARK: folders of imported auctions

std::shared_ptr<LKOutlineGroup> Lotkeeper6Importer::destinationGroupForImportedAuction(
    const LKEbayListing& listing, const std::shared_ptr<LKOutlineGroup>& auctionsGroup) {
    auto details = listing.liveListingDetails().get();
    std::optional<plat::Date> start = details ? details->startTime() : std::nullopt;
    if (!start) {
        // Without a start date there is no month to file the copy under; it stays in view in the folder itself.
        plat::logf("Imported auction %@ has no start time and is filed directly into %@", listing.uuid(),
                   auctionsGroup ? auctionsGroup->title().value_or("") : std::string());
        return auctionsGroup;
    }
    return destinationGroupForImportedAuctionStartedMonth(formatter("MM").stringFromDate(*start),
                                                          formatter("yyyy").stringFromDate(*start), auctionsGroup);
}

std::shared_ptr<LKOutlineGroup> Lotkeeper6Importer::destinationGroupForImportedAuctionStartedMonth(
    const std::string& month, const std::string& year, const std::shared_ptr<LKOutlineGroup>& auctionsGroup) {
    const std::string monthKey = plat::format("%@-%@", year, month);
    if (auto found = importedAuctionsFolders_.find(monthKey); found != importedAuctionsFolders_.end())
        return found->second;
    if (!auctionsGroup) return nullptr;
    std::shared_ptr<LKOutlineGroup>& yearGroup = importedAuctionsFolders_[year];
    // Filed without writing: the step writes these folders when it ends.
    if (!yearGroup) {
        yearGroup = LKOutlineGroup::create(auctionsGroup->context(), year);
        auctionsGroup->addChild(yearGroup, false);
    }
    auto monthGroup = LKOutlineGroup::create(auctionsGroup->context(), monthKey);
    yearGroup->addChild(monthGroup, false);
    importedAuctionsFolders_[monthKey] = monthGroup;
    return monthGroup;
}
