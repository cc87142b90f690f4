// Uniform type identifiers: types of extensions, conformance, preferred extensions and content signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UniformType.h"

using namespace plat;

// Checks the lookups between paths, type identifiers, extensions and leading bytes. Identifier
// strings tie them together: the type found for a path goes straight into conformsTo, which must
// also place it under the general data and item types. Preferred extensions lead from a type back
// to an extension, and content signatures find an image type without a path.
TEST(UniformTypeTest, ExtensionsGiveTheirTypesAndConformance) {
    struct Case {
        const char* path;
        const char* type;
        bool image;
    } cases[] = {
        {"/a/photo.jpg", "public.jpeg", true},
        {"/a/PHOTO.JPEG", "public.jpeg", true},
        {"x.jpe", "public.jpeg", true},
        {"pic.png", "public.png", true},
        {"anim.gif", "com.compuserve.gif", true},
        {"scan.tif", "public.tiff", true},
        {"scan.tiff", "public.tiff", true},
        {"web.webp", "org.webmproject.webp", true},
        {"old.bmp", "com.microsoft.bmp", true},
        {"phone.heic", "public.heic", true},
        {"notes.txt", "public.plain-text", false},
        {"doc.pdf", "com.adobe.pdf", false},
        {"a.tar.JPG", "public.jpeg", true},
        {"dir.png/readme", "dyn.", false},
        {"/a/.jpg", "dyn.", false},
        {"file.xyz", "dyn.xyz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the extension of the last path component counts, in any letter case: "a.tar.JPG" is
        // a JPEG, while "dir.png/readme" and the dot file "/a/.jpg" have no extension and give a
        // bare "dyn.". An unknown extension is kept, as in "dyn.xyz".
        std::string type = uti::preferredIdentifierForPath(c.path);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(uti::conformsTo(type, uti::kImage), c.image);
        // This holds for the "dyn." types too, unlike the unknown identifier without that prefix
        // below.
        EXPECT_TRUE(uti::conformsTo(type, uti::kData));
        EXPECT_TRUE(uti::conformsTo(type, uti::kItem));
    }
    EXPECT_TRUE(uti::conformsTo(uti::kPlainText, uti::kText));
    // Conformance runs from the special type to the general one, never back.
    EXPECT_FALSE(uti::conformsTo(uti::kImage, uti::kJPEG));
    EXPECT_FALSE(uti::conformsTo("com.example.unknown", uti::kData));
}

TEST(UniformTypeTest, PreferredExtensions) {
    // Several extensions share this type, so one has to be chosen.
    EXPECT_EQ(uti::preferredExtension(uti::kJPEG), "jpeg");
    EXPECT_EQ(uti::preferredExtension(uti::kPNG), "png");
    EXPECT_EQ(uti::preferredExtension(uti::kTIFF), "tiff");
    // A general type has no extension of its own.
    EXPECT_EQ(uti::preferredExtension(uti::kImage), std::nullopt);
    EXPECT_EQ(uti::preferredExtension("dyn.xyz"), std::nullopt);
}

TEST(UniformTypeTest, ContentSignaturesNameImageTypes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<std::string> type;
    } cases[] = {
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, "public.jpeg"},
        {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "public.png"},
        {"gif87a", {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0}, "com.compuserve.gif"},
        {"gif89a", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "com.compuserve.gif"},
        {"tiff little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0}, "public.tiff"},
        {"tiff big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8}, "public.tiff"},
        {"webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, "org.webmproject.webp"},
        {"riff wave is no image", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
        {"bmp", {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, "com.microsoft.bmp"},
        {"jpeg start cut short", {0xFF, 0xD8}, std::nullopt},
        {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RIFF is a shared container, so bytes 8 to 11 decide: "WEBP" names an image, "WAVE" does
        // not. The empty case passes size 0 with a pointer that may be null.
        EXPECT_EQ(uti::imageIdentifierForContents(c.bytes.data(), c.bytes.size()), c.type);
    }
}
