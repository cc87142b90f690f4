// New PayPal transactions from the old version's PayPal payments.
#include "importer/LKPayPalConversion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LK6_Sources/LK6PayPalTransaction.h"
#include "importer/LKOrderConversion.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKPayPalTransaction.h"

using plat::Value;

namespace {

std::optional<std::string> text(const LK6PayPalTransaction& payment, std::string_view key) {
    Value value = payment.valueForKey(key);
    if (const std::string* s = value.string()) return *s;
    return std::nullopt;
}

/// The eBay transaction IDs of the sales the payment is linked to, sorted and each once; nil when there are none.
/// They tie the payment to the imported orders' transactions.
std::optional<plat::Array> paidTransactionIDs(const LK6PayPalTransaction& payment) {
    std::vector<std::string> ids;
    Value sales = payment.valueForKey("itemTransactions");
    if (const plat::Array* rows = sales.array()) {
        for (const Value& v : *rows) {
            auto sale = v.objectAs<plat::cd::ManagedObject>();
            Value id = sale ? sale->valueForKey("transactionID") : Value();
            if (const std::string* s = id.string(); s && !s->empty()) ids.push_back(*s);
        }
    }
    if (ids.empty()) return std::nullopt;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    plat::Array result;
    for (auto& id : ids) result.push_back(Value(std::move(id)));
    return result;
}

}  // namespace

void LKPayPalConversion::updatePayPalTransaction(LKPayPalTransaction& transaction,
                                                 const LK6PayPalTransaction& payment) {
    const auto context = transaction.context();
    transaction.setAuctionBuyerID(text(payment, "auctionBuyerID"));
    transaction.setMemo(text(payment, "memo"));
    transaction.setPayerEmail(text(payment, "payerEmail"));
    transaction.setPayerName(text(payment, "payerName"));
    Value paymentDate = payment.valueForKey("paymentDate");
    transaction.setPaymentDate(paymentDate.date() ? std::optional(*paymentDate.date()) : std::nullopt);
    transaction.setPaymentStatus(text(payment, "paymentStatus"));
    transaction.setPaymentType(text(payment, "paymentType"));
    transaction.setPendingReason(text(payment, "pendingReason"));
    transaction.setReceiverEmail(text(payment, "receiverEmail"));
    transaction.setShippingMethod(text(payment, "shippingMethod"));
    transaction.setTransactionID(text(payment, "transactionID"));
    transaction.setTransactionType(text(payment, "transactionType"));
    transaction.setIsNew(payment.isNew());
    transaction.setQuantity(payment.quantity());
    transaction.setDeleted(payment.deleted());
    Value itemIDs = payment.valueForKey("itemIDs");
    transaction.setItemIDs(itemIDs.array() ? std::optional(*itemIDs.array()) : std::nullopt);
    transaction.setEbayTransactionIDs(paidTransactionIDs(payment));
    transaction.setFee(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.fee().get(), context, payment.feeAmountNumber(), text(payment, "feeCurrencyID")));
    transaction.setGross(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.gross().get(), context, payment.grossAmountNumber(), text(payment, "grossCurrencyID")));
    transaction.setTax(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.tax().get(), context, payment.taxAmountNumber(), text(payment, "taxCurrencyID")));
    transaction.setAddress(LKOrderConversion::importLK6Address(
        payment.valueForKey("address").objectAs<plat::cd::ManagedObject>(), context));
    transaction.saveRecursively();
}
