// Socket stream pairs on POSIX sockets.
#include "QFKit/NSStream+QFExtensions.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Format.h"

namespace qf {

/// The TCP connection shared by the two halves.
class SocketConnection {
public:
    // Gives a reading and a writing stream one TCP socket to share. Both halves hold the same
    // SocketConnection; whichever opens first resolves the host and connects, and the other gets
    // the same descriptor. Each half keeps its own open flag and last error, while the descriptor
    // and the count of openings sit in the connection behind its mutex. A half must be opened
    // before it reads or writes, and closing it gives back its share through release().
    SocketConnection(std::string host, uint32_t port) : host_(std::move(host)), port_(port) {}
    ~SocketConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    /// Connects once; answers the descriptor or -1 with the error.
    int connect(QFError* error) {
        // The lock is held through name lookup and connecting, so a second half opening meanwhile
        // waits and then finds the finished descriptor. fd() and release() wait as well.
        std::lock_guard lock(mutex_);
        ++opened_;
        if (fd_ >= 0) return fd_;
        if (port_ == 0 || port_ > 65535) {
            QFSetError(error, QFError("NSPOSIXErrorDomain", EINVAL, plat::format("invalid port %lu", port_)));
            return -1;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
        if (rc != 0) {
            QFSetError(error, QFError("kCFErrorDomainCFNetwork", 2, plat::format("%@: %@", host_, gai_strerror(rc))));
            return -1;
        }
        int lastErrno = ECONNREFUSED;
        // The addresses are tried in the resolver's order until one accepts. fd_ is set only on
        // success, so a negative value after the loop means that none did.
        for (addrinfo* a = found; a; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                fd_ = fd;
                break;
            }
            // Saved before close(), which may overwrite errno.
            lastErrno = errno;
            ::close(fd);
        }
        freeaddrinfo(found);
        if (fd_ < 0) {
            QFSetError(error, QFError("NSPOSIXErrorDomain", lastErrno, strerror(lastErrno)));
        }
        return fd_;
    }

    /// One half is done; the second close ends the connection.
    void release(bool writingHalf) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        // Shutting down only the sending direction lets the peer read the end of the stream while
        // the input half can still receive.
        if (writingHalf) ::shutdown(fd_, SHUT_WR);
        if (--opened_ <= 0) {
            ::close(fd_);
            // Marks the connection as gone, so a later connect() makes a new one instead of
            // returning a closed descriptor.
            fd_ = -1;
        }
    }

    int fd() {
        std::lock_guard lock(mutex_);
        return fd_;
    }

private:
    std::mutex mutex_;
    std::string host_;
    uint32_t port_;
    int fd_ = -1;
    int opened_ = 0;
};

}  // namespace qf

bool QFSocketInputStream::open() {
    if (open_) return true;
    open_ = connection_->connect(&error_) >= 0;
    return open_;
}

int64_t QFSocketInputStream::read(uint8_t* buffer, size_t length) {
    int fd = open_ ? connection_->fd() : -1;
    if (fd < 0) {
        error_ = QFError("NSPOSIXErrorDomain", ENOTCONN, "the stream is not open");
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd, buffer, length, 0);
        // A signal that interrupts the call before data arrives is no stream error, so the read
        // starts again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = QFError("NSPOSIXErrorDomain", errno, strerror(errno));
        return n;
    }
}

void QFSocketInputStream::close() {
    if (!open_) return;
    // Cleared before the release, so a repeated close(), such as the one from the destructor, does
    // not lower the shared count twice.
    open_ = false;
    connection_->release(false);
}

bool QFSocketOutputStream::open() {
    if (open_) return true;
    open_ = connection_->connect(&error_) >= 0;
    return open_;
}

int64_t QFSocketOutputStream::write(const uint8_t* bytes, size_t length) {
    int fd = open_ ? connection_->fd() : -1;
    if (fd < 0) {
        error_ = QFError("NSPOSIXErrorDomain", ENOTCONN, "the stream is not open");
        return -1;
    }
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process. send() may take fewer bytes than offered; the caller
        // must send the rest.
        ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = QFError("NSPOSIXErrorDomain", errno, strerror(errno));
        return n;
    }
}

void QFSocketOutputStream::close() {
    if (!open_) return;
    open_ = false;
    connection_->release(true);
}

void getStreamsToHostNamed(const std::string& host, uint32_t port, std::shared_ptr<QFSocketInputStream>* inputStream,
                           std::shared_ptr<QFSocketOutputStream>* outputStream) {
    QF_PARAM_ASSERT(inputStream != nullptr && outputStream != nullptr);
    auto connection = std::make_shared<qf::SocketConnection>(host, port);
    *inputStream = std::make_shared<QFSocketInputStream>(connection);
    *outputStream = std::make_shared<QFSocketOutputStream>(connection);
}
