// A pair of streams over one TCP connection to a host and port: the input half reads, the output half writes.
// The connection is made when the first of them is opened and closed when both are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QFKit/NSMutableData+QFExtensions.h"
#include "platform/QFError.h"

namespace qf {
class SocketConnection;
}

/// The reading half. Used by one thread at a time.
class QFSocketInputStream {
public:
    explicit QFSocketInputStream(std::shared_ptr<qf::SocketConnection> connection)
        : connection_(std::move(connection)) {}
    ~QFSocketInputStream() { close(); }
    /// Connects (if the output half has not) ; NO with streamError() when the host cannot be reached.
    bool open();
    /// Reads up to `length` bytes, blocking until some arrive; 0 at the end of the stream, -1 on an error.
    int64_t read(uint8_t* buffer, size_t length);
    void close();
    QFError streamError() const { return error_; }

private:
    std::shared_ptr<qf::SocketConnection> connection_;
    bool open_ = false;
    QFError error_;
};

/// The writing half.
class QFSocketOutputStream : public QFOutputStream {
public:
    explicit QFSocketOutputStream(std::shared_ptr<qf::SocketConnection> connection)
        : connection_(std::move(connection)) {}
    ~QFSocketOutputStream() override { close(); }
    bool open();
    int64_t write(const uint8_t* bytes, size_t length) override;
    /// Closes the writing direction (the peer reads the end of the stream) once both halves are closed.
    void close();
    QFError streamError() const override { return error_; }

private:
    std::shared_ptr<qf::SocketConnection> connection_;
    bool open_ = false;
    QFError error_;
};

/// Hands out a pair of streams to the host and port, not yet opened. REQUIRES: both out-parameters.
/// getStreamsToHostNamed:port:inputStream:outputStream:
void getStreamsToHostNamed(const std::string& host, uint32_t port, std::shared_ptr<QFSocketInputStream>* inputStream,
                           std::shared_ptr<QFSocketOutputStream>* outputStream);
