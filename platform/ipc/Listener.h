// The service side's source of connections: either the one connected socket it was started with (on-demand launch by
// a client), or a listening socket at a path inside a private folder. Every peer must be the service's own user.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/Connection.h"

namespace ipc {

class Listener {
public:
    /// Decides about a new connection: configures it (interfaces, handler), resumes it and answers YES to keep it.
    using Delegate = std::function<bool(const std::shared_ptr<Connection>&)>;

    /// A listener that offers exactly one connection, on an already connected socket it takes over.
    static std::unique_ptr<Listener> withConnectedSocket(int fd);
    /// A listener on a new socket at `path`. The socket's folder is made with mode 0700 when missing and must belong
    /// to this user and be closed to others; a stale socket file there is replaced. Nil with an error otherwise.
    static std::unique_ptr<Listener> listeningAt(const std::string& path, QFError* error = nullptr);
    ~Listener();

    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
    /// Called (on a connection's thread) when the last open connection has closed.
    void setIdleHandler(std::function<void()> handler) { idleHandler_ = std::move(handler); }
    /// Starts offering connections (in listening mode on an accept thread of its own).
    void resume();
    /// Stops accepting; open connections stay open.
    void invalidate();

    size_t openConnectionCount() const;

    /// At most this many connections are open at once (each has a thread); a peer beyond it is closed at once,
    /// with a log line. The default suits one user's clients.
    void setMaxOpenConnections(size_t count) { maxOpen_ = count; }
    static constexpr size_t kDefaultMaxOpenConnections = 32;

private:
    Listener() = default;
    void offer(int fd, const std::string& label);
    void acceptLoop();

    struct OpenCount {
        std::mutex mutex;
        size_t count = 0;
    };
    int connectedFd_ = -1;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::string path_;
    Delegate delegate_;
    std::function<void()> idleHandler_;
    std::shared_ptr<OpenCount> open_ = std::make_shared<OpenCount>();
    std::atomic<uint64_t> nextId_{1};
    std::atomic<size_t> maxOpen_{kDefaultMaxOpenConnections};
    std::unique_ptr<std::thread> acceptThread_;
};

}  // namespace ipc
