// One connection between the service and a client over a connected Unix-domain stream socket.
//
// Each connection has one reader thread, which is its serial queue: every received call and callback runs there, one
// after another and each to its end, so calls on one connection never overlap. Sending is allowed from any thread.
// A malformed frame (bad length, not a message, an unknown selector, an argument its schema does not allow) closes
// the connection with a log line and no reply.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/Message.h"

namespace ipc {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// Sends the reply of a received call; only its first use sends anything.
    using ReplyFunction = std::function<void(plat::Array)>;
    /// Receives a call (with a reply function) or a callback (with an empty reply function), arguments validated.
    using Handler = std::function<void(const std::string& selector, const plat::Array& args, ReplyFunction reply)>;
    /// Receives the validated reply of a sent call, or nil when the connection closed before it arrived.
    using ReplyHandler = std::function<void(std::optional<plat::Array> reply)>;

    /// Takes ownership of a connected socket. Nothing is read until resume().
    static std::shared_ptr<Connection> adopt(int fd, std::string label);
    ~Connection();

    const std::string& label() const { return label_; }
    /// The peer's user and process IDs (SO_PEERCRED); -1 when unknown.
    uid_t peerUID() const { return peerUID_; }
    pid_t peerPID() const { return peerPID_; }

    // Set before resume().
    void setExportedInterface(const Interface* interface) { exported_ = interface; }
    void setRemoteInterface(const Interface* interface) { remote_ = interface; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    /// Called once on the reader thread when the connection has closed; the handler and pending replies are gone.
    void setClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }

    /// Starts the reader thread.
    void resume();

    /// Sends a call of the remote interface; the reply handler runs on the reader thread. Answers NO when the
    /// connection is closed or the arguments cannot be sent (the handler is then not called).
    bool sendCall(const std::string& selector, const plat::Array& args, ReplyHandler replyHandler);
    /// Sends a call and waits for its reply; nil when the connection closed first.
    std::optional<plat::Array> sendCallAndWait(const std::string& selector, const plat::Array& args);
    /// Sends a one-way message of the remote interface (a callback); never waits for the peer.
    bool sendCallback(const std::string& selector, const plat::Array& args);

    /// Shuts the socket down; the reader thread ends and the closed handler runs.
    void close();
    bool isClosed() const { return closed_; }
    void waitUntilClosed();
    /// Whether the calling thread is this connection's reader thread.
    bool isCurrentQueue() const;

private:
    Connection(int fd, std::string label);
    void readLoop();
    bool dispatch(Message message, std::string* reason);
    bool writeFrame(const Message& message);
    void finish();

    int fd_;
    std::string label_;
    uid_t peerUID_ = static_cast<uid_t>(-1);
    pid_t peerPID_ = -1;
    const Interface* exported_ = nullptr;
    const Interface* remote_ = nullptr;
    Handler handler_;
    std::function<void()> closedHandler_;

    std::mutex writeMutex_;
    std::mutex stateMutex_;
    std::condition_variable closedCondition_;
    std::atomic<bool> closed_{false};
    bool finished_ = false;
    uint64_t nextSeq_ = 1;
    struct Pending {
        std::string selector;
        ReplyHandler handler;
    };
    std::map<uint64_t, Pending> pending_;
    bool done_ = false;
    std::atomic<bool> resumed_{false};
};

/// Makes a connected socket pair (close-on-exec on both ends); nil with an error when it cannot.
bool makeSocketPair(int fds[2], QFError* error = nullptr);
/// Connects to a listening socket at the path; -1 with an error when it cannot.
int connectToPath(const std::string& path, QFError* error = nullptr);
/// Starts `binary` (with `args` after its name) with one end of a new socket pair as its descriptor 3 (the
/// on-demand launch of a service) and answers the other end, or -1 with an error. The child's ID goes to `pid`.
/// With `stderrDescriptor` (>= 0) the child writes its standard error there instead of into the caller's.
int launchWithConnection(const std::string& binary, const std::vector<std::string>& args, pid_t* pid,
                         QFError* error = nullptr, int stderrDescriptor = -1);

}  // namespace ipc
