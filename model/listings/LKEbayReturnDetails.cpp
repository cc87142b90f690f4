// LKEbayReturnDetails: its property table and its description.
#include "model/listings/LKEbayReturnDetails.h"

#include "model/listings/LKLocalizedString.h"

// Holds the property table of a listing's return policy and a short status text for it. The
// domestic and international settings are separate properties, and a policy profile can be stored
// beside them without clearing them. The status text is worked out from the current fields at each
// call, so it follows later changes.
const sdb::ClassInfo& LKEbayReturnDetails::classInfo() {
    using C = LKEbayReturnDetails;
    // The international rows repeat domestic ones under their own names; each must point at its
    // own accessor pair, since a mix-up of the same type would still compile.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::returnsAccepted, &C::setReturnsAccepted>("returnsAccepted"),
        sdb::prop<&C::shippingCostPaidByOption, &C::setShippingCostPaidByOption>("shippingCostPaidByOption"),
        sdb::prop<&C::returnsWithinOption, &C::setReturnsWithinOption>("returnsWithinOption"),
        sdb::prop<&C::refundOption, &C::setRefundOption>("refundOption"),
        sdb::prop<&C::restockingFeeOption, &C::setRestockingFeeOption>("restockingFeeOption"),
        sdb::prop<&C::returnPolicyDescription, &C::setReturnPolicyDescription>("returnPolicyDescription"),
        sdb::prop<&C::holidayReturnsOffered, &C::setHolidayReturnsOffered>("holidayReturnsOffered"),
        sdb::prop<&C::internationalReturnsAccepted, &C::setInternationalReturnsAccepted>("internationalReturnsAccepted"),
        sdb::prop<&C::internationalRefundOption, &C::setInternationalRefundOption>("internationalRefundOption"),
        sdb::prop<&C::internationalReturnsWithinOption, &C::setInternationalReturnsWithinOption>("internationalReturnsWithinOption"),
        sdb::prop<&C::internationalShippingCostPaidByOption, &C::setInternationalShippingCostPaidByOption>("internationalShippingCostPaidByOption"),
        sdb::prop<&C::returnPolicyProfileID, &C::setReturnPolicyProfileID>("returnPolicyProfileID"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayReturnDetails", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::string LKEbayReturnDetails::policyDescription() const {
    // The profile is tested first and hides the `returnsAccepted_` flag. Presence alone decides,
    // whatever text the ID holds.
    if (returnPolicyProfileID_) return lk::localizedString("Profile Selected");
    // Reflects the domestic flag only; accepted international returns don't alter the text.
    return lk::localizedString(returnsAccepted_ ? "Returns Accepted" : "Returns Not Accepted");
}
