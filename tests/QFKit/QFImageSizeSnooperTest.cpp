// QFImageSizeSnooper: pixel sizes from PNG, GIF and JPEG headers, and the zero size for everything else.
#include <gtest/gtest.h>

#include <initializer_list>

#include "QFKit/QFImageSizeSnooper.h"

using plat::Data;
using plat::Size;

namespace {

// A bare braced list cannot be an operand of +, so this wrapper gives literal bytes a Data type
// that the operator below can join.
Data bytes(std::initializer_list<uint8_t> b) { return Data(b); }

// Takes the left operand by value and appends to that copy, so shared constants such as kSOI stay
// unchanged when cases chain several pieces.
Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A segment: marker, big-endian length (counting itself), then `payload` zero bytes.
Data segment(uint8_t marker, uint16_t payload) {
    // A payload of 14 writes the length as 0x00 0x10 (16) and gives 18 bytes in all. The payload
    // must stay at or below 65533, or the length no longer fits its two bytes.
    Data d = {0xFF, marker, static_cast<uint8_t>((payload + 2) >> 8), static_cast<uint8_t>((payload + 2) & 0xFF)};
    d.resize(d.size() + payload, 0);
    return d;
}

const Data kSOI = {0xFF, 0xD8};
// Start of frame: length 17, precision 8, height 480, width 640, 3 components.
const Data kSOF0 = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03,
                    0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};

}  // namespace

TEST(QFImageSizeSnooperTest, SizesFromHeadersWithoutDecoding) {
    // 33 bytes: an 8-byte signature, then a 13-byte IHDR chunk with its length, type and checksum.
    // Width is big-endian at offset 16 (0x0280 = 640) and height at offset 20 (0x01E0 = 480).
    const Data png640x480 = bytes({0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                                   0,    0x02, 0x80, 0,   0,    0x01, 0xE0, 8,    6, 0, 0, 0,  0x12, 0x34, 0x56, 0x78});
    const Data jfifAndTables = kSOI + segment(0xE0, 14) + segment(0xDB, 65);
    // Eight bytes end after 0x02, the first half of the width, so the height is complete but the
    // width is not.
    const Data sof0Prefix(kSOF0.begin(), kSOF0.begin() + 8);
    // GIF sizes are little-endian, so 0x2C, 0x01 is 300. The PNG with another first chunk is also
    // 33 bytes long, which leaves the chunk type as the reason for its zero size. The overlong
    // JPEG segment claims 0xFFF0 bytes where two follow its length field.
    struct Case {
        const char* name;
        Data data;
        Size size;
    } cases[] = {
        {"png 640 x 480", png640x480, {640, 480}},
        {"png one byte short", Data(png640x480.begin(), png640x480.end() - 1), {0, 0}},
        {"png with another first chunk",
         Data(png640x480.begin(), png640x480.begin() + 12) + bytes({'g', 'A', 'M', 'A'}) + Data(17, 0),
         {0, 0}},
        {"gif89a 16 x 16", bytes({'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0xF7, 0, 0}), {16, 16}},
        {"gif87a 300 x 2", bytes({'G', 'I', 'F', '8', '7', 'a', 0x2C, 0x01, 2, 0}), {300, 2}},
        {"gif one byte short", bytes({'G', 'I', 'F', '8', '9', 'a', 16, 0, 16}), {0, 0}},
        {"jpeg after application segment and tables", jfifAndTables + kSOF0 + segment(0xC4, 30), {640, 480}},
        {"jpeg with fill bytes before the frame", jfifAndTables + bytes({0xFF, 0xFF}) + kSOF0, {640, 480}},
        {"progressive jpeg", jfifAndTables + bytes({0xFF, 0xC2}) + Data(kSOF0.begin() + 2, kSOF0.end()), {640, 480}},
        {"huffman table is no frame", kSOI + segment(0xC4, 30) + kSOF0, {640, 480}},
        {"jpeg cut before its start of frame", jfifAndTables, {0, 0}},
        {"jpeg cut inside its start of frame", jfifAndTables + sof0Prefix, {0, 0}},
        {"jpeg whose segment length runs past the end", kSOI + bytes({0xFF, 0xE1, 0xFF, 0xF0, 1, 2}), {0, 0}},
        {"bmp",
         bytes({'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
         {0, 0}},
        {"empty", {}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFImageSizeSnooper::cgSizeOfImageData(c.data), c.size);
        EXPECT_EQ(QFImageSizeSnooper::sizeOfImageData(c.data), c.size);
    }
    // The JPEG entry points are also called directly, without a choice of format before them. The
    // parentheses around Size keep its comma from splitting the macro arguments.
    EXPECT_EQ(QFImageSizeSnooper::cgSizeOfJPEGData(jfifAndTables + kSOF0), (Size{640, 480}));
    EXPECT_EQ(QFImageSizeSnooper::sizeOfJPEGData(kSOI), (Size{0, 0}));
}
