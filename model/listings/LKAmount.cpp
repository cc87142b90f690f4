// Money amounts.
#include "model/listings/LKAmount.h"

#include <cmath>

#include "QFLevelDB/Sources/SDBContext.h"

#include "model/listings/LKAmountFormatting.h"
#include "model/listings/LKCurrencyNameCache.h"
#include "model/listings/LKSiteDescriptionManager.h"

// Keeps a money value as a float with a currency code, and offers it as text, comparisons and
// sums. Text setters parse first and then go through setAmount(), so they are tracked like a
// direct change, while the text getters rely on the lk formatting functions and the shared
// currency-name cache. The property table ties each name to its getter and setter.
const sdb::ClassInfo& LKAmount::classInfo() {
    using C = LKAmount;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::amount, &C::setAmount>("amount"),
        sdb::prop<&C::currencyCode, &C::setCurrencyCode>("currencyCode"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKAmount", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKAmount> LKAmount::create(const std::shared_ptr<SDBContext>& context, float amount,
                                           std::optional<std::string> currencyCode) {
    // The values are the record's first ones, given before it is registered rather than as tracked changes.
    auto record = makeShared();
    record->amount_ = amount;
    record->currencyCode_ = std::move(currencyCode);
    // A record that cannot be registered is dropped here, so callers must expect null.
    if (!record->initWithContext(context)) return nullptr;
    return record;
}

std::shared_ptr<LKAmount> LKAmount::createWithSiteID(const std::shared_ptr<SDBContext>& context, float amount,
                                                     int64_t siteID) {
    return create(context, amount,
                  LKSiteDescriptionManager::sharedLKSiteDescriptionManager().firstCurrencyCodeForSiteID(siteID));
}

std::string LKAmount::amountString() const { return lk::amountString(amount_); }

// Text that does not start with a number parses to 0.0, which representsNilObject() takes for no
// value: bad input clears the amount instead of keeping the old one.
void LKAmount::setAmountString(std::string_view text) { setAmount(lk::amountFromString(text)); }

std::string LKAmount::localizedAmountString() const { return lk::localizedAmountString(amount_); }

void LKAmount::setLocalizedAmountString(std::string_view text) { setAmount(lk::amountFromLocalizedString(text)); }

std::string LKAmount::currencyName() const {
    if (!currencyCode_) return "";
    return LKCurrencyNameCache::sharedLKCurrencyNameCache().currencyNameForLocaleIdentifier(*currencyCode_).value_or("");
}

std::string LKAmount::localizedCurrencyString() const {
    return amountWithLocalizedCurrencyStringFromAmount(static_cast<double>(amount_));
}

std::string LKAmount::amountWithLocalizedCurrencyStringFromAmount(double value) const {
    return lk::localizedCurrencyString(value, currencyCode_.value_or(""));
}

int LKAmount::compare(const LKAmount* other) const {
    // A null other counts as 0.0, so 5.00 against null gives 1 and -5.00 gives -1.
    const float theirs = other ? other->amount() : 0.0f;
    return amount_ < theirs ? -1 : amount_ > theirs ? 1 : 0;
}

bool LKAmount::isEqualToAmount(const LKAmount* other) const {
    if (!other || other->amount() != amount_) return false;
    if (!currencyCode_) return !other->currencyCode();
    return other->currencyCode() == currencyCode_;
}

bool LKAmount::isEqualToFloat(float value) const {
    // 10.00 matches 10.009 but not 10.01, whose float difference comes to about 0.0100002.
    return static_cast<double>(std::fabs(amount_ - value)) < 0.01;
}

std::shared_ptr<LKAmount> LKAmount::amountByAddingAmount(const LKAmount* other, int64_t times) const {
    auto sum = create(context());
    if (!sum) return nullptr;
    sum->setCurrencyCode(currencyCode_);
    // With 10.00 here, 2.50 in the other and times 3, the product is 7.50 and the sum 17.50; a
    // times of -1 subtracts and gives 7.50.
    const float product = (other ? other->amount() : 0.0f) * static_cast<float>(times);
    sum->setAmount(amount_ + product);
    return sum;
}
