// Kit log level and writing.
#include "QFKit/QFLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace {
// Decides whether log messages are written and passes them on. The level is read by the first
// ShouldLog call that finds -1 and then kept, so setIsNSApplication has to come before that call
// to affect the source.
std::atomic<int64_t> gLogLevel{-1};
std::atomic<bool> gIsApplication{true};

int64_t readLogLevel() {
    if (gIsApplication) return plat::UserDefaults::standardUserDefaults().integerForKey("logLevel");
    const char* env = getenv("logLevel");
    return env ? plat::Value(env).int64Value() : 0;
}
}  // namespace

void QFSetLogLevel(int64_t level) { gLogLevel = level; }
int64_t QFLogLevel() { return gLogLevel; }
void setIsNSApplication(bool isApplication) { gIsApplication = isApplication; }

bool ShouldLog(int64_t level) {
    int64_t current = gLogLevel;
    if (current == -1) {
        current = readLogLevel();
        gLogLevel = current;
    }
    // Level 2 lets messages of 1 and 2 through and holds back 3. The test for 0 keeps logging off
    // even for a message of level 0 or below.
    return current != 0 && current >= level;
}

bool ShouldLogMethod(std::string_view className, std::string_view selector) {
    auto methods = plat::UserDefaults::standardUserDefaults().arrayForKey("QFLogMethods");
    if (!methods) return false;
    std::string name = plat::format("[%@ %@]", className, selector);
    // Entries that are not strings are skipped; the others must match the whole name exactly.
    for (const auto& m : *methods)
        if (auto s = m.string(); s && *s == name) return true;
    return false;
}

namespace qf {
void writeLogMessage(const std::string& message) {
    plat::systemLog(message);
    fflush(stderr);
}
}  // namespace qf
