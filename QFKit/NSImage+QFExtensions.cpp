// NSImage: construction from data and files, the kit's copies, and JPEG and PNG files.
#include <algorithm>
#include <cmath>

#include "QFKit/NSImage+QFExtensions.h"
#include "platform/SystemLog.h"

namespace {

// Whole pixels for a size in points: truncated, and none at all for a size no bitmap should have (negative, not a
// number, or more pixels than any decoded image may have).
struct Pixels {
    // Both stay 0 for a refused size, so empty() is the one test needed before a bitmap is made.
    int width = 0, height = 0;
    bool empty() const { return width < 1 || height < 1; }
};

Pixels pixelsFor(plat::Size size) {
    const double limit = static_cast<double>(plat::ImageLimits{}.maxPixels);
    // The negated test also catches NaN, for which every comparison is false. It has to come
    // before the casts, because converting a double outside int's range is undefined. A size of
    // 10.9 by 5.2 gives 10 by 5 pixels.
    if (!(size.width >= 1 && size.height >= 1) || size.width * size.height > limit) return {};
    return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

// Decides only whether a warning is logged; the callers go on, and pixelsFor then refuses the size
// by itself.
bool tooSmall(plat::Size size) { return !(size.width >= 1.0) || !(size.height >= 1.0); }

// The numbers do not rise with quality: 4 lies between 2 and 3. Both 0 and 3, and any unknown
// number, end in the default branch.
plat::Interpolation interpolationFor(uint64_t value) {
    switch (value) {
        case 1:
            return plat::Interpolation::Nearest;
        case 2:
            return plat::Interpolation::Linear;
        case 4:
            return plat::Interpolation::Cubic;
        default:
            return plat::Interpolation::Lanczos;
    }
}

constexpr plat::Rgba kClear{0, 0, 0, 0};

}  // namespace

std::shared_ptr<NSImage> NSImage::create(plat::Image bitmap) {
    // The size is read here, before the bitmap is moved away in the next statement.
    plat::Size size{static_cast<double>(bitmap.width()), static_cast<double>(bitmap.height())};
    return create(std::move(bitmap), size);
}

std::shared_ptr<NSImage> NSImage::create(plat::Image bitmap, plat::Size size) {
    // The constructor is private, so std::make_shared could not call it. Shared ownership is also
    // what lets reducedImageOfSize hand out the image itself.
    return std::shared_ptr<NSImage>(new NSImage(std::move(bitmap), size));
}

std::shared_ptr<NSImage> NSImage::imageWithData(const plat::Data& data) {
    if (data.empty()) return nullptr;
    auto bitmap = plat::Image::decode(data);
    return bitmap ? create(std::move(*bitmap)) : nullptr;
}

std::shared_ptr<NSImage> NSImage::imageWithContentsOfFile(const std::string& path, QFError* error) {
    auto bitmap = plat::Image::decodeFile(path);
    if (!bitmap) {
        QFSetError(error, bitmap.error());
        return nullptr;
    }
    return create(std::move(*bitmap));
}

plat::Size NSImage::largestBitmapImageRepSize() const {
    return {static_cast<double>(bitmap_.width()), static_cast<double>(bitmap_.height())};
}

// Works in points with a lower-left origin. A 200 by 100 image in a 100 by 100 rectangle at the
// origin gets scale min(0.5, 1) = 0.5, so it is drawn 100 by 50 at x 0.5 and y 25.5.
std::optional<plat::Rect> NSImage::centeredDrawingRectInRect(plat::Rect rect) const {
    // Keeps the divisions below from dividing by zero, and refuses NaN sizes too.
    if (!(size_.width > 0 && size_.height > 0)) return std::nullopt;
    // 1-2. One scale factor for both sides, in single precision; the drawn size in whole points.
    float scale = std::min(static_cast<float>(rect.size.width) / static_cast<float>(size_.width),
                           static_cast<float>(rect.size.height) / static_cast<float>(size_.height));
    float drawnWidth = std::floor(static_cast<float>(size_.width) * scale);
    float drawnHeight = std::floor(static_cast<float>(size_.height) * scale);
    // 3. Nothing to draw.
    if (!(drawnWidth > 0 && drawnHeight > 0)) return std::nullopt;
    // 5. Centred, on whole points plus half a point so edges fall on pixel centres.
    double x = std::floor(rect.origin.x + (rect.size.width - drawnWidth) * 0.5) + 0.5;
    double y = std::floor(rect.origin.y + (rect.size.height - drawnHeight) * 0.5) + 0.5;
    return plat::Rect{{x, y}, {drawnWidth, drawnHeight}};
}

// Operations that place or rotate the image by point coordinates start from this bitmap, so that
// one point equals one pixel. Detail beyond that is lost: 400 pixels shown at 200 points become
// 200.
plat::Image NSImage::bitmapAtPointSize() const {
    if (bitmap_.isEmpty()) return {};
    Pixels px = pixelsFor(size_);
    if (px.empty()) return {};
    if (px.width == bitmap_.width() && px.height == bitmap_.height()) return bitmap_;
    return bitmap_.resized(px.width, px.height);
}

std::shared_ptr<NSImage> NSImage::drawnCenteredOnCanvas(plat::Size size, plat::Rgba background) const {
    Pixels canvas = pixelsFor(size);
    // A size that cannot be drawn gives an image that has the size but no bitmap, not nil; the
    // other copying methods do the same.
    if (canvas.empty()) return create(plat::Image(), size);
    plat::Image result = plat::Image::filled(canvas.width, canvas.height, background);
    auto drawn = centeredDrawingRectInRect({{0, 0}, size});
    if (drawn && !bitmap_.isEmpty()) {
        Pixels px = pixelsFor(drawn->size);
        if (!px.empty()) {
            // The canvas's rows run top down; the drawing rectangle's origin is its lower left.
            int left = static_cast<int>(std::floor(drawn->origin.x));
            // With a canvas 100 high and a drawing 50 high at y 25.5, top is 100 - 25 - 50 = 25.
            int top = canvas.height - static_cast<int>(std::floor(drawn->origin.y)) - px.height;
            result = result.composited(bitmap_.resized(px.width, px.height), left, top);
        }
    }
    return create(std::move(result), size);
}

std::shared_ptr<NSImage> NSImage::resampledImageOfSize(plat::Size size) const {
    Pixels px = pixelsFor(size);
    if (px.empty()) return create(plat::Image(), size);
    plat::Image bitmap = bitmap_.resized(px.width, px.height);
    // An opaque bitmap is laid on a clear canvas of its own size to gain an alpha channel.
    if (!bitmap.hasAlpha()) bitmap = bitmap.placedOnCanvas(px.width, px.height, 0, 0, kClear);
    return create(std::move(bitmap), size);
}

// Starts from the pixel size, so the size in points has no influence. An image that already fits
// is not enlarged, but is still resampled into a new one.
std::shared_ptr<NSImage> NSImage::reducedAndResampledImageOfMaximumSize(plat::Size maximumSize) const {
    plat::Size size = largestBitmapImageRepSize();
    auto reduce = [&] {
        float scale = std::min(static_cast<float>(maximumSize.width / size.width),
                               static_cast<float>(maximumSize.height / size.height));
        size = {size.width * scale, size.height * scale};
    };
    // The second test sees the size left by the first. 400 by 200 into 100 by 100 becomes 100 by
    // 50 at once and skips it; 200 by 400 into 300 by 100 needs only the second and becomes 50 by
    // 100.
    if (size.width > maximumSize.width) reduce();
    if (size.height > maximumSize.height) reduce();
    return resampledImageOfSize(size);
}

// Compares points, not pixels, and passes the bitmap on unscaled, so no detail is lost. When the
// image already fits, the result is this same object, and a later setSize() on it changes this
// image too.
std::shared_ptr<NSImage> NSImage::reducedImageOfSize(plat::Size size) {
    if (size_.width > size.width || size_.height > size.height) {
        float scale =
            std::min(static_cast<float>(size.width / size_.width), static_cast<float>(size.height / size_.height));
        return create(bitmap_, {size_.width * scale, size_.height * scale});
    }
    return std::static_pointer_cast<NSImage>(shared_from_this());
}

// The warning does not stop the call: a size that is too small still gives an image, without a
// bitmap.
std::shared_ptr<NSImage> NSImage::thumbnailOfSize(plat::Size size) const {
    if (tooSmall(size))
        plat::logf("-[NSImage (QFExtensions_Private) thumbnailOfSize:]warning: image size too small: %@",
                   plat::stringFromSize(size));
    return drawnCenteredOnCanvas(size, kClear);
}

std::shared_ptr<NSImage> NSImage::imageWithCanvasSize(plat::Size size, const NSColor& backgroundColor) const {
    if (tooSmall(size))
        plat::logf(
            "-[NSImage (QFExtensions_Private) imageWithCanvasSize:backgroundColor:] warning -- image size too small: "
            "%@",
            plat::stringFromSize(size));
    return drawnCenteredOnCanvas(size, backgroundColor.rgba());
}

std::shared_ptr<NSImage> NSImage::scaledImageWithSize(plat::Size size, uint64_t interpolation) const {
    if (tooSmall(size))
        plat::logf(
            "-[NSImage (QFExtensions_Private) scaledImageWithSize:useInterpolation:] warning -- image size too small: "
            "%@",
            plat::stringFromSize(size));
    Pixels px = pixelsFor(size);
    if (px.empty()) return create(plat::Image(), size);
    // Width and height are scaled independently, so the aspect ratio is not kept.
    return create(bitmap_.resized(px.width, px.height, interpolationFor(interpolation)), size);
}

std::shared_ptr<NSImage> NSImage::rotateByAngle(float angle) const {
    // Keeps the full bitmap, whereas any other angle works on the one reduced or enlarged to point
    // size.
    if (angle == 0.0f) return create(bitmap_, size_);
    plat::Size size = size_;
    // The comparison is exact, so 270 keeps the old size although it is also a quarter turn. At
    // 90, a 300 by 200 image gets a 200 by 300 canvas.
    if (angle == 90.0f || angle == -90.0f) size = {size_.height, size_.width};
    if (tooSmall(size))
        plat::logf("-[NSImage (QFExtensions_Private) rotateByAngle:] warning -- image size too small: %@",
                   plat::stringFromSize(size));
    Pixels px = pixelsFor(size);
    if (px.empty()) return create(plat::Image(), size);
    return create(bitmapAtPointSize().rotated(angle, px.width, px.height), size);
}

std::shared_ptr<NSImage> NSImage::imageByCroppingToRect(plat::Rect rect) const {
    Pixels canvas = pixelsFor(rect.size);
    if (canvas.empty()) return create(plat::Image(), rect.size);
    plat::Image source = bitmapAtPointSize();
    // The rectangle's part of the image lands at the canvas's lower left; rows run top down.
    int left = -static_cast<int>(std::floor(rect.origin.x));
    // For an image 100 high and a rectangle at y 60 with height 40, top is 40 + 60 - 100 = 0: the
    // crop shows the image's uppermost 40 rows.
    int top = canvas.height + static_cast<int>(std::floor(rect.origin.y)) - source.height();
    plat::Image bitmap = source.isEmpty() ? plat::Image::filled(canvas.width, canvas.height, kClear)
                                          : source.placedOnCanvas(canvas.width, canvas.height, left, top, kClear);
    return create(std::move(bitmap), rect.size);
}

std::vector<std::shared_ptr<NSImage>> NSImage::imagesBySlicingWithEdgeInsets(plat::EdgeInsets insets) const {
    const double W = size_.width, H = size_.height;
    const double T = insets.top, L = insets.left, B = insets.bottom, R = insets.right;
    // Insets of 10 on a 100 by 100 image leave a middle of 80 by 80. Insets that together exceed
    // the image make it negative, and those slices get no bitmap.
    const double middleWidth = W - (L + R), middleHeight = H - (T + B);
    // Origins are lower left, so the top row starts at H - T and the bottom row at 0.
    const plat::Rect parts[] = {
        {{0, H - T}, {L, T}},
        {{L, H - T}, {middleWidth, T}},
        {{W - R, H - T}, {R, T}},
        {{0, B}, {L, middleHeight}},
        {{L, B}, {middleWidth, middleHeight}},
        {{W - R, B}, {R, middleHeight}},
        {{0, 0}, {L, B}},
        {{L, 0}, {middleWidth, B}},
        {{W - R, 0}, {R, B}},
    };
    std::vector<std::shared_ptr<NSImage>> slices;
    // A slice of zero width or height is still added, without a bitmap, so each position in the
    // result keeps its meaning.
    for (const auto& part : parts) slices.push_back(imageByCroppingToRect(part));
    return slices;
}

// The overlay's size in points sets the canvas; this image may be cut off at its edges.
std::shared_ptr<NSImage> NSImage::overlayImage(const NSImage& overlay, plat::Point offset) const {
    Pixels canvas = pixelsFor(overlay.size_);
    if (canvas.empty()) return create(plat::Image(), overlay.size_);
    plat::Image result = plat::Image::filled(canvas.width, canvas.height, kClear);
    plat::Image source = bitmapAtPointSize();
    if (!source.isEmpty()) {
        double x = (overlay.size_.width - size_.width) / 2 + offset.x;
        double y = (overlay.size_.height - size_.height) / 2 + offset.y;
        int left = static_cast<int>(std::floor(x));
        // A positive y offset moves the image up. For a 100 by 100 overlay, a 40 by 20 image and
        // offset (0, 10), y is 50 and top is 100 - 50 - 20 = 30.
        int top = canvas.height - static_cast<int>(std::floor(y)) - source.height();
        result = result.composited(source, left, top);
    }
    // Drawn last, so the overlay covers this image wherever it is opaque.
    if (!overlay.bitmap_.isEmpty())
        result = result.composited(overlay.bitmap_.resized(canvas.width, canvas.height), 0, 0);
    return create(std::move(result), overlay.size_);
}

bool NSImage::writeAsJPEGToPath(const std::string& path, QFError* error) const {
    // The file gets the bitmap's own pixels; a size changed by setSize() or reducedImageOfSize has
    // no effect on it.
    return bitmap_.writeJPEG(path, error);
}

bool NSImage::writeAsPNGToPath(const std::string& path, QFError* error) const { return bitmap_.writePNG(path, error); }
