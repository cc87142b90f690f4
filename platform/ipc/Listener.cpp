// Listener: the connected-socket and listening-socket modes, the same-user peer check and the open-connection count.
#include "platform/ipc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/SystemLog.h"

namespace ipc {

namespace {

QFError posixError(int e, const std::string& what) {
    return QFError("NSPOSIXErrorDomain", e, what + ": " + strerror(e));
}

// The socket's folder must be this user's and closed to everyone else, so that no other user can reach the socket.
bool checkPrivateFolder(const std::string& folder, QFError* error) {
    // stat follows a symbolic link, so for a linked folder the type, owner and mode checked below
    // are those of the folder it leads to.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            QFSetError(error, posixError(errno, "stat " + folder));
            return false;
        }
        // Only the last folder is made with mode 0700; missing parents get the default mode. An
        // error in making the parents is not reported here, since the mkdir that follows then
        // fails and reports its own. EEXIST is accepted because another process may have made the
        // folder after the first stat, and the second stat loads its details for the check below.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            QFSetError(error, posixError(errno, "mkdir " + folder));
            return false;
        }
        if (stat(folder.c_str(), &st) != 0) {
            QFSetError(error, posixError(errno, "stat " + folder));
            return false;
        }
    }
    // The mask 077 covers every group and other permission bit: 0700 & 077 is 0 and passes, while
    // 0750 & 077 is 050 and is refused. A folder just made here goes through the same check as one
    // found.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", EPERM,
                                  "The socket folder " + folder + " must be a folder of this user with mode 0700"));
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Listener> Listener::withConnectedSocket(int fd) {
    std::unique_ptr<Listener> l(new Listener);
    l->connectedFd_ = fd;
    return l;
}

std::unique_ptr<Listener> Listener::listeningAt(const std::string& path, QFError* error) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero is copied too: with a sun_path of 108
    // bytes, as on Linux, the longest accepted path has 107.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", ENAMETOOLONG, "Bad socket path: " + path));
        return nullptr;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (!checkPrivateFolder(folder, error)) return nullptr;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is refused as not being a socket. An old
    // socket file has to go first, because bind fails on a path that exists.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            QFSetError(error, QFError("NSPOSIXErrorDomain", EEXIST, "Not a socket: " + path));
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QFSetError(error, posixError(errno, "socket"));
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        QFSetError(error, posixError(errno, "listen on " + path));
        ::close(fd);
        return nullptr;
    }
    chmod(path.c_str(), 0600);
    // From here the listener owns the descriptor and the path, so the early return below needs no
    // cleanup of its own: the destructor closes the socket and removes its file.
    std::unique_ptr<Listener> l(new Listener);
    l->listenFd_ = fd;
    l->path_ = path;
    if (pipe2(l->wakeFds_, O_CLOEXEC) != 0) {
        QFSetError(error, posixError(errno, "pipe"));
        return nullptr;
    }
    return l;
}

// The connected socket is still held here only when resume() was never called, since resume()
// hands it on and resets the field.
Listener::~Listener() {
    invalidate();
    if (connectedFd_ >= 0) ::close(connectedFd_);
}

size_t Listener::openConnectionCount() const {
    std::lock_guard lock(open_->mutex);
    return open_->count;
}

// The delegate and idle handler must be set before this call, as offer() reads them without a
// lock. With a connected socket the delegate runs inside this call, on the caller's thread.
// Clearing the field first passes ownership on, so a second call offers nothing; in listening mode
// a second call finds the thread and starts no other.
void Listener::resume() {
    if (connectedFd_ >= 0) {
        int fd = connectedFd_;
        connectedFd_ = -1;
        offer(fd, "launch");
        return;
    }
    if (listenFd_ >= 0 && !acceptThread_) acceptThread_ = std::make_unique<std::thread>([this] { acceptLoop(); });
}

// The accept thread is woken and joined before any descriptor is closed, because it polls them
// until it ends. For the same reason this must not run on the accept thread, for example from the
// delegate, which would join itself. Each field is reset, so the destructor can call this again
// without effect.
void Listener::invalidate() {
    if (acceptThread_) {
        char b = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFds_[1], &b, 1);
        acceptThread_->join();
        acceptThread_.reset();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void Listener::acceptLoop() {
    for (;;) {
        struct pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            plat::logf("Listener stopped: %@", strerror(errno));
            return;
        }
        // The wake pipe is looked at before the socket, so a client already waiting is not
        // accepted once invalidate() has written its byte. The byte is never read; its arrival is
        // the whole signal.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        offer(fd, "peer-" + std::to_string(nextId_++));
    }
}

void Listener::offer(int fd, const std::string& label) {
    auto connection = Connection::adopt(fd, label);
    // An unknown peer has the user ID -1, which matches no real user, so it is refused as well.
    if (connection->peerUID() != geteuid()) {
        plat::logf("Refusing connection %@ from user %@ (peer process %@)", label,
                   static_cast<int64_t>(connection->peerUID()), static_cast<int64_t>(connection->peerPID()));
        return;  // the connection closes its socket when released
    }
    {
        // The limit is tested and the place taken under one lock. With the default of 32, a
        // connection that finds 31 open becomes the 32nd and the next is refused.
        std::lock_guard lock(open_->mutex);
        if (open_->count >= maxOpen_) {
            plat::logf("Refusing connection %@: %@ connections are open", label, static_cast<int64_t>(open_->count));
            return;  // the connection closes its socket when released
        }
        ++open_->count;
    }
    // The handler holds the shared counter and a copy of the idle handler instead of the listener,
    // because connections may outlive it. It is set before the delegate runs, since the delegate
    // resumes the connection and it could close at once. The idle handler is called after the lock
    // is released, so it may ask for openConnectionCount().
    connection->setClosedHandler([open = open_, idle = idleHandler_] {
        bool last;
        {
            std::lock_guard lock(open->mutex);
            last = --open->count == 0;
        }
        if (last && idle) idle();
    });
    if (!delegate_ || !delegate_(connection)) {
        // Not accepted: the connection still has to end through its reader so that the count stays right.
        connection->resume();
        connection->close();
    }
}

}  // namespace ipc
