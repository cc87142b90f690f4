// The smart-group step: the old smart groups over items (those the listing step met in the template tree, then those
// at the top of the old auctions tree) become smart groups of the listings section over listings, evaluated at once.
// A group that cannot be carried over (its members were sales, its rule names something a listing does not have, or
// it could not be filed) is logged and listed in the journal, and the step goes on with the next.
#include <mutex>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayStoreUtilities.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"

using plat::Value;

namespace imp {

LKRuleValueTranslation ruleValueTranslation() {
    LKRuleValueTranslation translation;
    translation.accountIDForLK6AccountID = [](const std::string& oldID) {
        return LKAccountIDMappingManager::accountIDForLK6AccountID(oldID);
    };
    // "<old account>#<category>" becomes "<new account>#<category>"; an identifier without a category number or with
    // an account the mapping does not know has no translation, as in the listings themselves.
    translation.storeCategoryIdentifier = [](const std::string& identifier) -> std::optional<std::string> {
        const int64_t categoryID = LKEbayStoreUtilities::categoryIDFromCategoryIdentifier(identifier);
        const std::optional<std::string> accountID = LKAccountIDMappingManager::accountIDForLK6AccountID(
            LKEbayStoreUtilities::accountIDFromStoreCategoryIdentifier(identifier));
        if (categoryID == 0 || !accountID) return std::nullopt;
        return LKEbayStoreUtilities::categoryIdentifierWithID(categoryID, *accountID);
    };
    return translation;
}

std::shared_ptr<void> installRuleValueTranslation() {
    // The translation is process-wide while importers of several connections may have stores open at once: the
    // first holder installs it, the last one gone removes it, so nothing outside an import sees it.
    static std::mutex mutex;
    static int holders = 0;
    std::lock_guard lock(mutex);
    if (holders++ == 0) LKRuleAtom::setValueTranslation(ruleValueTranslation());
    return std::shared_ptr<void>(nullptr, [](void*) {
        std::lock_guard lock(mutex);
        if (--holders == 0) LKRuleAtom::setValueTranslation({});
    });
}

}  // namespace imp

namespace {

/// Why an old smart group stayed behind, as the journal names it.
constexpr const char* kOfSales = "its members were sales, which listings are not";
constexpr const char* kRuleNotCarriedOver = "its rule cannot be expressed over listings";
constexpr const char* kNotFiled = "it could not be filed into the listings section";

/// The first key path of the predicate that names no property of a listing; empty when every one does.
std::string unknownListingKeyPath(const SDBPredicate& predicate) {
    const sdb::ClassInfo& listing = LKEbayListing::classInfo();
    for (const std::string& path : predicate.evaluatedKeyPaths()) {
        const std::string first = path.substr(0, path.find('.'));
        if (first.starts_with('@') || first == "self") continue;
        if (!listing.property(first)) return path;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& Lotkeeper6Importer::supportedListingPredicateKeyPaths() {
    static const std::vector<std::string> paths{"title"};
    return paths;
}

std::vector<std::shared_ptr<SDBSortDescriptor>> Lotkeeper6Importer::sortDescriptorsFromSortSelector(
    const std::optional<std::string>& selector) {
    if (!selector || selector->empty()) return {};
    std::pair<const char*, const char*> keys{"title", "listingState"};
    if (*selector == "compareByState:") {
        keys = {"listingState", "title"};
    } else if (*selector == "compareByBidCount:") {
        keys = {"liveListingDetails.bidCount", "title"};
    } else if (*selector == "endTimeCompare:") {
        keys = {"liveListingDetails.endTime", "title"};
    }
    return {SDBSortDescriptor::sortDescriptorWithKey(keys.first, true),
            SDBSortDescriptor::sortDescriptorWithKey(keys.second, true)};
}

void Lotkeeper6Importer::smartGroupNotImported(const LKSmartGroup& group, const char* reason) {
    if (journal_) journal_->addItemNotImported(kSmartGroupJournalKind, group.title, reason);
}

std::shared_ptr<SDBSmartGroup> Lotkeeper6Importer::importListingSmartGroup(const LKSmartGroup& group) {
    if (group.mode == kLKSmartGroupMode_transactions) {
        // Its members were sales, which the listings section does not hold.
        plat::logf("Smart group %@ selected sales and is not carried over", group.title);
        smartGroupNotImported(group, kOfSales);
        return nullptr;
    }
    SDBPredicatePtr predicate;
    try {
        predicate = group.predicate();
    } catch (const std::exception& e) {
        // A rule the old version could not have written (an unknown matching type): the same as no rule.
        plat::logf("Rule of smart group %@ is unreadable: %@", group.title, std::string(e.what()));
    }
    if (predicate) {
        if (std::string unknown = unknownListingKeyPath(*predicate); !unknown.empty()) {
            plat::logf("Smart group %@ tests %@, which listings do not have", group.title, unknown);
            predicate = nullptr;
        }
    }
    if (!predicate) {
        plat::logf("Could not import smart group %@", group.title);
        smartGroupNotImported(group, kRuleNotCarriedOver);
        return nullptr;
    }
    auto smartGroup = SDBSmartGroup::create(dataManager_->databaseContext());
    smartGroup->setTargetClassName(std::string("LKEbayListing"));
    smartGroup->setPredicate(predicate);
    smartGroup->setTitle(group.title);
    smartGroup->setIsExpanded(group.isExpanded);
    if (auto descriptors = sortDescriptorsFromSortSelector(group.sortSelector); !descriptors.empty()) {
        smartGroup->setSortDescriptor(descriptors.front());
    }
    smartGroup->save();
    return smartGroup;
}

void Lotkeeper6Importer::importSmartGroupsWithDataManager(const CallbackProxy& proxy) {
    // The smart groups of the old auctions tree join those of the template tree, in walk order. A folder or an
    // auction between them does not end the collection, and those inside its folders are collected too, so no
    // smart group is left behind (the listings section keeps its smart groups side by side, without folders).
    if (auto auctions = auctionDataManager()->loadAuctionsRootGroup()) {
        for (const auto& group : auctions->allGroupsDeep()) {
            if (std::dynamic_pointer_cast<LKSmartGroup>(group)) listingSmartGroupsToImport_.emplace_back(group);
        }
    }
    const size_t count = listingSmartGroupsToImport_.size();
    // The trash filter reads the folder of every listing a group finds; with nothing in the trash it would keep
    // them all, so it is left out then.
    auto trash = count > 0 ? listingDataController_->trashGroup() : nullptr;
    const bool trashHoldsListings = trash && trash->childCount() > 0;
    for (size_t i = 0; i < count; ++i) {
        auto old = listingSmartGroupsToImport_[i].objectAs<LKSmartGroup>();
        std::shared_ptr<SDBSmartGroup> group;
        try {
            group = old ? importListingSmartGroup(*old) : nullptr;
            if (group) {
                // Listings the old trash held are in the listings trash: like every smart group of the section,
                // the new one leaves them out from its first evaluation on, which the store keeps.
                if (trashHoldsListings) listingDataController_->addObjectIDFilterToSmartGroup(group);
                listingDataController_->addNewSmartGroup(group, true);
                logForFileLogger("Smart group %@ carried over with %@ listings", old->title,
                                 Value(static_cast<unsigned long long>(group->count())));
            }
        } catch (const std::exception& e) {
            plat::logf("Exception while importing smart group %@", old->title);
            plat::logf("Exception: %@", std::string(e.what()));
            if (group) {
                try {
                    listingDataController_->removeSmartGroup(group);
                } catch (const std::exception& again) {
                    plat::logf("Smart group %@ could not be removed again: %@", old->title, std::string(again.what()));
                }
            }
            smartGroupNotImported(*old, kNotFiled);
        }
        sendStepProgress(proxy, static_cast<double>(i + 1) / count, i == 0 || i + 1 == count);
    }
    listingSmartGroupsToImport_.clear();
    finishStep(4, proxy);
}
