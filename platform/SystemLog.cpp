// System log writer.
#include "platform/SystemLog.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/Text.h"

namespace plat {

namespace {
// Cuts an oversized message, puts local time and process id before it, writes the line to standard
// error and then passes the bare message to syslog. The syslog half runs only when this switch is
// on and a cached probe finds a writable log socket; switch and cache are atomics because callers
// on different threads share them.
std::atomic<bool> gSyslog{true};

/// Whether a system log daemon listens, looked at again at most once a second: without one, every syslog() call would
/// try to connect anew, a socket and a connect per message.
bool syslogDaemonListens() {
    static std::atomic<int64_t> nextLook{0};
    static std::atomic<bool> listens{true};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Two threads may both get past this check and look; that costs one extra access() call and
    // stores the same kind of answer.
    if (now >= nextLook.load(std::memory_order_relaxed)) {
        listens = access(_PATH_LOG, W_OK) == 0;
        nextLook = now + 1000;
    }
    return listens;
}
}  // namespace

void setSyslogEnabled(bool enabled) { gSyslog = enabled; }

void systemLog(std::string_view whole) {
    std::string shortened;
    if (whole.size() > kMaxLogMessageBytes) shortened = shortenedForDisplay(whole, kMaxLogMessageBytes);
    // Empty means nothing was cut, so the caller's bytes are used without a copy.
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
    // write() may take only part of the line, so the loop resumes after the bytes taken; an
    // interrupted call is repeated, another error drops the rest.
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // The precision is needed because a view has no terminating zero, and "%.*s" keeps percent
    // signs in the message from being read as formats.
    if (gSyslog && syslogDaemonListens()) syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace plat
