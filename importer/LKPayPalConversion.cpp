// New PayPal transactions from the old version's PayPal payments.
#include "importer/LKPayPalConversion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LK6_Sources/LK6PayPalTransaction.h"
#include "importer/LKItemValues.h"
#include "importer/LKOrderConversion.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKPayPalTransaction.h"

using imp::setIfDifferent;
using plat::Value;

namespace {

std::optional<std::string> text(const LK6PayPalTransaction& payment, std::string_view key) {
    // The Value is kept in a local because the string pointer refers into it until the text has
    // been copied.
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
            // An entry that is not a managed object yields an empty Value, which the string test
            // below drops like a sale without an ID.
            Value id = sale ? sale->valueForKey("transactionID") : Value();
            if (const std::string* s = id.string(); s && !s->empty()) ids.push_back(*s);
        }
    }
    // A payment with no usable sale gives nil and not an empty list, so the caller stores no value
    // for it.
    if (ids.empty()) return std::nullopt;
    // unique removes only neighbouring duplicates, so the sort must come first: B, A, B becomes A,
    // B, B and then A, B. It also makes the result independent of the order in which the store
    // returns the sales.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    plat::Array result;
    // The strings are moved out, so ids must not be read after this loop.
    for (auto& id : ids) result.push_back(Value(std::move(id)));
    return result;
}

}  // namespace

void LKPayPalConversion::updatePayPalTransaction(LKPayPalTransaction& transaction,
                                                 const LK6PayPalTransaction& payment) {
    const auto context = transaction.context();
    setIfDifferent(transaction, &LKPayPalTransaction::auctionBuyerID, &LKPayPalTransaction::setAuctionBuyerID,
                   text(payment, "auctionBuyerID"));
    setIfDifferent(transaction, &LKPayPalTransaction::memo, &LKPayPalTransaction::setMemo, text(payment, "memo"));
    setIfDifferent(transaction, &LKPayPalTransaction::payerEmail, &LKPayPalTransaction::setPayerEmail,
                   text(payment, "payerEmail"));
    setIfDifferent(transaction, &LKPayPalTransaction::payerName, &LKPayPalTransaction::setPayerName,
                   text(payment, "payerName"));
    // Held in a local because date() hands out a pointer into the value, and the next statement
    // uses it twice.
    Value paymentDate = payment.valueForKey("paymentDate");
    setIfDifferent(transaction, &LKPayPalTransaction::paymentDate, &LKPayPalTransaction::setPaymentDate,
                   paymentDate.date() ? std::optional(*paymentDate.date()) : std::nullopt);
    setIfDifferent(transaction, &LKPayPalTransaction::paymentStatus, &LKPayPalTransaction::setPaymentStatus,
                   text(payment, "paymentStatus"));
    setIfDifferent(transaction, &LKPayPalTransaction::paymentType, &LKPayPalTransaction::setPaymentType,
                   text(payment, "paymentType"));
    setIfDifferent(transaction, &LKPayPalTransaction::pendingReason, &LKPayPalTransaction::setPendingReason,
                   text(payment, "pendingReason"));
    setIfDifferent(transaction, &LKPayPalTransaction::receiverEmail, &LKPayPalTransaction::setReceiverEmail,
                   text(payment, "receiverEmail"));
    setIfDifferent(transaction, &LKPayPalTransaction::shippingMethod, &LKPayPalTransaction::setShippingMethod,
                   text(payment, "shippingMethod"));
    setIfDifferent(transaction, &LKPayPalTransaction::transactionID, &LKPayPalTransaction::setTransactionID,
                   text(payment, "transactionID"));
    setIfDifferent(transaction, &LKPayPalTransaction::transactionType, &LKPayPalTransaction::setTransactionType,
                   text(payment, "transactionType"));
    // The payment keeps its old flag, unlike an imported order, which LKOrderConversion marks as
    // read.
    setIfDifferent(transaction, &LKPayPalTransaction::isNew, &LKPayPalTransaction::setIsNew, payment.isNew());
    setIfDifferent(transaction, &LKPayPalTransaction::quantity, &LKPayPalTransaction::setQuantity, payment.quantity());
    // Copied as plain data: this method converts a payment marked as deleted like any other, and
    // the mark goes along.
    setIfDifferent(transaction, &LKPayPalTransaction::deleted, &LKPayPalTransaction::setDeleted, payment.deleted());
    // The list is taken over as it stands, neither sorted nor freed of duplicates, unlike the
    // transaction IDs below. A missing list stays nil.
    Value itemIDs = payment.valueForKey("itemIDs");
    setIfDifferent(transaction, &LKPayPalTransaction::itemIDs, &LKPayPalTransaction::setItemIDs,
                   itemIDs.array() ? std::optional(*itemIDs.array()) : std::nullopt);
    // These IDs are gathered from the linked old sales, whereas itemIDs above is a value of the
    // payment itself.
    setIfDifferent(transaction, &LKPayPalTransaction::ebayTransactionIDs, &LKPayPalTransaction::setEbayTransactionIDs,
                   paidTransactionIDs(payment));
    // The transaction's present fee is handed in as the amount to update. Fee, gross and tax each
    // bring their own currency code, so a gross in EUR beside a fee in USD keeps both currencies.
    transaction.setFee(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.fee().get(), context, payment.feeAmountNumber(), text(payment, "feeCurrencyID")));
    transaction.setGross(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.gross().get(), context, payment.grossAmountNumber(), text(payment, "grossCurrencyID")));
    transaction.setTax(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        transaction.tax().get(), context, payment.taxAmountNumber(), text(payment, "taxCurrencyID")));
    // Unlike the amounts, the address is not updated in place: each call makes a new record, or
    // gives null when the payment has no address.
    transaction.setAddress(LKOrderConversion::importLK6Address(
        payment.valueForKey("address").objectAs<plat::cd::ManagedObject>(), context));
    // Comes last so that the amounts and the address set above are saved along with the
    // transaction.
    transaction.saveRecursively();
}
