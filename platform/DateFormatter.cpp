// Date formatting on ICU.
#include "platform/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace plat {

namespace {
// Formats and parses dates through an ICU formatter that is made only when needed. The setters
// store their value and drop the current formatter; the next stringFromDate() or dateFromString()
// calls rebuild() to make one from all stored settings. Setters can thus be called in any order.
// Since the const methods may also replace the formatter, threads sharing one object need a lock
// around it.
icu::DateFormat::EStyle icuStyle(DateFormatterStyle s) {
    switch (s) {
        case DateFormatterStyle::None:
            return icu::DateFormat::kNone;
        case DateFormatterStyle::Short:
            return icu::DateFormat::kShort;
        case DateFormatterStyle::Medium:
            return icu::DateFormat::kMedium;
        case DateFormatterStyle::Long:
            return icu::DateFormat::kLong;
        case DateFormatterStyle::Full:
            return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enumerators.
    return icu::DateFormat::kMedium;
}
// ICU counts milliseconds from 1970, while Date counts seconds from 2001. Reference second 0 is
// thus 978307200 Unix seconds, or 978307200000 for ICU.
constexpr double kMillisecondsPerSecond = 1000.0;
}  // namespace

struct DateFormatter::Impl {
    DateFormatterStyle dateStyle = DateFormatterStyle::Medium;
    DateFormatterStyle timeStyle = DateFormatterStyle::Medium;
    std::string pattern;
    std::string locale;
    std::string timeZone;
    mutable std::unique_ptr<icu::DateFormat> format;  // made on first use after a change
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}
DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateStyle(DateFormatterStyle style) {
    impl_->dateStyle = style;
    impl_->format.reset();
}
void DateFormatter::setTimeStyle(DateFormatterStyle style) {
    impl_->timeStyle = style;
    impl_->format.reset();
}
// A pattern that is not empty takes precedence over both styles; setting an empty one brings them
// back.
void DateFormatter::setDateFormat(std::string_view pattern) {
    impl_->pattern = pattern;
    impl_->format.reset();
}
void DateFormatter::setLocale(const std::string& locale) {
    impl_->locale = locale;
    impl_->format.reset();
}
void DateFormatter::setTimeZone(const std::string& timeZone) {
    impl_->timeZone = timeZone;
    impl_->format.reset();
}

// Expects no current formatter, which the setters and both callers ensure. An old one left in
// place would pass the test before the style fallback and be kept.
void DateFormatter::rebuild() const {
    icu::Locale loc = impl_->locale.empty() ? icu::Locale::getDefault() : icu::Locale(impl_->locale.c_str());
    if (!impl_->pattern.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(impl_->pattern), loc, status);
        // A pattern ICU rejects leaves the formatter unset, so the styles are used instead.
        if (U_SUCCESS(status)) impl_->format = std::move(f);
    }
    if (!impl_->format)
        impl_->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(impl_->dateStyle),
                                                                    icuStyle(impl_->timeStyle), loc));
    // adoptTimeZone takes ownership of the new zone. ICU answers an unknown name with a zone that
    // behaves as GMT, not with null.
    if (impl_->format && !impl_->timeZone.empty())
        impl_->format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(impl_->timeZone)));
}

std::string DateFormatter::stringFromDate(Date date) const {
    if (!impl_->format) rebuild();
    if (!impl_->format) return {};
    icu::UnicodeString text;
    impl_->format->format(date.timeIntervalSince1970() * kMillisecondsPerSecond, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    if (!impl_->format) rebuild();
    if (!impl_->format) return std::nullopt;
    // The length is passed along because a string_view need not end in a NUL.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition pos(0);
    UDate d = impl_->format->parse(u, pos);
    // ICU's parse may stop early without an error. With the pattern "yyyy-MM-dd", "2024-05-01x"
    // stops at index 10 of 11, and the comparison with the length refuses it.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length()) return std::nullopt;
    return Date::fromUnixTime(d / kMillisecondsPerSecond);
}

}  // namespace plat
