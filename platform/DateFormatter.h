// Date formatting and parsing on ICU: the platform's date and time styles or a fixed pattern, in a locale and time
// zone. One formatter is not thread-safe: keep one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"

namespace plat {

/// The platform's style numbers.
enum class DateFormatterStyle : uint64_t { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

class DateFormatter {
public:
    /// Medium date and time style in the process's default locale and time zone.
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setDateStyle(DateFormatterStyle style);
    void setTimeStyle(DateFormatterStyle style);
    /// An ICU pattern ("yyyy-MM-dd'T'HH:mm:ss"); replaces the styles. An empty pattern returns to the styles.
    void setDateFormat(std::string_view pattern);
    /// A locale identifier ("en_US_POSIX"); empty for the process's default locale.
    void setLocale(const std::string& locale);
    /// An Olson time-zone name ("UTC", "Europe/Berlin"); empty for the process's default time zone.
    void setTimeZone(const std::string& timeZone);

    std::string stringFromDate(Date date) const;
    /// The date the whole text stands for; nil when it cannot be parsed.
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct Impl;
    void rebuild() const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
