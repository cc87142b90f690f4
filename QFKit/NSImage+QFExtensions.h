// NSImage: a picture with a size in points over one bitmap (plat::Image), and the kit's copies of it (resampled,
// reduced, scaled, canvas, thumbnail, rotated, cropped, sliced, overlaid) and its JPEG and PNG files.
//
// An image never changes after it is made except through setSize(); every copy is a new image. Images hold no
// state besides their bitmap and size, so different images may be worked on from different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFKit/NSColor+QFExtensions.h"
#include "platform/Value.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

class NSImage : public plat::Object {
public:
    /// An image of the bitmap at its pixel size (one pixel per point).
    static std::shared_ptr<NSImage> create(plat::Image bitmap);
    /// An image of the bitmap shown at `size` points.
    static std::shared_ptr<NSImage> create(plat::Image bitmap, plat::Size size);

    /// A new image from JPEG, PNG, GIF, TIFF or WebP data (EXIF orientation applied); nil when the data is empty,
    /// no image, over the size limits or damaged. imageWithData:
    static std::shared_ptr<NSImage> imageWithData(const plat::Data& data);
    /// The same for a file; nil when it cannot be read or decoded (the reason in `error`).
    static std::shared_ptr<NSImage> imageWithContentsOfFile(const std::string& path, QFError* error = nullptr);

    /// The size in points.
    plat::Size size() const { return size_; }
    void setSize(plat::Size size) { size_ = size; }

    /// The image's bitmap (sharing its pixels); nil for an image without one. largestBitmapImageRep
    std::optional<plat::Image> largestBitmapImageRep() const {
        return bitmap_.isEmpty() ? std::nullopt : std::optional<plat::Image>(bitmap_);
    }
    /// The bitmap's pixel width and height; the zero size without one. largestBitmapImageRepSize
    plat::Size largestBitmapImageRepSize() const;

    /// Where the image lands when drawn aspect-fit and centred into `rect` (scaled up or down, whole points, half
    /// a point in from the rounded centre); nil when nothing would be drawn.
    /// drawCenteredInRect:operation:fraction:frameColor:
    std::optional<plat::Rect> centeredDrawingRectInRect(plat::Rect rect) const;

    /// The image stretched into a new RGBA bitmap of that size (pixels: the size truncated). resampledImageOfSize:
    std::shared_ptr<NSImage> resampledImageOfSize(plat::Size size) const;
    /// Resampled at its pixel size, reduced first (aspect kept) to fit `maximumSize`.
    /// reducedAndResampledImageOfMaximumSize:
    std::shared_ptr<NSImage> reducedAndResampledImageOfMaximumSize(plat::Size maximumSize) const;
    /// When wider or taller than `size`, a copy whose size (not its bitmap) is scaled to fit, aspect kept;
    /// otherwise this image itself. reducedImageOfSize:
    std::shared_ptr<NSImage> reducedImageOfSize(plat::Size size);
    /// An image of that size, transparent, with this image drawn aspect-fit and centred. thumbnailOfSize:
    std::shared_ptr<NSImage> thumbnailOfSize(plat::Size size) const;
    /// An image of that size filled with the colour, with this image drawn aspect-fit and centred.
    /// imageWithCanvasSize:backgroundColor:
    std::shared_ptr<NSImage> imageWithCanvasSize(plat::Size size, const NSColor& backgroundColor) const;
    /// The image stretched to that size; interpolation 0 default, 1 none, 2 low, 3 high, 4 medium.
    /// scaledImageWithSize:useInterpolation:
    std::shared_ptr<NSImage> scaledImageWithSize(plat::Size size, uint64_t interpolation) const;
    /// The same with high interpolation. scaledImageWithSize:
    std::shared_ptr<NSImage> scaledImageWithSize(plat::Size size) const { return scaledImageWithSize(size, 3); }
    /// Rotated counter-clockwise about its centre; width and height swap only at exactly 90 or -90 degrees, other
    /// angles keep the size and cut the corners off; 0 gives a plain copy. rotateByAngle:
    std::shared_ptr<NSImage> rotateByAngle(float angle) const;
    /// An image of the rectangle's size holding the part of this image inside the rectangle (transparent where
    /// the rectangle reaches outside); nothing drawn for a rectangle of width or height 0. imageByCroppingToRect:
    std::shared_ptr<NSImage> imageByCroppingToRect(plat::Rect rect) const;
    /// Nine crops: top left, top, top right, left, centre, right, bottom left, bottom, bottom right.
    /// imagesBySlicingWithEdgeInsets:
    std::vector<std::shared_ptr<NSImage>> imagesBySlicingWithEdgeInsets(plat::EdgeInsets insets) const;
    /// An image of the overlay's size: this image at its own size, centred and moved by `offset`, with the overlay
    /// stretched over the whole canvas on top. overlayImage:offset:
    std::shared_ptr<NSImage> overlayImage(const NSImage& overlay, plat::Point offset) const;

    /// Writes the bitmap as a JPEG file at quality 0.8, atomically: YES when the file was written; on NO (no
    /// bitmap, encoding or writing failed) any existing file is left as it was. writeAsJPEGToPath:
    bool writeAsJPEGToPath(const std::string& path, QFError* error = nullptr) const;
    /// The same as PNG. writeAsPNGToPath:
    bool writeAsPNGToPath(const std::string& path, QFError* error = nullptr) const;

    std::string className() const override { return "NSImage"; }

private:
    NSImage(plat::Image bitmap, plat::Size size) : bitmap_(std::move(bitmap)), size_(size) {}
    /// The bitmap as it is drawn at the image's point size (one pixel per point).
    plat::Image bitmapAtPointSize() const;
    /// A canvas of `size` (background colour or transparent) with this image drawn aspect-fit and centred.
    std::shared_ptr<NSImage> drawnCenteredOnCanvas(plat::Size size, plat::Rgba background) const;

    plat::Image bitmap_;
    plat::Size size_;
};
