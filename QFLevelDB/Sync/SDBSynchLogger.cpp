// The sync log file and its trimming.
#include "QFLevelDB/Sync/SDBSynchLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/Date.h"
#include "platform/DateFormatter.h"

namespace {
// Guards only the sharedLogger pointer. Writes to a log file are serialised by that logger's own
// mutex_, so slow disk work doesn't hold up lookups.
std::mutex sharedMutex;
std::shared_ptr<SDBSynchLogger> sharedLogger;

// Loops because write may accept only part of the buffer: if 4 of 10 bytes go out, the pointer
// moves by 4 and 6 remain. A call interrupted by a signal is retried; other errors end the loop
// with the rest unwritten.
bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

std::shared_ptr<SDBSynchLogger> SDBSynchLogger::create(const std::string& path) {
    std::shared_ptr<SDBSynchLogger> logger(new SDBSynchLogger());
    logger->openForAppending(path);
    if (logger->fd_ >= 0) {
        // A failed seek gives -1, which is passed on as size 0, so no trimming happens.
        const off_t size = ::lseek(logger->fd_, 0, SEEK_END);
        logger->truncateFileWithCurrentSize(size > 0 ? static_cast<uint64_t>(size) : 0, path);
    }
    {
        std::lock_guard lock(sharedMutex);
        sharedLogger = logger;
    }
    logger->dateFormatter_ = std::make_unique<plat::DateFormatter>();
    logger->dateFormatter_->setDateFormat("yyy-MM-dd HH:mm:ss Z");
    return logger;
}

std::shared_ptr<SDBSynchLogger> SDBSynchLogger::shared() {
    // The pointer is copied under the lock, so the caller's logger stays alive even if create()
    // replaces the shared one meanwhile.
    std::lock_guard lock(sharedMutex);
    return sharedLogger;
}

SDBSynchLogger::~SDBSynchLogger() {
    if (fd_ >= 0) ::close(fd_);
}

bool SDBSynchLogger::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void SDBSynchLogger::openForAppending(const std::string& path) {
    // Created when missing; writes go to the end.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void SDBSynchLogger::writeString(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !dateFormatter_) return;
    std::string line = dateFormatter_->stringFromDate(plat::Date::now());
    line += ": ";
    line += message;
    line += '\n';
    writeAll(fd_, line.data(), line.size());
}

void SDBSynchLogger::truncateFileWithCurrentSize(uint64_t size, const std::string& path) {
    // A 70 MiB file is copied from offset 6 MiB. At exactly 64 MiB the offset is 0, and the
    // newline search below still drops the first line.
    if (size < kMaximumFileSize) return;
    {
        std::lock_guard lock(mutex_);
        const std::string sidePath = path + ".new";
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        int out = ::open(sidePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (out >= 0 && in >= 0) {
            ::lseek(in, static_cast<off_t>(size - kMaximumFileSize), SEEK_SET);
            // Start at the first line that begins after the offset.
            char byte = 0;
            // Reading single bytes leaves the file position just past the newline, where the
            // chunked copy starts. With no newline, nothing is copied.
            ssize_t n = ::read(in, &byte, 1);
            while (n == 1 && byte != '\n') n = ::read(in, &byte, 1);
            std::vector<char> chunk(kTruncationChunkSize);
            while ((n = ::read(in, chunk.data(), chunk.size())) > 0) writeAll(out, chunk.data(), static_cast<size_t>(n));
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::rename(sidePath, path, ec);
        openForAppending(path);
    }
    // Logged after mutex_ is released, because writeString locks it again if this is the shared
    // logger. During create() the message goes to the previous shared logger, if there is one.
    SDBSynchLog("Truncated file to %dMB", 64);
}

namespace synch {
void writeToSharedSynchLog(const std::string& message) {
    if (auto logger = SDBSynchLogger::shared()) logger->writeString(message);
}
}  // namespace synch
