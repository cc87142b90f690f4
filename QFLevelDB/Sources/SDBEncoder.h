// SDBEncoder: the store's one text form of a date, "yyyy-MM-dd'T'HH:mm:ss.SSSSZ" in GMT (always 29 characters, the
// fourth fraction digit 0, zone "+0000"), used in stored records and in date index keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"

class SDBEncoder {
public:
    /// The date text held in place, for writers that copy it on.
    struct DateText {
        char bytes[48];
        size_t size = 0;
        std::string_view view() const { return {bytes, size}; }
    };
    /// The date text: 29 characters for years 0 to 9999, whose text order is the date order.
    static DateText dateTextFromDate(plat::Date date);
    /// The same text as a string. dateStringFromDate:
    static std::string dateStringFromDate(plat::Date date) { return std::string(dateTextFromDate(date).view()); }
    /// The fast parse ("%FT%T" read as UTC, the four fraction digits added only for a 29-character text with "."
    /// at 19 and "+" at 24), the full-pattern parse as fallback; nil when neither accepts the text.
    /// dateFromDateString:
    static std::optional<plat::Date> dateFromDateString(std::string_view text);
    /// The full-pattern parse alone (fraction and zone offset honoured). dateWithMillisecondsFromDateString:
    static std::optional<plat::Date> dateWithMillisecondsFromDateString(std::string_view text);
    /// dateFromDateStringUsingDateFormatter:
    static std::optional<plat::Date> dateFromDateStringUsingDateFormatter(std::string_view text) {
        return dateWithMillisecondsFromDateString(text);
    }
};
