// Header readers for the pixel size of JPEG, PNG and GIF data.
#include "QFKit/QFImageSizeSnooper.h"

#include <cstring>

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t bigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t littleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The PNG signature, the length 13 of the header chunk and its type, as every PNG file starts.
constexpr uint8_t kPNGStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

}  // namespace

plat::Size QFImageSizeSnooper::cgSizeOfImageData(const plat::Data& data) {
    const uint8_t* p = data.data();
    size_t n = data.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xD8) return cgSizeOfJPEGData(data);
    if (n >= 33 && std::memcmp(p, kPNGStart, sizeof kPNGStart) == 0) {
        auto width = static_cast<int32_t>(bigEndian32(p + 16));
        auto height = static_cast<int32_t>(bigEndian32(p + 20));
        return {static_cast<double>(width), static_cast<double>(height)};
    }
    if (n >= 10 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return {static_cast<double>(littleEndian16(p + 6)), static_cast<double>(littleEndian16(p + 8))};
    return {};
}

plat::Size QFImageSizeSnooper::cgSizeOfJPEGData(const plat::Data& data) {
    const uint8_t* p = data.data();
    const size_t n = data.size();
    size_t pos = 2;
    // 1. The end of the data ends the walk without a size.
    while (pos < n) {
        // 2. Up to and past the next 0xFF, then past any fill bytes; the byte after them is the marker.
        while (pos < n && p[pos] != 0xFF) ++pos;
        while (pos < n && p[pos] == 0xFF) ++pos;
        if (pos >= n) break;
        uint8_t marker = p[pos++];
        if ((marker & 0xFC) == 0xC0) {
            // 3. Start of frame: length (2), precision (1), height (2), width (2).
            if (pos + 7 > n) break;
            return {static_cast<double>(bigEndian16(p + pos + 5)), static_cast<double>(bigEndian16(p + pos + 3))};
        }
        // 4. Any other segment is skipped by its length, which counts its own two bytes.
        if (pos + 2 > n) break;
        pos += bigEndian16(p + pos);
    }
    return {};
}
