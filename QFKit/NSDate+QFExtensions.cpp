// Date helpers.
#include "QFKit/NSDate+QFExtensions.h"

#include <cmath>
#include <ctime>
#include <map>
#include <memory>

namespace {
// Turns dates into localized text, moves them to a time of day in the local calendar, and keeps
// formatters per thread for reuse.
plat::Date atTimeOfDay(plat::Date date, int hour, int minute, int second) {
    // Rounds down so that fractions before 1970 stay in their own second: -0.5 becomes -1, where a
    // plain cast would give 0.
    auto t = static_cast<time_t>(std::floor(date.timeIntervalSince1970()));
    struct tm tm {};
    localtime_r(&t, &tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime decide whether summer time applies at the new hour, which can differ from the
    // original one on a changeover day.
    tm.tm_isdst = -1;
    return plat::Date::fromUnixTime(static_cast<double>(mktime(&tm)));
}
}  // namespace

std::string localizedStringForDateStyle(plat::Date date, plat::DateFormatterStyle dateStyle,
                                        plat::DateFormatterStyle timeStyle) {
    plat::DateFormatter f;
    f.setDateStyle(dateStyle);
    f.setTimeStyle(timeStyle);
    return f.stringFromDate(date);
}

std::string localizedString(plat::Date date) {
    return localizedStringForDateStyle(date, plat::DateFormatterStyle::Long, plat::DateFormatterStyle::Medium);
}

std::string shortLocalizedString(plat::Date date) {
    return localizedStringForDateStyle(date, plat::DateFormatterStyle::Short, plat::DateFormatterStyle::Short);
}

plat::Date beginningOfDay(plat::Date date) { return atTimeOfDay(date, 0, 0, 0); }
plat::Date endOfDay(plat::Date date) { return atTimeOfDay(date, 23, 59, 59); }

bool isBetweenDate(plat::Date date, plat::Date first, plat::Date second) { return date > first && date < second; }

plat::DateFormatter& dateFormatterForCurrentThreadWithKey(const std::string& key, bool* isNew) {
    // One map per thread, so no lock is needed; a returned reference must not be handed to another
    // thread that may outlive this one.
    thread_local std::map<std::string, std::unique_ptr<plat::DateFormatter>> formatters;
    auto& slot = formatters[key + "_NSDateFormatter+QFExtensions"];
    if (isNew) *isNew = !slot;
    if (!slot) slot = std::make_unique<plat::DateFormatter>();
    return *slot;
}
