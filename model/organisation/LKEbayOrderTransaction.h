// LKEbayOrderTransaction: one line item of an eBay order. Its status flags and tracking number are pushed to the
// order, which keeps each flag as the conjunction over its transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "platform/Date.h"

class LKEbayOrder;
class LKPayPalTransaction;

/// The carrier text that stands for no carrier. 
inline constexpr const char* kLKNoShippingCarrier = "__NO_CARRIER__";

/// A sold item of an order. Deleted automatically once no order lists it. Used on the thread of its context.
class LKEbayOrderTransaction : public sdb::Record<LKEbayOrderTransaction, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

#define LK_TRANSACTION_FIELD(Type, getter, setter)                                               \
    Type getter() const { return getter##_; }                                                    \
    void setter(Type v) { assign<&LKEbayOrderTransaction::setter>(getter##_, std::move(v)); }
    LK_TRANSACTION_FIELD(int64_t, siteID, setSiteID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, transactionID, setTransactionID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, itemID, setItemID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, orderID, setOrderID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, buyerID, setBuyerID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_TRANSACTION_FIELD(std::optional<std::string>, buyerEmail, setBuyerEmail)
    LK_TRANSACTION_FIELD(std::optional<std::string>, auctionTitle, setAuctionTitle)
    LK_TRANSACTION_FIELD(std::optional<std::string>, sku, setSku)
    LK_TRANSACTION_FIELD(std::optional<plat::Date>, createdDate, setCreatedDate)
    LK_TRANSACTION_FIELD(std::optional<plat::Date>, paidTime, setPaidTime)
    LK_TRANSACTION_FIELD(std::optional<plat::Date>, shippedTime, setShippedTime)
    LK_TRANSACTION_FIELD(int64_t, feedbackLeftType, setFeedbackLeftType)
    LK_TRANSACTION_FIELD(std::optional<std::string>, feedbackLeftText, setFeedbackLeftText)
    LK_TRANSACTION_FIELD(int64_t, feedbackReceivedType, setFeedbackReceivedType)
    LK_TRANSACTION_FIELD(std::optional<std::string>, feedbackReceivedText, setFeedbackReceivedText)
    LK_TRANSACTION_FIELD(int64_t, quantityPurchased, setQuantityPurchased)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, finalValueFee, setFinalValueFee)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, actualShippingCost, setActualShippingCost)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, totalPrice, setTotalPrice)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, itemCost, setItemCost)
    LK_TRANSACTION_FIELD(std::optional<std::string>, shippingService, setShippingService)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, shippingServiceCost, setShippingServiceCost)
    LK_TRANSACTION_FIELD(bool, insuranceWanted, setInsuranceWanted)
    LK_TRANSACTION_FIELD(sdb::Ref<LKAmount>, shippingInsuranceCost, setShippingInsuranceCost)
    LK_TRANSACTION_FIELD(std::optional<std::string>, shippingCarrierUsed, setShippingCarrierUsed)
    LK_TRANSACTION_FIELD(std::optional<std::string>, orderUUID, setOrderUUID)
#undef LK_TRANSACTION_FIELD

    // Status flags: each setter stores the flag and, once the transaction is registered, hands it to its order.
    bool paymentInstructionsSent() const { return paymentInstructionsSent_; }
    void setPaymentInstructionsSent(bool v);
    bool paid() const { return paid_; }
    void setPaid(bool v);
    bool shipped() const { return shipped_; }
    void setShipped(bool v);
    bool feedbackLeft() const { return feedbackLeft_; }
    void setFeedbackLeft(bool v);
    bool feedbackReceived() const { return feedbackReceived_; }
    void setFeedbackReceived(bool v);
    bool refunded() const { return refunded_; }
    void setRefunded(bool v);
    bool returned() const { return returned_; }
    void setReturned(bool v);
    std::optional<std::string> shipmentTrackingNumber() const { return shipmentTrackingNumber_; }
    /// Stores the number and hands it to the order. setShipmentTrackingNumber:
    void setShipmentTrackingNumber(std::optional<std::string> v);

    /// Held in memory only. cachedPaypalTransaction
    std::shared_ptr<LKPayPalTransaction> cachedPaypalTransaction() const { return cachedPaypalTransaction_; }
    void setCachedPaypalTransaction(std::shared_ptr<LKPayPalTransaction> v) { cachedPaypalTransaction_ = std::move(v); }

    /// The order of this transaction's orderID in the same store, looked up afresh; null without orderID or
    /// without such an order. order
    std::shared_ptr<LKEbayOrder> order() const;
    /// Sends every flag and the tracking number to the order again. updateParentOrderStatusFlags
    void updateParentOrderStatusFlags();
    /// The carrier is set and is not the no-carrier marker. haveShippingCarrier
    bool haveShippingCarrier() const;
    /// "" without a service code, else the service's name from the site tables. shippingServiceName
    std::string shippingServiceName() const;
    /// "%ld x %@" of the quantity and the unit price; nil without a price. countWithTotalPriceLocalized
    std::optional<std::string> countWithTotalPriceLocalized() const;

protected:
    /// Flags off, feedback types 0, no carrier. initWithContext:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    void pushFlag(const char* key, bool value);

    int64_t siteID_ = 0, feedbackLeftType_ = 0, feedbackReceivedType_ = 0, quantityPurchased_ = 0;
    std::optional<std::string> transactionID_, itemID_, orderID_, buyerID_, accountID_, buyerEmail_, auctionTitle_,
        sku_, feedbackLeftText_, feedbackReceivedText_, shippingService_, shippingCarrierUsed_, orderUUID_,
        shipmentTrackingNumber_;
    std::optional<plat::Date> createdDate_, paidTime_, shippedTime_;
    bool paymentInstructionsSent_ = false, paid_ = false, shipped_ = false, feedbackLeft_ = false,
         feedbackReceived_ = false, refunded_ = false, returned_ = false, insuranceWanted_ = false;
    sdb::Ref<LKAmount> finalValueFee_, actualShippingCost_, totalPrice_, itemCost_, shippingServiceCost_,
        shippingInsuranceCost_;
    std::shared_ptr<LKPayPalTransaction> cachedPaypalTransaction_;
};
