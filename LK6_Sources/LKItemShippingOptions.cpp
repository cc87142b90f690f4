// Shipping settings of old listings.
#include "LK6_Sources/LKItemShippingOptions.h"

#include <algorithm>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/QFError.h"

using plat::Array;
using plat::Dictionary;
using plat::Value;

namespace {

// Keeps each listing setting in one dictionary, keyed by property name, and drives key-value
// access and archiving from a single table that gives each name a kind: flag, integer or object.
// The typed accessors, valueForKey and the coder all read and write that dictionary. Service
// entries are dictionaries inside two arrays; an edit copies the array out, changes the copy and
// stores it back under its key. Copying an object goes through encodeWithCoder and initWithCoder,
// so a property survives it only if the table lists it.
enum class Kind { Flag, Integer, Object };
struct Property {
    const char* name;
    Kind kind;
};

// The archived properties in writing order; their names are the archive's keys.
constexpr Property kProperties[] = {
    {"usesCalculatedShipping", Kind::Flag},
    {"shipToLocations", Kind::Object},
    {"insuranceFee", Kind::Object},
    {"insuranceOption", Kind::Integer},
    {"shippingType", Kind::Integer},
    {"shipFromZipCode", Kind::Object},
    {"packageDepth", Kind::Object},
    {"packageLength", Kind::Object},
    {"packageWidth", Kind::Object},
    {"packagePounds", Kind::Object},
    {"packageOunces", Kind::Object},
    {"packagingHandlingCosts", Kind::Object},
    {"domesticShippingServices", Kind::Object},
    {"internationalShippingServices", Kind::Object},
    {"localPickupOnly", Kind::Flag},
    {"shippingTermsInDescription", Kind::Flag},
    {"usesCalculatedShippingInternational", Kind::Flag},
    {"insuranceFeeInternational", Kind::Object},
    {"packagingHandlingCostsInternational", Kind::Object},
    {"insuranceOptionInternational", Kind::Integer},
    {"offerDomesticShippingDiscount", Kind::Flag},
    {"offerInternationalShippingDiscount", Kind::Flag},
    {"domesticShippingDiscountProfileID", Kind::Object},
    {"internationalShippingDiscountProfileID", Kind::Object},
    {"offerDomesticPromotionalShippingDiscount", Kind::Flag},
    {"offerInternationalPromotionalShippingDiscount", Kind::Flag},
    {"excludeLocations", Kind::Object},
    {"usesDomesticRateTable", Kind::Flag},
    {"usesInternationalRateTable", Kind::Flag},
    {"usesGlobalShippingProgram", Kind::Flag},
    {"hasCountryOfManufacture", Kind::Flag},
    {"countryOfManufacture", Kind::Object},
    {"hasTarifCode", Kind::Flag},
    {"tarifCode", Kind::Object},
    {"offerFreeCalculatedShipping", Kind::Flag},
};

// Turns a caller's key into its table row by a linear scan, or nullptr for a name the table lacks.
// Callers go on with the row's own name, which is null-terminated as a string_view need not be.
const Property* propertyNamed(std::string_view name) {
    for (const auto& p : kProperties) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

// Shared by the readers, replaceEntry and the remove methods, so a bad position gives the same
// message whichever way it is reached.
constexpr const char* kDomesticIndexAssertion = "shipping service index out of bounds";
constexpr const char* kInternationalIndexAssertion = "international shipping service index out of bounds";

// Only text is rewritten, so "4,50" is stored as "4.50"; a fee given as a number passes through
// unchanged.
Value normalizedFee(const Value& fee) {
    return fee.string() ? Value(LKItemShippingOptions::normalizeFeeString(*fee.string())) : fee;
}

// Gives nil both when the entry is not a dictionary and when it lacks the key, so callers need not
// check the shape of entries that came from an archive.
Value entryValue(const Value& entry, const char* key) {
    if (const auto* d = entry.dictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return {};
}

/// The integer value of a service ID given as a number or as numeric text.
int64_t serviceIDNumber(const Value& serviceID) {
    // Numbers are taken first, then text is parsed in base 10: "1600" gives 1600, "12abc" gives 12
    // and "abc" gives 0. The comparisons below therefore match an ID whether it was stored as
    // number or text.
    if (serviceID.isNumber()) return serviceID.int64Value();
    if (const auto* s = serviceID.string()) return std::strtoll(s->c_str(), nullptr, 10);
    // A missing ID counts as 0, so a search for ID 0 also finds entries that have none.
    return 0;
}

}  // namespace

// Sets only the values that differ from the empty object; the flags and the insurance options are
// left out and so read as NO and 0.
std::shared_ptr<LKItemShippingOptions> LKItemShippingOptions::create() {
    auto o = std::make_shared<LKItemShippingOptions>();
    o->setShipToLocations(Array{});
    o->setShippingType(1);
    o->setShipFromZipCode(std::string());
    // These nine amounts and sizes are stored as text, not as numbers, because their accessors
    // return only strings.
    for (const char* key : {"insuranceFee", "packageDepth", "packageLength", "packageWidth", "packagePounds",
                            "packageOunces", "packagingHandlingCosts", "insuranceFeeInternational",
                            "packagingHandlingCostsInternational"}) {
        o->setText(key, std::string("0"));
    }
    o->setDomesticShippingServices(Array{});
    o->setInternationalShippingServices(Array{});
    return o;
}

// Archives the object and decodes the result, so the nested lists and entries are rebuilt instead
// of shared. It calls shared_from_this, so the object must already be owned by a shared_ptr; one
// on the stack cannot be copied.
std::shared_ptr<LKItemShippingOptions> LKItemShippingOptions::copy() const {
    auto data = plat::KeyedArchiver::archivedDataWithRootObject(
        Value(std::const_pointer_cast<LKItemShippingOptions>(
            std::static_pointer_cast<const LKItemShippingOptions>(shared_from_this()))));
    // Decoding is limited to the classes in the legacy list, so a value of another class inside a
    // service entry would not come through.
    auto value = data ? plat::KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses()) : std::nullopt;
    auto copy = value ? value->objectAs<LKItemShippingOptions>() : nullptr;
    // A failed archive or decode yields the empty object, never a null pointer. Callers can use
    // the result directly but cannot tell a failure from a copy of empty settings.
    return copy ? copy : createEmpty();
}

bool LKItemShippingOptions::flag(const char* key) const {
    auto it = values_.find(key);
    return it != values_.end() && it->second.boolValue();
}

// A stored value that is not a string reads as none, just like a missing one. This matters because
// setValueForKey stores object properties without checking their type.
std::optional<std::string> LKItemShippingOptions::text(const char* key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

// None erases the key instead of storing a null, so missing and none stay the same state. An empty
// string is a value and is kept.
void LKItemShippingOptions::setText(const char* key, const std::optional<std::string>& v) {
    if (v) {
        values_[key] = Value(*v);
    } else {
        values_.erase(key);
    }
}

// Returns a copy of the array, so changing the result leaves the settings as they were until
// setList stores it again.
std::optional<Array> LKItemShippingOptions::list(const char* key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->second.array()) return std::nullopt;
    return *it->second.array();
}

// An empty array is stored and reads back as an empty list; only none removes the key.
void LKItemShippingOptions::setList(const char* key, const std::optional<Array>& v) {
    if (v) {
        values_[key] = Value(*v);
    } else {
        values_.erase(key);
    }
}

Value LKItemShippingOptions::valueForKey(std::string_view key) const {
    // The derived names are not in the property table, so they must be answered before the lookup,
    // which would return nil for them. For the same reason setValueForKey ignores them.
    if (key == "needsPackageInfo") return Value(needsPackageInfo());
    if (key == "usesStandardShipping") return Value(usesStandardShipping());
    if (key == "needsInsuranceFee") return Value(needsInsuranceFee());
    if (key == "needsInsuranceFeeInternational") return Value(needsInsuranceFeeInternational());
    if (key == "domesticShippingService0") return domesticShippingService(0);
    if (key == "domesticShippingService1") return domesticShippingService(1);
    if (key == "domesticShippingService2") return domesticShippingService(2);
    const Property* p = propertyNamed(key);
    if (!p) return {};
    auto it = values_.find(p->name);
    // Flags and integers have no nil state: when nothing is stored the result is NO or 0, as from
    // the typed accessors. Only object properties can come back nil.
    if (p->kind == Kind::Flag) return Value(it != values_.end() && it->second.boolValue());
    if (p->kind == Kind::Integer) return Value(static_cast<long long>(it != values_.end() ? it->second.int64Value() : 0));
    return it != values_.end() ? it->second : Value();
}

void LKItemShippingOptions::setValueForKey(std::string_view key, const Value& value) {
    const Property* p = propertyNamed(key);
    if (!p) return;
    // The value is converted to the kind's own form before it is stored, so the dictionary holds a
    // plain bool or integer whatever the caller passed.
    if (p->kind == Kind::Flag) {
        setFlag(p->name, value.boolValue());
    } else if (p->kind == Kind::Integer) {
        values_[p->name] = Value(static_cast<long long>(value.int64Value()));
    } else if (value.isNilOrNull()) {
        values_.erase(p->name);
    } else {
        // Object values go in as given. If "packagePounds" is set to the number 3, valueForKey
        // returns 3 while packagePounds() returns none, since it accepts only text.
        values_[p->name] = value;
    }
}

// Unlike domestic(), this answers nil for a position past the end, so the three fixed keys in
// valueForKey work with lists of any length.
Value LKItemShippingOptions::domesticShippingService(uint64_t position) const {
    Array list = entries(false);
    return position < list.size() ? list[position] : Value();
}

// A missing list becomes an empty one, which lets counts, loops and appends run without a check.
// The result is a copy.
Array LKItemShippingOptions::entries(bool international) const {
    return list(international ? "internationalShippingServices" : "domesticShippingServices").value_or(Array{});
}

// Checks the position but not the content: an out-of-range index stops with the assertion, while a
// missing key in a present entry gives nil.
Value LKItemShippingOptions::domestic(uint64_t index, const char* key) const {
    Array list = entries(false);
    QF_ASSERT_MSG(index < list.size(), kDomesticIndexAssertion);
    return entryValue(list[index], key);
}

Value LKItemShippingOptions::international(uint64_t index, const char* key) const {
    Array list = entries(true);
    QF_ASSERT_MSG(index < list.size(), kInternationalIndexAssertion);
    return entryValue(list[index], key);
}

// Common path of the setters that change one field of an existing entry. It cannot append: the
// index must be below the count, so in a list of two only 0 and 1 are accepted.
void LKItemShippingOptions::replaceEntry(bool international, uint64_t index, const char* key, Value value) {
    Array list = entries(international);
    QF_ASSERT_MSG(index < list.size(), international ? kInternationalIndexAssertion : kDomesticIndexAssertion);
    // An entry that is not a dictionary is replaced by a new one holding just this key; otherwise
    // the entry's other fields are carried over.
    Dictionary entry = list[index].dictionary() ? *list[index].dictionary() : Dictionary{};
    entry[key] = std::move(value);
    list[index] = Value(std::move(entry));
    // Both the entry and the list are copies at this point, so without this store the change would
    // be lost.
    setList(international ? "internationalShippingServices" : "domesticShippingServices", list);
}

// An empty list gives nil here, where asking for index 0 directly would stop with the assertion.
Value LKItemShippingOptions::idOfFirstDomesticShippingService() const {
    return domesticShippingServiceCount() ? idOfDomesticShippingServiceAtIndex(0) : Value();
}

Value LKItemShippingOptions::feeForFirstDomesticShippingService() const {
    return domesticShippingServiceCount() ? feeForDomesticShippingServiceAtIndex(0) : Value();
}

// Later entries move down by one, so positions a caller kept are stale afterwards. To remove
// several by index, go from the highest to the lowest.
void LKItemShippingOptions::removeDomesticShippingServiceAtIndex(uint64_t index) {
    Array list = entries(false);
    QF_ASSERT_MSG(index < list.size(), kDomesticIndexAssertion);
    list.erase(list.begin() + static_cast<ptrdiff_t>(index));
    setDomesticShippingServices(list);
}

void LKItemShippingOptions::removeInternationalShippingServiceAtIndex(uint64_t index) {
    Array list = entries(true);
    QF_ASSERT_MSG(index < list.size(), kInternationalIndexAssertion);
    list.erase(list.begin() + static_cast<ptrdiff_t>(index));
    setInternationalShippingServices(list);
}

// The nil check comes before replaceEntry, so a refused fee leaves the list untouched.
void LKItemShippingOptions::setFeeForDomesticShippingServiceAtIndex(const Value& fee, uint64_t index) {
    QF_ASSERT_MSG(!fee.isNilOrNull(), "cannot add new shipping service with (nil) fee");
    replaceEntry(false, index, kLKShippingOptions_serviceFee, normalizedFee(fee));
}

void LKItemShippingOptions::setIDForDomesticShippingServiceAtIndex(const Value& serviceID, uint64_t index) {
    QF_ASSERT_MSG(!serviceID.isNilOrNull(), "cannot add new shipping service with (nil) id");
    replaceEntry(false, index, kLKShippingOptions_serviceID, serviceID);
}

// Every value is required, even when its use flag is NO, because the entry is written with all six
// fields. With the default arguments a new entry gets surcharge NO and "0.00".
void LKItemShippingOptions::addDomesticShippingServiceWithID(const Value& serviceID, const Value& fee,
                                                             bool useAdditionalFee, const Value& additionalFee,
                                                             bool useSurchargeFee, const Value& surchargeFee) {
    QF_ASSERT_MSG(!serviceID.isNilOrNull(), "cannot add new shipping service with (nil) id");
    QF_ASSERT_MSG(!fee.isNilOrNull(), "cannot add new shipping service with (nil) fee");
    QF_ASSERT_MSG(!additionalFee.isNilOrNull(), "cannot add new shipping service with (nil) inAdditionalFee");
    QF_ASSERT_MSG(!surchargeFee.isNilOrNull(), "cannot add new shipping service with (nil) inSurchargeFee");
    Array list = entries(false);
    list.emplace_back(Dictionary{{kLKShippingOptions_serviceID, serviceID},
                                 {kLKShippingOptions_serviceFee, normalizedFee(fee)},
                                 {kLKShippingOptions_useServiceAdditionalFee, Value(useAdditionalFee)},
                                 {kLKShippingOptions_serviceAdditionalFee, normalizedFee(additionalFee)},
                                 {kLKShippingOptions_useSurchargeFee, Value(useSurchargeFee)},
                                 {kLKShippingOptions_surchargeFee, normalizedFee(surchargeFee)}});
    setDomesticShippingServices(list);
}

void LKItemShippingOptions::setIDForInternationalShippingServiceAtIndex(const Value& serviceID, uint64_t index) {
    QF_ASSERT_MSG(!serviceID.isNilOrNull(), "cannot add new shipping service with (nil) id");
    replaceEntry(true, index, kLKShippingOptions_serviceID, serviceID);
}

void LKItemShippingOptions::setUsesSpecialShipToLocationsForInternationalServiceAtIndex(bool uses, uint64_t index) {
    replaceEntry(true, index, "usesShipToLocations", Value(uses));
}

// No nil check here, unlike the ID and fee setters: the value is stored in the entry as passed.
void LKItemShippingOptions::setShipToLocationsForInternationalServiceAtIndex(const Value& locations, uint64_t index) {
    replaceEntry(true, index, kLKShipToLocations, locations);
}

// Writes four fields. The surcharge and ship-to fields are absent from a new entry, and the
// ship-to ones are added later by their own setters, so read them as nil until then.
void LKItemShippingOptions::addInternationalShippingServiceWithID(const Value& serviceID, const Value& fee,
                                                                  bool useAdditionalFee, const Value& additionalFee) {
    QF_ASSERT_MSG(!serviceID.isNilOrNull(), "cannot add new shipping service without (nil) id");
    QF_ASSERT_MSG(!fee.isNilOrNull(), "cannot add new shipping service with (nil) fee");
    QF_ASSERT_MSG(!additionalFee.isNilOrNull(), "cannot add new shipping service with (nil) inAdditionalFee");
    Array list = entries(true);
    list.emplace_back(Dictionary{{kLKShippingOptions_serviceID, serviceID},
                                 {kLKShippingOptions_serviceFee, normalizedFee(fee)},
                                 {kLKShippingOptions_useServiceAdditionalFee, Value(useAdditionalFee)},
                                 {kLKShippingOptions_serviceAdditionalFee, normalizedFee(additionalFee)}});
    setInternationalShippingServices(list);
}

// Starts a list if there is none and appends at the end without looking for the code, so adding
// the same code twice keeps it twice.
void LKItemShippingOptions::addShipToLocation(const std::string& code) {
    Array list = shipToLocations().value_or(Array{});
    list.emplace_back(code);
    setShipToLocations(list);
}

std::string LKItemShippingOptions::normalizeFeeString(const std::string& fee) {
    std::string out = fee;
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

// Compares each pair of domestic entries once: with IDs 1, 3, 1 the pair at positions 0 and 2
// matches. The stored values are compared as they are, without the number conversion that the ID
// searches use.
bool LKItemShippingOptions::hasDuplicatedService() const {
    Array list = entries(false);
    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t j = i + 1; j < list.size(); ++j) {
            if (entryValue(list[i], kLKShippingOptions_serviceID) == entryValue(list[j], kLKShippingOptions_serviceID)) {
                return true;
            }
        }
    }
    return false;
}

bool LKItemShippingOptions::hasDomesticShippingServiceWithID(int64_t serviceID) const {
    for (const auto& entry : entries(false)) {
        if (serviceIDNumber(entryValue(entry, kLKShippingOptions_serviceID)) == serviceID) return true;
    }
    return false;
}

bool LKItemShippingOptions::usesShippingServiceWithID(int64_t serviceID) const {
    if (hasDomesticShippingServiceWithID(serviceID)) return true;
    for (const auto& entry : entries(true)) {
        if (serviceIDNumber(entryValue(entry, kLKShippingOptions_serviceID)) == serviceID) return true;
    }
    return false;
}

// The count test comes first because reading index 0 of an empty list would stop with the
// assertion. Any second domestic service or any international one rules freight out.
bool LKItemShippingOptions::isFreightShipping() const {
    if (domesticShippingServiceCount() != 1 || internationalShippingServiceCount() != 0) return false;
    int64_t id = serviceIDNumber(idOfDomesticShippingServiceAtIndex(0));
    return id == 80029 || id == 1600;
}

// The first two checks return at once, so local pickup hides everything else and terms in the
// description hide the services.
std::string LKItemShippingOptions::summary() const {
    const auto& bundle = plat::Bundle::mainBundle();
    if (localPickupOnly()) return bundle.localizedStringForKey("Local Pickup Only");
    if (shippingTermsInDescription()) return bundle.localizedStringForKey("Shipping Terms see Description");
    std::string text;
    if (usesCalculatedShipping()) {
        text += plat::format(bundle.localizedStringForKey("Calculated from %@").c_str(), shipFromZipCode().value_or(""));
        // The line break puts the origin above the counts, so calculated domestic shipping gives
        // two lines. The international part is added only when there is at least one such service.
        text += "\n";
    }
    text += plat::format(bundle.localizedStringForKey("Domestic: %lu Services").c_str(),
                         static_cast<unsigned long>(domesticShippingServiceCount()));
    if (internationalShippingServiceCount() > 0) {
        text += ", ";
        text += plat::format(bundle.localizedStringForKey("International: %lu Services").c_str(),
                             static_cast<unsigned long>(internationalShippingServiceCount()));
    }
    return text;
}

// Writes a value for each table row even if nothing is stored: NO, 0 or nil. The set of keys is
// thus the same for every object, and a property missing from the table would be dropped without
// notice.
void LKItemShippingOptions::encodeWithCoder(plat::KeyedArchiver& coder) const {
    for (const auto& p : kProperties) {
        auto it = values_.find(p.name);
        switch (p.kind) {
            case Kind::Flag:
                coder.encodeBool(it != values_.end() && it->second.boolValue(), p.name);
                break;
            case Kind::Integer:
                coder.encodeInteger(it != values_.end() ? it->second.int64Value() : 0, p.name);
                break;
            case Kind::Object:
                coder.encodeObject(it != values_.end() ? it->second : Value(), p.name);
                break;
        }
    }
}

// Starts from the empty object, not from create(), so settings absent from an archive read as NO,
// 0 or none instead of taking a new listing's defaults.
Value LKItemShippingOptions::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto o = createEmpty();
    for (const auto& p : kProperties) {
        // An absent key is skipped and leaves no stored value, which the accessors read the same
        // way as the encoded NO or 0.
        if (!coder.containsValueForKey(p.name)) continue;
        switch (p.kind) {
            case Kind::Flag:
                o->setFlag(p.name, coder.decodeBoolForKey(p.name));
                break;
            case Kind::Integer:
                o->values_[p.name] = Value(static_cast<long long>(coder.decodeIntegerForKey(p.name)));
                break;
            case Kind::Object:
                // Nil is not stored, which keeps the rule that a missing object property has no
                // key in the dictionary.
                if (Value v = coder.decodeObjectForKey(p.name); !v.isNilOrNull()) o->values_[p.name] = std::move(v);
                break;
        }
    }
    return Value(o);
}
