// The reports step: the old report tree becomes the tree of the reports section, every old flexible report an eBay
// report with one report property per old key path.
#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKFlexibleReport.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKOldTreeWalk.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKReport.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/SystemLog.h"

using plat::Value;

// Builds and saves one new report from an old one, copying title, dates and SKU as they are and
// translating account and site. It files the report nowhere: the tree walk that calls it through
// the convert callback inserts the result into its folder and saves it again recursively.
std::shared_ptr<LKEbayReport> Lotkeeper6Importer::importEbayReportFromFlexibleReport(LKFlexibleReport& old) {
    auto report = LKEbayReport::create(dataManager_->databaseContext());
    report->setTitle(lk::optionalString(old.valueForKey("title")));
    report->setStartDate(optionalDate(old.valueForKey("startDate")));
    report->setEndDate(optionalDate(old.valueForKey("endDate")));
    // Range types and listing types beyond the known ones keep the new report's default.
    if (static_cast<uint32_t>(old.dateRangeType()) <= 8) report->setDateRangeType(old.dateRangeType());
    auto account = lk::optionalString(old.valueForKey("accountID"));
    // The all-accounts marker is no account, so it is swapped for its new counterpart before the
    // mapping is asked. A missing account ID does not equal the marker and goes to the mapping as
    // nil.
    if (account == kLKFlexibleReportAllAccountsIdentifier) {
        report->setAccountID(std::string(kLKReportAllAccountsIdentifier));
    } else {
        report->setAccountID(LKAccountIDMappingManager::accountIDForLK6AccountID(account));
    }
    int64_t site = old.valueForKey("siteID").int64Value();
    // Only the all-sites marker is translated; any other site number passes through unchanged.
    report->setSiteID(site == kLKFlexibleReportAllSitesIdentifier ? kLKReportAllSitesIdentifier : site);
    report->setSku(lk::optionalString(old.valueForKey("sku")));
    if (auto keys = old.reportPropertyKeys(); keys && !keys->empty()) {
        plat::Array properties;
        for (const auto& key : *keys) {
            // Skipped keys leave no gap: "a", "", "b" give two properties, in that order. If every
            // key is empty, the report still gets an empty property list.
            if (key.empty()) {
                plat::logf("Report %@: leaving out a property without key path", report->title().value_or(""));
                continue;
            }
            properties.emplace_back(LKReportProperty::create(report->context(), key));
        }
        report->setProperties(std::move(properties));
    }
    int64_t itemType = old.valueForKey("itemType").int64Value();
    // The unsigned cast turns a negative number into a huge one, so this single comparison admits
    // exactly 0 to 3.
    if (static_cast<uint64_t>(itemType) <= 3) report->setListingType(itemType);
    report->save();
    return report;
}

void Lotkeeper6Importer::importReportsFromTreeGroup(const LKTreeItemGroup& group,
                                                    const std::shared_ptr<LKOutlineGroup>& into,
                                                    uint64_t* inOutAllCount, uint64_t* inOutCompletedCount) {
    // The old trash too becomes an ordinary folder: old reports were never deleted by lying in it.
    const OldTreeWalk walk{
        .section = *reportDataController_,
        .oldTrashIntoSectionTrash = false,
        .kind = "Report",
        .treeName = "reports",
        .isMember = [](const Value& member) { return member.objectAs<LKFlexibleReport>() != nullptr; },
        .titleOf = [](const Value& member) {
            return lk::optionalString(member.objectAs<LKFlexibleReport>()->valueForKey("title"));
        },
        .convert = [this](const Value& member) -> std::shared_ptr<SDBObject> {
            // The walk converts only members that isMember accepted, so the cast yields an object
            // here.
            return importEbayReportFromFlexibleReport(*member.objectAs<LKFlexibleReport>());
        },
    };
    importOldTreeGroup(walk, group, into, inOutAllCount, inOutCompletedCount);
}

void Lotkeeper6Importer::importEbayReportsWithDataManager(const CallbackProxy& proxy) {
    if (auto oldRoot = auctionDataManager()->loadReportsRootGroup()) {
        // Counted over the whole tree up front, as the walk shares both counters with its nested
        // folders and reports progress from them.
        uint64_t all = oldRoot->allPlainItemsDeep().size();
        uint64_t completed = 0;
        importReportsFromTreeGroup(*oldRoot, reportDataController_->rootGroup(), &all, &completed);
    }
    // Runs even without an old report tree, so that the overall progress still moves past this
    // step. The number is the step's zero-based place in the import's step table.
    finishStep(6, proxy);
}
