// LKEbayTaxDetails: its property table.
#include "model/listings/LKEbayTaxDetails.h"

// Ties the names of the tax properties to their getters and setters for the sdb store, in class
// information that is built at the first call, shared by all records and listed under the
// SDBSynchChild protocol.
const sdb::ClassInfo& LKEbayTaxDetails::classInfo() {
    using C = LKEbayTaxDetails;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::taxStateOrSystem, &C::setTaxStateOrSystem>("taxStateOrSystem"),
        sdb::prop<&C::taxOrVatPercent, &C::setTaxOrVatPercent>("taxOrVatPercent"),
        sdb::prop<&C::shippingIncludedInTax, &C::setShippingIncludedInTax>("shippingIncludedInTax"),
        sdb::prop<&C::useVAT, &C::setUseVAT>("useVAT"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayTaxDetails", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}
