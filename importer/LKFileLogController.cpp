// Standard-error capture and the log file.
#include "importer/LKFileLogController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Format.h"
#include "platform/ThreadName.h"
#include "platform/QFError.h"

namespace {

bool isValidUTF8(const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(p[i + k]) >> 6) != 2) return false;
        i += len;
    }
    return true;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Set on the reader thread when the capture was ended from that thread, which then closes the saved descriptor.
thread_local bool tReaderClosesSaved = false;

// The one capture of descriptor 2 in the process, shared by every started controller.
class StderrCapture {
public:
    static StderrCapture& shared() {
        static StderrCapture* capture = new StderrCapture;  // lives for the process; never destroyed under readers
        return *capture;
    }

    void add(const std::shared_ptr<LKAbstractLogController>& controller) {
        std::lock_guard lock(mutex_);
        controllers_.push_back(controller);
        if (savedStderr_ == -1) begin();
    }

    void remove(const LKAbstractLogController* controller) {
        std::thread reader;
        int saved = -1;
        {
            std::lock_guard lock(mutex_);
            bool others = false;
            for (const auto& w : controllers_) {
                auto c = w.lock();
                others = others || (c && c.get() != controller);
            }
            if (others || savedStderr_ == -1) {
                eraseLocked(controller);
                return;
            }
            // The last one: restoring descriptor 2 drops the last write end of the pipe, so the reader passes on
            // everything written before (to this controller too), then closes the read end.
            dup2(savedStderr_, STDERR_FILENO);
            saved = savedStderr_;
            savedStderr_ = -1;
            reader = std::move(reader_);
        }
        // The saved descriptor is closed once the reader, which writes to it, is done with it: here after joining
        // it, or by the reader itself when the last controller is released on the reader thread (it holds them
        // while delivering).
        if (reader.get_id() == std::this_thread::get_id()) {
            tReaderClosesSaved = true;
            reader.detach();
        } else if (reader.joinable()) {
            reader.join();
            ::close(saved);
        }
        std::lock_guard lock(mutex_);
        eraseLocked(controller);
    }

private:
    void eraseLocked(const LKAbstractLogController* controller) {
        std::erase_if(controllers_, [&](const std::weak_ptr<LKAbstractLogController>& w) {
            auto c = w.lock();
            return !c || c.get() == controller;
        });
    }

    // REQUIRES: mutex_ held, not capturing.
    void begin() {
        int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved < 0) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ::close(saved);
            return;
        }
        if (dup2(fds[1], STDERR_FILENO) < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            ::close(saved);
            return;
        }
        ::close(fds[1]);
        savedStderr_ = saved;
        reader_ = std::thread([this, readEnd = fds[0], saved] { readLoop(readEnd, saved); });
    }

    void readLoop(int readEnd, int saved) {
        plat::setCurrentThreadName(kLoggingQueueLabel);
        std::vector<char> buf(64 * 1024);
        for (;;) {
            ssize_t n = ::read(readEnd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            writeAll(saved, buf.data(), static_cast<size_t>(n));
            if (!isValidUTF8(buf.data(), static_cast<size_t>(n))) continue;
            std::string text(buf.data(), static_cast<size_t>(n));
            if (LKAbstractLogController::ignoreMessage(text)) continue;
            std::vector<std::shared_ptr<LKAbstractLogController>> targets;
            {
                std::lock_guard lock(mutex_);
                for (const auto& w : controllers_)
                    if (auto c = w.lock()) targets.push_back(std::move(c));
            }
            for (const auto& c : targets) c->processLog(text);
        }
        ::close(readEnd);
        if (tReaderClosesSaved) ::close(saved);
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<LKAbstractLogController>> controllers_;
    int savedStderr_ = -1;  // -1: not capturing
    std::thread reader_;
};

}  // namespace

LKAbstractLogController::~LKAbstractLogController() {
    if (logFileDescriptor_ != -1) ::close(logFileDescriptor_);
    if (started_) StderrCapture::shared().remove(this);
}

void LKAbstractLogController::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    StderrCapture::shared().add(shared_from_this());
}

void LKAbstractLogController::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        started_ = false;
    }
    StderrCapture::shared().remove(this);
    std::lock_guard lock(mutex_);
    if (logFileDescriptor_ != -1) ::close(logFileDescriptor_);
    logFileDescriptor_ = -1;
}

bool LKAbstractLogController::isCapturing() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void LKAbstractLogController::processLog(const std::string& text) {
    auto path = logFilePath();
    if (!path || path->empty()) return;
    std::lock_guard lock(mutex_);
    if (logFileDescriptor_ == -1)
        logFileDescriptor_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFileDescriptor_ != -1) writeAll(logFileDescriptor_, text.data(), text.size());
}

bool LKAbstractLogController::ignoreMessage(const std::string& text) {
    size_t lf = text.find('\n');
    if (lf != std::string::npos && lf != text.size() - 1) return false;
    return text.find("TIC Read Status") != std::string::npos || text.find("[BoringSSL]") != std::string::npos;
}

std::shared_ptr<LKFileLogController> LKFileLogController::initWithFilePath(const std::string& path) {
    QF_PARAM_ASSERT(path.length());
    std::filesystem::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) qf::raiseInconsistency(plat::format("Could not create directory at %@: %@", p.parent_path().string(),
                                                    ec.message()));
    }
    if (!std::filesystem::exists(p, ec)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) qf::raiseInconsistency(plat::format("Could not create file at %@: %@", path, strerror(errno)));
        ::close(fd);
    }
    auto controller = std::shared_ptr<LKFileLogController>(new LKFileLogController(path));
    controller->start();
    return controller;
}

void LKFileLogController::processLog(const std::string& text) {
    int fd = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}
