// The shipping settings of one old listing: calculated or flat shipping, the package, handling costs and the
// domestic and international services with their fees. A value object kept as a keyed archive (in the item's
// "shippingOptions", in exported items and in the per-site default shipping files).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"

// Declares a settings object whose typed accessors, service-list methods and archive code all work
// on one private dictionary, so there are no separate member variables to keep in step. Macros
// generate a getter and setter per property and use the property's name as its key, which is also
// the archive key. Service methods address entries by position: read the count first, then ask for
// an index below it. Derived answers are computed from the stored values on each call, so nothing
// needs refreshing after a change. Adding a property takes both an accessor here and a row of the
// matching kind in the source file's table.
inline constexpr const char* kLKShippingOptions_serviceID = "serviceID";
// This and the other entry keys are stored inside archived service dictionaries, so changing a
// text makes the fields of existing archives unreadable under it.
inline constexpr const char* kLKShippingOptions_serviceFee = "serviceFee";
inline constexpr const char* kLKShippingOptions_useServiceAdditionalFee = "useServiceAdditionalFee";
inline constexpr const char* kLKShippingOptions_serviceAdditionalFee = "serviceAdditionalFee";
inline constexpr const char* kLKShippingOptions_useSurchargeFee = "useSurchargeFee";
inline constexpr const char* kLKShippingOptions_surchargeFee = "surchargeFee";
inline constexpr const char* kLKShippingOptions_isDeprecated = "isDeprecated";
inline constexpr const char* kLKShippingOptions_mappedToService = "MappedToService";
// The same text names the listing-wide property. Here it is a key within one international entry,
// so the two lists are stored apart and do not affect each other.
inline constexpr const char* kLKShipToLocations = "shipToLocations";
inline constexpr const char* kLKShippingOptions_serviceName = "ServiceName";
inline constexpr const char* kLKShippingOptions_serviceIndex = "serviceIndex";
// The add methods append without comparing against these limits, so a caller that wants to keep to
// them checks the count before adding.
inline constexpr uint64_t kLKShippingOptions_maxDomesticServiceCount = 4;
inline constexpr uint64_t kLKShippingOptions_maxInternationalServiceCount = 5;

/// Used on one thread at a time.
class LKItemShippingOptions : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// init: the starting values of a new listing (shipping type 1, fees and sizes "0", empty lists).
    static std::shared_ptr<LKItemShippingOptions> create();
    /// The plain object: every flag NO, every number 0, every string and list none (what decoding starts from).
    static std::shared_ptr<LKItemShippingOptions> createEmpty() { return std::make_shared<LKItemShippingOptions>(); }
    /// copyWithZone: a deep copy through a keyed archive.
    std::shared_ptr<LKItemShippingOptions> copy() const;

    // Matches the first name in archivedClassNames. Archives identify the class by its name, so it
    // must stay the same even if the C++ type is renamed.
    std::string className() const override { return "LKItemShippingOptions"; }
    /// The stored properties by name and the derived ones; nil for other keys.
    plat::Value valueForKey(std::string_view key) const override;
    /// Stores a property by name (flags and integers from numbers); unknown keys are ignored.
    void setValueForKey(std::string_view key, const plat::Value& value);

// The # operator turns the accessor's name into the dictionary key, so renaming an accessor also
// changes the key it reads and separates it from the table row and from existing archives.
#define LK_SHIPPING_FLAG(name, setter) \
    bool name() const { return flag(#name); } \
    void setter(bool v) { setFlag(#name, v); }
// A missing integer reads as 0 and is not inserted by reading; the const getter uses at() because
// operator[] would add the key. The cast to long long picks one Value constructor, as int64_t is a
// different type on some platforms.
#define LK_SHIPPING_INTEGER(name, setter) \
    int64_t name() const { return values_.count(#name) ? values_.at(#name).int64Value() : 0; } \
    void setter(int64_t v) { values_[#name] = plat::Value(static_cast<long long>(v)); }
// Passing none to the setter removes the property. Amounts and sizes use this form too, so they
// are text and are stored as given: these setters do not turn "4,50" into "4.50".
#define LK_SHIPPING_STRING(name, setter) \
    std::optional<std::string> name() const { return text(#name); } \
    void setter(const std::optional<std::string>& v) { setText(#name, v); }
// The getter returns a copy, or none when no array is stored, which differs from an empty array.
// The service counts treat both as 0.
#define LK_SHIPPING_ARRAY(name, setter) \
    std::optional<plat::Array> name() const { return list(#name); } \
    void setter(const std::optional<plat::Array>& v) { setList(#name, v); }

    // Each accessor's form has to agree with its kind in the source table: a flag archived as an
    // object, for example, would be written with another coder call and read back differently.
    LK_SHIPPING_FLAG(usesCalculatedShipping, setUsesCalculatedShipping)
    LK_SHIPPING_ARRAY(shipToLocations, setShipToLocations)
    LK_SHIPPING_STRING(insuranceFee, setInsuranceFee)
    LK_SHIPPING_INTEGER(insuranceOption, setInsuranceOption)
    LK_SHIPPING_INTEGER(shippingType, setShippingType)
    LK_SHIPPING_STRING(shipFromZipCode, setShipFromZipCode)
    LK_SHIPPING_STRING(packageDepth, setPackageDepth)
    LK_SHIPPING_STRING(packageLength, setPackageLength)
    LK_SHIPPING_STRING(packageWidth, setPackageWidth)
    LK_SHIPPING_STRING(packagePounds, setPackagePounds)
    LK_SHIPPING_STRING(packageOunces, setPackageOunces)
    LK_SHIPPING_STRING(packagingHandlingCosts, setPackagingHandlingCosts)
    LK_SHIPPING_ARRAY(domesticShippingServices, setDomesticShippingServices)
    LK_SHIPPING_ARRAY(internationalShippingServices, setInternationalShippingServices)
    LK_SHIPPING_FLAG(localPickupOnly, setLocalPickupOnly)
    LK_SHIPPING_FLAG(shippingTermsInDescription, setShippingTermsInDescription)
    LK_SHIPPING_FLAG(usesCalculatedShippingInternational, setUsesCalculatedShippingInternational)
    LK_SHIPPING_INTEGER(insuranceOptionInternational, setInsuranceOptionInternational)
    LK_SHIPPING_STRING(insuranceFeeInternational, setInsuranceFeeInternational)
    LK_SHIPPING_STRING(packagingHandlingCostsInternational, setPackagingHandlingCostsInternational)
    LK_SHIPPING_FLAG(offerDomesticShippingDiscount, setOfferDomesticShippingDiscount)
    LK_SHIPPING_FLAG(offerInternationalShippingDiscount, setOfferInternationalShippingDiscount)
    LK_SHIPPING_STRING(domesticShippingDiscountProfileID, setDomesticShippingDiscountProfileID)
    LK_SHIPPING_STRING(internationalShippingDiscountProfileID, setInternationalShippingDiscountProfileID)
    LK_SHIPPING_FLAG(offerDomesticPromotionalShippingDiscount, setOfferDomesticPromotionalShippingDiscount)
    LK_SHIPPING_FLAG(offerInternationalPromotionalShippingDiscount, setOfferInternationalPromotionalShippingDiscount)
    LK_SHIPPING_ARRAY(excludeLocations, setExcludeLocations)
    LK_SHIPPING_FLAG(usesDomesticRateTable, setUsesDomesticRateTable)
    LK_SHIPPING_FLAG(usesInternationalRateTable, setUsesInternationalRateTable)
    LK_SHIPPING_FLAG(usesGlobalShippingProgram, setUsesGlobalShippingProgram)
    LK_SHIPPING_FLAG(hasCountryOfManufacture, setHasCountryOfManufacture)
    LK_SHIPPING_STRING(countryOfManufacture, setCountryOfManufacture)
    LK_SHIPPING_FLAG(hasTarifCode, setHasTarifCode)
    LK_SHIPPING_STRING(tarifCode, setTarifCode)
    LK_SHIPPING_FLAG(offerFreeCalculatedShipping, setOfferFreeCalculatedShipping)

#undef LK_SHIPPING_FLAG
#undef LK_SHIPPING_INTEGER
#undef LK_SHIPPING_STRING
#undef LK_SHIPPING_ARRAY

    // Derived values.
    bool needsPackageInfo() const { return usesCalculatedShipping() || usesCalculatedShippingInternational(); }
    // The default case: with neither flag stored it is YES. It uses the same two flags that make
    // summary() return early.
    bool usesStandardShipping() const { return !localPickupOnly() && !shippingTermsInDescription(); }
    // Only options 1 and 2 need a fee. A missing option reads as 0, so new settings need none.
    bool needsInsuranceFee() const { return insuranceOption() == 1 || insuranceOption() == 2; }
    bool needsInsuranceFeeInternational() const {
        return insuranceOptionInternational() == 1 || insuranceOptionInternational() == 2;
    }
    /// The domestic entries at positions 0, 1 and 2 (nil when missing).
    plat::Value domesticShippingService(uint64_t position) const;

    // Service lists. Positions at or beyond a list's count stop with the assertion of that list.
    uint64_t domesticShippingServiceCount() const { return entries(false).size(); }
    // Builds a copy of the list to count it, so in a loop it is cheaper to take the count once.
    uint64_t internationalShippingServiceCount() const { return entries(true).size(); }
    // True for 0 and 1 entries, false from 2 on; a missing list counts as 0.
    bool hasOneOrZeroDomesticShippingServices() const { return domesticShippingServiceCount() < 2; }
    // Nil here means that the entry exists but has no ID; a position past the end does not return
    // at all.
    plat::Value idOfDomesticShippingServiceAtIndex(uint64_t index) const { return domestic(index, kLKShippingOptions_serviceID); }
    plat::Value feeForDomesticShippingServiceAtIndex(uint64_t index) const { return domestic(index, kLKShippingOptions_serviceFee); }
    // Returns the stored amount whether or not its use flag is set, so check
    // usesAdditionalFeeForDomesticShippingServiceAtIndex before charging it. The surcharge has its
    // own flag in the same way.
    plat::Value additionalFeeForDomesticShippingServiceAtIndex(uint64_t index) const {
        return domestic(index, kLKShippingOptions_serviceAdditionalFee);
    }
    plat::Value surchargeFeeForDomesticShippingServiceAtIndex(uint64_t index) const {
        return domestic(index, kLKShippingOptions_surchargeFee);
    }
    bool usesAdditionalFeeForDomesticShippingServiceAtIndex(uint64_t index) const {
        return domestic(index, kLKShippingOptions_useServiceAdditionalFee).boolValue();
    }
    bool usesSurchargeFeeForDomesticShippingServiceAtIndex(uint64_t index) const {
        return domestic(index, kLKShippingOptions_useSurchargeFee).boolValue();
    }
    // This and the fee reader below can be called on an empty list, where they return nil.
    plat::Value idOfFirstDomesticShippingService() const;
    plat::Value feeForFirstDomesticShippingService() const;
    // Shifts the following entries down: after removing index 0 of three, the former index 1 is
    // index 0.
    void removeDomesticShippingServiceAtIndex(uint64_t index);
    // Stores an empty list instead of removing the key, so the list accessor afterwards returns an
    // empty array and not none.
    void removeAllDomesticServices() { setDomesticShippingServices(plat::Array{}); }
    void removeAllInternationalServices() { setInternationalShippingServices(plat::Array{}); }
    /// setFee:forDomesticShippingServiceAtIndex:
    void setFeeForDomesticShippingServiceAtIndex(const plat::Value& fee, uint64_t index);
    /// setID:forDomesticShippingServiceAtIndex:
    void setIDForDomesticShippingServiceAtIndex(const plat::Value& serviceID, uint64_t index);
    /// addDomesticShippingServiceWithID:fee:useAdditionalFee:additionalFee:useSurchargeFee:surchargeFee:
    /// (without the last two: no surcharge, "0.00")
    void addDomesticShippingServiceWithID(const plat::Value& serviceID, const plat::Value& fee, bool useAdditionalFee,
                                          const plat::Value& additionalFee, bool useSurchargeFee = false,
                                          const plat::Value& surchargeFee = plat::Value("0.00"));
    plat::Value idOfInternationalShippingServiceAtIndex(uint64_t index) const {
        return international(index, kLKShippingOptions_serviceID);
    }
    plat::Value feeForInternationalShippingServiceAtIndex(uint64_t index) const {
        return international(index, kLKShippingOptions_serviceFee);
    }
    plat::Value additionalFeeForInternationalShippingServiceAtIndex(uint64_t index) const {
        return international(index, kLKShippingOptions_serviceAdditionalFee);
    }
    // Nil until the setter has stored a list for this entry, since adding a service does not write
    // this field. The listing-wide shipToLocations is not used in its place.
    plat::Value shipToLocationsForInternationalServiceAtIndex(uint64_t index) const {
        return international(index, kLKShipToLocations);
    }
    bool usesAdditionalFeeForInternationalShippingServiceAtIndex(uint64_t index) const {
        return international(index, kLKShippingOptions_useServiceAdditionalFee).boolValue();
    }
    // The flag and the list it refers to are stored separately: setting one does not change the
    // other, so a caller normally sets both.
    bool usesSpecialShipToLocationsForInternationalServiceAtIndex(uint64_t index) const {
        return international(index, "usesShipToLocations").boolValue();
    }
    /// setID:forInternationalShippingServiceAtIndex:
    void setIDForInternationalShippingServiceAtIndex(const plat::Value& serviceID, uint64_t index);
    /// setUsesSpecialShipToLocations:forInternationalServiceAtIndex:
    void setUsesSpecialShipToLocationsForInternationalServiceAtIndex(bool uses, uint64_t index);
    /// setShipToLocations:forInternationalServiceAtIndex:
    void setShipToLocationsForInternationalServiceAtIndex(const plat::Value& locations, uint64_t index);
    // International positions are independent of the domestic ones; removing here leaves the
    // domestic list as it is.
    void removeInternationalShippingServiceAtIndex(uint64_t index);
    /// addInternationalShippingServiceWithID:fee:useAdditionalFee:additionalFee:
    void addInternationalShippingServiceWithID(const plat::Value& serviceID, const plat::Value& fee,
                                               bool useAdditionalFee, const plat::Value& additionalFee);
    /// addShipToLocation:
    void addShipToLocation(const std::string& code);

    // Queries.
    /// normalizeFeeString: every "," becomes ".".
    static std::string normalizeFeeString(const std::string& fee);
    // Looks at the domestic list alone, so one service offered both at home and abroad is not a
    // duplicate.
    bool hasDuplicatedService() const;
    /// usesShippingServiceWithID: (domestic entries first, then international ones)
    bool usesShippingServiceWithID(int64_t serviceID) const;
    /// hasDomesticShippingServiceWithID:
    bool hasDomesticShippingServiceWithID(int64_t serviceID) const;
    /// One domestic freight service (80029 or 1600) and no international one.
    bool isFreightShipping() const;
    /// One line for display: local pickup, terms in the description, or the calculated origin and service counts.
    std::string summary() const;

    // Keyed coding ("LKItemShippingOptions", 35 keys).
    std::vector<std::string> archivedClassNames() const override { return {"LKItemShippingOptions", "NSObject"}; }
    // Must write the same keys with the same kinds that initWithCoder reads; both loop over one
    // table, which keeps them matched. copy() depends on this pair as well.
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    bool flag(const char* key) const;
    // Stores NO explicitly instead of erasing the key; a stored NO and a missing flag read alike.
    void setFlag(const char* key, bool v) { values_[key] = plat::Value(v); }
    // The getters return copies and the setters replace the whole value, so no caller holds a
    // reference into the dictionary that a later change could leave dangling.
    std::optional<std::string> text(const char* key) const;
    void setText(const char* key, const std::optional<std::string>& v);
    std::optional<plat::Array> list(const char* key) const;
    void setList(const char* key, const std::optional<plat::Array>& v);
    // The flag picks the list: true for international, false for domestic. The result is a copy,
    // so a changed one has to be stored again to take effect.
    plat::Array entries(bool international) const;
    plat::Value domestic(uint64_t index, const char* key) const;
    plat::Value international(uint64_t index, const char* key) const;
    // Sets one field and keeps the entry's others. It takes the value as given, so fee setters
    // normalize the text before they call it.
    void replaceEntry(bool international, uint64_t index, const char* key, plat::Value value);

    /// The stored properties by name (missing: NO, 0 or none).
    plat::Dictionary values_;
};

using LKItemShippingOptionsPtr = std::shared_ptr<LKItemShippingOptions>;
