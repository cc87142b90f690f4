// LKEbayOrderShippingDetails: how an order is shipped (rates, insurance, discount profiles).
#pragma once

#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"

/// The shipping details of one order; a plain record held by the order.
class LKEbayOrderShippingDetails : public sdb::Record<LKEbayOrderShippingDetails, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

// Each use yields a getter that returns a copy and a setter that goes through assign. The setter's
// own address is the template argument, the same pointer that classInfo lists for the property, so
// the two must stay paired. The backing member has to be called getter plus an underscore.
#define LK_SHIPPING_TEXT(getter, setter)                                                                       \
    std::optional<std::string> getter() const { return getter##_; }                                           \
    void setter(std::optional<std::string> v) { assign<&LKEbayOrderShippingDetails::setter>(getter##_, std::move(v)); }
    LK_SHIPPING_TEXT(insuranceOption, setInsuranceOption)
    LK_SHIPPING_TEXT(shippingRateType, setShippingRateType)
    LK_SHIPPING_TEXT(shippingType, setShippingType)
    LK_SHIPPING_TEXT(shippingServiceUsed, setShippingServiceUsed)
    LK_SHIPPING_TEXT(shippingDiscountProfileID, setShippingDiscountProfileID)
    LK_SHIPPING_TEXT(internationalShippingDiscountProfileID, setInternationalShippingDiscountProfileID)
#undef LK_SHIPPING_TEXT
    bool insuranceWanted() const { return insuranceWanted_; }
    void setInsuranceWanted(bool v) { assign<&LKEbayOrderShippingDetails::setInsuranceWanted>(insuranceWanted_, v); }
    sdb::Ref<LKAmount> insuranceFee() const { return insuranceFee_; }
    void setInsuranceFee(sdb::Ref<LKAmount> v) {
        assign<&LKEbayOrderShippingDetails::setInsuranceFee>(insuranceFee_, std::move(v));
    }

private:
    // Unset text is nullopt, which stays distinct from an empty string.
    std::optional<std::string> insuranceOption_, shippingRateType_, shippingType_, shippingServiceUsed_,
        shippingDiscountProfileID_, internationalShippingDiscountProfileID_;
    // A plain bool has no unset state: a record that was never given a value reads as false.
    bool insuranceWanted_ = false;
    // Refers to a separate amount record, so the fee carries more than a bare number and may be
    // absent.
    sdb::Ref<LKAmount> insuranceFee_;
};
