// Attribute values and videos of old items: making them, their texts, and their archives (missing keys stay none).
#include "LK6_Sources/LKYTVideo.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "tests/support/LegacyArchiveBuilder.h"

using namespace plat;

namespace {

// Archives the value and reads it back with the legacy class table. A failure is recorded and
// gives nil, so callers assert the cast object before they use it.
Value decode(const Value& root) {
    QFError error;
    auto value = KeyedUnarchiver::unarchivedRootObject(*KeyedArchiver::archivedDataWithRootObject(root),
                                                       lk6::legacyArchiveClasses(), &error);
    EXPECT_TRUE(value) << error.text();
    return value.value_or(Value());
}

TEST(LKYTVideoTest, AttributeValues) {
    // The number is turned into text when the object is made, so the identifier compares as
    // "12345".
    auto v = LKEbayAttributeValue::initWithIdentifier(12345, std::string("Cotton"));
    EXPECT_EQ(v->identifier, std::optional<std::string>("12345"));
    v->displayName = "Baumwolle";
    EXPECT_EQ(v->description(), "LKEbayAttributeValue: id:12345, name:Cotton, displayName:Baumwolle");
    auto copy = decode(Value(v)).objectAs<LKEbayAttributeValue>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->valueForKey("displayName"), Value("Baumwolle"));
    // A key missing from the archive decodes as no value, not as an empty text or a zero.
    auto partial = decode(lktest::LegacyArchivedObject::make("LKEbayAttributeValue", {{"name", Value("Silk")}}))
                       .objectAs<LKEbayAttributeValue>();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->identifier, std::nullopt);
    EXPECT_EQ(partial->name, std::optional<std::string>("Silk"));
}

TEST(LKYTVideoTest, VideosAndMedia) {
    // A video made by the program gets a unique ID at once, unlike one decoded from an archive
    // that has none.
    auto made = LKYTVideo::create();
    ASSERT_TRUE(made->uniqueID);
    EXPECT_EQ(made->uniqueID->size(), 36u);
    EXPECT_EQ(made->imageRepresentation(), std::nullopt);
    made->thumbURL = "";
    EXPECT_EQ(made->imageRepresentation(), std::nullopt) << "an empty preview address is none";

    // The address goes into the tag twice, for the object and the embed element, and the type
    // once. The format "5" does not appear, and the size of 425 by 350 is not taken from the
    // arguments.
    auto media = LKYTMedia::mediaWithUrl(std::string("https://v.example/x"), std::string("video/mp4"), std::string("5"));
    EXPECT_EQ(media->htmlEmbedTag(),
              "<object width=\"425\" height=\"350\">\n<param name=\"movie\" value=\"https://v.example/x\"></param>\n"
              "<embed src=\"https://v.example/x\" type=\"video/mp4\" width=\"425\" height=\"350\">\n</embed></object>");

    // An archive written by the old version without a unique ID keeps none.
    auto archived = lktest::LegacyArchivedObject::make(
        "LKYTVideo", {{"title", Value("Demo")},
                      {"description", Value("How it works")},
                      {"thumbURL", Value("https://v.example/t.jpg")},
                      {"defaultMedia", lktest::LegacyArchivedObject::make(
                                           "LKYTMedia", {{"url", Value("https://v.example/x")}, {"type", Value("video/mp4")}})}});
    auto video = decode(archived).objectAs<LKYTVideo>();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->uniqueID, std::nullopt);
    // The archive's key is "description" while the field is videoDescription, so the key must stay
    // as it is for old archives to be read.
    EXPECT_EQ(video->videoDescription, std::optional<std::string>("How it works"));
    EXPECT_EQ(video->imageRepresentation(), std::optional<std::string>("https://v.example/t.jpg"));
    ASSERT_TRUE(video->defaultMedia);
    EXPECT_EQ(video->defaultMedia->format, std::nullopt);
    EXPECT_EQ(video->defaultMedia->url, std::optional<std::string>("https://v.example/x"));

    made->title = "Again";
    // The media made above has all its fields set, so the round trip also shows that the nested
    // format is written.
    made->defaultMedia = media;
    auto copy = decode(Value(made)).objectAs<LKYTVideo>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->uniqueID, made->uniqueID);
    EXPECT_EQ(copy->imageTitle(), std::optional<std::string>("Again"));
    EXPECT_EQ(copy->defaultMedia->format, std::optional<std::string>("5"));
}

}  // namespace
