// plat::Image on the libvips C API: process set-up with a loader allow-list, checked decoding, and the primitives.
#include "platform/image/Image.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/PropertyList.h"
#include "platform/UniformType.h"

namespace plat {
namespace {

struct Unref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using VipsPtr = std::unique_ptr<VipsImage, Unref>;

QFError imageError(ImageError code, const std::string& description) {
    return QFError(kImageErrorDomain, static_cast<int64_t>(code), description);
}

// The text of libvips's last error, cleared for the next operation.
std::string takeVipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown image library error" : text;
}

// Sets libvips up once per process: no operation cache (every image here is decoded once and kept in memory), and
// only the loaders of the formats the system reads. Everything else libvips could parse (PDF, SVG, ImageMagick and
// other rarely hardened loaders) stays blocked even if some code path asks libvips to guess the format.
bool ensureVips() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("lotkeeper") != 0) {
            vips_error_clear();
            return;
        }
        vips_cache_set_max(0);
        // Damaged input is reported through the error of the call; libvips's own warnings would only add noise.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* allowed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                                    "VipsForeignLoadTiff", "VipsForeignLoadWebp"})
            vips_operation_block_set(allowed, FALSE);
        ready = true;
    });
    return ready;
}

std::shared_ptr<VipsImage> share(VipsPtr image) { return std::shared_ptr<VipsImage>(image.release(), Unref()); }

// Opens the header of allowed image data without decoding pixels. Loading is sequential and stops at truncation.
qf::Result<VipsPtr> openHeader(const uint8_t* bytes, size_t length, const ImageLimits& limits) {
    if (!ensureVips()) return imageError(ImageError::Unavailable, "The image library could not be initialised");
    if (length > limits.maxBytes)
        return imageError(ImageError::TooLarge, "Image data of " + std::to_string(length) + " bytes is over the limit");
    auto type = uti::imageIdentifierForContents(bytes, length);
    void* buf = const_cast<uint8_t*>(bytes);
    VipsImage* out = nullptr;
    int rc = -1;
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    const auto failOn = VIPS_FAIL_ON_TRUNCATED;
    if (!type) {
        return imageError(ImageError::NotAnImage, "The data is not an image of a supported format");
    } else if (*type == uti::kJPEG) {
        rc = vips_jpegload_buffer(buf, length, &out, "access", access, "fail_on", failOn, nullptr);
    } else if (*type == uti::kPNG) {
        rc = vips_pngload_buffer(buf, length, &out, "access", access, "fail_on", failOn, nullptr);
    } else if (*type == uti::kGIF) {
        rc = vips_gifload_buffer(buf, length, &out, "access", access, "fail_on", failOn, nullptr);
    } else if (*type == uti::kTIFF) {
        rc = vips_tiffload_buffer(buf, length, &out, "access", access, "fail_on", failOn, nullptr);
    } else if (*type == uti::kWebP) {
        rc = vips_webpload_buffer(buf, length, &out, "access", access, "fail_on", failOn, nullptr);
    } else {
        return imageError(ImageError::NotAnImage, "Images of type " + *type + " are not supported");
    }
    VipsPtr image(out);
    if (rc != 0 || !image) return imageError(ImageError::DecodeFailed, "Cannot read the image: " + takeVipsError());
    uint64_t pixels = static_cast<uint64_t>(image->Xsize) * static_cast<uint64_t>(image->Ysize);
    if (pixels > limits.maxPixels)
        return imageError(ImageError::TooLarge, "An image of " + std::to_string(image->Xsize) + " x " +
                                                    std::to_string(image->Ysize) + " pixels is over the limit");
    return image;
}

// 8-bit sRGB with 3 or 4 bands, from any colour space, depth or band count libvips decoded. An embedded colour
// profile (wide-gamut photos and screenshots carry one) is applied first: encoded files carry no profile, so their
// pixels must already be sRGB.
VipsPtr normalised(VipsImage* in) {
    VipsImage* out = nullptr;
    VipsPtr managed;
    if (vips_image_get_typeof(in, VIPS_META_ICC_NAME) && vips_icc_present()) {
        if (vips_icc_transform(in, &out, "srgb", "embedded", TRUE, nullptr) == 0) {
            managed.reset(out);
            in = out;
        } else {
            vips_error_clear();  // a damaged profile: the pixels are taken as they are
        }
    }
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
    VipsPtr srgb(out);
    if (srgb->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(srgb.get(), &out, nullptr) != 0) return nullptr;
        srgb.reset(out);
    }
    if (srgb->Bands > 4) {
        if (vips_extract_band(srgb.get(), &out, 0, "n", 4, nullptr) != 0) return nullptr;
        srgb.reset(out);
    }
    return srgb;
}

// Whether the EXIF orientation asks for more than the picture as stored (orientations 2 to 8).
bool needsTurning(VipsImage* image) {
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0) {
        vips_error_clear();
        return false;
    }
    return orientation >= 2 && orientation <= 8;
}

// Runs the pipeline into memory, so the result owns its pixels and decoding errors surface here.
qf::Result<Image> materialised(VipsImage* in, const char* what);

// A background colour as the argument libvips takes; the argument is released with the holder.
class Background {
public:
    /// With `withAlpha` false the alpha is left out, for operations that make an image without alpha.
    explicit Background(Rgba c, bool withAlpha = true)
        : array_(vips_array_double_newv(withAlpha ? 4 : 3, c.red * 255.0, c.green * 255.0, c.blue * 255.0,
                                        c.alpha * 255.0)) {}
    ~Background() { vips_area_unref(VIPS_AREA(array_)); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    VipsArrayDouble* get() const { return array_; }

private:
    VipsArrayDouble* array_;
};

VipsPtr withAlphaBand(VipsImage* in) {
    VipsImage* out = nullptr;
    if (in->Bands == 4) {
        g_object_ref(in);
        return VipsPtr(in);
    }
    if (vips_bandjoin_const1(in, &out, 255.0, nullptr) != 0) return nullptr;
    return VipsPtr(out);
}

bool checkFileSize(const std::string& path, size_t maxBytes, QFError* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        int e = errno;
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot read " + path + ": " + strerror(e)));
        return false;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes) {
        QFSetError(error, imageError(ImageError::TooLarge, "The image file " + path + " is over the size limit"));
        return false;
    }
    return true;
}

}  // namespace

// Gives the implementation file's helpers access to the bitmap of an image.
struct ImageAccess {
    static VipsImage* get(const Image& image) { return image.image_.get(); }
    static Image make(VipsPtr image) { return Image(share(std::move(image))); }
};

namespace {

qf::Result<Image> materialised(VipsImage* in, const char* what) {
    VipsImage* copy = vips_image_copy_memory(in);
    if (!copy) return imageError(ImageError::DecodeFailed, std::string(what) + ": " + takeVipsError());
    return ImageAccess::make(VipsPtr(copy));
}

// Wraps the result of an operation on pixels that are already in memory; such operations fail only when memory
// runs out, which leaves the empty image.
Image keep(VipsPtr image) {
    if (!image) {
        vips_error_clear();
        return Image();
    }
    auto result = materialised(image.get(), "Image operation failed");
    return result ? *result : Image();
}

qf::Result<Data> encoded(const Image& image, bool jpeg, int quality) {
    VipsImage* in = ImageAccess::get(image);
    if (!in) return imageError(ImageError::EncodeFailed, "An empty image cannot be encoded");
    VipsPtr source;
    VipsImage* out = nullptr;
    if (jpeg && in->Bands == 4) {
        if (vips_flatten(in, &out, "background", Background({1, 1, 1, 1}, false).get(), nullptr) != 0)
            return imageError(ImageError::EncodeFailed, takeVipsError());
        source.reset(out);
        in = source.get();
    }
    void* buf = nullptr;
    size_t length = 0;
    int rc = jpeg ? vips_jpegsave_buffer(in, &buf, &length, "Q", std::clamp(quality, 1, 100), "strip", TRUE,
                                         "optimize_coding", FALSE, "interlace", FALSE, nullptr)
                  : vips_pngsave_buffer(in, &buf, &length, "strip", TRUE, "interlace", FALSE, nullptr);
    if (rc != 0) {
        g_free(buf);
        return imageError(ImageError::EncodeFailed, "Cannot encode the image: " + takeVipsError());
    }
    Data data(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + length);
    g_free(buf);
    return data;
}

bool writeEncoded(const Image& image, const std::string& path, bool jpeg, int quality, QFError* error) {
    auto data = encoded(image, jpeg, quality);
    if (!data) {
        QFSetError(error, data.error());
        return false;
    }
    return writeFileAtomically(path, data->data(), data->size(), error);
}

}  // namespace

qf::Result<Image> Image::decode(const uint8_t* bytes, size_t length, const ImageLimits& limits) {
    auto header = openHeader(bytes, length, limits);
    if (!header) return header.error();
    VipsImage* source = header->get();
    // Turning a picture reads its rows out of order, which a sequential decoder cannot serve: a picture to be
    // turned is decoded into memory first.
    std::optional<Image> decoded;
    if (needsTurning(source)) {
        auto whole = materialised(source, "Cannot decode the image");
        if (!whole) return whole.error();
        decoded = std::move(*whole);
        source = ImageAccess::get(*decoded);
    }
    VipsImage* out = nullptr;
    if (vips_autorot(source, &out, nullptr) != 0)
        return imageError(ImageError::DecodeFailed, "Cannot orient the image: " + takeVipsError());
    VipsPtr upright(out);
    VipsPtr srgb = normalised(upright.get());
    if (!srgb) return imageError(ImageError::DecodeFailed, "Cannot convert the image: " + takeVipsError());
    return materialised(srgb.get(), "Cannot decode the image");
}

qf::Result<Image> Image::decodeFile(const std::string& path, const ImageLimits& limits) {
    QFError error;
    if (!checkFileSize(path, limits.maxBytes, &error)) return error;
    auto data = readFile(path, limits.maxBytes, &error);
    if (!data) return error;
    return decode(*data, limits);
}

qf::Result<Image> Image::thumbnail(const uint8_t* bytes, size_t length, int maxPixelSize, const ImageLimits& limits) {
    if (maxPixelSize < 1) return imageError(ImageError::EncodeFailed, "A thumbnail needs a size of at least 1");
    // The header check refuses oversized or foreign data before the thumbnailer touches it.
    auto header = openHeader(bytes, length, limits);
    if (!header) return header.error();
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<uint8_t*>(bytes), length, &out, maxPixelSize, "height", maxPixelSize, "size",
                              VIPS_SIZE_DOWN, "option_string", "fail_on=truncated", nullptr) != 0)
        return imageError(ImageError::DecodeFailed, "Cannot make a thumbnail: " + takeVipsError());
    VipsPtr thumb(out);
    VipsPtr srgb = normalised(thumb.get());
    if (!srgb) return imageError(ImageError::DecodeFailed, "Cannot convert the thumbnail: " + takeVipsError());
    return materialised(srgb.get(), "Cannot make a thumbnail");
}

qf::Result<Image> Image::thumbnailOfFile(const std::string& path, int maxPixelSize, const ImageLimits& limits) {
    QFError error;
    if (!checkFileSize(path, limits.maxBytes, &error)) return error;
    auto data = readFile(path, limits.maxBytes, &error);
    if (!data) return error;
    return thumbnail(*data, maxPixelSize, limits);
}

Image Image::filled(int width, int height, Rgba color) {
    if (width < 1 || height < 1 || !ensureVips()) return Image();
    VipsImage* black = nullptr;
    if (vips_black(&black, width, height, "bands", 4, nullptr) != 0) return keep(nullptr);
    VipsPtr base(black);
    VipsImage* out = nullptr;
    double c[4] = {color.red * 255.0, color.green * 255.0, color.blue * 255.0, color.alpha * 255.0};
    double one[4] = {1, 1, 1, 1};
    if (vips_linear(base.get(), &out, one, c, 4, "uchar", TRUE, nullptr) != 0) return keep(nullptr);
    VipsPtr painted(out);
    if (vips_copy(painted.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) return keep(nullptr);
    return keep(VipsPtr(out));
}

int Image::width() const { return image_ ? image_->Xsize : 0; }
int Image::height() const { return image_ ? image_->Ysize : 0; }
int Image::bands() const { return image_ ? image_->Bands : 0; }

std::array<uint8_t, 4> Image::pixelAt(int x, int y) const {
    std::array<uint8_t, 4> px{0, 0, 0, 0};
    if (!image_ || x < 0 || y < 0 || x >= width() || y >= height()) return px;
    const auto* p = static_cast<const uint8_t*>(VIPS_IMAGE_ADDR(image_.get(), x, y));
    int n = bands();
    px = {p[0], p[n > 2 ? 1 : 0], p[n > 2 ? 2 : 0], n == 4 ? p[3] : uint8_t{255}};
    return px;
}

Image Image::resized(int w, int h, Interpolation interpolation) const {
    if (w < 1 || h < 1) return Image();
    if (!image_) return filled(w, h, {0, 0, 0, 0});
    if (w == width() && h == height()) return *this;
    VipsImage* in = image_.get();
    VipsPtr premultiplied;
    VipsImage* out = nullptr;
    // Resampling straight alpha would bleed the colour of transparent pixels into the edges.
    if (hasAlpha()) {
        if (vips_premultiply(in, &out, nullptr) != 0) return keep(nullptr);
        premultiplied.reset(out);
        in = out;
    }
    VipsKernel kernel = interpolation == Interpolation::Nearest  ? VIPS_KERNEL_NEAREST
                        : interpolation == Interpolation::Linear ? VIPS_KERNEL_LINEAR
                        : interpolation == Interpolation::Cubic  ? VIPS_KERNEL_CUBIC
                                                                 : VIPS_KERNEL_LANCZOS3;
    double hscale = static_cast<double>(w) / width(), vscale = static_cast<double>(h) / height();
    if (vips_resize(in, &out, hscale, "vscale", vscale, "kernel", kernel, nullptr) != 0) return keep(nullptr);
    VipsPtr scaled(out);
    if (premultiplied) {
        if (vips_unpremultiply(scaled.get(), &out, nullptr) != 0) return keep(nullptr);
        scaled.reset(out);
    }
    if (vips_cast_uchar(scaled.get(), &out, nullptr) != 0) return keep(nullptr);
    scaled.reset(out);
    // The scale factors can round a side to one pixel more or less; the result has exactly the size asked for.
    if (scaled->Xsize != w || scaled->Ysize != h) {
        if (vips_embed(scaled.get(), &out, 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr) != 0) return keep(nullptr);
        scaled.reset(out);
    }
    return keep(std::move(scaled));
}

Image Image::placedOnCanvas(int w, int h, int left, int top, Rgba background) const {
    if (w < 1 || h < 1) return Image();
    if (!image_) return filled(w, h, background);
    VipsPtr rgba = withAlphaBand(image_.get());
    if (!rgba) return keep(nullptr);
    VipsImage* out = nullptr;
    if (vips_embed(rgba.get(), &out, left, top, w, h, "extend", VIPS_EXTEND_BACKGROUND, "background",
                   Background(background).get(), nullptr) != 0)
        return keep(nullptr);
    return keep(VipsPtr(out));
}

Image Image::composited(const Image& overlay, int left, int top) const {
    if (!image_) return Image();
    VipsPtr base = withAlphaBand(image_.get());
    if (!base) return keep(nullptr);
    if (overlay.isEmpty()) return keep(std::move(base));
    VipsPtr over = withAlphaBand(overlay.image_.get());
    if (!over) return keep(nullptr);
    VipsImage* out = nullptr;
    if (vips_composite2(base.get(), over.get(), &out, VIPS_BLEND_MODE_OVER, "x", left, "y", top, nullptr) != 0)
        return keep(nullptr);
    VipsPtr blended(out);
    if (vips_cast_uchar(blended.get(), &out, nullptr) != 0) return keep(nullptr);
    return keep(VipsPtr(out));
}

Image Image::rotated(double degrees, int w, int h) const {
    if (w < 1 || h < 1) return Image();
    if (!image_) return filled(w, h, {0, 0, 0, 0});
    VipsPtr rgba = withAlphaBand(image_.get());
    if (!rgba) return keep(nullptr);
    VipsImage* out = nullptr;
    double turns = degrees / 90.0;
    if (turns == std::floor(turns)) {
        // libvips turns clockwise with its y axis pointing down; a counter-clockwise quarter turn is its 270.
        static constexpr VipsAngle kCounterClockwise[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D270, VIPS_ANGLE_D180,
                                                          VIPS_ANGLE_D90};
        auto quarter = static_cast<size_t>(((static_cast<long long>(turns) % 4) + 4) % 4);
        if (vips_rot(rgba.get(), &out, kCounterClockwise[quarter], nullptr) != 0) return keep(nullptr);
    } else {
        VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
        int rc = vips_rotate(rgba.get(), &out, -degrees, "interpolate", bilinear, "background",
                             Background({0, 0, 0, 0}).get(), nullptr);
        g_object_unref(bilinear);
        if (rc != 0) return keep(nullptr);
    }
    VipsPtr turned(out);
    if (vips_gravity(turned.get(), &out, VIPS_COMPASS_DIRECTION_CENTRE, w, h, "extend", VIPS_EXTEND_BACKGROUND,
                     "background", Background({0, 0, 0, 0}).get(), nullptr) != 0)
        return keep(nullptr);
    VipsPtr placed(out);
    if (placed->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(placed.get(), &out, nullptr) != 0) return keep(nullptr);
        placed.reset(out);
    }
    return keep(std::move(placed));
}

qf::Result<Data> Image::jpegData(int quality) const { return encoded(*this, true, quality); }
qf::Result<Data> Image::pngData() const { return encoded(*this, false, 0); }

bool Image::writeJPEG(const std::string& path, QFError* error, int quality) const {
    return writeEncoded(*this, path, true, quality, error);
}

bool Image::writePNG(const std::string& path, QFError* error) const {
    return writeEncoded(*this, path, false, 0, error);
}

}  // namespace plat
