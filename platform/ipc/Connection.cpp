// Connection: framing on the socket, the reader thread and the dispatch of calls, callbacks and replies.
#include "platform/ipc/Connection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/SystemLog.h"

// Carries length-prefixed messages over a Unix stream socket, with one detached reader thread for
// each resumed connection. The reader takes in a frame, decodes it and dispatches it, so message
// handlers, reply handlers and the closed handler run on that thread. Senders on other threads
// share the socket under writeMutex_, while stateMutex_ guards the table that matches replies to
// calls by sequence number. A refused frame or the end of the stream leads to finish(), which
// answers the calls still waiting. The free functions at the end make or open the sockets that a
// connection can adopt.
extern char** environ;

namespace ipc {

namespace {

// Set for as long as a thread runs readLoop(), finish() included, so isCurrentQueue() answers true
// inside the handlers that the reader calls.
thread_local const Connection* tCurrentConnection = nullptr;

// Reads exactly n bytes; false at end of stream or on an error.
bool readFully(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads a frame's body of n bytes as it arrives: the buffer grows with what was received, never to the announced
// length up front, so a peer that announces a large frame and sends little costs little.
bool readBody(int fd, size_t n, plat::Data& body) {
    // Capacity doubles but stops at n: a body of 200 KiB starting from an empty buffer reserves
    // 64, then 128, then 200 KiB.
    constexpr size_t kChunk = 64 * 1024;
    body.clear();
    while (body.size() < n) {
        size_t want = std::min(kChunk, n - body.size());
        size_t at = body.size();
        if (body.capacity() < at + want) body.reserve(std::min(n, std::max(at + want, 2 * body.capacity())));
        body.resize(at + want);
        if (!readFully(fd, body.data() + at, want)) return false;
    }
    return true;
}

// Loops because send() may accept only part of the data. MSG_NOSIGNAL turns a vanished peer into
// an error return; without it SIGPIPE would by default end the process.
bool writeFully(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

QFError posixError(int e, const std::string& what) {
    return QFError("NSPOSIXErrorDomain", e, what + ": " + strerror(e));
}

}  // namespace

// Takes ownership of fd, which the destructor closes. Shared ownership is needed from the start
// because resume() calls shared_from_this().
std::shared_ptr<Connection> Connection::adopt(int fd, std::string label) {
    return std::shared_ptr<Connection>(new Connection(fd, std::move(label)));
}

Connection::Connection(int fd, std::string label) : fd_(fd), label_(std::move(label)) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel recorded these credentials when the socket was connected or the pair was made;
    // for a socket pair they are those of the process that created it.
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        peerUID_ = cred.uid;
        peerPID_ = cred.pid;
    }
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::isCurrentQueue() const { return tCurrentConnection == this; }

// Only the first call starts a reader. Handlers and schemas should be in place before it, since
// the reader uses them without a lock.
void Connection::resume() {
    if (resumed_.exchange(true)) return;
    // The thread keeps the connection alive until it has finished; it is never joined, so the connection may be
    // released from its own reader thread.
    std::thread([self = shared_from_this()] { self->readLoop(); }).detach();
}

void Connection::readLoop() {
    tCurrentConnection = this;
    for (;;) {
        uint8_t header[4];
        // A stream that ends here, between frames, is a normal close and is not logged as
        // malformed.
        if (!readFully(fd_, header, 4)) break;
        // The length is big-endian: bytes 0, 0, 1, 2 give 258. The casts keep a first byte of 128
        // or more from overflowing a signed int when shifted.
        uint32_t n = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                     uint32_t(header[3]);
        std::string reason;
        if (n == 0 || n > kMaxFrameBytes) {
            reason = "frame length " + std::to_string(n) + " refused";
        } else {
            plat::Data body;
            if (!readBody(fd_, n, body)) {
                reason = "connection ended inside a frame";
            } else if (auto message = decodeMessage(body, &reason)) {
                if (dispatch(std::move(*message), &reason)) continue;
            }
        }
        plat::logf("Closing connection %@ after a malformed frame: %@", label_, reason);
        break;
    }
    finish();
    tCurrentConnection = nullptr;
}

// Answering false makes readLoop() log the reason and close the connection.
bool Connection::dispatch(Message message, std::string* reason) {
    if (message.kind == MessageKind::Reply) {
        Pending pending;
        {
            // The entry leaves the table before its handler runs, so a second reply with the same
            // number is refused, and the handler runs unlocked and may send calls itself.
            std::lock_guard lock(stateMutex_);
            auto it = pending_.find(message.seq);
            if (it == pending_.end()) {
                *reason = "reply to no call";
                return false;
            }
            pending = std::move(it->second);
            pending_.erase(it);
        }
        // The schema comes from the selector stored with the call, not from the one the reply
        // carries.
        const MethodSchema* method = remote_ ? remote_->method(pending.selector) : nullptr;
        if (!method || !method->reply) {
            *reason = "reply to a one-way message";
            return false;
        }
        auto args = validateArguments(message.args, *method->reply, reason);
        if (!args) {
            // finish() can no longer find this entry, so the caller is told here; otherwise
            // sendCallAndWait() would wait forever.
            if (pending.handler) pending.handler(std::nullopt);
            return false;
        }
        if (pending.handler) pending.handler(std::move(*args));
        return true;
    }
    const MethodSchema* method = exported_ ? exported_->method(message.selector) : nullptr;
    if (!method) {
        *reason = "unknown selector " + message.selector;
        return false;
    }
    bool isCall = message.kind == MessageKind::Call;
    // A method with a reply schema must arrive as a call, and one without it as a callback.
    if (isCall != method->reply.has_value()) {
        *reason = "wrong message kind for " + message.selector;
        return false;
    }
    auto args = validateArguments(message.args, method->args, reason);
    if (!args) {
        *reason = message.selector + ": " + *reason;
        return false;
    }
    // Stays empty for a callback, so a handler must test it before calling it.
    ReplyFunction reply;
    if (isCall) {
        // Copies of the reply function share this flag, so only the first use sends. The weak
        // pointer lets a handler keep the function without keeping the connection alive.
        auto sent = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Connection> weak = weak_from_this();
        reply = [weak, sent, seq = message.seq, selector = message.selector](plat::Array replyArgs) {
            if (sent->exchange(true)) return;
            if (auto self = weak.lock())
                self->writeFrame(Message{MessageKind::Reply, seq, selector, std::move(replyArgs)});
        };
    }
    if (handler_) {
        try {
            handler_(message.selector, *args, reply);
        } catch (const std::exception& e) {
            *reason = message.selector + " failed: " + e.what();
            return false;
        }
    }
    return true;
}

bool Connection::writeFrame(const Message& message) {
    QFError error;
    auto frame = encodeFrame(message, &error);
    if (!frame) {
        plat::logf("Could not send %@ on connection %@: %@", message.selector, label_, error);
        return false;
    }
    // Holding the lock for the whole frame keeps frames from different threads from interleaving.
    std::lock_guard lock(writeMutex_);
    if (closed_) return false;
    return writeFully(fd_, frame->data(), frame->size());
}

bool Connection::sendCall(const std::string& selector, const plat::Array& args, ReplyHandler replyHandler) {
    uint64_t seq;
    {
        // The call is registered before it is written, because the reply can reach the reader
        // before writeFrame() returns. Checking finished_ under the same lock stops an entry from
        // being added after finish() has emptied the table.
        std::lock_guard lock(stateMutex_);
        if (finished_) return false;
        seq = nextSeq_++;
        pending_[seq] = Pending{selector, std::move(replyHandler)};
    }
    if (writeFrame(Message{MessageKind::Call, seq, selector, args})) return true;
    std::lock_guard lock(stateMutex_);
    pending_.erase(seq);
    return false;
}

// Must not be called on this connection's reader thread, which has to be free to deliver the
// reply. An empty result means that the call was not sent, the connection ended or the reply
// failed validation.
std::optional<plat::Array> Connection::sendCallAndWait(const std::string& selector, const plat::Array& args) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<plat::Array> result;
    bool sent = sendCall(selector, args, [&](std::optional<plat::Array> reply) {
        std::lock_guard lock(m);
        result = std::move(reply);
        done = true;
        // Notifying with m held keeps the waiter from returning and destroying cv while it is
        // still in use.
        cv.notify_one();
    });
    if (!sent) return std::nullopt;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return result;
}

bool Connection::sendCallback(const std::string& selector, const plat::Array& args) {
    return writeFrame(Message{MessageKind::Callback, 0, selector, args});
}

// Shuts the socket down but leaves the descriptor open: a blocked reader wakes up, and the number
// cannot be reused while that thread still holds it.
void Connection::close() {
    std::lock_guard lock(writeMutex_);
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::finish() {
    {
        std::lock_guard lock(writeMutex_);
        if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
    }
    std::map<uint64_t, Pending> pending;
    {
        std::lock_guard lock(stateMutex_);
        pending.swap(pending_);
        finished_ = true;
    }
    for (auto& [seq, p] : pending)
        if (p.handler) p.handler(std::nullopt);
    // The exported object lives as long as the connection: dropping the handler releases it here.
    handler_ = nullptr;
    auto closed = std::move(closedHandler_);
    closedHandler_ = nullptr;
    if (closed) closed();
    std::lock_guard lock(stateMutex_);
    // Set last, so waitUntilClosed() returns only after the pending and closed handlers have run;
    // finished_ merely marks that no new calls are accepted.
    done_ = true;
    closedCondition_.notify_all();
}

void Connection::waitUntilClosed() {
    std::unique_lock lock(stateMutex_);
    // Without a reader nothing would ever set done_, so waiting would not end.
    if (!resumed_) return;
    closedCondition_.wait(lock, [&] { return done_; });
}

bool makeSocketPair(int fds[2], QFError* error) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        QFSetError(error, posixError(errno, "socketpair"));
        return false;
    }
    return true;
}

int connectToPath(const std::string& path, QFError* error) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path the longest accepted path
    // has 107 bytes.
    if (path.size() >= sizeof addr.sun_path) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", ENAMETOOLONG, "Socket path too long: " + path));
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QFSetError(error, posixError(errno, "socket"));
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        QFSetError(error, posixError(errno, "connect " + path));
        ::close(fd);
        return -1;
    }
    return fd;
}

// The child finds its end of the pair at descriptor 3, and its argv[0] is the binary path. The
// caller owns the returned descriptor and must reap the child. The parent drops its copy of the
// child's end so that it can see the end of the stream once the child has gone.
int launchWithConnection(const std::string& binary, const std::vector<std::string>& args, pid_t* pid,
                         QFError* error, int stderrDescriptor) {
    int fds[2];
    if (!makeSocketPair(fds, error)) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec on descriptor 3
    if (stderrDescriptor >= 0) posix_spawn_file_actions_adddup2(&actions, stderrDescriptor, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    int rc = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn() returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        QFSetError(error, posixError(rc, "Cannot start " + binary));
        ::close(fds[0]);
        return -1;
    }
    if (pid) *pid = child;
    return fds[0];
}

}  // namespace ipc
