// The old smart group's own evaluation: its fetch of old items or sales, their order, and the timer that refreshes
// a rule with a date window.
#include "LK6_Sources/LKSmartGroup.h"

#include <algorithm>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

using plat::Value;

namespace {

constexpr double kDateRuleRefreshSeconds = 60;

// The first sort key of an items-mode group by the name of the old comparison it sorted by.
std::string itemSortKey(const std::optional<std::string>& selector) {
    // An unset selector equals none of these literals, so it ends at the title fallback just as an
    // unknown name does.
    if (selector == "compareByState:") return "itemState";
    if (selector == "compareByBidCount:") return "xBidCount";
    if (selector == "endTimeCompare:") return "endTime";
    return "title";
}

}  // namespace

// timerLoop_ is set just before the first timer is scheduled, so a null pointer here means that no
// timer was ever started and timerID_ holds nothing to cancel.
LKSmartGroup::~LKSmartGroup() {
    if (timerLoop_) timerLoop_->cancel(timerID_);
}

void LKSmartGroup::setupFetchRequest() {
    // fetchEntity_ doubles as the mark that the fetch is set up. Later calls stop here, so a
    // caller that needs another entity must reset it first, as setMode does.
    if (fetchEntity_) return;
    fetchEntity_ = mode == kLKSmartGroupMode_transactions ? "ItemTransaction" : "EbayItem";
    updateFetchRequestSortDescriptors();
}

void LKSmartGroup::updateFetchRequestSortDescriptors() {
    std::string first, second;
    if (mode == kLKSmartGroupMode_transactions) {
        first = "name";
        second = "userID";
    } else {
        first = itemSortKey(sortSelector);
        // The second key must differ from the first or it could not break ties: "title" is
        // followed by "endTime", every other first key by "title".
        second = first == "title" ? "endTime" : "title";
    }
    sortDescriptors_ = {SDBSortDescriptor::sortDescriptorWithKey(first, true),
                        SDBSortDescriptor::sortDescriptorWithKey(second, true)};
}

void LKSmartGroup::refreshContent() {
    setupFetchRequest();
    // The predicate is built here and kept for updateItems, which does not rebuild it. An edited
    // rule or a moved date window therefore takes effect through this method, not through a direct
    // call of updateItems.
    fetchPredicate_ = predicate();
    updateItems();
}

void LKSmartGroup::updateItems() {
    setupFetchRequest();
    auto manager = dataManager.lock();
    if (!manager) manager = LKAuctionDataManager::sharedLKAuctionDataManager();
    // The store's query language has no compound predicates: the rows are fetched whole, then matched and ordered
    // here (a nil predicate, as in a fetch request, matches every row).
    auto rows = manager->executeFetchRequest(plat::cd::FetchRequest(*fetchEntity_));
    // Leaving here also skips the notification and the timer start, so after a failed first fetch
    // the timer begins with the next one that succeeds.
    if (!rows) return;
    plat::Array found;
    found.reserve(rows->size());
    for (auto& row : *rows) {
        Value object(std::static_pointer_cast<plat::Object>(row));
        if (!fetchPredicate_ || fetchPredicate_->evaluateWithObject(object)) found.push_back(std::move(object));
    }
    // The first descriptor with a nonzero result decides. Rows equal under both keys keep the
    // order in which the fetch returned them.
    std::stable_sort(found.begin(), found.end(), [this](const Value& a, const Value& b) {
        for (const auto& d : sortDescriptors_) {
            if (int order = d->compareObject(a, b)) return order < 0;
        }
        return false;
    });
    if (mode == kLKSmartGroupMode_transactions) {
        // Both arrays grow in step, because transactionForIndex and the proxies pair them by
        // index. With sales A, B and C where B has no item, C and its item both land at index 1.
        plat::Array sales, items;
        for (auto& sale : found) {
            auto row = sale.objectAs<plat::cd::ManagedObject>();
            Value item = row->valueForKey("item");
            if (item.isNilOrNull()) {
                plat::logf("Found transaction without an item for user: %@", row->valueForKey("userID"));
                continue;
            }
            items.push_back(std::move(item));
            sales.push_back(std::move(sale));
        }
        foundTransactions = std::move(sales);
        foundItems = std::move(items);
    } else {
        foundItems = std::move(found);
    }
    // Posted only after the found arrays are replaced, so an observer that reads them sees the new
    // result.
    plat::NotificationCenter::defaultCenter().post(kLKSmartGroupItemsChangedNotification, this, {},
                                                   Value(std::static_pointer_cast<plat::Object>(shared_from_this())));
    // A set timerLoop_ also means the timer is running, which keeps later fetches from starting a
    // second one.
    if (!timerLoop_) {
        timerLoop_ = &plat::RunLoop::current();
        scheduleDateRuleRefresh();
    }
}

void LKSmartGroup::scheduleDateRuleRefresh() {
    // The callback holds the group weakly, so a pending tick does not keep it alive. The lock
    // below holds it for the length of one refresh.
    std::weak_ptr<LKSmartGroup> weak = std::static_pointer_cast<LKSmartGroup>(shared_from_this());
    timerID_ = timerLoop_->postDelayed(kDateRuleRefreshSeconds, [weak] {
        if (auto group = weak.lock()) {
            // The next tick is booked before the refresh, so timerID_ already names the pending
            // one while the refresh runs and posts its notification.
            group->scheduleDateRuleRefresh();
            group->updateItemsForDateRule();
        }
    });
}

void LKSmartGroup::updateItemsForDateRule() {
    // The timer ticks for groups without a date condition too and is simply ignored here, so a
    // rule that gains one later is picked up at the next tick.
    if (rule && rule->containsDateAtom()) refreshContent();
}

void LKSmartGroup::setMode(int32_t newMode) {
    if (newMode == mode) return;
    mode = newMode;
    if (fetchEntity_) {
        // Without the reset, setupFetchRequest would return early and keep the old entity. Nothing
        // is fetched here; new results come with the next update.
        fetchEntity_.reset();
        setupFetchRequest();
    }
}

void LKSmartGroup::setSortSelector(std::optional<std::string> selector) {
    if (selector == sortSelector) return;
    sortSelector = std::move(selector);
    // Only the descriptors change; members already found keep their order until updateItems runs
    // again.
    updateFetchRequestSortDescriptors();
}

void LKSmartGroup::removeItemWithItemUniqueID(const std::string& uniqueID) {
    plat::Array kept;
    for (const auto& member : items()) {
        auto* kvc = dynamic_cast<const sdb::KeyValueCoding*>(member.isObject() ? member.object()->get() : nullptr);
        Value id = kvc ? kvc->valueForKey("uniqueID") : Value();
        // A member that offers no key-value access, or whose uniqueID is not a string, cannot
        // match and is kept.
        if (!(id.isString() && *id.string() == uniqueID)) kept.push_back(member);
    }
    if (kept.size() != items().size()) setItems(std::move(kept));
}
