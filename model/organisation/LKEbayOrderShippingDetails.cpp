// Shipping details of orders.
#include "model/organisation/LKEbayOrderShippingDetails.h"

// Builds the table through which the record layer reads and writes an order's eight shipping
// fields by name, pairing each name with its getter and setter.
const sdb::ClassInfo& LKEbayOrderShippingDetails::classInfo() {
    using C = LKEbayOrderShippingDetails;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::insuranceOption, &C::setInsuranceOption>("insuranceOption"),
        sdb::prop<&C::shippingRateType, &C::setShippingRateType>("shippingRateType"),
        sdb::prop<&C::shippingType, &C::setShippingType>("shippingType"),
        sdb::prop<&C::shippingServiceUsed, &C::setShippingServiceUsed>("shippingServiceUsed"),
        sdb::prop<&C::shippingDiscountProfileID, &C::setShippingDiscountProfileID>("shippingDiscountProfileID"),
        sdb::prop<&C::internationalShippingDiscountProfileID, &C::setInternationalShippingDiscountProfileID>(
            "internationalShippingDiscountProfileID"),
        sdb::prop<&C::insuranceWanted, &C::setInsuranceWanted>("insuranceWanted"),
        sdb::prop<&C::insuranceFee, &C::setInsuranceFee>("insuranceFee"),
    };
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Properties of the base class come in through the link to Super's info.
    static const sdb::ClassInfo info{"LKEbayOrderShippingDetails", &Super::classInfo(), kProperties};
    return info;
}
