// zlib and gzip: round trips, wrappers, corrupt input, decompression bombs and file inflation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "QFKit/NSData+zLib.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using lktest::ScopedEnv;
using lktest::TempDir;
using plat::Data;

namespace {

/// A gzip stream made by zlib itself (not by the code under test).
Data gzip(const Data& input) {
    z_stream zs{};
    // The window size is 15 bits, and adding 16 tells zlib to write a gzip header and trailer
    // instead of the zlib ones.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream. The buffer must hold the whole output, because
    // deflate is called just once with Z_FINISH and nothing drains the buffer in between.
    Data out(deflateBound(&zs, input.size()) + 32);
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Two arguments select zlib's own function; the one-argument deflate used in the tests is the
    // one being tested.
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Data sample(size_t n) {
    Data d(n);
    // Gives values from 0 to 83 that repeat every 251 bytes; index 9 gives 279 % 251 = 28, then 28
    // / 3 = 9. The data is the same on each run and compresses well.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i * 31) % 251 / 3);
    return d;
}

Data readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty data, so a missing output shows up as a mismatch
    // with the expected bytes.
    return Data(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Data& d) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<long>(d.size()));
}

}  // namespace

TEST(NSDataCompressionTest, RoundTripsKeepTheirWrapper) {
    // The sizes include one byte, both sides of the 16 KiB boundary and a length well beyond it.
    for (size_t n : {1, 2, 100, 16384, 16385, 200000}) {
        SCOPED_TRACE(n);
        Data d = sample(n);
        auto z = deflate(d);
        ASSERT_TRUE(z);
        // 0x78 is the first byte of a zlib header for deflate with a 32 KiB window.
        EXPECT_EQ((*z)[0], 0x78);
        EXPECT_EQ(inflate(*z), d);
        EXPECT_FALSE(inflateGzip(*z));  // the gzip wrapper is required
        Data g = gzip(d);
        EXPECT_EQ(inflateGzip(g), d);
        EXPECT_FALSE(inflate(g));
    }
    // Empty input succeeds with empty data. A failure would be an empty optional, which does not
    // compare equal to Data{}.
    EXPECT_EQ(deflate({}), Data{});
    EXPECT_EQ(inflate({}), Data{});
    EXPECT_EQ(inflateGzip({}), Data{});
    Data trailing = gzip(sample(10));
    // A stray byte after a complete gzip stream is ignored, not treated as corruption.
    trailing.push_back(0x55);
    EXPECT_EQ(inflateGzip(trailing), sample(10));
}

TEST(NSDataCompressionTest, CorruptTruncatedAndOversizedStreamsFail) {
    Data g = gzip(sample(5000));
    Data truncated(g.begin(), g.begin() + static_cast<long>(g.size() / 2));
    Data corrupt = g;
    // The gzip header made here is 10 bytes long, so offsets 20 and 21 damage the compressed data
    // and not the header.
    corrupt[20] ^= 0xFF;
    corrupt[21] ^= 0x5A;
    Data crc = g;
    // A gzip stream ends with a 4-byte checksum and a 4-byte length, so the sixth byte from the
    // end belongs to the checksum. The compressed data itself stays intact.
    crc[crc.size() - 6] ^= 1;  // the stored checksum
    for (const auto& [name, data] : {std::pair<const char*, Data>{"truncated", truncated},
                                     {"corrupt", corrupt},
                                     {"badChecksum", crc},
                                     {"notCompressed", Data{1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(inflateGzip(data));
        EXPECT_FALSE(inflate(data));
    }
    // Broken gzip must fail here and not be handed back as it is, which is what happens to data
    // that was never gzip.
    EXPECT_FALSE(inflateGzipWhilePossible(truncated));
    EXPECT_FALSE(inflateGzipWhilePossible(corrupt));
    // A small stream that would inflate beyond the cap: refused, not allocated.
    Data bomb = gzip(Data(4u << 20, 0));
    EXPECT_LT(bomb.size(), 8000u);
    // The cap is inclusive: 4 MiB of zeros fail with a 1 MiB cap but pass when the cap is exactly
    // 4 MiB.
    EXPECT_FALSE(inflateGzip(bomb, 1u << 20));
    EXPECT_EQ(inflateGzip(bomb, 4u << 20)->size(), 4u << 20);
}

TEST(NSDataCompressionTest, WhilePossibleUndoesNestedGzip) {
    Data d = sample(3000);
    EXPECT_EQ(inflateGzipWhilePossible(gzip(gzip(d))), d);
    EXPECT_EQ(inflateGzipWhilePossible(d), d);
    Data nested = d;
    // One layer more than the allowed number of passes. The result is a failure, not the data with
    // its last layer still packed.
    for (int i = 0; i < kQFMaxInflatePasses + 1; ++i) nested = gzip(nested);
    EXPECT_FALSE(inflateGzipWhilePossible(nested));
}

TEST(NSDataCompressionTest, FileInflationStreamsAndNeverLeavesPartialOutput) {
    TempDir dir;
    Data d = sample(100000);
    writeAll(dir.file("once.gz"), gzip(d));
    writeAll(dir.file("twice.gz"), gzip(gzip(d)));
    Data cut = gzip(d);
    cut.resize(cut.size() - 10);
    writeAll(dir.file("cut.gz"), cut);
    writeAll(dir.file("plain"), d);

    EXPECT_TRUE(inflateGzipAtPath(dir.file("once.gz"), dir.file("out1")));
    EXPECT_EQ(readAll(dir.file("out1")), d);

    // An existing destination must survive a failed inflation, so its old content is compared
    // afterwards.
    writeAll(dir.file("out2"), {'o', 'l', 'd'});
    EXPECT_FALSE(inflateGzipAtPath(dir.file("cut.gz"), dir.file("out2")));
    EXPECT_EQ(readAll(dir.file("out2")), (Data{'o', 'l', 'd'}));
    EXPECT_FALSE(inflateGzipAtPath(dir.file("missing.gz"), dir.file("out3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out3")));
    // The same path as source and destination is refused, and the source keeps its bytes.
    EXPECT_FALSE(inflateGzipAtPath(dir.file("once.gz"), dir.file("once.gz")));
    EXPECT_EQ(readAll(dir.file("once.gz")), gzip(d));
    // The 100000 bytes exceed the cap of 1000, so the file version enforces its limit too.
    EXPECT_FALSE(inflateGzipAtPath(dir.file("once.gz"), dir.file("capped"), 1000));

    TempDir tmp;
    // Points the temporary files at a folder of their own, so the emptiness check below sees
    // nothing but what these calls leave behind.
    ScopedEnv env("TMPDIR", tmp.path());
    EXPECT_TRUE(inflateGzipWhilePossibleAtPath(dir.file("twice.gz"), dir.file("out4")));
    EXPECT_EQ(readAll(dir.file("out4")), d);
    EXPECT_TRUE(inflateGzipWhilePossibleAtPath(dir.file("plain"), dir.file("out5")));
    EXPECT_EQ(readAll(dir.file("out5")), d);  // nothing to inflate still gives the destination its bytes
    // Has to run before the emptiness check, so that cleaning up after a failure is covered as
    // well as after success.
    EXPECT_FALSE(inflateGzipWhilePossibleAtPath(dir.file("cut.gz"), dir.file("out6")));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // intermediate files are removed

    std::vector<std::string> leftovers;
    // Looks for unfinished output beside the destinations, which the successful and the failed
    // calls above must both have removed.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".partial-") != std::string::npos) leftovers.push_back(e.path());
    EXPECT_TRUE(leftovers.empty());
}
