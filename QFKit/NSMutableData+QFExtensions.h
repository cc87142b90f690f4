// Appending text to byte buffers, splitting them, and writing them whole to output streams.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Format.h"
#include "platform/QFError.h"
#include "platform/Value.h"

/// Appends the text's UTF-8 bytes (no terminating NUL). appendString:
void appendString(plat::Data& data, std::string_view text);
/// Appends the formatted text. appendFormat:
template <class... Args>
void appendFormat(plat::Data& data, std::string_view format, const Args&... args) {
    appendString(data, plat::format(format, args...));
}
/// Answers the first `position` bytes and keeps only the rest in `data`. REQUIRES: position <= size.
/// splitAtPosition:
plat::Data splitAtPosition(plat::Data& data, uint64_t position);

/// A byte sink: a file, a socket, a buffer.
class QFOutputStream {
public:
    virtual ~QFOutputStream() = default;
    /// Writes up to `length` bytes; answers how many were taken, 0 when none can be, -1 on an error.
    virtual int64_t write(const uint8_t* bytes, size_t length) = 0;
    /// The error behind the last -1.
    virtual QFError streamError() const = 0;
};

/// Writes every byte, calling the stream again with what is left. Empty data gives YES at once. A -1 logs
/// "Error while writing data to stream: %@" and passes the stream's error out; a stream that takes no bytes at all
/// ends with NO and an error instead of trying forever. writeData:error:
bool writeData(QFOutputStream& stream, const plat::Data& data, QFError* error = nullptr);
