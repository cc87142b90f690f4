// Byte cutting, ASCII85 and zlib.
#include "QFKit/NSData+zLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/Format.h"
#include "platform/Paths.h"

namespace {

// Converts byte data to and from ASCII85, zlib and gzip form, in memory or from file to file. In
// memory, both inflate variants run one loop that differs only in the window bits passed to zlib.
// The file route streams through fixed blocks into a temporary file, which takes the destination's
// name only once everything has succeeded. The repeated inflations test for the gzip magic before
// each pass, feed one pass's result to the next and stop at a pass limit.
constexpr size_t kBlock = 16384;
// For zlib, 15 is the largest window and adding 16 makes it accept a gzip wrapper only.
constexpr int kGzipWindowBits = 15 + 16;

// The length test comes first, so empty or short data is never read past its end.
bool hasGzipMagic(const uint8_t* p, size_t n) { return n >= 3 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 0x08; }

std::optional<plat::Data> inflateStream(const plat::Data& data, int windowBits, size_t maxBytes) {
    if (data.empty()) return data;
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) return std::nullopt;
    // Grows by half the input length, and by half of what it holds once that is more, so that highly compressed
    // input does not copy its output over and over.
    plat::Data out(std::min(maxBytes, data.size() + data.size() / 2 + 1));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    int status = Z_OK;
    while (status == Z_OK) {
        // Grows only when the buffer is full. For 100 input bytes it starts at 151, then becomes
        // 226 (step 75) and 339 (step 113). A full buffer already at maxBytes leaves the loop with
        // Z_OK, which counts as failure below.
        if (zs.total_out == out.size()) {
            if (out.size() >= maxBytes) break;
            size_t step = std::max({data.size() / 2, out.size() / 2, size_t(64)});
            out.resize(std::min(maxBytes, out.size() + step));
        }
        // Recomputed each round because the resize may have moved the buffer.
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - zs.total_out, UINT32_MAX));
        // There is room for output here, so input that is cut short soon brings Z_BUF_ERROR and
        // ends the loop.
        status = ::inflate(&zs, Z_SYNC_FLUSH);
    }
    size_t produced = zs.total_out;
    inflateEnd(&zs);
    // Z_STREAM_END comes only after the stream's trailing checksum has matched, so partial output
    // is never returned.
    if (status != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

/// Closes a descriptor when the scope ends.
struct FileDescriptor {
    // -1 means nothing is held; a failed open or mkstemp gives the same value, so it is not
    // closed.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// write may take fewer bytes than asked: if 4096 of 16384 are taken, the loop goes on with the
// other 12288. An interrupted call is repeated from the same place, and a result of 0 is a
// failure, since repeating it might never end.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

/// Streams the gzip file at `in` into the descriptor `out`.
bool inflateFileInto(int in, int out, uint64_t maxBytes) {
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return false;
    uint8_t input[kBlock];
    uint8_t output[kBlock];
    bool ended = false, failed = false;
    while (!ended && !failed) {
        ssize_t got = ::read(in, input, sizeof input);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = true;  // a read error, or the source ended before the stream did
            break;
        }
        zs.next_in = input;
        zs.avail_in = static_cast<uInt>(got);
        // A full output block means zlib may hold more output for the same input, so the next read
        // waits until a call leaves room. Z_BUF_ERROR is not among the failures below: it only
        // says that the last full block was also the end of what this input gave.
        do {
            zs.next_out = output;
            zs.avail_out = sizeof output;
            int status = ::inflate(&zs, Z_SYNC_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            size_t produced = sizeof output - zs.avail_out;
            // total_out counts the whole stream, and the test precedes the write, so the file
            // never grows past maxBytes.
            if (zs.total_out > maxBytes || !writeAll(out, output, produced)) {
                failed = true;
                break;
            }
            if (status == Z_STREAM_END) ended = true;
        } while (!ended && zs.avail_out == 0);
    }
    inflateEnd(&zs);
    return ended && !failed;
}

// Compares the files themselves, not the path text, so a link to the source is recognised. A
// destination that does not exist yet gives false without an exception.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

/// Writes through `body` into a temporary file beside `destination` and renames it over the destination on
/// success; on failure the temporary file is removed and the destination is untouched.
template <class Body>
bool replaceAtomically(const std::string& destination, Body body) {
    // The temporary file lies in the destination's folder because rename cannot cross file
    // systems. mkstemp writes the name it chose into pattern, which rename and unlink use later.
    std::string pattern = destination + ".partial-XXXXXX";
    FileDescriptor out{mkstemp(pattern.data())};
    if (out.fd < 0) return false;
    // The bytes are flushed to disk before the rename, so that the destination's name does not
    // come to stand for data not yet stored.
    bool ok = body(out.fd) && fsync(out.fd) == 0;
    // mkstemp creates the file readable by its owner only.
    if (ok) fchmod(out.fd, 0644);
    if (close(out.fd) != 0) ok = false;
    // Keeps the destructor from closing the number again, which another open may have been given
    // by then.
    out.fd = -1;
    if (ok && rename(pattern.c_str(), destination.c_str()) == 0) return true;
    unlink(pattern.c_str());
    return false;
}

// A file that cannot be opened or has fewer than three bytes counts as not gzip.
bool fileHasGzipMagic(const std::string& path) {
    FileDescriptor fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    uint8_t head[3];
    return fd.fd >= 0 && ::read(fd.fd, head, 3) == 3 && hasGzipMagic(head, 3);
}

}  // namespace

plat::Data subdataUntilByte(const plat::Data& data, uint8_t byte) {
    return plat::Data(data.begin(), std::find(data.begin(), data.end(), byte));
}

plat::Data dataByRemovingNilCharacters(const plat::Data& data) {
    plat::Data out;
    out.reserve(data.size());
    std::copy_if(data.begin(), data.end(), std::back_inserter(out), [](uint8_t b) { return b != 0; });
    return out;
}

std::string ascii85String(const plat::Data& data) {
    std::string out;
    out.reserve(data.size() / 4 * 5 + 5);
    // Digits are worked out from the last to the first, then the leading ones are appended. "Man "
    // is 1298230816, with digits 24, 73, 80, 78, 61, written "9jqo^".
    auto writeGroup = [&out](uint32_t value, size_t digits) {
        char d[5];
        for (int i = 4; i >= 0; --i) {
            d[i] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        out.append(d, digits);
    };
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        uint32_t v = uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3];
        if (v == 0)
            out += 'z';
        else
            writeGroup(v, 5);
    }
    // A tail of n bytes is padded with zeros and written as n + 1 digits. It never uses "z", which
    // stands for four bytes: a single zero byte becomes "!!".
    if (size_t rest = data.size() - i) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < rest ? data[i + k] : 0);
        writeGroup(v, rest + 1);
    }
    return out;
}

std::optional<plat::Data> initWithASCII85String(std::string_view text, QFError* error) {
    static constexpr uint32_t kWeights[5] = {52200625, 614125, 7225, 85, 1};
    auto fail = [&](std::string reason) {
        QFSetError(error, QFError("ASCII85Error", 0, std::move(reason)));
        return std::nullopt;
    };
    plat::Data out;
    out.reserve(text.size() / 5 * 4 + 4);
    // Five digits can add up to 4437053124, more than 32 bits hold.
    uint64_t value = 0;
    size_t count = 0;
    auto emit = [&](size_t bytes) {
        for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * k)));
    };
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        if (c >= 0x80) return fail("ASCII85: the string is not ASCII");
        // Must precede the range check, as "z" lies above "u".
        if (c == 'z') {
            if (count != 0) return fail("ASCII85: z inside ascii85 5-tuple");
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u') return fail(plat::format("ASCII85: bad character in ascii85 string: %#o", c));
        value += uint64_t(c - '!') * kWeights[count];
        if (++count == 5) {
            value &= 0xFFFFFFFFu;
            emit(4);
            value = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        // Makes up for the digits the encoder dropped. The byte 77 is written as digits 24 and 63,
        // which alone give 1291504875 with a top byte of 76; adding 614125 brings it back to 77.
        value += kWeights[count - 1];
        value &= 0xFFFFFFFFu;
        emit(count - 1);
    }
    return out;
}

std::optional<plat::Data> inflateGzip(const plat::Data& data, size_t maxBytes) {
    return inflateStream(data, kGzipWindowBits, maxBytes);
}

std::optional<plat::Data> inflate(const plat::Data& data, size_t maxBytes) {
    return inflateStream(data, MAX_WBITS, maxBytes);
}

std::optional<plat::Data> inflateGzipWhilePossible(const plat::Data& data, size_t maxBytes) {
    plat::Data current = data;
    for (int pass = 0; hasGzipMagic(current.data(), current.size()); ++pass) {
        // Reached only if the magic is still there after 16 passes, so 16 layers succeed and a
        // 17th fails. maxBytes limits each pass separately.
        if (pass == kQFMaxInflatePasses) return std::nullopt;
        auto next = inflateGzip(current, maxBytes);
        if (!next) return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

std::optional<plat::Data> deflate(const plat::Data& data) {
    if (data.empty()) return data;
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return std::nullopt;
    plat::Data out(kBlock);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK || status == Z_BUF_ERROR) {
        if (zs.total_out == out.size()) out.resize(out.size() + kBlock);
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        status = ::deflate(&zs, Z_FINISH);
        // With no room left, Z_BUF_ERROR just asks for a larger buffer, and the loop adds another
        // block.
        if (status == Z_BUF_ERROR && zs.avail_out > 0) break;  // no progress possible with room left
    }
    size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (status != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

bool inflateGzipAtPath(const std::string& source, const std::string& destination, uint64_t maxBytes) {
    if (sameFile(source, destination)) return false;
    FileDescriptor in{open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return false;
    return replaceAtomically(destination, [&](int out) { return inflateFileInto(in.fd, out, maxBytes); });
}

bool inflateGzipWhilePossibleAtPath(const std::string& source, const std::string& destination, uint64_t maxBytes) {
    if (!fileHasGzipMagic(source)) {
        // Nothing to inflate: the destination still gets the bytes, so that the caller finds its result there.
        if (sameFile(source, destination)) return true;
        std::error_code ec;
        return std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing,
                                          ec);
    }
    auto work = plat::makePrivateFolder();
    if (!work) return false;
    std::string current = source;
    bool ok = true;
    for (int pass = 0; ok && fileHasGzipMagic(current); ++pass) {
        if (pass == kQFMaxInflatePasses) {
            ok = false;
            break;
        }
        std::string next = plat::appendPathComponent(*work, plat::format("%lu_pass", static_cast<unsigned long>(pass)));
        ok = inflateGzipAtPath(current, next, maxBytes);
        // Each pass reads the file the one before it wrote; all of them stay on disk until the
        // folder is removed.
        current = next;
    }
    if (ok) {
        std::error_code ec;
        // Copied rather than renamed, since the work folder may be on another file system.
        ok = replaceAtomically(destination, [&](int out) {
            FileDescriptor in{open(current.c_str(), O_RDONLY | O_CLOEXEC)};
            uint8_t block[kBlock];
            for (;;) {
                ssize_t got = in.fd < 0 ? -1 : ::read(in.fd, block, sizeof block);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return got == 0;
                if (!writeAll(out, block, static_cast<size_t>(got))) return false;
            }
        });
    }
    // Runs after success and failure alike; an error in removal does not change the result.
    std::error_code ec;
    std::filesystem::remove_all(*work, ec);
    return ok;
}
