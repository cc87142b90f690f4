// Keyed archives of single old values made without our writer (tests/fixtures/legacy/make_fixtures.py): colours
// with inline component bytes, shipping options as the old version left them, a variation, a video and rich text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKVariation.h"
#include "LK6_Sources/LKYTVideo.h"
#include "QFKit/NSColor+QFExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

// The tests run with $LK_RESOURCES_DIR set to the source tree's "resources" folder.
const std::string kFixtures = std::string(getenv("LK_RESOURCES_DIR") ? getenv("LK_RESOURCES_DIR") : "resources") +
                              "/../tests/fixtures/legacy/";

// Each test names one archive with a single root object. read() decodes it and the test narrows
// the returned Value with objectAs, checking the pointer with ASSERT_TRUE before any use.
class IndependentArchiveTest : public lktest::LegacyObjectTest {
protected:
    // Reads at most 1 << 20 (1,048,576) bytes. Failures go through EXPECT, because ASSERT can only
    // stand in a function returning void; an empty Value comes back instead, so the caller must
    // check the object itself.
    Value read(const char* name) {
        auto bytes = readFile(kFixtures + name, 1 << 20);
        EXPECT_TRUE(bytes) << name;
        if (!bytes) return {};
        QFError error;
        auto value = KeyedUnarchiver::unarchivedRootObject(*bytes, lk6::legacyArchiveClasses(), &error);
        EXPECT_TRUE(value) << name << ": " << error.text();
        return value.value_or(Value());
    }
};

TEST_F(IndependentArchiveTest, Colours) {
    auto rgb = read("color-rgb.archive").objectAs<NSColor>();
    ASSERT_TRUE(rgb);
    EXPECT_DOUBLE_EQ(rgb->redComponent(), 0.25);
    EXPECT_DOUBLE_EQ(rgb->blueComponent(), 1.0);
    EXPECT_DOUBLE_EQ(rgb->alphaComponent(), 0.75);
    auto white = read("color-white.archive").objectAs<NSColor>();
    ASSERT_TRUE(white);
    // Asked through greenComponent, so the archive named for white has to answer the RGB accessors
    // as well.
    EXPECT_DOUBLE_EQ(white->greenComponent(), 0.85);
    EXPECT_DOUBLE_EQ(white->alphaComponent(), 1.0);
}

TEST_F(IndependentArchiveTest, ShippingOptions) {
    auto options = read("shipping-options.archive").objectAs<LKItemShippingOptions>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->shippingType(), 0) << "missing from the archive";
    // The zip code stays text, so it is compared with a string and not with a number.
    EXPECT_EQ(options->shipFromZipCode(), std::optional<std::string>("8001"));
    EXPECT_TRUE(options->needsInsuranceFee());
    // The decimal comma is kept as archived: the amount is text, not a parsed number.
    EXPECT_EQ(options->packagingHandlingCosts(), std::optional<std::string>("1,00"));
    EXPECT_EQ(options->idOfFirstDomesticShippingService(), Value(80029));
    EXPECT_EQ(options->feeForFirstDomesticShippingService(), Value("4,95"));
    EXPECT_TRUE(options->isFreightShipping());
    // The summary is put together from the values above: the zip code 8001 and the single domestic
    // service, 80029.
    EXPECT_EQ(options->summary(), "Calculated from 8001\nDomestic: 1 Services");
}

TEST_F(IndependentArchiveTest, VariationAndVideo) {
    // The product row is saved before the archive is read, because the startPrice expected below,
    // 6.0, is this row's productCost.
    row("InventoryProduct", {{"sku", Value("SHIRT-L")}, {"productCost", Value(6.0)}});
    save();
    auto variation = read("variation.archive").objectAs<LKVariation>();
    ASSERT_TRUE(variation);
    EXPECT_EQ(variation->valueForKey("quantity").int64Value(), 4);
    EXPECT_EQ(variation->primaryName(), Value("Size"));
    EXPECT_EQ(variation->primaryValue(), Value("L"));
    EXPECT_EQ(variation->valueForKey("startPrice").doubleValue(), 6.0) << "the product's cost";

    auto video = read("video.archive").objectAs<LKYTVideo>();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->title, std::optional<std::string>("Demo"));
    // An ID that is absent reads as nullopt, which differs from an empty string.
    EXPECT_EQ(video->uniqueID, std::nullopt);
    ASSERT_TRUE(video->defaultMedia);
    EXPECT_EQ(video->defaultMedia->type, std::optional<std::string>("video/mp4"));
}

}  // namespace

namespace {

// Rich text as the old platform archived it (runs in UTF-16 units, a paragraph style among the attributes): the
// characters keep their font, size, bold, colour, link and underline.
TEST_F(IndependentArchiveTest, RichTextKeepsItsAttributes) {
    auto text = read("attributed-description.archive").objectAs<lk6::ArchivedAttributedString>();
    ASSERT_TRUE(text);
    // One space and twenty times the ten characters of "long tail ": 201 bytes, enough to make the
    // last run much longer than the others.
    const std::string tail = " " + [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "long tail ";
        return s;
    }();
    // The part before the tail takes 16 bytes in UTF-8 but 12 units in UTF-16, so run lengths
    // copied over unconverted would be wrong. With the tail, last.size() is 16 + 201 = 217.
    const std::string last = ", \u00fcn\u00efcode \U0001F600" + tail;
    EXPECT_EQ(text->text().string(), "Bold red link" + last);
    TextAttributes plain{"Helvetica", 12, false, false, false, std::nullopt, {}};
    TextAttributes bold{"Helvetica-Bold", 14, true, false, false, std::nullopt, {}};
    // Red and link start as copies of plain, so they differ from it just in the attributes set
    // here.
    TextAttributes red = plain;
    red.color = 0xFF0000;
    TextAttributes link = plain;
    link.underline = true;
    link.link = "https://shop.example/lamp";
    using Run = AttributedString::Run;  // UTF-8 bytes
    // The runs must join without gaps: "Bold" is 0 to 4, a space, "red" 5 to 8, a space, "link" 9
    // to 13, and the rest starts at 13 with 217 bytes. The single spaces between the words are
    // runs of their own because their attributes are plain.
    EXPECT_EQ(text->text().runs(), (std::vector<Run>{{0, 4, bold}, {4, 1, plain}, {5, 3, red}, {8, 1, plain},
                                                     {9, 4, link}, {13, last.size(), plain}}));
}

}  // namespace
