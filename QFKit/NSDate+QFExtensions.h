// The kit's date helpers: localized texts, day boundaries in the current time zone, and one date formatter per
// thread and key.
#pragma once

#include <string>

#include "platform/Date.h"
#include "platform/DateFormatter.h"

/// The date in a new formatter of these styles, current locale and time zone. localizedStringForDateStyle:timeStyle:
std::string localizedStringForDateStyle(plat::Date date, plat::DateFormatterStyle dateStyle,
                                        plat::DateFormatterStyle timeStyle);
/// Long date, medium time. localizedString
std::string localizedString(plat::Date date);
/// Short date, short time. shortLocalizedString
std::string shortLocalizedString(plat::Date date);
/// 00:00:00 of the date's calendar day (current time zone). beginningOfDay
plat::Date beginningOfDay(plat::Date date);
/// 23:59:59 of the date's calendar day. endOfDay
plat::Date endOfDay(plat::Date date);
/// Strictly after `first` and strictly before `second`. isBetweenDate:andDate:
bool isBetweenDate(plat::Date date, plat::Date first, plat::Date second);
/// The calling thread's formatter for the key, made (with default settings) on first use; *isNew tells the caller
/// whether to configure it. The formatter lives as long as the thread. dateFormatterForCurrentThreadWithKey:isNew:
plat::DateFormatter& dateFormatterForCurrentThreadWithKey(const std::string& key, bool* isNew);
