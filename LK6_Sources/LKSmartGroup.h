// A smart group of the old version: a group whose members were found by a rule, in items or transactions mode.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKRule.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "LK6_Sources/LKTreeItemGroup.h"
#include "platform/Dispatch.h"
#include "platform/coredata/ManagedObject.h"

inline constexpr int32_t kLKSmartGroupMode_transactions = 2;
/// Posted with the group as object whenever its found items were fetched anew.
inline constexpr const char* kLKSmartGroupItemsChangedNotification = "LKSmartGroupItemsChanged";

class LKAuctionDataManager;

class LKSmartGroup : public LKTreeItemGroup {
public:
    /// initWithTitle: a group with an empty rule.
    static std::shared_ptr<LKSmartGroup> initWithTitle(const std::string& title) {
        auto g = std::make_shared<LKSmartGroup>();
        g->title = title;
        g->rule = std::make_shared<LKRule>();
        return g;
    }
    std::string className() const override { return "LKSmartGroup"; }
    plat::Value valueForKey(std::string_view key) const override;

    /// The rule's predicate over the new listing (nullptr when the rule cannot be expressed).
    SDBPredicatePtr predicate() const { return rule ? rule->coreDataPrediate() : nullptr; }

    /// The sale found at the index. REQUIRES: transactions mode, as many found items as sales, and the index
    /// among them. transactionForIndex:
    std::shared_ptr<plat::cd::ManagedObject> transactionForIndex(uint64_t index) const;

    // The old application's own evaluation of the group (the import reads only the rule, mode and sort selector).
    // The fetch runs through the data manager that loaded the group, else the shared one, on the thread that owns
    // its context; the refresh timer runs on the run loop of the thread that first fetched.

    /// Once: the fetch of "ItemTransaction" rows in transactions mode, else of "EbayItem" rows, then its sort keys.
    /// setupFetchRequest
    void setupFetchRequest();
    /// Transactions mode: by "name", then "userID". Items mode: by the key of the sort selector ("itemState",
    /// "xBidCount", "endTime", else "title"), then "endTime" after "title" or "title" after the others; ascending.
    /// updateFetchRequestSortDescriptors
    void updateFetchRequestSortDescriptors();
    /// Sets the fetch up when missing, gives it the rule's current predicate and fetches. refreshContent
    void refreshContent();
    /// Fetches the rows matching the predicate (all rows without one) in the sort order. Transactions mode: the sales
    /// become foundTransactions (a sale without item is logged and left out) and their items foundItems; items mode:
    /// the items become foundItems. Posts kLKSmartGroupItemsChangedNotification; the first time, starts the
    /// 60-second timer of updateItemsForDateRule. A failed fetch changes nothing. updateItems
    void updateItems();
    /// Refreshes the group when its rule holds a date condition (whose window moves with the clock).
    /// updateItemsForDateRule:
    void updateItemsForDateRule();
    /// A new mode drops the fetch made for the other entity and sets it up again. setMode:
    void setMode(int32_t newMode);
    /// A new selector name rebuilds the sort keys. setSortSelector:
    void setSortSelector(std::optional<std::string> selector);
    /// Removes the members whose uniqueID is the given one. removeItemWithItemUniqueID:
    void removeItemWithItemUniqueID(const std::string& uniqueID);
    /// Whether the fetch is set up. fetchRequestCreated
    bool fetchRequestCreated() const { return fetchEntity_.has_value(); }
    /// The entity fetched ("EbayItem" or "ItemTransaction"); nil before setupFetchRequest.
    const std::optional<std::string>& fetchEntityName() const { return fetchEntity_; }
    /// The fetch's sort keys in order.
    const std::vector<SDBSortDescriptorPtr>& fetchSortDescriptors() const { return sortDescriptors_; }
    /// Stops the refresh timer. dealloc
    ~LKSmartGroup() override;

    std::shared_ptr<LKRule> rule;
    int32_t mode = 0;
    std::optional<std::string> sortSelector;
    plat::Array foundItems;
    plat::Array foundTransactions;
    /// The data manager whose context the group fetches from (the shared one when unset or gone).
    std::weak_ptr<LKAuctionDataManager> dataManager;

private:
    void scheduleDateRuleRefresh();
    std::optional<std::string> fetchEntity_;
    SDBPredicatePtr fetchPredicate_;
    std::vector<SDBSortDescriptorPtr> sortDescriptors_;
    plat::RunLoop* timerLoop_ = nullptr;
    uint64_t timerID_ = 0;
};
