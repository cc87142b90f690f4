// Base64, digests, ASCII85 and byte cutting, against published vectors and rules worked out by hand.
#include <gtest/gtest.h>

#include "QFKit/NSData+Base64.h"
#include "QFKit/NSData+zLib.h"

using plat::Data;

namespace {
// Text passed as a literal ends at its first zero byte, so data with zero bytes is written as a
// Data list instead.
Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }
}  // namespace

TEST(NSDataDigestTest, KnownVectorsOfABC) {
    Data abc = bytes("abc");
    EXPECT_EQ(md5DigestString(abc), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1DigestString(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256DigestString(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha512DigestString(abc),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
    // The raw digests have fixed lengths; the string forms above are their lowercase hexadecimal
    // text, two characters per byte.
    EXPECT_EQ(sha1Digest(abc).size(), 20u);
    EXPECT_EQ(md5Digest(abc).size(), 16u);
    EXPECT_EQ(sha256Digest(abc).size(), 32u);
    EXPECT_EQ(sha512Digest(abc).size(), 64u);
    EXPECT_EQ(sha1DigestString({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(NSDataBase64Test, LinesOfSixtyFourCharacters) {
    struct Case {
        size_t length;
        bool newlines;
        // Lengths of the lines without their newlines. 48 bytes give exactly 64 characters and a
        // single entry, so no newline follows a full last line. 49 bytes need 17 groups of 4, that
        // is 68 characters, split as 64 and 4.
        std::vector<size_t> lineLengths;
    } cases[] = {{0, true, {0}},          {1, true, {4}},           {48, true, {64}},
                 {49, true, {64, 4}},     {96, true, {64, 64}},     {97, true, {64, 64, 4}},
                 {49, false, {68}},       {200, false, {268}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.newlines ? " with" : " without") << " newlines");
        Data d(c.length);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
        std::string text = base64EncodedStringWithNewlines(d, c.newlines);
        std::vector<size_t> lines;
        size_t start = 0;
        // Collects the lines that end in a newline; the rest of the text is added after the loop.
        // A trailing newline would therefore add a 0, and empty text gives the single entry 0.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(nl - start);
        lines.push_back(text.size() - start);
        EXPECT_EQ(lines, c.lineLengths);
        EXPECT_EQ(dataFromBase64String(text), d);
    }
    EXPECT_EQ(base64EncodedString(bytes("Man")), "TWFu");
    EXPECT_EQ(base64EncodedString(bytes("Ma")), "TWE=");
    EXPECT_EQ(base64EncodedString(bytes("M")), "TQ==");
    // The first two groups of six bits are 62 and 63, the values written as '+' and '/' in the
    // standard alphabet.
    EXPECT_EQ(base64EncodedString(Data{0xFB, 0xFF}), "+/8=");
}

TEST(NSDataBase64Test, DecodingSkipsForeignCharactersAndRefusesBrokenText) {
    // Whitespace is skipped even inside a group of four, so this reads as "TWFuTWE=".
    EXPECT_EQ(dataFromBase64String("TW Fu\nTW\r\n E=\t"), bytes("ManMa"));
    EXPECT_EQ(dataFromBase64String(""), Data{});
    // Covers a group that is too short, too little or too much padding, data after the padding,
    // and padding at the start or in the middle of a group.
    for (const char* bad : {"TWF", "TQ=", "T===", "TQ==TWFu", "=TWF", "TW=u"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dataFromBase64String(bad));
    }
}

TEST(NSDataASCII85Test, EncodesGroupsAndZeroRuns) {
    // A full group of 4 bytes gives 5 characters, and a partial one of n bytes gives n + 1:
    // "sure." is 4 + 1 bytes and so 5 + 2 characters. A full group of zeros is shortened to "z".
    const std::pair<Data, std::string> cases[] = {
        {{0, 0, 0, 0}, "z"},
        {{0}, "!!"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!"},
        {{0, 0, 0}, "!!!!"},  // a partial group is never "z"
        {bytes("Man "), "9jqo^"},
        {bytes("sure."), "F*2M7/c"},
        {{}, ""}};
    for (const auto& [data, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ascii85String(data), text);
        EXPECT_EQ(initWithASCII85String(text), data);
    }
    Data all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(255 - i);
    // The lengths reach each possible remainder modulo 4, so partial groups of one, two and three
    // bytes are decoded again too.
    for (size_t n : {1, 2, 3, 4, 5, 255, 256}) {
        Data part(all.begin(), all.begin() + static_cast<long>(n));
        EXPECT_EQ(initWithASCII85String(ascii85String(part)), part) << n;
    }
}

TEST(NSDataASCII85Test, RefusesBadCharactersAndMisplacedZ) {
    struct Case {
        const char* text;
        // The reason gives the character code in octal: a space is 040 and 'v' is 0166. The digits
        // run from '!' to 'u', so 'v' is the first character past the range. A "z" may stand only
        // where a new group begins.
        const char* reason;
    } cases[] = {{"!!! !", "ASCII85: bad character in ascii85 string: 040"},
                 {"!z", "ASCII85: z inside ascii85 5-tuple"},
                 {"s8W-v", "ASCII85: bad character in ascii85 string: 0166"},
                 {"caf\xC3\xA9", "ASCII85: the string is not ASCII"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh error for each case, so a call that fails without filling it in can't pass with
        // the previous text.
        QFError error;
        EXPECT_FALSE(initWithASCII85String(c.text, &error));
        EXPECT_EQ(error.domain, "ASCII85Error");
        EXPECT_EQ(error.description, c.reason);
    }
}

TEST(NSDataCuttingTest, SubdataAndZeroBytes) {
    Data d{0x41, 0x00, 0x42, 0x00};
    EXPECT_EQ(dataByRemovingNilCharacters(d), (Data{0x41, 0x42}));
    EXPECT_EQ(dataByRemovingNilCharacters(bytes("plain")), bytes("plain"));
    // The result stops before the first match and leaves the byte itself out, so a match at the
    // very start gives empty data. If the byte is absent, the whole input comes back.
    EXPECT_EQ(subdataUntilByte(d, 0x41), Data{});
    EXPECT_EQ(subdataUntilByte(d, 0x00), Data{0x41});
    EXPECT_EQ(subdataUntilByte(d, 0x7F), d);
}
