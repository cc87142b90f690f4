// LKEbayPaymentOptions: its property table and its summaries.
#include "model/listings/LKEbayPaymentOptions.h"

#include <algorithm>
#include <typeinfo>

#include "model/listings/LKLocalizedString.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "platform/Format.h"

// Describes the payment settings of a listing and answers questions about them. The raw selection
// passes through `paymentMethodIDs`, which reduces it to texts; the site description manager then
// narrows it to what a site allows, and `summaryForSiteID` turns that result into display text.
// Names are looked up per site, so the same selection can read differently for another site ID.
const sdb::ClassInfo& LKEbayPaymentOptions::classInfo() {
    using C = LKEbayPaymentOptions;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::paymentInstructions, &C::setPaymentInstructions>("paymentInstructions"),
        sdb::prop<&C::paymentMethods, &C::setPaymentMethods>("paymentMethods"),
        sdb::prop<&C::useAutoPay, &C::setUseAutoPay>("useAutoPay"),
        sdb::prop<&C::paymentProfileID, &C::setPaymentProfileID>("paymentProfileID"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayPaymentOptions", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

// These definitions have external linkage only because the included header declares them `extern`;
// a namespace-scope `const` is otherwise local to its source file.
const char* const kLKEbayPaymentOption_payPal = "PayPalAccepted";
const char* const kLKEbayPaymentOption_moneyXfer = "MoneyXferAccepted";
const char* const kLKEbayPaymentOption_moneyXferInCheckout = "MoneyXferAcceptedinCheckout";

bool LKEbayPaymentOptions::isEqual(const plat::Object& other) const {
    // The exact type check must precede the `static_cast`, which does no checking itself. The
    // container key is not compared, so equal settings under different listings are equal.
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const LKEbayPaymentOptions&>(other);
    return paymentInstructions_ == o.paymentInstructions_ && useAutoPay_ == o.useAutoPay_ &&
           paymentMethods_ == o.paymentMethods_ && paymentProfileID_ == o.paymentProfileID_;
}

std::vector<std::string> LKEbayPaymentOptions::paymentMethodIDs() const {
    std::vector<std::string> ids;
    if (paymentMethods_) {
        for (const auto& m : *paymentMethods_) {
            // Entries that are not strings are dropped silently, so the result can be shorter than
            // the stored array; order and duplicates are kept.
            if (m.isString()) ids.push_back(*m.string());
        }
    }
    return ids;
}

std::string LKEbayPaymentOptions::summaryForSiteID(int64_t siteID) const {
    // A profile takes precedence: any selected methods are ignored in the summary.
    if (paymentProfileID_) return lk::localizedString("Unknown profile");
    if (!paymentMethods_ || paymentMethods_->empty()) return lk::localizedString("No options selected");
    auto allowed = allowedPaymentOptionsForSiteID(siteID);
    // The count is taken after site filtering. Five selected methods of which three are allowed
    // give "3 options selected"; with two allowed, both names are listed, separated by a comma.
    if (allowed.size() > 2) return plat::format(lk::localizedString("%lu options selected"), allowed.size());
    std::string text;
    for (const auto& id : allowed) {
        if (!text.empty()) text += ", ";
        // An option the site has no name for is shown by its ID.
        text += nameForPaymentOptionCode(id, siteID).value_or(id);
    }
    return text;
}

std::vector<std::string> LKEbayPaymentOptions::allowedPaymentOptionsForSiteID(int64_t siteID) const {
    return LKSiteDescriptionManager::sharedLKSiteDescriptionManager().allowedPaymentOptionsFromSelectedOptions(
        paymentMethodIDs(), siteID);
}

std::optional<std::string> LKEbayPaymentOptions::nameForPaymentOptionCode(std::string_view code, int64_t siteID) {
    const auto options = LKSiteDescriptionManager::sharedLKSiteDescriptionManager().allowedPaymentOptionsForSiteID(siteID);
    if (const auto* list = options.array()) {
        for (const auto& option : *list) {
            if (option["OptionID"].stringValue() == code) {
                const auto& name = option["OptionName"];
                // The first matching ID ends the search, even if its name is not a string; the
                // caller then gets nothing and can fall back to the code.
                return name.isString() ? std::optional<std::string>(*name.string()) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool LKEbayPaymentOptions::usesPayPal() const {
    auto ids = paymentMethodIDs();
    // Looks at the raw selection, without site filtering or regard to a profile. The comparison is
    // by text, as the elements are `std::string`.
    return std::find(ids.begin(), ids.end(), kLKEbayPaymentOption_payPal) != ids.end();
}
