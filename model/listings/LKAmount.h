// LKAmount: a money value of the model (a 32-bit float and an ISO currency code), a small record held by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QFLevelDB/Sources/Record.h"

/// A money value. An amount of exactly 0.0 stands for no value (representsNilObject), so a record referring to an
/// amount of 0.0 stores no reference to it; the store counts only the references written, so an amount of 0.0 that
/// its holders were saved without goes with its last instance, or when the store closes. A sync child of the listing or inventory item whose tree holds it.
/// Used on the thread of its context; the formatters behind its texts are per thread.
class LKAmount : public sdb::Record<LKAmount, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// A new amount in the context. initWithContext:amount:currencyCode:
    static std::shared_ptr<LKAmount> create(const std::shared_ptr<SDBContext>& context, float amount,
                                            std::optional<std::string> currencyCode);
    /// A new amount in the first currency of the eBay site (none for a site the site table does not know).
    /// initWithContext:amount:siteID:
    static std::shared_ptr<LKAmount> createWithSiteID(const std::shared_ptr<SDBContext>& context, float amount,
                                                      int64_t siteID);

    float amount() const { return amount_; }
    void setAmount(float v) { assign<&LKAmount::setAmount>(amount_, v); }
    std::optional<std::string> currencyCode() const { return currencyCode_; }
    void setCurrencyCode(std::optional<std::string> v) { assign<&LKAmount::setCurrencyCode>(currencyCode_, std::move(v)); }
    /// Sets the code only when it differs from the held one: the records that hand one code to all their amounts
    /// call this, so that an amount already in that currency is not changed (and written) again.
    void adoptCurrencyCode(const std::optional<std::string>& code) {
        if (currencyCode_ != code) setCurrencyCode(code);
    }
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&LKAmount::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v));
    }

    /// "%.2f" of the amount. amountString
    std::string amountString() const;
    /// The float at the start of the text; 0.0 when the text does not start with a number. setAmountString:
    void setAmountString(std::string_view text);
    /// The amount by the price formatter of the user's locale. localizedAmountString
    std::string localizedAmountString() const;
    /// 0.0 for text the price formatter cannot read. setLocalizedAmountString:
    void setLocalizedAmountString(std::string_view text);
    /// "" without a currency code, else the currency's display name. currencyName
    std::string currencyName() const;
    /// The amount in the currency style, in this amount's currency. localizedCurrencyString
    std::string localizedCurrencyString() const;
    /// Any value in the currency style, in this amount's currency. amountWithLocalizedCurrencyStringFromAmount:
    std::string amountWithLocalizedCurrencyStringFromAmount(double value) const;

    /// -1, 0 or 1 comparing the values only (a missing amount counts as 0.0). compare:
    int compare(const LKAmount* other) const;
    /// Same value exactly and the same currency code (both missing counts as the same). isEqualToAmount:
    bool isEqualToAmount(const LKAmount* other) const;
    /// |amount - value| < 0.01, computed in float. isEqualToFloat:
    bool isEqualToFloat(float value) const;
    /// A new, unsaved amount in this amount's context and currency: this + other x times (float arithmetic; the
    /// other's currency is ignored, a missing other adds nothing). amountByAddingAmount:times:
    std::shared_ptr<LKAmount> amountByAddingAmount(const LKAmount* other, int64_t times = 1) const;

    /// Exactly 0.0 (either sign). representsNilObject
    bool representsNilObject() const override { return amount_ == 0.0f; }

private:
    float amount_ = 0.0f;
    std::optional<std::string> currencyCode_;
    std::optional<std::string> synchContainerStorageKey_;
};
