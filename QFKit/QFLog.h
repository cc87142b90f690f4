// The kit's levelled log: messages go to the system log and standard error when the process log level allows them,
// and a per-method log switched on by name in the user defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "platform/Value.h"

/// Replaces the process log level; -1 makes the next logging call read the setting again. Any thread.
void QFSetLogLevel(int64_t level);
/// The process log level as stored (-1 while not read yet).
int64_t QFLogLevel();
/// YES (the default): the level is read from the user defaults key "logLevel"; NO: from the environment variable
/// "logLevel". Matters only while the level is still -1. setIsNSApplication:
void setIsNSApplication(bool isApplication);
/// Reads the level when it is -1, then answers whether a message of `level` is written: the process level is not 0
/// and at least `level`.
bool ShouldLog(int64_t level);
/// Whether "[<className> <selector>]" is listed in the user defaults array "QFLogMethods" (read on every call).
bool ShouldLogMethod(std::string_view className, std::string_view selector);
inline bool ShouldLogMethod(const plat::Object& object, std::string_view selector) {
    return ShouldLogMethod(object.className(), selector);
}

namespace qf {
/// Writes one finished kit log message to the system log and flushes standard error.
void writeLogMessage(const std::string& message);
}  // namespace qf

template <class... Args>
void QFLogWithLevel(int64_t level, std::string_view format, const Args&... args) {
    if (ShouldLog(level)) qf::writeLogMessage(plat::format(format, args...));
}

template <class... Args>
void QFLog(std::string_view format, const Args&... args) {
    QFLogWithLevel(1, format, args...);
}

template <class... Args>
void QFLogError(std::string_view format, const Args&... args) {
    QFLogWithLevel(2, format, args...);
}

template <class... Args>
void QFLogCoreData(std::string_view format, const Args&... args) {
    QFLogWithLevel(3, format, args...);
}

template <class... Args>
void QFLogDebug(std::string_view format, const Args&... args) {
    QFLogWithLevel(4, format, args...);
}

/// Logs "[<className> <selector>] <message>" when the method is listed in "QFLogMethods", whatever the log level.
template <class... Args>
void QFLogMethodLong(std::string_view className, std::string_view selector, std::string_view format,
                     const Args&... args) {
    if (ShouldLogMethod(className, selector))
        qf::writeLogMessage(plat::format("[%@ %@] %@", className, selector, plat::format(format, args...)));
}

template <class... Args>
void QFLogMethodLong(const plat::Object& object, std::string_view selector, std::string_view format,
                     const Args&... args) {
    QFLogMethodLong(object.className(), selector, format, args...);
}
