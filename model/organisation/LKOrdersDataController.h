// LKOrdersDataController: the section data controller of the eBay orders, with the order and order-transaction
// lookups of the rest of the application.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/organisation/LKSectionDataController.h"

class LKEbayOrder;
class LKEbayOrderTransaction;

/// The orders section: identifier "orders", searched over LKEbayOrder by buyer and tracking number. Its outline
/// groups are not synchronised. Keeps a cache from eBay transaction ID to the transaction last found for it.
class LKOrdersDataController : public LKSectionDataController {
public:
    using Orders = std::vector<std::shared_ptr<LKEbayOrder>>;
    using Transactions = std::vector<std::shared_ptr<LKEbayOrderTransaction>>;

    /// initWithDataManager:
    static std::shared_ptr<LKOrdersDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKOrdersDataController>(dataManager);
    }

    std::string className() const override { return "LKOrdersDataController"; }
    /// "orders". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "orders"; }
    /// The localized "Orders", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Orders". trashGroupTitle
    std::string trashGroupTitle() const override;

    /// orderWithUUID:
    std::shared_ptr<LKEbayOrder> orderWithUUID(const std::string& uuid) const;
    /// Any order with the order ID; null for nil. orderWithID:
    std::shared_ptr<LKEbayOrder> orderWithID(const std::optional<std::string>& orderID) const;
    /// Whether a deleted-order marker carries the ID; NO for nil. orderWithIDIsDeleted:
    bool orderWithIDIsDeleted(const std::optional<std::string>& orderID) const;
    /// Takes the order with that ID out of its group and deletes it, unless it is missing, belongs to another
    /// account (an order without account never matches) or has two or more transactions; empties the transaction
    /// cache. Adds no deleted-order marker. deleteEbayOrderWithOrderID:accountID:
    void deleteEbayOrderWithOrderID(const std::optional<std::string>& orderID,
                                    const std::optional<std::string>& accountID);
    /// Creates and saves a deleted-order marker unless the ID is nil or already marked. addDeletedOrderWithID:
    void addDeletedOrderWithID(const std::optional<std::string>& orderID);
    /// Deletes every deleted-order marker. forgetAllDeletedOrderIDs
    void forgetAllDeletedOrderIDs();
    /// The order whose first external transaction ID is the ID; of several, the one with the greatest order ID
    /// (logged). Null for an empty ID. orderForExternalTransactionID:
    std::shared_ptr<LKEbayOrder> orderForExternalTransactionID(const std::string& externalID) const;
    /// The transactions of the buyer's orders whose item ID is among the given ones, once each; nil when none.
    /// orderTransactionsForEbayBuyer:itemIDs:
    std::optional<Transactions> orderTransactionsForEbayBuyer(const std::string& buyerID,
                                                              const std::vector<std::string>& itemIDs) const;
    /// Any transaction whose orderID is the identifier; null for nil. orderTransactionWithOrderLineItemID:
    std::shared_ptr<LKEbayOrderTransaction> orderTransactionWithOrderLineItemID(
        const std::optional<std::string>& identifier) const;
    /// The cached transaction of the ID, else any transaction with it (then cached; a miss is not); null for nil.
    /// orderTransactionWithID:
    std::shared_ptr<LKEbayOrderTransaction> orderTransactionWithID(const std::optional<std::string>& transactionID);
    /// purgeEbayOrderTransactionWithIDCache
    void purgeEbayOrderTransactionWithIDCache() { eBayOrderTransactionWithIDCache_.clear(); }
    /// The transactions of the item; nil for nil. orderTransactionsWithItemID:
    std::optional<Transactions> orderTransactionsWithItemID(const std::optional<std::string>& itemID) const;
    /// The number of unread orders. unreadOrderCount
    uint64_t unreadOrderCount() const;
    /// The orders with the tracking number; nil for an empty number. orderWithShipmentTrackingNumber:
    std::optional<Orders> orderWithShipmentTrackingNumber(const std::string& trackingNumber) const;
    /// allEbayOrders
    std::vector<std::shared_ptr<SDBProxy>> allEbayOrders() const;
    /// allEbayOrderTransactions
    std::vector<std::shared_ptr<SDBProxy>> allEbayOrderTransactions() const;

    /// The base's new group searching "LKEbayOrder" for orders whose payment instructions were sent. newSmartGroup
    std::shared_ptr<SDBSmartGroup> newSmartGroup() override;
    /// "Waiting For Payment", "Ready To Ship", "Leave Feedback" and "Feedback Received" over orders of status 3.
    /// addDefaultSmartGroupsToGroup:
    void addDefaultSmartGroupsToGroup(const Group& group) override;
    /// LKEbayOrder. classForSearch
    const sdb::ClassInfo* classForSearch() const override;
    /// "buyerID", "buyerName", "shipmentTrackingNumber". searchableKeysForSearchField
    std::optional<std::vector<std::string>> searchableKeysForSearchField() const override;
    /// titleForSearchKeyMenuItem:
    std::optional<std::string> titleForSearchKeyMenuItem(const std::optional<std::string>& key) const override;
    /// NO only for the tracking number alone. needsToRunFullSearchForSearchString:searchFields:
    bool needsToRunFullSearchForSearchString(const std::string& searchString,
                                             const std::vector<std::string>& searchFields) const override;
    /// The orders with the tracking number, when the fields are empty or include it.
    /// additionalSearchResultsForSearchString:searchFields:
    std::vector<Node> additionalSearchResultsForSearchString(const std::string& searchString,
                                                             const std::vector<std::string>& searchFields) override;
    /// NO. shouldSynchOutlineGroups
    bool shouldSynchOutlineGroups() const override { return false; }

    /// eBayOrderTransactionWithIDCache
    const std::unordered_map<std::string, std::shared_ptr<LKEbayOrderTransaction>>& eBayOrderTransactionWithIDCache()
        const {
        return eBayOrderTransactionWithIDCache_;
    }

protected:
    friend class LKSectionDataController;
    LKOrdersDataController() = default;
    void initWithDataManager(const std::shared_ptr<LKDataManager>& inDataManager) override;

private:
    std::unordered_map<std::string, std::shared_ptr<LKEbayOrderTransaction>> eBayOrderTransactionWithIDCache_;
};
