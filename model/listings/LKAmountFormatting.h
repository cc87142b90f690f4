// The text forms of money amounts: plain two-decimal text, the price pattern of the user's locale, and the
// currency style.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lk {

/// "%.2f" of the float widened to double: two decimals, "." as separator, no grouping.
std::string amountString(float amount);
/// The float value at the start of the text, as a string's floatValue reads it (leading blanks skipped, trailing
/// text ignored); 0.0 when the text does not start with a number.
float amountFromString(std::string_view text);

/// The amount by the price formatter: at least one integer digit and exactly two fraction digits, the decimal
/// separator of the locale (the process's default locale when empty), no grouping, "-" before negative values.
/// Each thread has its own formatter.
std::string localizedAmountString(float amount, const std::string& locale = {});
/// Parses text made by localizedAmountString(); 0.0 for text the price formatter cannot read.
float amountFromLocalizedString(std::string_view text, const std::string& locale = {});

/// The value in the currency style of the locale, in the given ISO currency (the locale's own when the code is
/// empty or malformed). Each thread has its own formatter.
std::string localizedCurrencyString(double value, std::string_view currencyCode, const std::string& locale = {});

}  // namespace lk
