// The system log: every message goes to standard error as one line (one write(2), so lines of concurrent writers
// never interleave) and to syslog.
#pragma once

#include <string>
#include <string_view>

#include "platform/Format.h"

namespace plat {

/// Writes one message to standard error and syslog. Thread-safe.
void systemLog(std::string_view message);

/// Formats (with "%@") and writes one message to the system log.
template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
    systemLog(format(fmt, args...));
}

/// Turns the syslog half off or on (tests keep syslog quiet); standard error always gets the line.
void setSyslogEnabled(bool enabled);

}  // namespace plat
