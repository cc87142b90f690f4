// Capture of the process's standard error into the service's log file.
//
// Standard error is one process-wide stream, so the capture itself is shared: the first controller that starts
// replaces descriptor 2 with a pipe read on the thread "com.quillforge.remote-logger"; every chunk read goes on to
// the saved standard error unchanged and, unless it is system noise, to every started controller; the last
// controller that stops restores descriptor 2 and closes the pipe and the saved descriptor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/SystemLog.h"

/// The label of the thread that reads the captured standard error (named "remote-logger" on this system).
inline constexpr const char* kLoggingQueueLabel = "com.quillforge.remote-logger";

class LKAbstractLogController : public std::enable_shared_from_this<LKAbstractLogController> {
public:
    virtual ~LKAbstractLogController();

    /// Begins receiving standard error; does nothing while started. start
    void start();
    /// Ends it; does nothing while stopped. stop
    void stop();
    bool isCapturing() const;
    /// Receives one chunk of standard error that is not noise; any thread (the capture's). processLog:
    virtual void processLog(const std::string& text);
    /// The file the base class appends to; none here. logFilePath
    virtual std::optional<std::string> logFilePath() const { return std::nullopt; }
    /// YES for system noise: a chunk that is at most one line (ended by its only line feed, or without one) and
    /// holds "TIC Read Status" or "[BoringSSL]". ignoreMessage:
    static bool ignoreMessage(const std::string& text);

private:
    mutable std::mutex mutex_;
    bool started_ = false;
    int logFileDescriptor_ = -1;
};

class LKFileLogController : public LKAbstractLogController {
public:
    /// Makes the file's folder and an empty file when missing, then starts capturing. A path that cannot be made is
    /// a violated precondition (qf::InternalInconsistency with "Could not create directory at %@: %@" or
    /// "Could not create file at %@: %@"). initWithFilePath:
    static std::shared_ptr<LKFileLogController> initWithFilePath(const std::string& path);
    const std::string& filePath() const { return filePath_; }
    std::optional<std::string> logFilePath() const override { return filePath_; }
    /// Appends the text through a fresh descriptor opened for this chunk.
    void processLog(const std::string& text) override;

private:
    explicit LKFileLogController(std::string path) : filePath_(std::move(path)) {}
    std::string filePath_;
};

/// Always writes the formatted message to the system log (and so to standard error).
template <class... Args>
void LKImporterLog(std::string_view format, const Args&... args) {
    plat::logf(format, args...);
}
