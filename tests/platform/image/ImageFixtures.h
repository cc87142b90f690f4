// Pictures for the image tests, made in code: flat colours and quadrants as plat::Image, and encoded files of every
// format (made with libvips's own savers, so the decoder under test does not check its own encoder's output).
#pragma once

#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "tests/support/TempDir.h"

namespace plat {
inline void PrintTo(const Size& size, std::ostream* os) { *os << stringFromSize(size); }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{{" << r.origin.x << ", " << r.origin.y << "}, " << stringFromSize(r.size) << "}";
}
}  // namespace plat

namespace imgtest {

inline constexpr plat::Rgba kRed{1, 0, 0, 1};
inline constexpr plat::Rgba kGreen{0, 1, 0, 1};
inline constexpr plat::Rgba kBlue{0, 0, 1, 1};
inline constexpr plat::Rgba kWhite{1, 1, 1, 1};

/// A width x height picture, left half `left`, right half `right`.
inline plat::Image halves(int width, int height, plat::Rgba left, plat::Rgba right) {
    return plat::Image::filled(width, height, left)
        .composited(plat::Image::filled(width - width / 2, height, right), width / 2, 0);
}

/// Whether a pixel is near a colour (lossy formats move values a little).
inline bool near(std::array<uint8_t, 4> px, plat::Rgba c, int tolerance = 40) {
    auto close = [&](uint8_t v, double want) { return std::abs(int(v) - int(want * 255.0 + 0.5)) <= tolerance; };
    return close(px[0], c.red) && close(px[1], c.green) && close(px[2], c.blue);
}

enum class Format { JPEG, PNG, GIF, TIFF, WebP };

/// A width x height RGB picture (left half red, right half blue) encoded by libvips; EXIF orientation when given.
inline plat::Data encodedPicture(Format format, int width, int height, int orientation = 0) {
    VIPS_INIT("imgtest");
    VipsImage* black = nullptr;
    vips_black(&black, width, height, "bands", 3, nullptr);
    // Red where x < width / 2, blue elsewhere: a linear ramp on x thresholded.
    VipsImage* xy = nullptr;
    vips_xyz(&xy, width, height, nullptr);
    VipsImage* x = nullptr;
    vips_extract_band(xy, &x, 0, nullptr);
    VipsImage* left = nullptr;
    vips_less_const1(x, &left, width / 2, nullptr);  // 255 where left, 0 elsewhere
    VipsImage* right = nullptr;
    vips_invert(left, &right, nullptr);
    VipsImage* zero = nullptr;
    vips_black(&zero, width, height, nullptr);
    VipsImage* zeroU = nullptr;
    vips_cast_uchar(zero, &zeroU, nullptr);
    VipsImage* bands[3] = {left, zeroU, right};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage* tagged = nullptr;
    vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    if (orientation) vips_image_set_int(tagged, "orientation", orientation);
    void* buf = nullptr;
    size_t len = 0;
    switch (format) {
        case Format::JPEG:
            vips_jpegsave_buffer(tagged, &buf, &len, "Q", 90, nullptr);
            break;
        case Format::PNG:
            vips_pngsave_buffer(tagged, &buf, &len, nullptr);
            break;
        case Format::GIF:
            vips_gifsave_buffer(tagged, &buf, &len, nullptr);
            break;
        case Format::TIFF:
            vips_tiffsave_buffer(tagged, &buf, &len, nullptr);
            break;
        case Format::WebP:
            vips_webpsave_buffer(tagged, &buf, &len, "lossless", TRUE, nullptr);
            break;
    }
    plat::Data data(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    g_free(buf);
    for (VipsImage* i : {black, xy, x, left, right, zero, zeroU, rgb, tagged}) g_object_unref(i);
    return data;
}

/// A PNG of pure sRGB red converted to the Display P3 profile, which it carries embedded (pixels near 234, 51, 34).
inline plat::Data displayP3RedPNG(int width, int height) {
    VIPS_INIT("imgtest");
    VipsImage *black = nullptr, *red = nullptr, *srgb = nullptr, *p3 = nullptr;
    vips_black(&black, width, height, "bands", 3, nullptr);
    double one[3] = {1, 1, 1}, color[3] = {255, 0, 0};
    vips_linear(black, &red, one, color, 3, "uchar", TRUE, nullptr);
    vips_copy(red, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    vips_icc_transform(srgb, &p3, "p3", "input_profile", "srgb", nullptr);
    void* buf = nullptr;
    size_t len = 0;
    vips_pngsave_buffer(p3, &buf, &len, nullptr);
    plat::Data data(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    g_free(buf);
    for (VipsImage* i : {black, red, srgb, p3}) g_object_unref(i);
    return data;
}

/// The names of the files in a folder, sorted.
inline std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace imgtest
