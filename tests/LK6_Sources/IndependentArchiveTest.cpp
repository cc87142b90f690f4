// Keyed archives of single old values made without our writer (tests/fixtures/legacy/make_fixtures.py): colours
// with inline component bytes, shipping options as the old version left them, a variation and a video.
#include <gtest/gtest.h>

#include <cstdlib>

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

class IndependentArchiveTest : public lktest::LegacyObjectTest {
protected:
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
    EXPECT_DOUBLE_EQ(white->greenComponent(), 0.85);
    EXPECT_DOUBLE_EQ(white->alphaComponent(), 1.0);
}

TEST_F(IndependentArchiveTest, ShippingOptions) {
    auto options = read("shipping-options.archive").objectAs<LKItemShippingOptions>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->shippingType(), 0) << "missing from the archive";
    EXPECT_EQ(options->shipFromZipCode(), std::optional<std::string>("8001"));
    EXPECT_TRUE(options->needsInsuranceFee());
    EXPECT_EQ(options->packagingHandlingCosts(), std::optional<std::string>("1,00"));
    EXPECT_EQ(options->idOfFirstDomesticShippingService(), Value(80029));
    EXPECT_EQ(options->feeForFirstDomesticShippingService(), Value("4,95"));
    EXPECT_TRUE(options->isFreightShipping());
    EXPECT_EQ(options->summary(), "Calculated from 8001\nDomestic: 1 Services");
}

TEST_F(IndependentArchiveTest, VariationAndVideo) {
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
    EXPECT_EQ(video->uniqueID, std::nullopt);
    ASSERT_TRUE(video->defaultMedia);
    EXPECT_EQ(video->defaultMedia->type, std::optional<std::string>("video/mp4"));
}

}  // namespace
