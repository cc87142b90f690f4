// LKPayPalTransaction: a payment received through PayPal, with its amounts and the payer's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "model/organisation/LKAddress.h"
#include "platform/Date.h"

/// One PayPal transaction; its transactionID is unique in the store. Never deleted automatically.
class LKPayPalTransaction : public sdb::Record<LKPayPalTransaction, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

#define LK_PAYPAL_FIELD(Type, getter, setter)                                                   \
    Type getter() const { return getter##_; }                                                   \
    void setter(Type v) { assign<&LKPayPalTransaction::setter>(getter##_, std::move(v)); }
    LK_PAYPAL_FIELD(std::optional<std::string>, auctionBuyerID, setAuctionBuyerID)
    LK_PAYPAL_FIELD(std::optional<std::string>, payerEmail, setPayerEmail)
    LK_PAYPAL_FIELD(std::optional<std::string>, payerName, setPayerName)
    LK_PAYPAL_FIELD(std::optional<plat::Date>, paymentDate, setPaymentDate)
    LK_PAYPAL_FIELD(std::optional<std::string>, paymentStatus, setPaymentStatus)
    LK_PAYPAL_FIELD(std::optional<std::string>, paymentType, setPaymentType)
    LK_PAYPAL_FIELD(std::optional<std::string>, pendingReason, setPendingReason)
    LK_PAYPAL_FIELD(std::optional<std::string>, receiverEmail, setReceiverEmail)
    LK_PAYPAL_FIELD(std::optional<std::string>, shippingMethod, setShippingMethod)
    LK_PAYPAL_FIELD(std::optional<std::string>, transactionID, setTransactionID)
    LK_PAYPAL_FIELD(std::optional<std::string>, transactionType, setTransactionType)
    LK_PAYPAL_FIELD(bool, isNew, setIsNew)
    LK_PAYPAL_FIELD(int64_t, quantity, setQuantity)
    LK_PAYPAL_FIELD(bool, deleted, setDeleted)
    LK_PAYPAL_FIELD(std::optional<std::string>, memo, setMemo)
    LK_PAYPAL_FIELD(std::optional<std::string>, privateNote, setPrivateNote)
    LK_PAYPAL_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_PAYPAL_FIELD(sdb::Ref<LKAmount>, fee, setFee)
    LK_PAYPAL_FIELD(sdb::Ref<LKAmount>, gross, setGross)
    LK_PAYPAL_FIELD(sdb::Ref<LKAmount>, tax, setTax)
    LK_PAYPAL_FIELD(sdb::Ref<LKAddress>, address, setAddress)
    LK_PAYPAL_FIELD(std::optional<plat::Array>, itemIDs, setItemIDs)
    LK_PAYPAL_FIELD(std::optional<plat::Array>, ebayTransactionIDs, setEbayTransactionIDs)
#undef LK_PAYPAL_FIELD

    /// The first element of ebayTransactionIDs; indexed. firstEbayTransactionID
    std::optional<std::string> firstEbayTransactionID() const;
    /// The keys whose values make the full-text value, in order. fullTextSearchValueKeys
    static const std::vector<std::string>& fullTextSearchValueKeys();
    /// The values of fullTextSearchValueKeys that are set, joined by blanks; full-text indexed. fullTextSearchValue
    std::optional<std::string> fullTextSearchValue() const;
    /// gross - fee (float arithmetic) in the gross currency; nil without gross. grossMinusFeeAmountLocalizedString
    std::optional<std::string> grossMinusFeeAmountLocalizedString() const;
    /// "Fee: " and the fee as a localised currency string; nil without a fee. feeAmountWithPrefixLocalizedString
    std::optional<std::string> feeAmountWithPrefixLocalizedString() const;
    /// "Pending (reason)" for a pending payment with a reason, else the payment status. consolidatedStatus
    std::optional<std::string> consolidatedStatus() const;
    /// consolidatedStatus looked up in the string table. localizedStatus
    std::optional<std::string> localizedStatus() const;
    /// The display name of the transaction type ("cart" shows as "Cart"...); an unknown type unchanged.
    /// consolidatedTransactionType
    std::optional<std::string> consolidatedTransactionType() const;
    /// consolidatedTransactionType looked up in the string table. localizedTransactionType
    std::optional<std::string> localizedTransactionType() const;
    /// The fee's amount; 0 without a fee. feeAsNumber
    float feeAsNumber() const;

protected:
    /// New transactions are new to the user and not deleted. initWithContext:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    std::optional<std::string> auctionBuyerID_, payerEmail_, payerName_, paymentStatus_, paymentType_, pendingReason_,
        receiverEmail_, shippingMethod_, transactionID_, transactionType_, memo_, privateNote_, accountID_;
    std::optional<plat::Date> paymentDate_;
    bool isNew_ = false, deleted_ = false;
    int64_t quantity_ = 0;
    sdb::Ref<LKAmount> fee_, gross_, tax_;
    sdb::Ref<LKAddress> address_;
    std::optional<plat::Array> itemIDs_, ebayTransactionIDs_;
};
