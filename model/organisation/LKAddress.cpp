// Postal addresses.
#include "model/organisation/LKAddress.h"

#include <cctype>

// Describes the address record to the store, formats addresses as text and compares them. There
// are two independent formats: fullAddressWithName() drops missing parts and orders the city line
// by country code, while addressStringFromAddress() reads fields by name, insists on street, city
// and postal code, and picks its layout by whether a state is present. The formatters treat a nil
// and an empty required part alike, but isEqualToAddress() keeps them apart.
const sdb::ClassInfo& LKAddress::classInfo() {
    using C = LKAddress;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::street, &C::setStreet>("street", sdb::kIndexed),
        sdb::prop<&C::street2, &C::setStreet2>("street2", sdb::kIndexed),
        sdb::prop<&C::city, &C::setCity>("city", sdb::kIndexed),
        sdb::prop<&C::postalCode, &C::setPostalCode>("postalCode", sdb::kIndexed),
        sdb::prop<&C::stateOrProvince, &C::setStateOrProvince>("stateOrProvince", sdb::kIndexed),
        sdb::prop<&C::countryCode, &C::setCountryCode>("countryCode", sdb::kIndexed),
        sdb::prop<&C::countryName, &C::setCountryName>("countryName", sdb::kIndexed),
        sdb::prop<&C::referenceID, &C::setReferenceID>("referenceID", sdb::kIndexed),
        sdb::prop<&C::name, &C::setName>("name", sdb::kIndexed),
        sdb::prop<&C::phone, &C::setPhone>("phone"),
    };
    // The exact-index list repeats the names flagged kIndexed above, so a change to one needs the
    // same change in the other. The phone is in neither.
    static const sdb::ClassInfo info{"LKAddress", &Super::classInfo(), kProperties,
                                     {.indexedExactly = std::vector<std::string_view>{
                                          "street", "street2", "city", "postalCode", "stateOrProvince", "countryCode",
                                          "countryName", "referenceID", "name"}}};
    return info;
}

namespace {

bool hasLength(const std::optional<std::string>& text) { return text && !text->empty(); }

// Only nil is replaced; an empty text stays empty.
std::string nilText(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// Each break character becomes one blank, so a carriage return plus line feed gives two blanks and
// the length stays the same.
std::string withoutLineBreaks(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string lowercased(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<std::string> LKAddress::fullAddressWithName(bool withName) const {
    // Lowercased so that "US" and "us" choose the same form. A missing code becomes "" and takes
    // the default order, city before postal code.
    const std::string country = lowercased(countryCode_.value_or(""));
    const bool unitedStates = country == "us";
    const bool postalCodeFirst = country == "ch" || country == "at" || country == "fr" || country == "de";
    std::string text;
    auto line = [&text](const std::string& part) { text += part + "\n"; };
    if (hasLength(street_)) line(withoutLineBreaks(*street_));
    if (hasLength(street2_)) line(withoutLineBreaks(*street2_));
    bool stateDone = false;
    // This form needs all three parts: "Austin", "TX" and "78701" give "Austin TX 78701". Without
    // a state a US address falls through to the next branch and gives "Austin 78701".
    if (unitedStates && hasLength(city_) && hasLength(postalCode_) && hasLength(stateOrProvince_)) {
        line(*city_ + " " + *stateOrProvince_ + " " + *postalCode_);
        stateDone = true;
    } else if (hasLength(city_) && hasLength(postalCode_)) {
        // With code "de", "Berlin" and "10115" give "10115 Berlin"; with "gb" the city would come
        // first.
        line(postalCodeFirst ? *postalCode_ + " " + *city_ : *city_ + " " + *postalCode_);
    } else {
        if (hasLength(city_)) line(*city_);
        if (hasLength(postalCode_)) line(*postalCode_);
    }
    // stateDone keeps the state from appearing twice when the US line already holds it.
    if (!stateDone && hasLength(stateOrProvince_)) line(*stateOrProvince_);
    if (hasLength(countryName_)) line(*countryName_);
    // The name is added last, so it cannot turn an otherwise empty address into a result: a record
    // with only a name gives nil.
    if (withName && !text.empty() && hasLength(name_)) text = *name_ + "\n" + text;
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> LKAddress::addressStringFromAddress(const LKAddress& a) {
    // The cast selects the overload that reads by name; without it this function would call itself
    // endlessly.
    return addressStringFromAddress(static_cast<const sdb::KeyValueCoding&>(a));
}

std::optional<std::string> LKAddress::addressStringFromAddress(const sdb::KeyValueCoding& a) {
    auto field = [&a](std::string_view key) -> std::optional<std::string> {
        // A value that is not a string counts as nil, just like a missing one.
        plat::Value value = a.valueForKey(key);
        if (const std::string* s = value.string()) return *s;
        return std::nullopt;
    };
    const auto street = field("street"), city = field("city"), postalCode = field("postalCode");
    if (!hasLength(street) || !hasLength(city) || !hasLength(postalCode)) return std::nullopt;
    const auto referenceID = field("referenceID"), state = field("stateOrProvince");
    const std::string name = nilText(field("name")), country = nilText(field("countryName"));
    const std::string reference = referenceID ? *referenceID + "\n" : "";
    // With a state the line reads "Austin, TX 78701", without one "78701 Austin"; the country code
    // plays no part. The text ends with the country name and has no final line break, unlike
    // fullAddressWithName().
    if (hasLength(state))
        return name + "\n" + reference + *street + "\n" + *city + ", " + *state + " " + *postalCode + "\n" + country;
    return name + "\n" + reference + *street + "\n" + *postalCode + " " + *city + "\n" + country;
}

bool LKAddress::isEqualToAddress(const SDBObject* other) const {
    // The cast gives null both for a null argument and for an object of another class, so either
    // compares as unequal.
    const auto* address = dynamic_cast<const LKAddress*>(other);
    if (!address) return false;
    // Pointers to members let one loop compare all fields. A new address field must be added here
    // and in hasValues(), or a difference in it goes unnoticed.
    const std::optional<std::string> LKAddress::*fields[] = {
        &LKAddress::street_,      &LKAddress::street2_,     &LKAddress::city_, &LKAddress::postalCode_,
        &LKAddress::stateOrProvince_, &LKAddress::countryCode_, &LKAddress::countryName_, &LKAddress::referenceID_,
        &LKAddress::name_,        &LKAddress::phone_};
    for (auto field : fields) {
        if (this->*field != address->*field) return false;
    }
    return true;
}

bool LKAddress::hasValues() const {
    // Empty text counts as no value, so a record full of "" has no values although it is not equal
    // to one full of nil.
    return hasLength(street_) || hasLength(street2_) || hasLength(city_) || hasLength(postalCode_) ||
           hasLength(stateOrProvince_) || hasLength(countryCode_) || hasLength(countryName_) ||
           hasLength(referenceID_) || hasLength(name_) || hasLength(phone_);
}
