// Filling new orders, their transactions and addresses from the orders, sales and addresses of the previous version.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/coredata/ManagedObject.h"

class LKAddress;
class LKEbayItemTransaction;
class LKEbayOrder;
class LKEbayOrderTransaction;
class SDBContext;

/// The per-order half of the orders step. The old rows are read by name; missing old values become nil, NO, 0 or an
/// amount of 0.0. Nothing fails and no account ID is set or translated. Runs on the thread of the new records'
/// context (the old rows are only read, on the same thread).
struct LKOrderConversion {
    /// Fills the new order from the old one: read flag, IDs, amount paid, times, checkout message, buyer address
    /// (for an order without one, the first address kept on one of its sales), hub address, status, then one new transaction per old sale in the order of their dates (earliest first). An
    /// address without a name takes the buyer name of the earliest sale. The order's flags end as the conjunction
    /// over its transactions and its tracking number as the last sale's (also for orders whose order ID is missing
    /// or shared, which the transactions' own updates cannot reach). updateEbayOrder:fromLK6EbayOrder:
    static void updateEbayOrder(LKEbayOrder& order, const plat::cd::ManagedObject& oldOrder);
    /// Fills the transaction from the old sale and its item (site, item ID, title when the sale has none), with the
    /// order's IDs, and saves it with its amounts. The flag setters update the order as they go.
    /// updateTransaction:fromItemTransaction:withOrder:
    static void updateTransaction(LKEbayOrderTransaction& transaction, LKEbayItemTransaction& itemTransaction,
                                  const LKEbayOrder& order);
    /// The status unchanged when it lies in 1 to 10, else 0. orderStatusFromItemOrderStatus:
    static int64_t orderStatusFromItemOrderStatus(int32_t status);
    /// A new saved address with the old one's fields (no phone); null for no address.
    /// importLK6Address:withContext:
    static std::shared_ptr<LKAddress> importLK6Address(const std::shared_ptr<plat::cd::ManagedObject>& address,
                                                       const std::shared_ptr<SDBContext>& context);
};
