// Number formatting and parsing on ICU: decimal patterns and currency style in a locale, and currency symbols.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

/// One ICU number formatter. Not thread-safe: keep one per thread (a thread_local) rather than sharing one.
class NumberFormatter {
public:
    /// A decimal formatter with an ICU pattern ("#0.00;-#0.00"); nil when the pattern or locale is refused.
    /// An empty locale identifier means the process's default locale.
    static std::unique_ptr<NumberFormatter> decimal(std::string_view pattern, const std::string& locale = {});
    /// A currency-style formatter of the locale (the locale's own currency until setCurrencyCode()).
    static std::unique_ptr<NumberFormatter> currency(const std::string& locale = {});
    ~NumberFormatter();

    std::string format(double value) const;
    /// The number the whole text stands for; nil when the text is no number or has anything after it.
    std::optional<double> parse(std::string_view text) const;
    /// Sets the ISO 4217 currency the formatter shows; an empty or malformed code leaves it unchanged.
    void setCurrencyCode(std::string_view code);
    void setFractionDigits(int minimum, int maximum);
    void setMinimumIntegerDigits(int minimum);

private:
    struct Impl;
    explicit NumberFormatter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The currency's symbol as the locale names it ("US$" for "USD" in the root locale); nil when ICU knows no name.
std::optional<std::string> currencySymbol(std::string_view currencyCode, const std::string& locale);

}  // namespace plat
