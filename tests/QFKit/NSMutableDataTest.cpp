// Byte-buffer helpers and whole writes to streams that take bytes in pieces, fail or fill up.
#include "QFKit/NSMutableData+QFExtensions.h"

#include <gtest/gtest.h>

#include "platform/SystemLog.h"

using plat::Data;

namespace {
/// Takes at most `chunk` bytes per call, up to `capacity` in all, and fails on call `failAt` (0: never).
class PieceStream : public QFOutputStream {
public:
    PieceStream(size_t chunk, size_t capacity, int failAt) : chunk_(chunk), capacity_(capacity), failAt_(failAt) {}
    int64_t write(const uint8_t* bytes, size_t length) override {
        // The count goes up before the comparison, so a failAt of 1 fails the very first call,
        // while 0 can't match because calls_ is at least 1 by then.
        if (++calls_ == failAt_) return -1;
        // A full stream accepts 0 bytes and reports no failure of its own. With pieces of 100 and
        // a capacity of 500, the sixth call is the first to return 0.
        size_t n = std::min({length, chunk_, capacity_ - received.size()});
        received.insert(received.end(), bytes, bytes + n);
        return static_cast<int64_t>(n);
    }
    QFError streamError() const override { return QFError("NSPOSIXErrorDomain", 32, "Broken pipe"); }
    Data received;

private:
    size_t chunk_, capacity_;
    int failAt_;
    int calls_ = 0;
};
}  // namespace

TEST(NSMutableDataTest, AppendsAndSplits) {
    Data d;
    appendString(d, "ab");
    // The accented letter is one character but two UTF-8 bytes, so the formatted text adds five
    // bytes.
    appendFormat(d, "%d-%@", 7, "x\u00E9");
    EXPECT_EQ(d, (Data{'a', 'b', '7', '-', 'x', 0xC3, 0xA9}));
    Data five{1, 2, 3, 4, 5};
    // The front part is returned and also removed from the argument, so the next split starts at
    // the old byte 4. Splitting at the full size empties the buffer; a position past the end
    // throws.
    EXPECT_EQ(splitAtPosition(five, 3), (Data{1, 2, 3}));
    EXPECT_EQ(five, (Data{4, 5}));
    EXPECT_EQ(splitAtPosition(five, 2), (Data{4, 5}));
    EXPECT_TRUE(five.empty());
    EXPECT_THROW(splitAtPosition(five, 1), qf::InternalInconsistency);
}

TEST(NSMutableDataTest, WritesWholeDataOrReportsWhy) {
    plat::setSyslogEnabled(false);
    Data payload(1000);
    // The cast wraps at 256. As 7 doesn't divide 256, pieces that were lost or repeated would
    // shift the pattern and show up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        size_t chunk, capacity;
        int failAt;
        bool ok;
        // Code 32 is the stream's own error after a -1. Code 28 has to come from writeData itself,
        // for a write that took 0 bytes, since this stream's error would say 32.
        int64_t errorCode;
    } cases[] = {{"inPieces", 7, 5000, 0, true, 0},
                 {"failsMidway", 100, 5000, 3, false, 32},
                 {"fillsUp", 100, 500, 0, false, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceStream stream(c.chunk, c.capacity, c.failAt);
        QFError error;
        EXPECT_EQ(writeData(stream, payload, &error), c.ok);
        EXPECT_EQ(error.code, c.errorCode);
        if (c.ok) {
            EXPECT_EQ(stream.received, payload);
        }
    }
    // The first write on this stream would fail, so success shows that empty data is finished
    // without calling write. The call also leaves out the error argument.
    PieceStream never(1, 0, 1);
    EXPECT_TRUE(writeData(never, {}));
}
