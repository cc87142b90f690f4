// Byte-buffer helpers and whole writes to output streams.
#include "QFKit/NSMutableData+QFExtensions.h"

#include "platform/SystemLog.h"

// Appends to and splits byte buffers in place, and drains a buffer into a stream. The writing loop
// advances by what the stream took and stops at the first error or refusal, by which time earlier
// bytes may already be out.
void appendString(plat::Data& data, std::string_view text) { data.insert(data.end(), text.begin(), text.end()); }

plat::Data splitAtPosition(plat::Data& data, uint64_t position) {
    // Checked before the iterator is formed; a position equal to the size moves everything out and
    // leaves the buffer empty.
    QF_PARAM_ASSERT(position <= data.size());
    auto cut = data.begin() + static_cast<std::ptrdiff_t>(position);
    plat::Data head(data.begin(), cut);
    data.erase(data.begin(), cut);
    return head;
}

bool writeData(QFOutputStream& stream, const plat::Data& data, QFError* error) {
    size_t written = 0;
    while (written < data.size()) {
        // If 4 of 10 bytes are taken, the next call offers the remaining 6.
        int64_t n = stream.write(data.data() + written, data.size() - written);
        if (n < 0) {
            QFError e = stream.streamError();
            plat::logf("Error while writing data to stream: %@", e);
            QFSetError(error, e);
            return false;
        }
        if (n == 0) {
            QFError e("NSPOSIXErrorDomain", 28, "The stream accepts no more bytes.");
            plat::logf("Error while writing data to stream: %@", e);
            QFSetError(error, e);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}
