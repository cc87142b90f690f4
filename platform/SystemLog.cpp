// System log writer.
#include "platform/SystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/time.h>

#include "platform/Text.h"

namespace plat {

namespace {
std::atomic<bool> gSyslog{true};
}

void setSyslogEnabled(bool enabled) { gSyslog = enabled; }

void systemLog(std::string_view whole) {
    std::string shortened;
    if (whole.size() > kMaxLogMessageBytes) shortened = shortenedForDisplay(whole, kMaxLogMessageBytes);
    std::string_view message = shortened.empty() ? whole : std::string_view(shortened);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm {};
    localtime_r(&tv.tv_sec, &tm);
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));

    std::string line;
    line.reserve(message.size() + 64);
    line += stamp;
    line += " Lotkeeper6Importer[";
    line += std::to_string(getpid());
    line += "] ";
    line += message;
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (gSyslog) syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace plat
