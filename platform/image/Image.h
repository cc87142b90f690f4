// plat::Image: an immutable, fully decoded bitmap (8-bit sRGB, with or without alpha) on libvips, with the few
// primitives the kit's image helpers are built from: decoding untrusted data under limits, thumbnails with
// shrink-on-load, resizing, placing on a canvas, compositing, rotating, and deterministic JPEG and PNG encoding.
//
// Coordinates here are pixels with the origin at the top left. Images share their pixels and never change once
// made, so any thread may read one; libvips is set up once per process on first use, from whichever thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

struct _VipsImage;

namespace plat {

/// Errors of the image layer: domain "plat.image", codes below, a description that names the cause.
inline constexpr const char* kImageErrorDomain = "plat.image";
enum class ImageError : int64_t {
    NotAnImage = 1,    // no allowed image format (JPEG, PNG, GIF, TIFF, WebP) recognised in the bytes
    TooLarge = 2,      // over the byte or pixel limit; nothing was decoded
    DecodeFailed = 3,  // truncated or corrupt data
    EncodeFailed = 4,  // the bitmap could not be encoded (or is empty)
    Unavailable = 5,   // the image library could not be initialised
};

/// Bounds applied to untrusted data before any pixel is decoded.
struct ImageLimits {
    size_t maxBytes = size_t{256} << 20;
    uint64_t maxPixels = 178'956'970;  // width x height: room for 100-megapixel cameras, no room for bombs
};

/// A colour with components from 0 to 1 (sRGB), alpha 1 opaque.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

enum class Interpolation { Nearest, Linear, Cubic, Lanczos };

/// JPEG quality used by the system (a compression factor of 0.8).
inline constexpr int kDefaultJPEGQuality = 80;

class Image {
public:
    /// The empty image: no pixels; every operation on it answers an empty or plainly filled image.
    Image() = default;

    /// Decodes image data (JPEG, PNG, GIF first frame, TIFF first page, WebP), applies the EXIF orientation and
    /// converts to 8-bit sRGB. Fails with NotAnImage for other content, TooLarge before decoding when the data or
    /// the header's pixel count is over the limits, DecodeFailed for truncated or corrupt data.
    static qf::Result<Image> decode(const uint8_t* bytes, size_t length, const ImageLimits& limits = {});
    static qf::Result<Image> decode(const Data& data, const ImageLimits& limits = {}) {
        return decode(data.data(), data.size(), limits);
    }
    /// Reads and decodes a file; the byte limit is checked before reading.
    static qf::Result<Image> decodeFile(const std::string& path, const ImageLimits& limits = {});

    /// A thumbnail no larger than `maxPixelSize` on its longer side (smaller pictures keep their size), with the
    /// EXIF orientation applied; JPEG and WebP are shrunk while loading, so large photos are never decoded whole.
    static qf::Result<Image> thumbnail(const uint8_t* bytes, size_t length, int maxPixelSize,
                                       const ImageLimits& limits = {});
    static qf::Result<Image> thumbnail(const Data& data, int maxPixelSize, const ImageLimits& limits = {}) {
        return thumbnail(data.data(), data.size(), maxPixelSize, limits);
    }
    static qf::Result<Image> thumbnailOfFile(const std::string& path, int maxPixelSize, const ImageLimits& limits = {});

    /// A width x height bitmap of one colour (with alpha). Empty when a side is below 1.
    static Image filled(int width, int height, Rgba color);

    bool isEmpty() const { return !image_; }
    int width() const;
    int height() const;
    /// 3 (RGB) or 4 (RGBA); 0 when empty.
    int bands() const;
    bool hasAlpha() const { return bands() == 4; }
    /// The pixel at (x, y) as RGBA bytes (alpha 255 without an alpha band); zeros outside the image.
    std::array<uint8_t, 4> pixelAt(int x, int y) const;

    /// Stretched to exactly width x height (each side at least 1); empty when a side is below 1.
    Image resized(int width, int height, Interpolation interpolation = Interpolation::Lanczos) const;
    /// A width x height RGBA canvas filled with `background`, with this image's pixels copied in with their top left
    /// at (left, top); parts outside the canvas are cut off. Cropping is a canvas over part of the image.
    Image placedOnCanvas(int width, int height, int left, int top, Rgba background) const;
    /// This image (as RGBA) with `overlay` drawn over it source-over, its top left at (left, top).
    Image composited(const Image& overlay, int left, int top) const;
    /// Rotated about its centre by `degrees` counter-clockwise, on a transparent width x height canvas centred on
    /// the rotated picture (corners that fall outside are cut off). Multiples of 90 degrees move pixels exactly.
    Image rotated(double degrees, int width, int height) const;

    /// JPEG bytes at the quality (1 to 100), without metadata; alpha is flattened onto white. The same pixels always
    /// give the same bytes.
    qf::Result<Data> jpegData(int quality = kDefaultJPEGQuality) const;
    /// PNG bytes without metadata; the same pixels always give the same bytes.
    qf::Result<Data> pngData() const;
    /// Encodes, then writes atomically (a temporary file beside the target, then a rename): on failure the target is
    /// left as it was and no temporary file remains.
    bool writeJPEG(const std::string& path, QFError* error = nullptr, int quality = kDefaultJPEGQuality) const;
    bool writePNG(const std::string& path, QFError* error = nullptr) const;

private:
    explicit Image(std::shared_ptr<_VipsImage> image) : image_(std::move(image)) {}
    friend struct ImageAccess;
    std::shared_ptr<_VipsImage> image_;
};

}  // namespace plat
