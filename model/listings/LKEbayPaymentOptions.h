// LKEbayPaymentOptions: the payment methods of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Payment option IDs of the site tables.
extern const char* const kLKEbayPaymentOption_payPal;                 // "PayPalAccepted"
extern const char* const kLKEbayPaymentOption_moneyXfer;              // "MoneyXferAccepted"
extern const char* const kLKEbayPaymentOption_moneyXferInCheckout;    // "MoneyXferAcceptedinCheckout"

/// Payment settings of an eBay listing; a sync child of the listing. Compares by content.
class LKEbayPaymentOptions : public sdb::Record<LKEbayPaymentOptions, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> paymentInstructions() const { return paymentInstructions_; }
    void setPaymentInstructions(std::optional<std::string> v) { assign<&LKEbayPaymentOptions::setPaymentInstructions>(paymentInstructions_, std::move(v)); }
    /// Payment option IDs (strings).
    std::optional<plat::Array> paymentMethods() const { return paymentMethods_; }
    void setPaymentMethods(std::optional<plat::Array> v) { assign<&LKEbayPaymentOptions::setPaymentMethods>(paymentMethods_, std::move(v)); }
    /// Immediate payment required.
    bool useAutoPay() const { return useAutoPay_; }
    void setUseAutoPay(bool v) { assign<&LKEbayPaymentOptions::setUseAutoPay>(useAutoPay_, v); }
    /// A business-policy payment profile.
    std::optional<std::string> paymentProfileID() const { return paymentProfileID_; }
    void setPaymentProfileID(std::optional<std::string> v) { assign<&LKEbayPaymentOptions::setPaymentProfileID>(paymentProfileID_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayPaymentOptions::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// Same class exactly, and equal instructions, auto-pay flag, methods (nil differs from empty) and profile.
    /// Record identity (isEqualTo, used by the store and by collections) stays the storage key. isEqual:
    bool isEqual(const plat::Object& other) const;
    /// One line for a settings overview (localized). summaryForSiteID:
    std::string summaryForSiteID(int64_t siteID) const;
    /// The selected methods the site offers, in the site's order. allowedPaymentOptionsForSiteID:
    std::vector<std::string> allowedPaymentOptionsForSiteID(int64_t siteID) const;
    /// The site's name of the payment option; nil when the site lists none. nameForPaymentOptionCode:siteID:
    static std::optional<std::string> nameForPaymentOptionCode(std::string_view code, int64_t siteID);
    /// usesPayPal
    bool usesPayPal() const;
    /// usesPaymentProfile
    bool usesPaymentProfile() const { return paymentProfileID_.has_value(); }
    /// The selected method IDs as texts.
    std::vector<std::string> paymentMethodIDs() const;

private:
    std::optional<std::string> paymentInstructions_;
    std::optional<plat::Array> paymentMethods_;
    bool useAutoPay_ = false;
    std::optional<std::string> paymentProfileID_;
    std::optional<std::string> synchContainerStorageKey_;
};
