// Connections over real sockets: calls with replies, callbacks, serial dispatch, malformed frames and the listener.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/Paths.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/TempDir.h"

using namespace ipc;
using plat::Value;

namespace {

// Each entry pairs a selector with its argument specs and then its reply specs: "echo:reply:"
// takes one string and answers with one, while "fail:" takes nothing and answers with nil or a
// typed NSError. The object is static because connections are given its address.
const Interface& serverInterface() {
    static const Interface i("Server", {
        {"echo:reply:", {{{ArgSpec::String, {}, {}}}, std::vector<ArgSpec>{{ArgSpec::String, {}, {}}}}},
        {"fail:", {{}, std::vector<ArgSpec>{{ArgSpec::Nil | ArgSpec::Typed, {"NSError"}, {}}}}},
    });
    return i;
}

const Interface& clientInterface() {
    // The nullopt in the reply position marks a selector without a reply, which is why the server
    // sends it with sendCallback and not as a call.
    static const Interface i("Client", {{"progress:", {{{ArgSpec::Number, {}, {}}}, std::nullopt}}});
    return i;
}

// A server and a client joined by a socket pair.
struct Pair {
    std::shared_ptr<Connection> server, client;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<double> progress;
    // running counts handler runs in progress, and overlaps counts the runs that began while
    // another was unfinished.
    std::atomic<int> running{0}, overlaps{0};

    Pair() {
        int fds[2];
        EXPECT_TRUE(makeSocketPair(fds));
        server = Connection::adopt(fds[0], "server");
        client = Connection::adopt(fds[1], "client");
        server->setExportedInterface(&serverInterface());
        server->setRemoteInterface(&clientInterface());
        server->setHandler([this](const std::string& selector, const plat::Array& args, Connection::ReplyFunction reply) {
            if (++running > 1) ++overlaps;
            if (selector == "echo:reply:") {
                // Sends 1/3, 2/3 and 1.0, all before the reply, so that a test can check the order
                // in which they arrive.
                for (int i = 1; i <= 3; ++i) server->sendCallback("progress:", {Value(i / 3.0)});
                // Keeps the handler busy long enough for a second queued call to enter it and
                // raise overlaps, if calls were ever run side by side.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                reply({Value("echo " + args[0].stringValue())});
                // Replies twice on purpose: the caller must get the echo and nothing of this
                // value.
                reply({Value("second reply is ignored")});
            } else {
                reply({errorArgument(QFError("D", 2, "no"))});
            }
            --running;
        });
        client->setExportedInterface(&clientInterface());
        client->setRemoteInterface(&serverInterface());
        client->setHandler([this](const std::string&, const plat::Array& args, Connection::ReplyFunction) {
            std::lock_guard lock(mutex);
            progress.push_back(args[0].doubleValue());
        });
        // Interfaces and handlers are set on both ends before either is resumed, so the first
        // message finds them in place.
        server->resume();
        client->resume();
    }
    // Both handlers hold a bare this and use the counters, the mutex and the progress list.
    // Waiting for both ends to close, before the members are destroyed, keeps a late message from
    // touching a dead Pair.
    ~Pair() {
        client->close();
        server->close();
        client->waitUntilClosed();
        server->waitUntilClosed();
    }
};

// A server whose peer end is a raw socket, counting the calls it handles.
std::shared_ptr<Connection> countingServer(int fds[2], std::atomic<int>& calls) {
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // connection adopts fds[0]; fds[1] stays with the test, which has to close it.
    EXPECT_TRUE(makeSocketPair(fds));
    auto server = Connection::adopt(fds[0], "server");
    server->setExportedInterface(&serverInterface());
    // The counter is held by reference and must outlive the connection, so tests wait for the
    // close before calls goes out of scope. No reply is ever sent from here.
    server->setHandler([&calls](const std::string&, const plat::Array&, Connection::ReplyFunction) { ++calls; });
    server->resume();
    return server;
}

void writeRaw(int fd, const std::vector<uint8_t>& bytes) {
    // One write has to take the whole buffer, and a short write counts as a failure. ASSERT leaves
    // only this helper: the calling test carries on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(ConnectionTest, CallRepliesOnceAfterItsCallbacks) {
    Pair p;
    auto reply = p.client->sendCallAndWait("echo:reply:", {Value("hi")});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, plat::Array{Value("echo hi")});
    // Callbacks were sent before the reply on the same socket, and the reader handled them in order.
    std::lock_guard lock(p.mutex);
    // Exact comparison of doubles works because the handler computes the same quotients, and it
    // also shows that a real number crosses the socket without losing precision.
    EXPECT_EQ(p.progress, (std::vector<double>{1 / 3.0, 2 / 3.0, 1.0}));
    // Both ends of the pair belong to this process, so the peer's user is the process's own
    // effective user.
    EXPECT_EQ(p.server->peerUID(), geteuid());
}

TEST(ConnectionTest, CallsOnOneConnectionRunOneAfterAnother) {
    Pair p;
    std::atomic<int> replies{0};
    std::mutex m;
    std::condition_variable cv;
    // All five calls are sent without waiting for a reply, so later ones are queued while the
    // handler still sleeps in an earlier one.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(p.client->sendCall("echo:reply:", {Value(std::to_string(i))}, [&](std::optional<plat::Array> r) {
            EXPECT_TRUE(r);
            // Counting and notifying under the lock means the waiting test cannot miss the fifth
            // reply between checking the count and going to sleep.
            std::lock_guard lock(m);
            ++replies;
            cv.notify_one();
        }));
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return replies == 5; });
    EXPECT_EQ(p.overlaps, 0);
    auto errorReply = p.client->sendCallAndWait("fail:", {});
    // The failure travels as an ordinary reply argument, so the call itself succeeds and the error
    // has to be unpacked from the first element.
    ASSERT_TRUE(errorReply);
    EXPECT_EQ(errorFromArgument((*errorReply)[0]).code, 2);
}

TEST(ConnectionTest, MalformedFramesCloseTheConnectionWithoutReply) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The first four bytes are a big-endian length. 0x04000001 is 67108865, one more than 64 MiB
    // (67108864), and is refused without any body. The last case has a correct length of 3, so
    // only parsing the body can refuse it.
    const Case cases[] = {
        {"zero length", {0, 0, 0, 0}},
        {"longer than 64 MiB", {0x04, 0x00, 0x00, 0x01}},
        {"not a property list", {0, 0, 0, 3, 'a', 'b', 'c'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        std::atomic<int> calls{0};
        auto server = countingServer(fds, calls);
        writeRaw(fds[1], c.bytes);
        server->waitUntilClosed();
        EXPECT_TRUE(server->isClosed());
        char b;
        // A result of 0 is end of stream; a single byte of reply would make it 1.
        EXPECT_EQ(::read(fds[1], &b, 1), 0);  // nothing was sent back
        EXPECT_EQ(calls, 0);
        ::close(fds[1]);
    }
}

TEST(ConnectionTest, UnknownSelectorOrBadArgumentsClose) {
    // Three ways to break the interface: a selector nobody declares, a number where a string is
    // required, and "progress:", which is declared only in the client's interface and so is not
    // callable on the server.
    for (auto [selector, args] : {std::pair<std::string, plat::Array>{"rm:", {}},
                                  std::pair<std::string, plat::Array>{"echo:reply:", {Value(5)}},
                                  std::pair<std::string, plat::Array>{"progress:", {Value(0.5)}}}) {
        SCOPED_TRACE(selector);
        // The frame is well formed, so the close can only come from checking the message against
        // the exported interface, not from framing or parsing.
        auto frame = encodeFrame(Message{MessageKind::Call, 1, selector, args});
        ASSERT_TRUE(frame);
        int fds[2];
        std::atomic<int> calls{0};
        auto server = countingServer(fds, calls);
        writeRaw(fds[1], *frame);
        server->waitUntilClosed();
        EXPECT_EQ(calls, 0);
        ::close(fds[1]);
    }
}

TEST(ConnectionTest, PendingReplyEndsWithNilWhenPeerCloses) {
    int fds[2];
    ASSERT_TRUE(makeSocketPair(fds));
    auto client = Connection::adopt(fds[0], "client");
    client->setRemoteInterface(&serverInterface());
    client->resume();
    // The peer needs its own thread because sendCallAndWait blocks this one. Reading before
    // closing makes sure the call is already under way when the connection ends.
    std::thread closer([&] {
        char buf[256];
        [[maybe_unused]] ssize_t r = ::read(fds[1], buf, sizeof buf);  // the call arrives, then the peer goes
        ::close(fds[1]);
    });
    auto reply = client->sendCallAndWait("echo:reply:", {Value("x")});
    closer.join();
    // An empty optional is how a caller learns that no reply will come; without it, the wait would
    // never end.
    EXPECT_FALSE(reply);
    client->waitUntilClosed();
}

TEST(ConnectionTest, ListenerServesSeveralPeersAndRefusesOpenFolders) {
    std::string base = *plat::makePrivateFolder();
    std::string path = base + "/sock/service.sock";
    QFError error;
    auto listener = Listener::listeningAt(path, &error);
    ASSERT_TRUE(listener) << error.text();
    // The test never creates the sock folder, so the listener must have done so, with access for
    // the owner alone (0700).
    EXPECT_EQ(std::filesystem::status(base + "/sock").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::atomic<int> accepted{0}, idle{0};
    // The delegate sets up and resumes the connection itself, then returns true to accept it. It
    // keeps no reference to the connection afterwards.
    listener->setDelegate([&](const std::shared_ptr<Connection>& c) {
        ++accepted;
        c->setExportedInterface(&serverInterface());
        std::weak_ptr<Connection> weak = c;
        c->setHandler([weak](const std::string&, const plat::Array& args, Connection::ReplyFunction reply) {
            reply({Value("echo " + args[0].stringValue())});
        });
        c->resume();
        return true;
    });
    listener->setIdleHandler([&] { ++idle; });
    listener->resume();

    std::vector<std::shared_ptr<Connection>> clients;
    for (int i = 0; i < 2; ++i) {
        int fd = connectToPath(path, &error);
        ASSERT_GE(fd, 0) << error.text();
        auto c = Connection::adopt(fd, "client");
        c->setRemoteInterface(&serverInterface());
        c->resume();
        clients.push_back(c);
    }
    for (auto& c : clients) EXPECT_EQ(*c->sendCallAndWait("echo:reply:", {Value("x")}), plat::Array{Value("echo x")});
    EXPECT_EQ(accepted, 2);
    for (auto& c : clients) {
        c->close();
        c->waitUntilClosed();
    }
    // The listener notices closed peers on its own time, so this polls for up to 500 x 2 ms, one
    // second. Two peers leaving must give one idle call, made when the last is gone and not once
    // per peer.
    for (int i = 0; i < 500 && idle == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(idle, 1);
    // The delegate and the idle handler refer to accepted and idle, which are declared after the
    // listener and would be destroyed before it. Dropping the listener here reverses that order.
    listener.reset();

    // A folder others can enter is refused.
    std::string open = base + "/open";
    // Mode 0755 lets group and others enter the folder, unlike the 0700 of the sock folder above.
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    EXPECT_FALSE(Listener::listeningAt(open + "/s.sock", &error));
    std::filesystem::remove_all(base);
}

namespace {

size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    // The first two numbers in statm are the total and the resident size, both in pages, hence the
    // multiplication by the page size. Where the file cannot be opened the result is 0, so the
    // growth computed from two readings is 0 as well.
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Waits until the server's reader has taken everything sent to it off the socket.
void waitUntilDrained(int serverFd) {
    for (;;) {
        int queued = 0;
        // FIONREAD reports the bytes still unread in the receive buffer. Zero means that the
        // reader has taken them, not that it has finished with them. A failing ioctl, as on a
        // closed descriptor, also ends the wait.
        if (ioctl(serverFd, FIONREAD, &queued) != 0 || queued == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// A frame's buffer grows with the bytes that arrive: peers that announce the largest frame and send a few bytes
// cost the service almost nothing (a buffer of the announced size would be 64 MiB each).
TEST(ConnectionTest, FramesAnnouncedButNotSentHoldLittleMemory) {
    constexpr int kPeers = 8;
    std::vector<std::pair<std::shared_ptr<Connection>, int>> servers;
    std::atomic<int> calls{0};
    size_t before = residentBytes();
    for (int i = 0; i < kPeers; ++i) {
        int fds[2];
        auto server = countingServer(fds, calls);
        // 0x04000000 is exactly 64 MiB, the largest length allowed, so the server goes on to wait
        // for the body; one more would close the connection at once.
        std::vector<uint8_t> start{0x04, 0x00, 0x00, 0x00};  // 64 MiB announced
        start.insert(start.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        writeRaw(fds[1], start);
        waitUntilDrained(fds[0]);
        // Keeping every connection open holds all eight unfinished frames in memory together when
        // the growth is measured. Full-size buffers would come to 8 x 64 = 512 MiB against the
        // limit of 32.
        servers.emplace_back(server, fds[1]);
    }
    // The sizes are unsigned, so a process that shrank must not give a negative difference: with
    // 100 before and 90 in both later readings, min picks 90 and the growth is 0.
    size_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, size_t{32} << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
    for (auto& [server, peer] : servers) {
        ::close(peer);
        server->waitUntilClosed();
    }
    EXPECT_EQ(calls, 0);
}

// A frame nested far deeper than any message ends its own connection only; the parser never recurses on it.
TEST(ConnectionTest, DeeplyNestedFrameClosesOnlyItsConnection) {
    Pair p;
    int fds[2];
    std::atomic<int> calls{0};
    auto server = countingServer(fds, calls);
    plat::Data body = lktest::BinaryPlistBuilder::nestedArrays(100000);
    // The length is written by hand because encodeFrame takes a Message, not a ready body. It goes
    // highest byte first: a body of 400000 bytes would give 00 06 1A 80.
    std::vector<uint8_t> frame{static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                               static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    writeRaw(fds[1], frame);
    server->waitUntilClosed();
    EXPECT_EQ(calls, 0);
    ::close(fds[1]);
    // A stack overflow in the parser would end the whole process, so an answer on the unrelated
    // pair shows that the damage stayed with one connection.
    EXPECT_EQ(*p.client->sendCallAndWait("echo:reply:", {Value("still here")}), plat::Array{Value("echo still here")});
}

// Each connection has a thread: beyond the cap a peer is closed at once, and a place that frees up is offered again.
TEST(ConnectionTest, ListenerRefusesPeersBeyondItsCap) {
    lktest::TempDir dir;
    std::string path = dir.file("sock/service.sock");
    QFError error;
    auto listener = Listener::listeningAt(path, &error);
    ASSERT_TRUE(listener) << error.text();
    // Set before resume, so that the cap already holds for the first peer.
    listener->setMaxOpenConnections(2);
    listener->setDelegate([&](const std::shared_ptr<Connection>& c) {
        c->setExportedInterface(&serverInterface());
        c->setHandler([](const std::string&, const plat::Array& args, Connection::ReplyFunction reply) {
            reply({Value("echo " + args[0].stringValue())});
        });
        c->resume();
        return true;
    });
    listener->resume();
    auto connect = [&] {
        int fd = connectToPath(path, &error);
        EXPECT_GE(fd, 0) << error.text();
        auto c = Connection::adopt(fd, "client");
        c->setRemoteInterface(&serverInterface());
        c->resume();
        return c;
    };
    auto a = connect();
    auto b = connect();
    // Both are served before the third arrives, so the count the listener sees is settled.
    EXPECT_TRUE(a->sendCallAndWait("echo:reply:", {Value("a")}));
    EXPECT_TRUE(b->sendCallAndWait("echo:reply:", {Value("b")}));
    // Connecting still succeeds for a peer over the cap, as the check inside connect expects. The
    // refusal shows only afterwards, as a closed connection and a call without a reply.
    auto refused = connect();
    EXPECT_FALSE(refused->sendCallAndWait("echo:reply:", {Value("c")}));
    refused->waitUntilClosed();
    a->close();
    a->waitUntilClosed();
    // Waiting on a covers the client's end only; the listener lowers its count later. Polling for
    // up to two seconds keeps the next peer from arriving while the old place still counts as
    // taken.
    for (int i = 0; i < 1000 && listener->openConnectionCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto later = connect();
    EXPECT_EQ(*later->sendCallAndWait("echo:reply:", {Value("d")}), plat::Array{Value("echo d")});
    for (auto& c : {b, later}) {
        c->close();
        c->waitUntilClosed();
    }
}
