// NSImage: loading, aspect-fit placement, the copies (reduced, resampled, scaled, canvas, thumbnail, rotated,
// cropped, sliced, overlaid) and the JPEG and PNG files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "QFKit/NSImage+QFExtensions.h"
#include "QFKit/QFImageSizeSnooper.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "tests/platform/image/ImageFixtures.h"

using namespace imgtest;
using plat::Data;
using plat::Image;
using plat::Rect;
using plat::Size;

namespace {

std::shared_ptr<NSImage> picture(int width, int height) { return NSImage::create(halves(width, height, kRed, kBlue)); }

// A 30 x 30 picture of nine 10 x 10 squares, each a colour of its own (red = column, green = row).
plat::Rgba gridColor(int column, int row) { return {column / 2.0, row / 2.0, 0.5, 1}; }
std::shared_ptr<NSImage> grid() {
    Image bitmap = Image::filled(30, 30, kWhite);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            bitmap = bitmap.composited(Image::filled(10, 10, gridColor(column, row)), column * 10, row * 10);
    return NSImage::create(bitmap);
}

Size pixelSize(const std::shared_ptr<NSImage>& image) { return image->largestBitmapImageRepSize(); }

}  // namespace

TEST(NSImageExtensionsTest, CenteredDrawingRectFitsAndCentres) {
    auto image = picture(400, 200);
    auto rect = image->centeredDrawingRectInRect({{0, 0}, {100, 100}});
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (Rect{{0.5, 25.5}, {100, 50}}));
    // Scaled up as well as down, and centred inside an offset rectangle.
    rect = image->centeredDrawingRectInRect({{10, 20}, {800, 1000}});
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (Rect{{10.5, 320.5}, {800, 400}}));
    EXPECT_FALSE(image->centeredDrawingRectInRect({{0, 0}, {0, 100}}));
    EXPECT_FALSE(NSImage::create(Image(), {0, 0})->centeredDrawingRectInRect({{0, 0}, {10, 10}}));
}

TEST(NSImageExtensionsTest, RotationSwapsSidesOnlyAtQuarterTurns) {
    auto image = picture(300, 200);
    struct Case {
        float angle;
        Size size;
    } cases[] = {{90, {200, 300}},  {-90, {200, 300}}, {45, {300, 200}},
                 {180, {300, 200}}, {270, {300, 200}}, {0, {300, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        auto turned = image->rotateByAngle(c.angle);
        EXPECT_NE(turned, image);
        EXPECT_EQ(turned->size(), c.size);
        EXPECT_EQ(pixelSize(turned), c.size);
    }
    // Counter-clockwise: the right half (blue) comes to the top.
    auto bitmap = image->rotateByAngle(90)->largestBitmapImageRep();
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(near(bitmap->pixelAt(100, 10), kBlue, 0));
    EXPECT_TRUE(near(image->rotateByAngle(180)->largestBitmapImageRep()->pixelAt(10, 100), kBlue, 0));
}

TEST(NSImageExtensionsTest, ReducingKeepsTheAspectAndTheBitmap) {
    auto image = picture(100, 50);
    EXPECT_EQ(image->reducedImageOfSize({200, 200}), image);
    auto reduced = image->reducedImageOfSize({50, 50});
    EXPECT_NE(reduced, image);
    EXPECT_EQ(reduced->size(), (Size{50, 25}));
    EXPECT_EQ(pixelSize(reduced), (Size{100, 50}));
    EXPECT_EQ(image->size(), (Size{100, 50}));

    auto resampled = picture(1000, 500)->reducedAndResampledImageOfMaximumSize({256, 256});
    // The scale factor is single precision, so the point size is only close; the bitmap has whole pixels.
    EXPECT_NEAR(resampled->size().width, 256, 1e-3);
    EXPECT_NEAR(resampled->size().height, 128, 1e-3);
    EXPECT_EQ(pixelSize(resampled), (Size{256, 128}));
    // Taller than the maximum only: the second reduction step fits the height.
    EXPECT_EQ(pixelSize(picture(100, 400)->reducedAndResampledImageOfMaximumSize({200, 200})), (Size{50, 200}));
    EXPECT_EQ(pixelSize(picture(30, 20)->reducedAndResampledImageOfMaximumSize({200, 200})), (Size{30, 20}));
}

TEST(NSImageExtensionsTest, CanvasCopiesDrawTheImageCentred) {
    auto image = picture(400, 200);
    auto thumb = image->thumbnailOfSize({100, 100});
    EXPECT_EQ(pixelSize(thumb), (Size{100, 100}));
    auto px = thumb->largestBitmapImageRep();
    EXPECT_EQ(px->pixelAt(50, 5)[3], 0);  // transparent band above
    EXPECT_TRUE(near(px->pixelAt(10, 50), kRed));
    EXPECT_TRUE(near(px->pixelAt(90, 50), kBlue));

    auto canvas = image->imageWithCanvasSize({100, 100}, *NSColor::colorWithRedInt(0, 255, 0));
    EXPECT_TRUE(near(canvas->largestBitmapImageRep()->pixelAt(50, 5), kGreen, 0));
    EXPECT_TRUE(near(canvas->largestBitmapImageRep()->pixelAt(50, 95), kGreen, 0));
    EXPECT_TRUE(near(canvas->largestBitmapImageRep()->pixelAt(10, 50), kRed));

    auto scaled = image->scaledImageWithSize({40, 90});
    EXPECT_EQ(pixelSize(scaled), (Size{40, 90}));
    EXPECT_TRUE(near(image->scaledImageWithSize({4, 2}, 1)->largestBitmapImageRep()->pixelAt(3, 1), kBlue, 0));
    // Sizes below one point give images without pixels (after a warning), never a crash.
    EXPECT_FALSE(image->thumbnailOfSize({0.5, 10})->largestBitmapImageRep());
    EXPECT_FALSE(image->scaledImageWithSize({10, 0})->largestBitmapImageRep());
    // A size no picture may have allocates nothing.
    EXPECT_FALSE(image->scaledImageWithSize({1e6, 1e6})->largestBitmapImageRep());
    EXPECT_FALSE(image->thumbnailOfSize({1e9, 1e9})->largestBitmapImageRep());
    EXPECT_EQ(image->resampledImageOfSize({7.9, 3.2})->largestBitmapImageRepSize(), (Size{7, 3}));
}

TEST(NSImageExtensionsTest, SizesBelowOnePointAreLoggedAndTheCopyGoesOn) {
    plat::setSyslogEnabled(false);
    auto image = picture(40, 20);
    struct Case {
        const char* message;
        std::function<std::shared_ptr<NSImage>()> copy;
    } cases[] = {
        {"-[NSImage (QFExtensions_Private) thumbnailOfSize:]warning: image size too small: {0.5, 10}\n",
         [&] {
             return image->thumbnailOfSize({0.5, 10});
         }},
        {"-[NSImage (QFExtensions_Private) imageWithCanvasSize:backgroundColor:] warning -- image size too small: "
         "{10, 0}\n",
         [&] {
             return image->imageWithCanvasSize({10, 0}, *NSColor::colorWithRedInt(0, 0, 0));
         }},
        {"-[NSImage (QFExtensions_Private) scaledImageWithSize:useInterpolation:] warning -- image size too small: "
         "{0, 0}\n",
         [&] {
             return image->scaledImageWithSize({0, 0});
         }},
        {"-[NSImage (QFExtensions_Private) rotateByAngle:] warning -- image size too small: {0.25, 10}\n",
         [&] {
             return NSImage::create(Image(), {10, 0.25})->rotateByAngle(90);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        auto copy = c.copy();
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->largestBitmapImageRep());
        EXPECT_TRUE(log.ends_with(c.message)) << log;
    }
    // A size of one point or more writes nothing.
    testing::internal::CaptureStderr();
    image->thumbnailOfSize({1, 1});
    image->rotateByAngle(30);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NSImageExtensionsTest, SlicingGivesNineCropsInOrder) {
    auto slices = grid()->imagesBySlicingWithEdgeInsets({10, 10, 10, 10});
    ASSERT_EQ(slices.size(), 9u);
    // Order: top row left to right, middle row, bottom row; the bitmap's row 0 is the top.
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slices[i]->size(), (Size{10, 10}));
        ASSERT_EQ(pixelSize(slices[i]), (Size{10, 10}));
        EXPECT_TRUE(near(slices[i]->largestBitmapImageRep()->pixelAt(5, 5), gridColor(i % 3, i / 3), 1));
    }
    // A rectangle reaching past the picture is transparent there; one of width 0 holds nothing.
    auto crop = grid()->imageByCroppingToRect({{20, 0}, {20, 10}});
    EXPECT_TRUE(near(crop->largestBitmapImageRep()->pixelAt(5, 5), gridColor(2, 2), 1));
    EXPECT_EQ(crop->largestBitmapImageRep()->pixelAt(15, 5)[3], 0);
    EXPECT_FALSE(grid()->imageByCroppingToRect({{0, 0}, {0, 10}})->largestBitmapImageRep());
}

TEST(NSImageExtensionsTest, OverlayDrawsTheImageMovedUnderTheOverlay) {
    auto base = NSImage::create(Image::filled(10, 10, kRed));
    // The overlay: 40 x 40, transparent but for a blue square in its top left corner.
    auto overlay = NSImage::create(Image::filled(40, 40, {0, 0, 0, 0}).composited(Image::filled(5, 5, kBlue), 0, 0));
    auto result = base->overlayImage(*overlay, {10, 10});  // up and to the right
    EXPECT_EQ(result->size(), (Size{40, 40}));
    auto px = result->largestBitmapImageRep();
    EXPECT_TRUE(near(px->pixelAt(2, 2), kBlue, 0));
    EXPECT_TRUE(near(px->pixelAt(29, 6), kRed, 0));  // the red square spans x 25..34 and y 5..14 (rows top down)
    EXPECT_EQ(px->pixelAt(20, 20)[3], 0);
}

TEST(NSImageExtensionsTest, LoadingAndWritingFiles) {
    lktest::TempDir dir;
    // A PNG written as JPEG starts with FF D8 FF and reads back with the same size.
    auto png = NSImage::imageWithData(encodedPicture(Format::PNG, 123, 45));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->size(), (Size{123, 45}));
    ASSERT_TRUE(png->writeAsJPEGToPath(dir.file("a.jpg")));
    Data jpeg = *plat::readFile(dir.file("a.jpg"), 1 << 20);
    ASSERT_GT(jpeg.size(), 3u);
    EXPECT_EQ(Data(jpeg.begin(), jpeg.begin() + 3), (Data{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(QFImageSizeSnooper::cgSizeOfImageData(jpeg), (Size{123, 45}));
    auto back = NSImage::imageWithContentsOfFile(dir.file("a.jpg"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{123, 45}));
    ASSERT_TRUE(png->writeAsPNGToPath(dir.file("b.png")));
    EXPECT_EQ(QFImageSizeSnooper::cgSizeOfImageData(*plat::readFile(dir.file("b.png"), 1 << 20)), (Size{123, 45}));

    // The same pixels give the same bytes.
    ASSERT_TRUE(NSImage::imageWithData(encodedPicture(Format::PNG, 123, 45))->writeAsJPEGToPath(dir.file("c.jpg")));
    EXPECT_EQ(*plat::readFile(dir.file("c.jpg"), 1 << 20), jpeg);

    // Bad input: nil, and no file is written from it.
    Data text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    std::ofstream(dir.file("text.jpg")) << "not a jpeg";
    EXPECT_FALSE(NSImage::imageWithData(text));
    EXPECT_FALSE(NSImage::imageWithData({}));
    QFError error;
    EXPECT_FALSE(NSImage::imageWithContentsOfFile(dir.file("text.jpg"), &error));
    EXPECT_EQ(error.domain, plat::kImageErrorDomain);
    Data cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    ASSERT_TRUE(plat::writeFileAtomically(dir.file("cut.jpg"), cut.data(), cut.size()));
    EXPECT_FALSE(NSImage::imageWithContentsOfFile(dir.file("cut.jpg"), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(plat::ImageError::DecodeFailed));
    EXPECT_FALSE(NSImage::create(Image(), {10, 10})->writeAsJPEGToPath(dir.file("d.jpg")));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.jpg", "b.png", "c.jpg", "cut.jpg", "text.jpg"}));
}
