// LKEbayReturnDetails: the return policy of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Return policy of an eBay listing; a sync child of the listing.
class LKEbayReturnDetails : public sdb::Record<LKEbayReturnDetails, SDBObject> {
public:
    // Static, so the record layer can ask for the class description without an instance. The
    // sibling listing records list the getter and setter of each property in this method, so a
    // property added below belongs in the description as well as in a field.
    static const sdb::ClassInfo& classInfo();

    // False on a fresh record, so a new policy starts out as not accepting returns. The flag is
    // independent of the option codes: clearing it leaves a stored refund or time-limit code in
    // place.
    bool returnsAccepted() const { return returnsAccepted_; }
    // The template argument of assign names the enclosing setter. When a line here is copied for a
    // new property, both that name and the field must change; a leftover name with the same value
    // type still compiles but identifies another property.
    void setReturnsAccepted(bool v) { assign<&LKEbayReturnDetails::setReturnsAccepted>(returnsAccepted_, v); }
    /// eBay option code.
    std::optional<std::string> shippingCostPaidByOption() const { return shippingCostPaidByOption_; }
    // The value is taken by copy and moved on, so a temporary string costs no extra copy. nullopt
    // means no code is set and is distinct from an empty string.
    void setShippingCostPaidByOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setShippingCostPaidByOption>(shippingCostPaidByOption_, std::move(v)); }
    /// eBay option code.
    std::optional<std::string> returnsWithinOption() const { return returnsWithinOption_; }
    void setReturnsWithinOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setReturnsWithinOption>(returnsWithinOption_, std::move(v)); }
    /// eBay option code.
    std::optional<std::string> refundOption() const { return refundOption_; }
    void setRefundOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setRefundOption>(refundOption_, std::move(v)); }
    /// eBay option code.
    std::optional<std::string> restockingFeeOption() const { return restockingFeeOption_; }
    void setRestockingFeeOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setRestockingFeeOption>(restockingFeeOption_, std::move(v)); }
    // The stored text, returned as it is; policyDescription() is a different thing, a localized
    // label for the policy.
    std::optional<std::string> returnPolicyDescription() const { return returnPolicyDescription_; }
    void setReturnPolicyDescription(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setReturnPolicyDescription>(returnPolicyDescription_, std::move(v)); }
    bool holidayReturnsOffered() const { return holidayReturnsOffered_; }
    void setHolidayReturnsOffered(bool v) { assign<&LKEbayReturnDetails::setHolidayReturnsOffered>(holidayReturnsOffered_, v); }
    // Separate from returnsAccepted: neither getter consults the other flag, so a caller that
    // needs both conditions must test both.
    bool internationalReturnsAccepted() const { return internationalReturnsAccepted_; }
    void setInternationalReturnsAccepted(bool v) { assign<&LKEbayReturnDetails::setInternationalReturnsAccepted>(internationalReturnsAccepted_, v); }
    // No fallback to the domestic value: with refundOption set and this one unset, the getter
    // still returns nullopt.
    std::optional<std::string> internationalRefundOption() const { return internationalRefundOption_; }
    void setInternationalRefundOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setInternationalRefundOption>(internationalRefundOption_, std::move(v)); }
    std::optional<std::string> internationalReturnsWithinOption() const { return internationalReturnsWithinOption_; }
    void setInternationalReturnsWithinOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setInternationalReturnsWithinOption>(internationalReturnsWithinOption_, std::move(v)); }
    std::optional<std::string> internationalShippingCostPaidByOption() const { return internationalShippingCostPaidByOption_; }
    void setInternationalShippingCostPaidByOption(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setInternationalShippingCostPaidByOption>(internationalShippingCostPaidByOption_, std::move(v)); }
    /// A business-policy return profile.
    std::optional<std::string> returnPolicyProfileID() const { return returnPolicyProfileID_; }
    // Setting a profile does not clear the individual options, so both can be present at once.
    void setReturnPolicyProfileID(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setReturnPolicyProfileID>(returnPolicyProfileID_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    // The owner is held by key, not by pointer, so this record does not keep the listing alive.
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayReturnDetails::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// "Profile Selected", "Returns Accepted" or "Returns Not Accepted" (localized). policyDescription
    std::string policyDescription() const;
    /// shippingCostOption
    std::optional<std::string> shippingCostOption() const { return shippingCostPaidByOption_; }

private:
    // The bool members need their initializers, since a plain bool has no defined value otherwise;
    // the optionals start out empty by themselves.
    bool returnsAccepted_ = false;
    // Read by two getters, shippingCostPaidByOption() and shippingCostOption(), which therefore
    // agree.
    std::optional<std::string> shippingCostPaidByOption_;
    std::optional<std::string> returnsWithinOption_;
    std::optional<std::string> refundOption_;
    std::optional<std::string> restockingFeeOption_;
    std::optional<std::string> returnPolicyDescription_;
    bool holidayReturnsOffered_ = false;
    bool internationalReturnsAccepted_ = false;
    std::optional<std::string> internationalRefundOption_;
    std::optional<std::string> internationalReturnsWithinOption_;
    std::optional<std::string> internationalShippingCostPaidByOption_;
    std::optional<std::string> returnPolicyProfileID_;
    std::optional<std::string> synchContainerStorageKey_;
};
