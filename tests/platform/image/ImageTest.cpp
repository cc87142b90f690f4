// plat::Image: decoding every allowed format, limits and refusals of untrusted data, thumbnails with orientation,
// the pixel primitives, and deterministic atomic encoding.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/image/Image.h"
#include "tests/platform/image/ImageFixtures.h"

using namespace plat;
using namespace imgtest;

namespace {

Data textBytes(const std::string& s) { return Data(s.begin(), s.end()); }

void writeBytes(const std::string& path, const Data& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

}  // namespace

// First in the file, so that (run alone or first) its threads race to set libvips up.
TEST(ImageTest, FirstUseFromManyThreadsSetsUpOnce) {
    std::vector<Data> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = *Image::filled(16, 16, kGreen).jpegData(); });
    for (auto& t : threads) t.join();
    ASSERT_FALSE(results[0].empty());
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST(ImageTest, DecodesEveryAllowedFormatToUprightSRGB) {
    const std::pair<Format, const char*> formats[] = {{Format::JPEG, "jpeg"},
                                                      {Format::PNG, "png"},
                                                      {Format::GIF, "gif"},
                                                      {Format::TIFF, "tiff"},
                                                      {Format::WebP, "webp"}};
    for (auto [format, name] : formats) {
        SCOPED_TRACE(name);
        auto image = Image::decode(encodedPicture(format, 40, 30));
        ASSERT_TRUE(image) << image.error().text();
        EXPECT_EQ(image->width(), 40);
        EXPECT_EQ(image->height(), 30);
        EXPECT_TRUE(near(image->pixelAt(5, 15), kRed));
        EXPECT_TRUE(near(image->pixelAt(35, 15), kBlue));
    }
}

TEST(ImageTest, DecodingAppliesTheExifOrientation) {
    // Orientation 6 shows the stored picture turned a quarter clockwise: its left half (red) becomes the top.
    // The larger picture has more rows than a sequential decoder keeps at hand, as phone photos do.
    for (auto [width, height] : {std::pair{60, 20}, std::pair{2000, 1500}}) {
        SCOPED_TRACE(width);
        for (auto format : {Format::JPEG, Format::TIFF}) {
            auto image = Image::decode(encodedPicture(format, width, height, 6));
            ASSERT_TRUE(image) << image.error().text();
            EXPECT_EQ(image->width(), height);
            EXPECT_EQ(image->height(), width);
            EXPECT_TRUE(near(image->pixelAt(height / 2, 5), kRed));
            EXPECT_TRUE(near(image->pixelAt(height / 2, width - 5), kBlue));
        }
    }
}

TEST(ImageTest, EmbeddedColourProfilesAreAppliedBeforeTheProfileIsDropped) {
    // Written out without a profile, P3 pixels taken as sRGB would turn a pure red into a dull one.
    Data p3 = displayP3RedPNG(300, 300);
    auto image = Image::decode(p3);
    ASSERT_TRUE(image);
    auto thumb = Image::thumbnail(p3, 256);
    ASSERT_TRUE(thumb);
    for (const Image* i : {&*image, &*thumb}) {
        SCOPED_TRACE(i->width());
        auto back = Image::decode(*i->jpegData());
        ASSERT_TRUE(back);
        auto px = back->pixelAt(10, 10);
        EXPECT_GE(px[0], 245);
        EXPECT_LE(px[1], 12);
        EXPECT_LE(px[2], 12);
    }
}

TEST(ImageTest, ThumbnailsFitIn256PixelsWithOrientation) {
    struct Case {
        const char* name;
        Format format;
        int width, height, orientation, wantWidth, wantHeight;
    } cases[] = {
        {"landscape jpeg", Format::JPEG, 1000, 500, 0, 256, 128},
        {"orientation 6", Format::JPEG, 1000, 500, 6, 128, 256},
        {"phone-sized photo with orientation 6", Format::JPEG, 2000, 1500, 6, 192, 256},
        {"portrait png", Format::PNG, 300, 600, 0, 128, 256},
        {"small picture keeps its size", Format::PNG, 100, 50, 0, 100, 50},
        {"webp", Format::WebP, 512, 512, 0, 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = Image::thumbnail(encodedPicture(c.format, c.width, c.height, c.orientation), 256);
        ASSERT_TRUE(thumb) << thumb.error().text();
        EXPECT_EQ(thumb->width(), c.wantWidth);
        EXPECT_EQ(thumb->height(), c.wantHeight);
        if (c.orientation == 6) {
            EXPECT_TRUE(near(thumb->pixelAt(c.wantWidth / 2, 10), kRed));
            EXPECT_TRUE(near(thumb->pixelAt(c.wantWidth / 2, 245), kBlue));
        } else {
            EXPECT_TRUE(near(thumb->pixelAt(2, c.wantHeight / 2), kRed));
        }
    }
}

TEST(ImageTest, UntrustedDataIsRefusedWithAClearError) {
    Data jpeg = encodedPicture(Format::JPEG, 200, 200);
    Data png = encodedPicture(Format::PNG, 200, 200);
    Data truncatedJPEG(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    Data truncatedPNG(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    // A GIF header announcing 65535 x 65535 pixels: a decompression bomb must be refused from its header.
    Data gifBomb = {'G', 'I', 'F', '8',  '9',  'a',  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0,
                    0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    Data bmp = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    struct Case {
        const char* name;
        Data data;
        ImageLimits limits;
        ImageError want;
    } cases[] = {
        {"empty", {}, {}, ImageError::NotAnImage},
        {"text", textBytes("this is not a picture\n"), {}, ImageError::NotAnImage},
        {"svg",
         textBytes("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"),
         {},
         ImageError::NotAnImage},
        {"pdf", textBytes("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"), {}, ImageError::NotAnImage},
        {"bmp is not read", bmp, {}, ImageError::NotAnImage},
        {"truncated jpeg", truncatedJPEG, {}, ImageError::DecodeFailed},
        {"truncated png", truncatedPNG, {}, ImageError::DecodeFailed},
        {"gif header of 4 gigapixels", gifBomb, {}, ImageError::TooLarge},
        {"over the pixel cap", png, {.maxBytes = 1 << 20, .maxPixels = 199 * 200}, ImageError::TooLarge},
        {"over the byte cap", png, {.maxBytes = 100, .maxPixels = 1'000'000}, ImageError::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = Image::decode(c.data, c.limits);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().domain, kImageErrorDomain);
        EXPECT_EQ(decoded.error().code, static_cast<int64_t>(c.want)) << decoded.error().text();
        EXPECT_FALSE(decoded.error().description.empty());
        auto thumb = Image::thumbnail(c.data, 256, c.limits);
        ASSERT_FALSE(thumb);
        EXPECT_EQ(thumb.error().code, static_cast<int64_t>(c.want)) << thumb.error().text();
    }
}

TEST(ImageTest, LibvipsItselfRefusesLoadersOutsideTheAllowList) {
    ASSERT_TRUE(Image::decode(encodedPicture(Format::PNG, 4, 4)));  // sets libvips up
    // Even code that asks libvips to guess the format cannot reach the SVG, PDF or ImageMagick loaders.
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    VipsImage* image = vips_image_new_from_buffer(svg.data(), svg.size(), "", nullptr);
    EXPECT_EQ(image, nullptr);
    if (image) g_object_unref(image);
    vips_error_clear();
    Data png = encodedPicture(Format::PNG, 4, 4);
    image = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
    EXPECT_NE(image, nullptr);
    if (image) g_object_unref(image);
}

TEST(ImageTest, FilesOverTheByteCapAreNotRead) {
    lktest::TempDir dir;
    writeBytes(dir.file("big.png"), encodedPicture(Format::PNG, 64, 64));
    auto image = Image::decodeFile(dir.file("big.png"), {.maxBytes = 16, .maxPixels = 1'000'000});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code, static_cast<int64_t>(ImageError::TooLarge));
    auto thumb = Image::thumbnailOfFile(dir.file("missing.png"), 256);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().domain, "NSPOSIXErrorDomain");
}

TEST(ImageTest, EncodingIsDeterministicAndReadsBack) {
    // Two images made apart from the same pixels give the same bytes, so files can be matched by digest.
    Data source = encodedPicture(Format::PNG, 120, 80);
    auto first = Image::decode(source);
    auto second = Image::decode(source);
    ASSERT_TRUE(first && second);
    auto jpegA = first->jpegData(), jpegB = second->jpegData();
    ASSERT_TRUE(jpegA && jpegB);
    EXPECT_EQ(*jpegA, *jpegB);
    ASSERT_GE(jpegA->size(), 3u);
    EXPECT_EQ((*jpegA)[0], 0xFF);
    EXPECT_EQ((*jpegA)[1], 0xD8);
    EXPECT_EQ((*jpegA)[2], 0xFF);
    auto pngA = first->pngData(), pngB = second->pngData();
    ASSERT_TRUE(pngA && pngB);
    EXPECT_EQ(*pngA, *pngB);

    for (const Data* bytes : {&*jpegA, &*pngA}) {
        auto back = Image::decode(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width(), 120);
        EXPECT_EQ(back->height(), 80);
        EXPECT_TRUE(near(back->pixelAt(10, 40), kRed));
    }
    // Quality changes the bytes; transparency is flattened onto white in JPEG.
    EXPECT_NE(*first->jpegData(40), *jpegA);
    auto clear = Image::decode(*Image::filled(8, 8, {0, 0, 0, 0}).jpegData());
    ASSERT_TRUE(clear);
    EXPECT_TRUE(near(clear->pixelAt(4, 4), kWhite, 2));
}

TEST(ImageTest, EncodingGivesTheSameBytesOnEveryThread) {
    auto image = Image::decode(encodedPicture(Format::PNG, 300, 200));
    ASSERT_TRUE(image);
    Data expected = *image->jpegData();
    std::vector<Data> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = *Image::decode(*image->pngData())->jpegData(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(ImageTest, WritesAreAtomicAndLeaveNothingBehindOnFailure) {
    lktest::TempDir dir;
    Image red = Image::filled(10, 10, kRed);
    ASSERT_TRUE(red.writeJPEG(dir.file("a.jpg")));
    auto before = readFile(dir.file("a.jpg"), 1 << 20);
    ASSERT_TRUE(before);

    // An empty image cannot be encoded: the existing file stays as it was.
    QFError error;
    EXPECT_FALSE(Image().writeJPEG(dir.file("a.jpg"), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(ImageError::EncodeFailed));
    EXPECT_EQ(*readFile(dir.file("a.jpg"), 1 << 20), *before);
    // A folder that does not exist: an error, no file.
    EXPECT_FALSE(red.writePNG(dir.file("missing/b.png"), &error));
    EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
    // Replacing a file leaves exactly the new file.
    ASSERT_TRUE(Image::filled(10, 10, kBlue).writeJPEG(dir.file("a.jpg")));
    EXPECT_NE(*readFile(dir.file("a.jpg"), 1 << 20), *before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(ImageTest, PrimitivesPlacePixelsWhereAsked) {
    Image picture = halves(20, 10, kRed, kBlue);

    Image stretched = picture.resized(7, 3, Interpolation::Nearest);
    EXPECT_EQ(stretched.width(), 7);
    EXPECT_EQ(stretched.height(), 3);
    EXPECT_TRUE(near(stretched.pixelAt(0, 1), kRed, 2));
    EXPECT_TRUE(near(stretched.pixelAt(6, 1), kBlue, 2));

    // Cropping the right half: the canvas starts 10 pixels into the picture.
    Image crop = picture.placedOnCanvas(10, 10, -10, 0, {0, 0, 0, 0});
    EXPECT_TRUE(near(crop.pixelAt(0, 0), kBlue, 0));
    // A canvas larger than the picture is filled with the background around it.
    Image framed = picture.placedOnCanvas(24, 14, 2, 2, kGreen);
    EXPECT_TRUE(near(framed.pixelAt(0, 0), kGreen, 0));
    EXPECT_TRUE(near(framed.pixelAt(2, 2), kRed, 0));

    // A counter-clockwise quarter turn brings the right half (blue) to the top.
    Image turned = picture.rotated(90, 10, 20);
    EXPECT_TRUE(near(turned.pixelAt(5, 2), kBlue, 0));
    EXPECT_TRUE(near(turned.pixelAt(5, 17), kRed, 0));
    EXPECT_TRUE(near(picture.rotated(-90, 10, 20).pixelAt(5, 2), kRed, 0));
    // Other angles keep the canvas asked for; the corners become transparent.
    Image tilted = picture.rotated(45, 20, 10);
    EXPECT_EQ(tilted.width(), 20);
    EXPECT_EQ(tilted.height(), 10);
    EXPECT_EQ(tilted.pixelAt(0, 0)[3], 0);

    // Source-over: an opaque overlay replaces, a transparent one keeps what is below.
    Image over =
        picture.composited(Image::filled(2, 2, kGreen), 0, 0).composited(Image::filled(2, 2, {0, 0, 0, 0}), 18, 0);
    EXPECT_TRUE(near(over.pixelAt(1, 1), kGreen, 0));
    EXPECT_TRUE(near(over.pixelAt(19, 1), kBlue, 0));
    EXPECT_TRUE(near(over.pixelAt(5, 5), kRed, 0));
}
