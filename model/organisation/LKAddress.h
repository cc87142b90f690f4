// LKAddress: the postal address record shared by orders and PayPal transactions.
#pragma once

#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"

/// A postal address. Deleted automatically once nothing refers to it. Used on the thread of its context.
class LKAddress : public sdb::Record<LKAddress, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

#define LK_ADDRESS_TEXT(getter, setter)                                                                   \
    std::optional<std::string> getter() const { return getter##_; }                                      \
    void setter(std::optional<std::string> v) { assign<&LKAddress::setter>(getter##_, std::move(v)); }
    LK_ADDRESS_TEXT(street, setStreet)
    LK_ADDRESS_TEXT(street2, setStreet2)
    LK_ADDRESS_TEXT(city, setCity)
    LK_ADDRESS_TEXT(postalCode, setPostalCode)
    LK_ADDRESS_TEXT(stateOrProvince, setStateOrProvince)
    LK_ADDRESS_TEXT(countryCode, setCountryCode)
    LK_ADDRESS_TEXT(countryName, setCountryName)
    LK_ADDRESS_TEXT(referenceID, setReferenceID)
    LK_ADDRESS_TEXT(name, setName)
    LK_ADDRESS_TEXT(phone, setPhone)
#undef LK_ADDRESS_TEXT

    /// The address as lines, each ending in a line break: street lines (inner line breaks made blanks), the city
    /// line in the country's form, state, country name; with `withName` the name as first line when there is an
    /// address. Nil when no line results. fullAddressWithName:
    std::optional<std::string> fullAddressWithName(bool withName) const;
    /// fullAddress
    std::optional<std::string> fullAddress() const { return fullAddressWithName(false); }
    /// The compact label text; nil unless street, city and postal code are filled. addressStringFromAddress:
    static std::optional<std::string> addressStringFromAddress(const LKAddress& address);
    /// The same text from any object whose address fields ("name", "referenceID", "street", "city",
    /// "stateOrProvince", "postalCode", "countryName") can be read by name, such as the old version's addresses.
    static std::optional<std::string> addressStringFromAddress(const sdb::KeyValueCoding& address);
    /// Field-by-field equality; "" and nil differ. isEqualToAddress:
    bool isEqualToAddress(const SDBObject* other) const;
    /// Some field has a length. hasValues
    bool hasValues() const;

    /// Addresses belong to no order of their own. order
    std::shared_ptr<SDBObject> order() const { return nullptr; }

private:
    std::optional<std::string> street_, street2_, city_, postalCode_, stateOrProvince_, countryCode_, countryName_,
        referenceID_, name_, phone_;
};
