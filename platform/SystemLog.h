// The system log: every message goes to standard error as one line (one write(2), so lines of concurrent writers
// never interleave) and to syslog.
#pragma once

#include <string>
#include <string_view>

#include "platform/Format.h"

namespace plat {

/// Longest message written whole; a longer one (a value of extreme size in it) is shortened with "…".
inline constexpr size_t kMaxLogMessageBytes = 16 * 1024;

/// Writes one message to standard error and syslog, shortened to kMaxLogMessageBytes. Thread-safe.
void systemLog(std::string_view message);

/// Formats (with "%@") and writes one message to the system log.
template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
    systemLog(format(fmt, args...));
}

/// Turns the syslog half off or on (tests keep syslog quiet); standard error always gets the line.
void setSyslogEnabled(bool enabled);

}  // namespace plat
