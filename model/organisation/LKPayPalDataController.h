// LKPayPalDataController: the section data controller of the PayPal transactions, with their lookups.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "model/organisation/LKSectionDataController.h"

class LKPayPalTransaction;

/// The PayPal section: identifier "paypalTransactions". No state of its own; names no class for searching.
class LKPayPalDataController : public LKSectionDataController {
public:
    using Transactions = std::vector<std::shared_ptr<LKPayPalTransaction>>;

    /// initWithDataManager:
    static std::shared_ptr<LKPayPalDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKPayPalDataController>(dataManager);
    }

    std::string className() const override { return "LKPayPalDataController"; }
    /// "paypalTransactions". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "paypalTransactions"; }
    /// The localized "Paypal Transactions", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Transactions". trashGroupTitle
    std::string trashGroupTitle() const override;

    /// The transaction with the ID; null for an empty ID and (with a log line) when several carry it, since
    /// transaction IDs are unique. paypalTransactionWithTransactionID:
    std::shared_ptr<LKPayPalTransaction> paypalTransactionWithTransactionID(const std::string& transactionID) const;
    /// The transactions not marked deleted whose receiver address or account ID is the given one (empty ones are
    /// not asked for), sorted by the descriptor; nil when both are empty.
    /// paypalTransactionsForReceiverEmailAddress:orAccountID:sortedByDescriptor:
    std::optional<Transactions> paypalTransactionsForReceiverEmailAddress(
        const std::string& emailAddress, const std::string& accountID,
        const SDBSortDescriptorPtr& sortDescriptor) const;
    /// The buyer's transactions; nil for an empty buyer ID. paypalTransactionsForAuctionBuyerID:
    std::optional<Transactions> paypalTransactionsForAuctionBuyerID(const std::string& buyerID) const;
    /// The number of new transactions not marked deleted, of the receiver address when one is given.
    /// newTransactionCountForReceiverEmailAddress:
    uint64_t newTransactionCountForReceiverEmailAddress(const std::string& emailAddress) const;
    /// transactionWithUUID:
    std::shared_ptr<LKPayPalTransaction> transactionWithUUID(const std::string& uuid) const;

protected:
    friend class LKSectionDataController;
    LKPayPalDataController() = default;
};
