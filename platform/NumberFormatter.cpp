// Number formatting on ICU.
#include "platform/NumberFormatter.h"

#include <unicode/curramt.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>

namespace plat {

// Formats and parses numbers through one ICU format object, held in a private struct that keeps
// ICU types out of the public header. The factories return null when ICU reports an error, so an
// existing formatter holds a usable format. The setters change that same object and so affect
// later calls. Text is converted between UTF-8 and ICU's UTF-16 at the edges.
struct NumberFormatter::Impl {
    std::unique_ptr<icu::NumberFormat> format;
};

namespace {

icu::Locale localeFor(const std::string& identifier) {
    return identifier.empty() ? icu::Locale::getDefault() : icu::Locale(identifier.c_str());
}

/// A 3-letter ISO code as the UTF-16 buffer ICU wants; nil for anything else.
std::optional<std::u16string> isoCode(std::string_view code) {
    if (code.size() != 3) return std::nullopt;
    std::u16string out;
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
        // Lower case is folded to upper: 'u' - 'a' + 'A' is 'U', so "usd" gives "USD", while "US"
        // and "US1" are refused.
        out.push_back(static_cast<char16_t>(c >= 'a' ? c - 'a' + 'A' : c));
    }
    return out;
}

}  // namespace

NumberFormatter::NumberFormatter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NumberFormatter::~NumberFormatter() = default;

std::unique_ptr<NumberFormatter> NumberFormatter::decimal(std::string_view pattern, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(localeFor(locale), status);
    // U_FAILURE is true for errors only; ICU's warnings, such as falling back to another locale's
    // data, pass.
    if (U_FAILURE(status)) return nullptr;
    // DecimalFormat adopts the symbols, hence the release(); until then the unique_ptr frees them
    // on the early return.
    auto format = std::make_unique<icu::DecimalFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        symbols.release(), status);
    if (U_FAILURE(status)) return nullptr;
    return std::unique_ptr<NumberFormatter>(new NumberFormatter(std::make_unique<Impl>(Impl{std::move(format)})));
}

std::unique_ptr<NumberFormatter> NumberFormatter::currency(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(localeFor(locale), status));
    if (U_FAILURE(status) || !format) return nullptr;
    return std::unique_ptr<NumberFormatter>(new NumberFormatter(std::make_unique<Impl>(Impl{std::move(format)})));
}

std::string NumberFormatter::format(double value) const {
    icu::UnicodeString text;
    impl_->format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<double> NumberFormatter::parse(std::string_view text) const {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::Formattable result;
    icu::ParsePosition position(0);
    impl_->format->parse(unicode, result, position);
    // ICU leaves the index at 0 when nothing parses and otherwise stops at the first character it
    // cannot use: "12abc" ends at 2 of 5 and is refused. The index counts UTF-16 units, so it is
    // compared with the converted length and not with text.size().
    if (position.getIndex() == 0 || position.getIndex() != unicode.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU may store a whole number as an integer; getDouble converts that as well.
    double value = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
}

void NumberFormatter::setCurrencyCode(std::string_view code) {
    auto iso = isoCode(code);
    if (!iso) return;
    UErrorCode status = U_ZERO_ERROR;
    impl_->format->setCurrency(iso->c_str(), status);
}

void NumberFormatter::setFractionDigits(int minimum, int maximum) {
    impl_->format->setMinimumFractionDigits(minimum);
    // The maximum is set last and wins when the two cross: a minimum of 4 with a maximum of 2 ends
    // with both at 2.
    impl_->format->setMaximumFractionDigits(maximum);
}

void NumberFormatter::setMinimumIntegerDigits(int minimum) { impl_->format->setMinimumIntegerDigits(minimum); }

std::optional<std::string> currencySymbol(std::string_view currencyCode, const std::string& locale) {
    auto iso = isoCode(currencyCode);
    if (!iso) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const char16_t* name =
        ucurr_getName(iso->c_str(), locale.c_str(), UCURR_SYMBOL_NAME, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || !name) return std::nullopt;
    std::string out;
    // The characters belong to ICU or may be those of iso itself, so they are copied while iso is
    // still alive.
    icu::UnicodeString(name, length).toUTF8String(out);
    return out;
}

}  // namespace plat
