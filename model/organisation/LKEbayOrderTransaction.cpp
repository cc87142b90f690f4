// Order transactions.
#include "model/organisation/LKEbayOrderTransaction.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKRecordLookup.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKPayPalTransaction.h"

// Stores one sold item and keeps its order in step with it. A status setter first stores its
// value, then, if the record is registered, finds the order by orderID and passes on the value,
// the property's name and this transaction; the order combines it with its other transactions.
// updateParentOrderStatusFlags sends the whole state in one go, for when the order may have missed
// earlier changes. The remaining methods derive display values from the stored fields and change
// nothing.
const sdb::ClassInfo& LKEbayOrderTransaction::classInfo() {
    using C = LKEbayOrderTransaction;
    // The entries for the status flags and the tracking number point at the setters below that
    // also update the order, so a write through this table to a registered transaction reaches the
    // order too.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::siteID, &C::setSiteID>("siteID"),
        sdb::prop<&C::transactionID, &C::setTransactionID>("transactionID", sdb::kIndexed),
        sdb::prop<&C::itemID, &C::setItemID>("itemID", sdb::kIndexed),
        sdb::prop<&C::orderID, &C::setOrderID>("orderID", sdb::kIndexed),
        sdb::prop<&C::buyerID, &C::setBuyerID>("buyerID", sdb::kIndexed),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID"),
        sdb::prop<&C::buyerEmail, &C::setBuyerEmail>("buyerEmail"),
        sdb::prop<&C::auctionTitle, &C::setAuctionTitle>("auctionTitle"),
        sdb::prop<&C::sku, &C::setSku>("sku"),
        sdb::prop<&C::createdDate, &C::setCreatedDate>("createdDate", sdb::kIndexed),
        sdb::prop<&C::paymentInstructionsSent, &C::setPaymentInstructionsSent>("paymentInstructionsSent"),
        sdb::prop<&C::paidTime, &C::setPaidTime>("paidTime"),
        sdb::prop<&C::paid, &C::setPaid>("paid"),
        sdb::prop<&C::shippedTime, &C::setShippedTime>("shippedTime"),
        sdb::prop<&C::shipped, &C::setShipped>("shipped"),
        sdb::prop<&C::feedbackLeft, &C::setFeedbackLeft>("feedbackLeft"),
        sdb::prop<&C::feedbackLeftType, &C::setFeedbackLeftType>("feedbackLeftType"),
        sdb::prop<&C::feedbackLeftText, &C::setFeedbackLeftText>("feedbackLeftText"),
        sdb::prop<&C::feedbackReceived, &C::setFeedbackReceived>("feedbackReceived"),
        sdb::prop<&C::feedbackReceivedType, &C::setFeedbackReceivedType>("feedbackReceivedType"),
        sdb::prop<&C::feedbackReceivedText, &C::setFeedbackReceivedText>("feedbackReceivedText"),
        sdb::prop<&C::refunded, &C::setRefunded>("refunded", sdb::kIndexed),
        sdb::prop<&C::returned, &C::setReturned>("returned"),
        sdb::prop<&C::quantityPurchased, &C::setQuantityPurchased>("quantityPurchased"),
        sdb::prop<&C::finalValueFee, &C::setFinalValueFee>("finalValueFee"),
        sdb::prop<&C::actualShippingCost, &C::setActualShippingCost>("actualShippingCost"),
        sdb::prop<&C::totalPrice, &C::setTotalPrice>("totalPrice"),
        sdb::prop<&C::itemCost, &C::setItemCost>("itemCost"),
        sdb::prop<&C::shippingService, &C::setShippingService>("shippingService"),
        sdb::prop<&C::shippingServiceCost, &C::setShippingServiceCost>("shippingServiceCost"),
        sdb::prop<&C::insuranceWanted, &C::setInsuranceWanted>("insuranceWanted"),
        sdb::prop<&C::shippingInsuranceCost, &C::setShippingInsuranceCost>("shippingInsuranceCost"),
        sdb::prop<&C::shippingCarrierUsed, &C::setShippingCarrierUsed>("shippingCarrierUsed"),
        sdb::prop<&C::shipmentTrackingNumber, &C::setShipmentTrackingNumber>("shipmentTrackingNumber"),
        sdb::prop<&C::orderUUID, &C::setOrderUUID>("orderUUID", sdb::kTransient),
    };
    // The indexedExactly list names the same six properties that carry kIndexed above, in a
    // different sequence.
    static const sdb::ClassInfo info{
        "LKEbayOrderTransaction", &Super::classInfo(), kProperties,
        {.indexedExactly = std::vector<std::string_view>{"transactionID", "itemID", "createdDate", "refunded",
                                                         "buyerID", "orderID"}}};
    return info;
}

bool LKEbayOrderTransaction::initWithContext(const std::shared_ptr<SDBContext>& context) {
    // The flags and feedback types start false and 0 (their initial values); the carrier is given before the record
    // is registered, so that it is its first value rather than a tracked change.
    shippingCarrierUsed_ = std::string(kLKNoShippingCarrier);
    return SDBObject::initWithContext(context);
}

// Nothing is cached, so a changed orderID takes effect with the next push, at the price of one
// lookup per call.
std::shared_ptr<LKEbayOrder> LKEbayOrderTransaction::order() const {
    // Both are dereferenced in the lookup below, so a record without an order ID or outside a
    // context has to stop here.
    if (!orderID_ || !context()) return nullptr;
    return lk::anyRecordWithValue<LKEbayOrder>(*context(), "orderID", plat::Value(*orderID_));
}

// The key must be the property's name on the order as well as here, since the order compares the
// same flag across its transactions. Example: with items A and B, setting paid on A while B is
// unpaid leaves the order unpaid; setting it on B then makes the order paid.
void LKEbayOrderTransaction::pushFlag(const char* key, bool value) {
    // Before registration a flag stays local; the order learns of it when the transaction is added
    // or its flags are sent again.
    if (!isRegistered()) return;
    if (auto parent = order()) parent->updateBoolValue(value, key, *this);
}

// The flag setters share this shape: store, then push. The push does not depend on whether the
// value changed, so setting a flag to its present value still sends it to the order.
void LKEbayOrderTransaction::setPaymentInstructionsSent(bool v) {
    assign<&LKEbayOrderTransaction::setPaymentInstructionsSent>(paymentInstructionsSent_, v);
    pushFlag("paymentInstructionsSent", v);
}
// Leaves paidTime alone, as setShipped does shippedTime; the times are set separately.
void LKEbayOrderTransaction::setPaid(bool v) {
    assign<&LKEbayOrderTransaction::setPaid>(paid_, v);
    pushFlag("paid", v);
}
void LKEbayOrderTransaction::setShipped(bool v) {
    assign<&LKEbayOrderTransaction::setShipped>(shipped_, v);
    pushFlag("shipped", v);
}
void LKEbayOrderTransaction::setFeedbackLeft(bool v) {
    assign<&LKEbayOrderTransaction::setFeedbackLeft>(feedbackLeft_, v);
    pushFlag("feedbackLeft", v);
}
void LKEbayOrderTransaction::setFeedbackReceived(bool v) {
    assign<&LKEbayOrderTransaction::setFeedbackReceived>(feedbackReceived_, v);
    pushFlag("feedbackReceived", v);
}
void LKEbayOrderTransaction::setRefunded(bool v) {
    assign<&LKEbayOrderTransaction::setRefunded>(refunded_, v);
    pushFlag("refunded", v);
}
void LKEbayOrderTransaction::setReturned(bool v) {
    assign<&LKEbayOrderTransaction::setReturned>(returned_, v);
    pushFlag("returned", v);
}

// Text cannot be combined like a flag, so the last listed transaction to push wins, even with
// nullopt: if A sends a number and B then sends none, the order ends up without one. The value is
// passed to assign without a move because the push still needs it.
void LKEbayOrderTransaction::setShipmentTrackingNumber(std::optional<std::string> v) {
    assign<&LKEbayOrderTransaction::setShipmentTrackingNumber>(shipmentTrackingNumber_, v);
    if (!isRegistered()) return;
    if (auto parent = order()) parent->updateStringValue(v, "shipmentTrackingNumber", *this);
}

void LKEbayOrderTransaction::updateParentOrderStatusFlags() {
    // The order takes every flag as the flag's setter would hand it on, looked up and written once for all of them
    // rather than once per flag. The transaction's own values stay as they are: assigning them again would only
    // repeat tracked changes that change nothing.
    if (!isRegistered()) return;
    if (auto parent = order()) parent->updateStatusFromTransaction(*this);
}

// The null test must come first, as the other two dereference the value. A new record yields false
// because initWithContext stores the marker.
bool LKEbayOrderTransaction::haveShippingCarrier() const {
    return shippingCarrierUsed_ && !shippingCarrierUsed_->empty() && *shippingCarrierUsed_ != kLKNoShippingCarrier;
}

std::string LKEbayOrderTransaction::shippingServiceName() const {
    if (!shippingService_ || shippingService_->empty()) return "";
    // A code the site tables do not know also gives "", so callers cannot tell it from a missing
    // code.
    return LKSiteDescriptionManager::sharedLKSiteDescriptionManager().shippingServiceNameForCode(*shippingService_).value_or("");
}

std::optional<std::string> LKEbayOrderTransaction::countWithTotalPriceLocalized() const {
    auto price = totalPrice_.get();
    if (!price) return std::nullopt;
    // The price is not multiplied: quantity 3 at a price of 5.00 gives "3 x " followed by the
    // localised 5.00.
    return std::to_string(quantityPurchased_) + " x " + price->localizedCurrencyString();
}
