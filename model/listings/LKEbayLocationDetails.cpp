// LKEbayLocationDetails: its property table and its description.
#include "model/listings/LKEbayLocationDetails.h"

// Registers the location record's properties and composes a one-line place text from the free-text
// location and the optional postal code.
const sdb::ClassInfo& LKEbayLocationDetails::classInfo() {
    using C = LKEbayLocationDetails;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::countryID, &C::setCountryID>("countryID"),
        sdb::prop<&C::location, &C::setLocation>("location"),
        sdb::prop<&C::useZipPostalCode, &C::setUseZipPostalCode>("useZipPostalCode"),
        sdb::prop<&C::zipPostalCode, &C::setZipPostalCode>("zipPostalCode"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayLocationDetails", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::string LKEbayLocationDetails::localizedDescription() const {
    std::string text = location_.value_or("");
    // The separator appears only after existing text: "Berlin" with "10115" gives "Berlin, 10115",
    // no location gives "10115", and a cleared flag hides a stored code.
    if (useZipPostalCode_ && zipPostalCode_) text += text.empty() ? *zipPostalCode_ : ", " + *zipPostalCode_;
    return text;
}
