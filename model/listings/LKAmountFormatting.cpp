// Text forms of money amounts.
#include "model/listings/LKAmountFormatting.h"

#include <charconv>
#include <map>
#include <memory>

#include "platform/Format.h"
#include "platform/NumberFormatter.h"

namespace lk {

namespace {

/// The formatters of the calling thread, one per locale asked for.
template <class Make>
plat::NumberFormatter* threadFormatter(std::map<std::string, std::unique_ptr<plat::NumberFormatter>>& cache,
                                       const std::string& locale, Make make) {
    // A new key gets an empty slot, and a make that returns null leaves it empty, so the next call
    // tries again. Entries are not erased, so the returned pointer stays good while the thread
    // runs, but it must not be handed to another thread.
    auto& slot = cache[locale];
    if (!slot) slot = make(locale);
    return slot.get();
}

plat::NumberFormatter* priceFormatter(const std::string& locale) {
    thread_local std::map<std::string, std::unique_ptr<plat::NumberFormatter>> cache;
    return threadFormatter(cache, locale, [](const std::string& l) {
        auto f = plat::NumberFormatter::decimal("#0.00;-#0.00", l);
        if (f) {
            f->setFractionDigits(2, 2);
            f->setMinimumIntegerDigits(1);
        }
        return f;
    });
}

/// One formatter per locale and currency, so no call changes a formatter another call relies on.
plat::NumberFormatter* currencyFormatter(const std::string& locale, std::string_view code) {
    thread_local std::map<std::string, std::unique_ptr<plat::NumberFormatter>> cache;
    // The key joins both parts, as in "de_DE|EUR". It is no locale name, so the lambda ignores its
    // argument and uses the captured locale.
    return threadFormatter(cache, locale + "|" + std::string(code), [&](const std::string&) {
        auto f = plat::NumberFormatter::currency(locale);
        if (f) f->setCurrencyCode(code);
        return f;
    });
}

}  // namespace

std::string amountString(float amount) { return plat::format("%.2f", static_cast<double>(amount)); }

float amountFromString(std::string_view text) {
    // std::from_chars skips no blanks and rejects a leading "+", so both are stepped over by hand.
    // For " +12.50 EUR" the parse starts at index 2 and stops after 12.50.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // A number too large for a float, such as "1e50", also reports an error and gives 0.0.
    return ec == std::errc() ? value : 0.0f;
}

std::string localizedAmountString(float amount, const std::string& locale) {
    auto f = priceFormatter(locale);
    return f ? f->format(static_cast<double>(amount)) : amountString(amount);
}

float amountFromLocalizedString(std::string_view text, const std::string& locale) {
    auto f = priceFormatter(locale);
    // A missing formatter ends like unreadable text, in 0.0, so callers cannot tell either from a
    // real zero.
    auto value = f ? f->parse(text) : std::nullopt;
    return value ? static_cast<float>(*value) : 0.0f;
}

std::string localizedCurrencyString(double value, std::string_view currencyCode, const std::string& locale) {
    auto f = currencyFormatter(locale, currencyCode);
    // The fallback shows the bare number without any currency.
    return f ? f->format(value) : plat::format("%.2f", value);
}

}  // namespace lk
