// PayPal transactions.
#include "model/organisation/LKPayPalTransaction.h"

#include "model/listings/LKLocalizedString.h"
#include "platform/Format.h"

// Describes a PayPal transaction to the database layer and derives display, search and index
// values from its stored fields. classInfo ties property names to accessors, and those names are
// what predicates elsewhere use. The derived values are computed on each call and never stored in
// members here. Status and type each pass through two steps: a consolidated method builds an
// English text from the raw fields, and its localized counterpart uses that text as the lookup
// key.
const sdb::ClassInfo& LKPayPalTransaction::classInfo() {
    using C = LKPayPalTransaction;
    // Entries with a getter and a setter are stored fields; those with a getter alone are computed
    // from them. The strings must match the names used in predicates, such as "receiverEmail" or
    // "isNew" in LKPayPalDataController, so renaming one means changing the queries as well.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::auctionBuyerID, &C::setAuctionBuyerID>("auctionBuyerID", sdb::kIndexed),
        sdb::prop<&C::payerEmail, &C::setPayerEmail>("payerEmail"),
        sdb::prop<&C::payerName, &C::setPayerName>("payerName", sdb::kIndexed),
        sdb::prop<&C::paymentDate, &C::setPaymentDate>("paymentDate", sdb::kIndexed),
        sdb::prop<&C::paymentStatus, &C::setPaymentStatus>("paymentStatus"),
        sdb::prop<&C::paymentType, &C::setPaymentType>("paymentType"),
        sdb::prop<&C::pendingReason, &C::setPendingReason>("pendingReason"),
        sdb::prop<&C::receiverEmail, &C::setReceiverEmail>("receiverEmail", sdb::kIndexed),
        sdb::prop<&C::shippingMethod, &C::setShippingMethod>("shippingMethod"),
        sdb::prop<&C::transactionID, &C::setTransactionID>("transactionID", sdb::kIndexed),
        sdb::prop<&C::transactionType, &C::setTransactionType>("transactionType"),
        sdb::prop<&C::isNew, &C::setIsNew>("isNew", sdb::kIndexed),
        sdb::prop<&C::quantity, &C::setQuantity>("quantity"),
        sdb::prop<&C::deleted, &C::setDeleted>("deleted", sdb::kIndexed),
        sdb::prop<&C::memo, &C::setMemo>("memo"),
        sdb::prop<&C::privateNote, &C::setPrivateNote>("privateNote"),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID", sdb::kIndexed),
        sdb::prop<&C::fee, &C::setFee>("fee"),
        sdb::prop<&C::gross, &C::setGross>("gross"),
        sdb::prop<&C::tax, &C::setTax>("tax"),
        sdb::prop<&C::address, &C::setAddress>("address"),
        sdb::prop<&C::itemIDs, &C::setItemIDs>("itemIDs"),
        sdb::prop<&C::ebayTransactionIDs, &C::setEbayTransactionIDs>("ebayTransactionIDs"),
        sdb::prop<&C::firstEbayTransactionID>("firstEbayTransactionID", sdb::kIndexed),
        sdb::prop<&C::fullTextSearchValue>("fullTextSearchValue", sdb::kFullText),
        sdb::prop<&C::grossMinusFeeAmountLocalizedString>("grossMinusFeeAmountLocalizedString"),
        sdb::prop<&C::feeAmountWithPrefixLocalizedString>("feeAmountWithPrefixLocalizedString"),
        sdb::prop<&C::consolidatedStatus>("consolidatedStatus"),
        sdb::prop<&C::localizedStatus>("localizedStatus"),
        sdb::prop<&C::consolidatedTransactionType>("consolidatedTransactionType"),
        sdb::prop<&C::localizedTransactionType>("localizedTransactionType"),
        sdb::prop<&C::feeAsNumber>("feeAsNumber"),
    };
    // The affects table names, for each stored property, the computed ones that depend on it. The
    // five entries leading to fullTextSearchValue mirror fullTextSearchValueKeys and the fields
    // that fullTextSearchValue joins; a field added to the search text belongs in all three
    // places.
    static const sdb::ClassInfo info{
        "LKPayPalTransaction", &Super::classInfo(), kProperties,
        {.autoDelete = false,
         .affects = {{"ebayTransactionIDs", {"firstEbayTransactionID"}},
                     {"auctionBuyerID", {"fullTextSearchValue"}},
                     {"payerEmail", {"fullTextSearchValue"}},
                     {"memo", {"fullTextSearchValue"}},
                     {"privateNote", {"fullTextSearchValue"}},
                     {"payerName", {"fullTextSearchValue"}}}}};
    return info;
}

// The flag set here is the one that newTransactionCountForReceiverEmailAddress queries; the result
// is whatever the base initializer returns.
bool LKPayPalTransaction::initWithContext(const std::shared_ptr<SDBContext>& context) {
    // New and not deleted, given before the record is registered, so that they are its first values rather than
    // tracked changes.
    isNew_ = true;
    return SDBObject::initWithContext(context);
}

std::optional<std::string> LKPayPalTransaction::firstEbayTransactionID() const {
    if (!ebayTransactionIDs_ || ebayTransactionIDs_->empty()) return std::nullopt;
    // The array holds untyped values, so string() gives a null pointer for an element that is not
    // a string, and the answer is then nullopt. Later elements are not tried.
    const std::string* first = ebayTransactionIDs_->front().string();
    return first ? std::optional<std::string>(*first) : std::nullopt;
}

const std::vector<std::string>& LKPayPalTransaction::fullTextSearchValueKeys() {
    static const std::vector<std::string> keys{"auctionBuyerID", "payerEmail", "memo", "privateNote", "payerName"};
    return keys;
}

std::optional<std::string> LKPayPalTransaction::fullTextSearchValue() const {
    std::string text;
    // Unset and empty fields are skipped before the separator is added, so no leading or doubled
    // spaces arise. With buyer ID "bob", no email, memo "gift" and the rest unset, the text is
    // "bob gift".
    for (const auto* part : {&auctionBuyerID_, &payerEmail_, &memo_, &privateNote_, &payerName_}) {
        if (!*part || (*part)->empty()) continue;
        if (!text.empty()) text += ' ';
        text += **part;
    }
    // With no text at all the value is nullopt rather than an empty string.
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> LKPayPalTransaction::grossMinusFeeAmountLocalizedString() const {
    auto gross = gross_.get();
    if (!gross) return std::nullopt;
    auto fee = fee_.get();
    // A missing fee counts as zero, whereas a missing gross has already ended the method. A gross
    // of 25.00 with a fee of 1.50 gives 23.50, which the gross object then formats, so its
    // currency applies; the fee's currency is not compared.
    const float net = gross->amount() - (fee ? fee->amount() : 0.0f);
    return gross->amountWithLocalizedCurrencyStringFromAmount(static_cast<double>(net));
}

std::optional<std::string> LKPayPalTransaction::feeAmountWithPrefixLocalizedString() const {
    auto fee = fee_.get();
    if (!fee) return std::nullopt;
    return lk::localizedString("Fee") + ": " + fee->localizedCurrencyString();
}

std::optional<std::string> LKPayPalTransaction::consolidatedStatus() const {
    // The reason is added only to the exact status "Pending" and only when it is not empty, so a
    // reason "echeck" gives "Pending (echeck)". Any other status, including an unset one, passes
    // through unchanged.
    if (paymentStatus_ == "Pending" && pendingReason_ && !pendingReason_->empty()) {
        return plat::format("Pending (%@)", *pendingReason_);
    }
    return paymentStatus_;
}

std::optional<std::string> LKPayPalTransaction::localizedStatus() const {
    auto status = consolidatedStatus();
    // The whole consolidated text is the key, so each pending reason needs a translation entry of
    // its own, brackets included.
    return status ? std::optional<std::string>(lk::localizedString(*status)) : std::nullopt;
}

std::optional<std::string> LKPayPalTransaction::consolidatedTransactionType() const {
    static const std::pair<const char*, const char*> kNames[] = {{"cart", "Cart"},
                                                                 {"express-checkout", "Express-Checkout"},
                                                                 {"web-accept", "Web-Accept"},
                                                                 {"subscr-payment", "Subscription Payment"},
                                                                 {"mercht-pmt", "Merchant Payment"}};
    if (!transactionType_) return std::nullopt;
    // This type is handled ahead of the table because its text also depends on the payment type:
    // "instant" gives "Send-Money (instant)".
    if (*transactionType_ == "send-money") {
        return plat::format("Send-Money (%@)", paymentType_ ? plat::Value(*paymentType_) : plat::Value());
    }
    for (const auto& [type, name] : kNames) {
        if (*transactionType_ == type) return std::string(name);
    }
    // A type outside the table is returned in its raw form, so an unfamiliar one still shows
    // something.
    return transactionType_;
}

std::optional<std::string> LKPayPalTransaction::localizedTransactionType() const {
    auto type = consolidatedTransactionType();
    return type ? std::optional<std::string>(lk::localizedString(*type)) : std::nullopt;
}

float LKPayPalTransaction::feeAsNumber() const {
    auto fee = fee_.get();
    // Zero stands for both a missing fee and a fee of zero; feeAmountWithPrefixLocalizedString
    // keeps the two apart by returning nullopt for a missing one.
    return fee ? fee->amount() : 0.0f;
}
