// The sales steps of the complete import: old orders with their sales and addresses, then old PayPal payments.
#include <memory>

#include "LK6_Sources/LK6PayPalTransaction.h"
#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "importer/LKOldItemGuard.h"
#include "importer/LKOrderConversion.h"
#include "importer/LKPayPalConversion.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/Format.h"

void Lotkeeper6Importer::importEbayOrdersWithDataManager(const CallbackProxy& proxy) {
    importEbayOrdersWithDataManager(*auctionDataManager(), proxy);
}

void Lotkeeper6Importer::importPayPalTransactionsWithDataManager(const CallbackProxy& proxy) {
    importPayPalTransactionsWithDataManager(*auctionDataManager(), proxy);
}

void Lotkeeper6Importer::importEbayOrdersWithDataManager(LKAuctionDataManager& dataManager,
                                                         const CallbackProxy& proxy) {
    // 1. Newest first; a failed fetch imports nothing.
    auto orders = dataManager.executeFetchRequest(plat::cd::FetchRequest("EbayOrder").sortedBy("createdTime", false));
    const auto context = dataManager_->databaseContext();
    const size_t count = orders ? orders->size() : 0;
    const auto root = orderDataController_->rootGroup();
    // 2. One order at a time; its old rows are let go before the next.
    for (size_t i = 0; i < count; ++i) {
        const auto oldOrder = (*orders)[i];
        imp::convertOldItem(
            dataManager_->databaseContext().get(), journal_.get(), "Order",
            [&oldOrder] { return lk::optionalString(oldOrder->valueForKey("orderID")); },
            [&](std::shared_ptr<SDBObject>& made) {
                auto order = LKEbayOrder::create(context);
                if (!order) return;
                made = order;
                LKOrderConversion::updateEbayOrder(*order, *oldOrder);
                // The root is written once after the last order: writing its member list after each order would
                // make the step cost the square of the number of orders.
                auto filed = orderDataController_->insertItem(order, NSNotFound, root, false, false, false);
                order->saveRecursively();
                imp::releaseFiledRecord(filed);
            });
        sendStepProgress(proxy, static_cast<double>(i) / count, i == 0 || i + 1 == count);
        if (auto oldContext = oldOrder->managedObjectContext()) {
            plat::Value sales = oldOrder->valueForKey("transactions");
            if (const plat::Array* rows = sales.array()) {
                for (const auto& sale : *rows) oldContext->refreshObject(sale.objectAs<plat::cd::ManagedObject>());
            }
            oldContext->refreshObject(oldOrder);
        }
    }
    if (count > 0) root->save();
    // Sales that belong to no order have nowhere to go in the new store; say so rather than drop them unnoticed.
    if (auto oldContext = orders ? dataManager.managedObjectContext() : nullptr) {
        auto loose = oldContext->countForFetchRequest(
            plat::cd::FetchRequest("ItemTransaction").where("order", plat::cd::FetchCondition::Op::Equal, plat::Value()));
        if (loose && *loose > 0) {
            plat::logf("%lu old sales belong to no order and were not imported", *loose);
            journal_->addItemNotImported("Sales", plat::format("%@ old sales", static_cast<int64_t>(*loose)),
                                         "They belong to no order.");
        }
    }
    // 3.
    finishStep(2, proxy);
}

void Lotkeeper6Importer::importPayPalTransactionsWithDataManager(LKAuctionDataManager& dataManager,
                                                                 const CallbackProxy& proxy) {
    // 1. In store order; a failed fetch imports nothing.
    auto payments = dataManager.executeFetchRequest(plat::cd::FetchRequest("PayPalTransaction"));
    const auto context = dataManager_->databaseContext();
    const size_t count = payments ? payments->size() : 0;
    // 2. Saved, filed into no group; the old row is let go before the next.
    for (size_t i = 0; i < count; ++i) {
        const auto row = (*payments)[i];
        if (auto payment = std::dynamic_pointer_cast<LK6PayPalTransaction>(row)) {
            imp::convertOldItem(
                dataManager_->databaseContext().get(), journal_.get(), "PayPal Transaction",
                [&payment] { return lk::optionalString(payment->valueForKey("transactionID")); },
                [&](std::shared_ptr<SDBObject>& made) {
                    auto transaction = LKPayPalTransaction::create(context);
                    if (!transaction) return;
                    made = transaction;
                    LKPayPalConversion::updatePayPalTransaction(*transaction, *payment);
                });
        } else {
            plat::logf("Skipping a PayPal row of entity %@ that is no PayPal transaction", row->entity().name);
        }
        sendStepProgress(proxy, static_cast<double>(i) / count, i == 0 || i + 1 == count);
        if (auto oldContext = row->managedObjectContext()) oldContext->refreshObject(row);
    }
    // 3.
    finishStep(3, proxy);
}
