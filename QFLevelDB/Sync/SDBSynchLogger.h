// SDBSynchLogger: the synchronisation engine's own log file ("SynchLog.txt" beside the engine database), kept to its
// last 64 MiB when a logger opens it, one dated line per message. SDBSynchLog is the one entry point of every sync
// component; it writes to the logger made last in the process, or nowhere when none was made.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Format.h"

namespace plat {
class DateFormatter;
}

class SDBSynchLogger {
public:
    /// The size the file is trimmed to when a logger opens it, and the chunk size of the copy.
    static constexpr uint64_t kMaximumFileSize = 64ull * 1024 * 1024;
    static constexpr uint64_t kTruncationChunkSize = 10ull * 1024 * 1024;

    /// Creates the file when missing, trims it, and becomes the shared logger. A file that cannot be opened leaves
    /// a logger that drops every line. initWithFilePath:
    static std::shared_ptr<SDBSynchLogger> create(const std::string& path);
    /// The logger made last in the process; null before the first.
    static std::shared_ptr<SDBSynchLogger> shared();
    ~SDBSynchLogger();
    SDBSynchLogger(const SDBSynchLogger&) = delete;
    SDBSynchLogger& operator=(const SDBSynchLogger&) = delete;

    /// Appends "<time stamp>: <message>\n" in one write. Thread-safe. writeString:
    void writeString(std::string_view message);
    /// When `size` is 64 MiB or more, keeps the lines that begin after the last 64 MiB of the file (through the
    /// side file "<path>.new") and reopens it. truncateFileWithCurrentSize:atPath:
    void truncateFileWithCurrentSize(uint64_t size, const std::string& path);
    bool isOpen() const;

private:
    SDBSynchLogger() = default;
    void openForAppending(const std::string& path);

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::unique_ptr<plat::DateFormatter> dateFormatter_;
};

namespace synch {
void writeToSharedSynchLog(const std::string& message);
}

/// Formats the message ("%@" included) and writes it to the shared logger; nothing when there is none. SDBSynchLog
template <class... Args>
void SDBSynchLog(std::string_view format, const Args&... args) {
    synch::writeToSharedSynchLog(plat::format(format, args...));
}
