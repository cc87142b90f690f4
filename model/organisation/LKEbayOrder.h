// LKEbayOrder: an eBay order with its transactions, addresses and status flags. Each flag is the conjunction of the
// same flag over the transactions, kept current by the transactions' setters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/listings/LKAmount.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrderShippingDetails.h"
#include "model/organisation/LKOrder.h"
#include "model/organisation/StoredAttributedString.h"

class LKEbayOrderTransaction;
class LKPayPalTransaction;

/// An eBay order. Never deleted automatically. Used on the thread of its context.
class LKEbayOrder : public sdb::Record<LKEbayOrder, LKOrder> {
public:
    static const sdb::ClassInfo& classInfo();

#define LK_ORDER_FIELD(Type, getter, setter)                                                    \
    Type getter() const { return getter##_; }                                                   \
    void setter(Type v) { assign<&LKEbayOrder::setter>(getter##_, std::move(v)); }
    LK_ORDER_FIELD(std::optional<plat::Array>, transactions, setTransactions)
    LK_ORDER_FIELD(bool, paid, setPaid)
    LK_ORDER_FIELD(bool, shipped, setShipped)
    LK_ORDER_FIELD(bool, paymentInstructionsSent, setPaymentInstructionsSent)
    LK_ORDER_FIELD(bool, refunded, setRefunded)
    LK_ORDER_FIELD(bool, returned, setReturned)
    LK_ORDER_FIELD(bool, feedbackLeft, setFeedbackLeft)
    LK_ORDER_FIELD(bool, feedbackReceived, setFeedbackReceived)
    LK_ORDER_FIELD(std::optional<std::string>, buyerID, setBuyerID)
    LK_ORDER_FIELD(std::optional<std::string>, sellerID, setSellerID)
    LK_ORDER_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_ORDER_FIELD(std::optional<std::string>, buyerCheckoutMessage, setBuyerCheckoutMessage)
    LK_ORDER_FIELD(std::optional<plat::Date>, paidTime, setPaidTime)
    LK_ORDER_FIELD(std::optional<plat::Date>, shippedTime, setShippedTime)
    LK_ORDER_FIELD(sdb::Ref<LKAmount>, amountPaid, setAmountPaid)
    LK_ORDER_FIELD(int64_t, status, setStatus)
    LK_ORDER_FIELD(int64_t, checkoutStatus, setCheckoutStatus)
    LK_ORDER_FIELD(sdb::Ref<LKAddress>, address, setAddress)
    LK_ORDER_FIELD(sdb::Ref<LKAddress>, gspAddress, setGspAddress)
    LK_ORDER_FIELD(sdb::Ref<LKAddress>, invoiceAddress, setInvoiceAddress)
    LK_ORDER_FIELD(sdb::Ref<LKEbayOrderShippingDetails>, shippingDetails, setShippingDetails)
    LK_ORDER_FIELD(std::optional<plat::Array>, externalTransactionIDs, setExternalTransactionIDs)
    LK_ORDER_FIELD(std::optional<std::string>, internalOrderID, setInternalOrderID)
    /// The seller's private notes, stored as an archived value. privateNotesData
    LK_ORDER_FIELD(std::shared_ptr<lk::StoredAttributedString>, privateNotesData, setPrivateNotesData)
    LK_ORDER_FIELD(std::optional<std::string>, shipmentTrackingNumber, setShipmentTrackingNumber)
#undef LK_ORDER_FIELD

    /// Held in memory only. cachedPaypalTransaction
    std::shared_ptr<LKPayPalTransaction> cachedPaypalTransaction() const { return cachedPaypalTransaction_; }
    void setCachedPaypalTransaction(std::shared_ptr<LKPayPalTransaction> v) { cachedPaypalTransaction_ = std::move(v); }

    /// Always "": an eBay order shows its buyer, not a title. title
    std::optional<std::string> title() const override { return std::string(); }
    /// "+%lu" of the transactions beyond the first. itemCountString
    std::optional<std::string> itemCountString() const override;
    /// "OV_BuyerMessageTemplate" when the buyer left a checkout message. outlineViewStateImage
    plat::Value outlineViewStateImage() const override;

    /// The transactions, loaded, in order (missing ones left out).
    std::vector<std::shared_ptr<LKEbayOrderTransaction>> transactionRecords() const;
    /// Appends the transaction (nothing for null or one already listed), gives it the order's ID and has it push
    /// its flags. addTransaction:
    void addTransaction(const std::shared_ptr<LKEbayOrderTransaction>& transaction);
    /// Sets the flag `key` to `value` unless another transaction differs (then NO), and saves the order. A
    /// transaction the order does not list is logged and changes nothing. updateBoolValue:forKey:forTransaction:
    void updateBoolValue(bool value, std::string_view key, const LKEbayOrderTransaction& transaction);
    /// updateBoolValue for every status flag of a listed transaction with one lookup of the other transactions and one
    /// save, then updateStringValue for its tracking number (not saved), as the transaction's setters would one by one.
    void updateStatusFromTransaction(const LKEbayOrderTransaction& transaction);
    /// Copies the value to `key` for a listed transaction (no save). updateStringValue:forKey:forTransaction:
    void updateStringValue(const std::optional<std::string>& value, std::string_view key,
                           const LKEbayOrderTransaction& transaction);

    /// transactionWithID:
    std::shared_ptr<LKEbayOrderTransaction> transactionWithID(std::string_view transactionID) const;
    /// transactionWithEbayItemID:
    std::shared_ptr<LKEbayOrderTransaction> transactionWithEbayItemID(std::string_view itemID) const;
    /// "itemID-transactionID"; null unless the text has exactly two parts. transactionWithOrderLineItemID:
    std::shared_ptr<LKEbayOrderTransaction> transactionWithOrderLineItemID(std::string_view lineItemID) const;
    /// firstTransaction
    std::shared_ptr<LKEbayOrderTransaction> firstTransaction() const;

    // Derived values, several of them indexed.
    /// anyTransactionFeedbackReceived
    bool anyTransactionFeedbackReceived() const;
    /// allTransactionsFeedbackLeft
    bool allTransactionsFeedbackLeft() const { return feedbackLeft(); }
    /// The gsp address when it has values, else the address. shippingAddress
    sdb::Ref<LKAddress> shippingAddress() const;
    /// buyerName
    std::optional<std::string> buyerName() const;
    /// buyerPhone
    std::optional<std::string> buyerPhone() const;
    /// firstExternalTransactionID
    std::optional<std::string> firstExternalTransactionID() const;
    /// Sum of the transactions' quantities. quantityPurchased
    int64_t quantityPurchased() const;
    /// overallItemCount
    int64_t overallItemCount() const { return quantityPurchased(); }
    /// siteID of the first transaction; 0 without one. siteID
    int64_t siteID() const;
    /// nameOrUserID
    std::optional<std::string> nameOrUserID() const;
    /// userIDOrName
    std::optional<std::string> userIDOrName() const;
    /// nameAndUserID
    std::optional<std::string> nameAndUserID() const;
    /// checkoutCompleted
    bool checkoutCompleted() const { return checkoutStatus_ > 0; }
    /// NO once checkout is completed; else YES unless the order was created more than 60 days ago (an order
    /// without a creation time shows it). showCheckoutNotCompletedMessage
    bool showCheckoutNotCompletedMessage() const;
    /// The creation time as a localised short date without time; nil without one. orderDate
    std::optional<std::string> orderDate() const { return LKOrder::title(); }
    /// The first transaction's buyer e-mail address, listing title and item ID (nil without transactions).
    /// buyerEmail, firstListingTitle, firstItemID
    std::optional<std::string> buyerEmail() const;
    std::optional<std::string> firstListingTitle() const;
    std::optional<std::string> firstItemID() const;
    /// totalPrice as a localised currency string. totalPriceLocalizedString
    std::optional<std::string> totalPriceLocalizedString() const;
    /// The localised text "eBay". marketplace
    std::optional<std::string> marketplace() const;
    /// The fee of the cached PayPal transaction; null without one. totalPayPalFees
    std::shared_ptr<LKAmount> totalPayPalFees() const;
    /// That fee as a localised currency string; nil without one. totalPayPalFeesLocalizedString
    std::optional<std::string> totalPayPalFeesLocalizedString() const;
    /// 0 to 8 by the first flag that holds (returned 8 ... new 0, checkout complete 2, recent 1). sortableState
    int64_t sortableState() const;
    /// The state's localised text; nil outside 0 to 8. localizedStateString
    std::optional<std::string> localizedStateString() const;
    /// The sum of unit price times quantity over the transactions in the first price's currency, as a new amount
    /// record nobody saves. totalPrice
    std::shared_ptr<LKAmount> totalPrice() const;
    /// actualShippingCost
    std::shared_ptr<LKAmount> actualShippingCost() const;
    /// shippingServiceCost
    std::shared_ptr<LKAmount> shippingServiceCost() const;
    /// The plain text of the private notes. privateCommentString
    std::optional<std::string> privateCommentString() const;
    /// nil clears the notes; else they become this text. setPrivateCommentString:
    void setPrivateCommentString(const std::optional<std::string>& text);
    /// appendComment:
    void appendComment(const std::string& text);

protected:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    bool listsTransaction(const LKEbayOrderTransaction& transaction) const;
    /// `value` unless one of `transactions` other than `transaction` has the flag `key` otherwise (then NO).
    static bool flagOverTransactions(bool value, std::string_view key, const LKEbayOrderTransaction& transaction,
                                     const std::vector<std::shared_ptr<LKEbayOrderTransaction>>& transactions);
    std::shared_ptr<LKAmount> sumOf(sdb::Ref<LKAmount> (LKEbayOrderTransaction::*amount)() const) const;

    std::optional<plat::Array> transactions_, externalTransactionIDs_;
    bool paid_ = false, shipped_ = false, paymentInstructionsSent_ = false, refunded_ = false, returned_ = false,
         feedbackLeft_ = false, feedbackReceived_ = false;
    std::optional<std::string> buyerID_, sellerID_, accountID_, buyerCheckoutMessage_, internalOrderID_,
        shipmentTrackingNumber_;
    std::optional<plat::Date> paidTime_, shippedTime_;
    sdb::Ref<LKAmount> amountPaid_;
    int64_t status_ = 0, checkoutStatus_ = 0;
    sdb::Ref<LKAddress> address_, gspAddress_, invoiceAddress_;
    sdb::Ref<LKEbayOrderShippingDetails> shippingDetails_;
    std::shared_ptr<lk::StoredAttributedString> privateNotesData_;
    std::shared_ptr<LKPayPalTransaction> cachedPaypalTransaction_;
};
