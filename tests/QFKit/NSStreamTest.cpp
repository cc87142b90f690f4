// Socket stream pairs against a local listening socket.
#include "QFKit/NSStream+QFExtensions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <thread>

namespace {

/// Accepts one connection on 127.0.0.1 and answers what it reads in upper case until the peer ends its half.
class UpperCaseEcho {
public:
    // Binding and listening are finished before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept hasn't been reached yet.
    UpperCaseEcho() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which lets the kernel pick a free one. The getsockname call below
        // reads back which one it was.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 1);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            int peer = ::accept(fd_, nullptr, nullptr);
            // Accept fails when the listening socket is shut down before a client came, and the
            // thread then ends without serving.
            if (peer < 0) return;
            char buffer[256];
            ssize_t n;
            // A result of 0 means the peer ended its sending half and a negative one means an
            // error; both leave the loop, after which the connection is closed.
            while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
                for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(std::toupper(buffer[i]));
                ::send(peer, buffer, n, MSG_NOSIGNAL);
            }
            ::close(peer);
        });
    }
    ~UpperCaseEcho() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The thread uses members of this object, so it has to end before they are destroyed. If a
        // client is connected, the join lasts until that client closes its sending half.
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(NSStreamTest, PairTalksOverOneConnection) {
    UpperCaseEcho echo;
    std::shared_ptr<QFSocketInputStream> in;
    std::shared_ptr<QFSocketOutputStream> out;
    getStreamsToHostNamed("127.0.0.1", echo.port(), &in, &out);
    ASSERT_TRUE(out->open()) << out->streamError().text();
    ASSERT_TRUE(in->open());
    QFError error;
    ASSERT_TRUE(writeData(*out, plat::Data{'p', 'i', 'n', 'g'}, &error)) << error.text();
    // Closing the output must leave the input usable, since the answer is read afterwards. Without
    // it the echo would keep waiting for more and the read loop below would not see an end.
    out->close();  // the peer reads the end and closes its side
    std::string answer;
    uint8_t buffer[16];
    int64_t n;
    while ((n = in->read(buffer, sizeof buffer)) > 0) answer.append(buffer, buffer + n);
    // Zero is an orderly end of the stream; an error would have left -1 here.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(answer, "PING");
    in->close();
}

TEST(NSStreamTest, OpeningFailsWithAnError) {
    int closedPort;
    {
        // The block exists to get a port that was just in use and is closed again. The streams are
        // declared after the server and so destroyed before it, which lets their connection end
        // before the server joins its thread.
        UpperCaseEcho gone;
        closedPort = gone.port();
        std::shared_ptr<QFSocketInputStream> in;
        std::shared_ptr<QFSocketOutputStream> out;
        getStreamsToHostNamed("127.0.0.1", closedPort, &in, &out);
        ASSERT_TRUE(in->open());  // lets the echo thread end
    }
    // Port 70000 is above the largest one, 65535, and must be refused as given: cut to 16 bits it
    // would become 4464 and might reach some other service.
    for (uint32_t port : {static_cast<uint32_t>(closedPort), 70000u, 0u}) {
        SCOPED_TRACE(port);
        std::shared_ptr<QFSocketInputStream> in;
        std::shared_ptr<QFSocketOutputStream> out;
        getStreamsToHostNamed("127.0.0.1", port, &in, &out);
        EXPECT_FALSE(in->open());
        EXPECT_TRUE(in->streamError().isSet());
        uint8_t byte;
        // Reading from a stream that failed to open gives -1 and not 0, so callers can't take it
        // for an empty answer.
        EXPECT_EQ(in->read(&byte, 1), -1);
    }
    std::shared_ptr<QFSocketInputStream> in;
    // Both result pointers are required, and a null one throws instead of returning half a pair.
    EXPECT_THROW(getStreamsToHostNamed("127.0.0.1", 1, &in, nullptr), qf::InternalInconsistency);
}

}  // namespace
