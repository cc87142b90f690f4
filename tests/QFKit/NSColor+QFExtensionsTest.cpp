// NSColor: the integer and QuickDraw constructors, random colours and the hexadecimal text form.
#include <gtest/gtest.h>

#include "QFKit/NSColor+QFExtensions.h"

using plat::Dictionary;
using plat::Value;

TEST(NSColorExtensionsTest, HexadecimalStringTruncatesEachComponent) {
    // The scale lies just below 256. With 255, 0.999 would give 254.7 and truncate to fe; with
    // 256, 0.5 would give 128 and so 80 instead of 7f. Values outside 0 to 1 end at the limits:
    // 2.0 becomes ff and -1.0 becomes 00.
    struct Case {
        double red, green, blue;
        const char* hex;
    } cases[] = {
        {1, 0, 0, "#ff0000"}, {0.5, 0.5, 0.5, "#7f7f7f"},      {0, 0, 0, "#000000"},
        {1, 1, 1, "#ffffff"}, {0.0039, 0.5, 0.999, "#007fff"}, {2.0, -1.0, 0.25, "#ff003f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(NSColor::colorWithCalibratedRed(c.red, c.green, c.blue, 1)->hexadecimalStringValue(), c.hex);
    }
}

TEST(NSColorExtensionsTest, IntegerAndQuickDrawConstructorsAreOpaqueDeviceRGB) {
    auto c = NSColor::colorWithRedInt(255, 51, 0);
    EXPECT_EQ(c->colorSpace(), NSColor::ColorSpace::DeviceRGB);
    EXPECT_DOUBLE_EQ(c->redComponent(), 1.0);
    // 51 / 255 = 0.2, so integer components are divided by 255.
    EXPECT_DOUBLE_EQ(c->greenComponent(), 0.2);
    EXPECT_DOUBLE_EQ(c->blueComponent(), 0.0);
    EXPECT_EQ(c->alphaComponent(), 1.0);
    // The alpha argument does not make a translucent colour.
    EXPECT_EQ(NSColor::colorWithRedInt(1, 2, 3, 0)->alphaComponent(), 1.0);
    auto grey = NSColor::colorWithWhiteInt(128, 128);
    EXPECT_EQ(grey->hexadecimalStringValue(), "#808080");
    EXPECT_EQ(grey->alphaComponent(), 1.0);

    // 32768 / 65535 is slightly more than one half, just enough to truncate to 80 where an exact
    // 0.5 gives 7f.
    EXPECT_EQ(NSColor::colorWithQuickDrawRed(65535, 32768, 0)->hexadecimalStringValue(), "#ff8000");
    // Keys are the given name followed by ".red", ".green" or ".blue". The "other.green" entry
    // must not leak into the colour read for "label".
    Dictionary d{{"label.red", Value(65535)}, {"label.blue", Value(13107)}, {"other.green", Value(65535)}};
    auto qd = NSColor::colorWithQuickDrawColorInDictionary(d, "label");
    EXPECT_DOUBLE_EQ(qd->redComponent(), 1.0);
    EXPECT_DOUBLE_EQ(qd->greenComponent(), 0.0);  // missing entry
    // 13107 / 65535 = 0.2, so QuickDraw components are divided by 65535.
    EXPECT_DOUBLE_EQ(qd->blueComponent(), 0.2);
    EXPECT_EQ(NSColor::qf_linkColor()->hexadecimalStringValue(), "#0000ff");
}

TEST(NSColorExtensionsTest, RandomColorsAreOpaqueWithSaturationAndBrightnessFromHalfToOne) {
    bool hueVaries = false;
    // A reference hue for the loop. One later colour with a different hue is enough to show that
    // the hue is not constant.
    double firstHue = NSColor::randomColor()->hueComponent();
    for (int i = 0; i < 2000; ++i) {
        auto c = NSColor::randomColor();
        // The ASSERT forms end the test at the first bad colour, so a broken range does not report
        // up to 2000 failures.
        ASSERT_GE(c->saturationComponent(), 0.5);
        // The upper bound is exclusive: saturation and brightness may be 0.5 but never 1.0.
        ASSERT_LT(c->saturationComponent(), 1.0);
        ASSERT_GE(c->brightnessComponent(), 0.5);
        ASSERT_LT(c->brightnessComponent(), 1.0);
        ASSERT_GE(c->hueComponent(), 0.0);
        ASSERT_LT(c->hueComponent(), 1.0);
        ASSERT_EQ(c->alphaComponent(), 1.0);
        // The RGB form agrees with the HSB form: the largest component is the brightness.
        ASSERT_NEAR(std::max({c->redComponent(), c->greenComponent(), c->blueComponent()}), c->brightnessComponent(),
                    1e-12);
        hueVaries |= c->hueComponent() != firstHue;
    }
    EXPECT_TRUE(hueVaries);
}

TEST(NSColorExtensionsTest, HueSaturationBrightnessConvertToRGB) {
    // For hue 0.5, saturation 0.5 and brightness 1, the smallest component is 1 * (1 - 0.5) = 0.5,
    // which truncates to 7f, while green and blue stay at 1. With saturation 0 the three
    // components equal the brightness, whatever the hue.
    struct Case {
        double h, s, b;
        const char* hex;
    } cases[] = {{0, 1, 1, "#ff0000"},
                 {1.0 / 3, 1, 1, "#00ff00"},
                 {2.0 / 3, 1, 1, "#0000ff"},
                 {0.5, 0.5, 1, "#7fffff"},
                 {0, 0, 0.5, "#7f7f7f"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(NSColor::colorWithDeviceHue(c.h, c.s, c.b, 1)->hexadecimalStringValue(), c.hex);
    }
}
