// NSColor: construction, HSB conversion and text forms.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "QFKit/NSColor+QFExtensions.h"
#include "platform/Format.h"

namespace {

// NaN needs its own test because its comparisons are false and `std::clamp` would let it through.
double clamped(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Hue, saturation and brightness of an RGB colour (hue 0 for greys).
void toHSB(plat::Rgba c, double& hue, double& saturation, double& brightness) {
    double maxC = std::max({c.red, c.green, c.blue}), minC = std::min({c.red, c.green, c.blue});
    double delta = maxC - minC;
    brightness = maxC;
    // Black has a maximum of 0, so its saturation is set to 0 instead of dividing by it.
    saturation = maxC > 0 ? delta / maxC : 0;
    // A grey has no dominant component, and the hue formulas below would divide by zero.
    if (delta <= 0) {
        hue = 0;
        return;
    }
    // `h` counts sixths of the colour circle, with red at 0, green at 2 and blue at 4. `maxC` is a
    // copy of one component, so the exact comparisons work, and ties go to the earlier branch:
    // yellow (1, 1, 0) takes the red one and gets 1, a hue of 1/6.
    double h;
    if (maxC == c.red)
        h = std::fmod((c.green - c.blue) / delta, 6.0);
    else if (maxC == c.green)
        h = (c.blue - c.red) / delta + 2.0;
    else
        h = (c.red - c.green) / delta + 4.0;
    hue = h / 6.0;
    // A red maximum with more blue than green gives a negative hue: magenta (1, 0, 1) gives -1/6,
    // which becomes 5/6.
    if (hue < 0) hue += 1.0;
}

plat::Rgba fromHSB(double hue, double saturation, double brightness, double alpha) {
    // Removing the whole part wraps the hue, so 1.0 gives the same red as 0. The modulo below
    // covers a product that rounds up to exactly 6.
    double h = (hue - std::floor(hue)) * 6.0;
    int sector = static_cast<int>(h) % 6;
    double f = h - std::floor(h);
    // `p` is the lowest component, `q` the falling one and `t` the rising one within a sector. Hue
    // 1/12 at full saturation and brightness is sector 0 with `f` 0.5, giving (1, 0.5, 0).
    double v = brightness, p = v * (1 - saturation), q = v * (1 - saturation * f), t = v * (1 - saturation * (1 - f));
    switch (sector) {
        case 0:
            return {v, t, p, alpha};
        case 1:
            return {q, v, p, alpha};
        case 2:
            return {p, v, t, alpha};
        case 3:
            return {p, q, v, alpha};
        case 4:
            return {t, p, v, alpha};
        default:
            return {v, p, q, alpha};
    }
}

uint16_t quickDrawComponent(const plat::Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    // A missing entry or one that is not a number reads as 0.
    if (it == dictionary.end() || !it->second.number()) return 0;
    // The cast keeps the low 16 bits, so 65536 becomes 0.
    return static_cast<uint16_t>(it->second.number()->int64Value());
}

uint32_t randomNumber() {
    // Each thread seeds its own generator on first use, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

}  // namespace

std::shared_ptr<NSColor> NSColor::make(ColorSpace space, plat::Rgba c) {
    // Clamping comes before the HSB conversion, so the stored hue, saturation and brightness
    // describe the colour as kept, not as passed in.
    plat::Rgba rgba{clamped(c.red), clamped(c.green), clamped(c.blue), clamped(c.alpha)};
    double h, s, b;
    toHSB(rgba, h, s, b);
    return std::shared_ptr<NSColor>(new NSColor(space, rgba, h, s, b));
}

std::shared_ptr<NSColor> NSColor::colorWithDeviceRed(double red, double green, double blue, double alpha) {
    return make(ColorSpace::DeviceRGB, {red, green, blue, alpha});
}

std::shared_ptr<NSColor> NSColor::colorWithCalibratedRed(double red, double green, double blue, double alpha) {
    return make(ColorSpace::CalibratedRGB, {red, green, blue, alpha});
}

std::shared_ptr<NSColor> NSColor::colorWithDeviceHue(double hue, double saturation, double brightness, double alpha) {
    // This bypasses `make`, so the inputs are clamped here. A hue of 1 stays 1 in the stored
    // component, although its RGB value equals that of hue 0.
    hue = clamped(hue), saturation = clamped(saturation), brightness = clamped(brightness);
    plat::Rgba rgba = fromHSB(hue, saturation, brightness, clamped(alpha));
    // Keep the components as given, so a colour made from HSB answers them exactly.
    return std::shared_ptr<NSColor>(new NSColor(ColorSpace::DeviceRGB, rgba, hue, saturation, brightness));
}

std::shared_ptr<NSColor> NSColor::colorWithRedInt(uint16_t red, uint16_t green, uint16_t blue) {
    return colorWithRedInt(red, green, blue, 1);
}

std::shared_ptr<NSColor> NSColor::colorWithRedInt(uint16_t red, uint16_t green, uint16_t blue, uint16_t) {
    // 255 maps to 1.0; larger arguments are brought back to 1.0 by the clamp in `make`.
    return colorWithDeviceRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

std::shared_ptr<NSColor> NSColor::colorWithWhiteInt(uint16_t white, uint16_t alpha) {
    return colorWithRedInt(white, white, white, alpha);
}

std::shared_ptr<NSColor> NSColor::colorWithQuickDrawRed(uint16_t red, uint16_t green, uint16_t blue) {
    // Dividing by the largest 16-bit value keeps every possible argument within 0 to 1.
    return colorWithDeviceRed(red / 65535.0, green / 65535.0, blue / 65535.0, 1.0);
}

std::shared_ptr<NSColor> NSColor::colorWithQuickDrawColorInDictionary(const plat::Dictionary& dictionary,
                                                                      const std::string& key) {
    // The colour is spread over three entries named after `key`; if none of them is present the
    // result is black.
    return colorWithQuickDrawRed(quickDrawComponent(dictionary, key + ".red"),
                                 quickDrawComponent(dictionary, key + ".green"),
                                 quickDrawComponent(dictionary, key + ".blue"));
}

std::shared_ptr<NSColor> NSColor::randomColor() {
    // Three random numbers, drawn in this order: hue, saturation, brightness.
    double hue = (randomNumber() & 255) / 256.0;
    // Masking with 127 limits the added part to 127/256, so saturation and brightness lie between
    // 0.5 and about 0.996, which rules out greys and very dark colours. Separate statements fix
    // the drawing order, which function arguments would not.
    double saturation = 0.5 + (randomNumber() & 127) / 256.0;
    double brightness = 0.5 + (randomNumber() & 127) / 256.0;
    return colorWithDeviceHue(hue, saturation, brightness, 1.0);
}

// The calibrated space matters for equality: a device blue with the same components is not equal
// to this colour.
std::shared_ptr<NSColor> NSColor::qf_linkColor() { return colorWithCalibratedRed(0, 0, 1, 1); }

std::optional<std::string> NSColor::hexadecimalStringValue() const {
    auto digits = [](double component) {
        // The factor lies just under 256, so truncation yields 255 for 1.0 and the text stays at
        // two digits; a full 256 would print "100". A component of 0.5 gives 127, or "7f".
        return plat::format("%02lx", static_cast<unsigned long>(component * 255.99998474121094));
    };
    // Alpha is left out, so colours differing just in opacity give the same text.
    return plat::format("#%@%@%@", digits(rgba_.red), digits(rgba_.green), digits(rgba_.blue));
}

bool NSColor::isEqualTo(const plat::Object& other) const {
    // An object of another type is unequal. Hue, saturation and brightness are not compared, so
    // colours built in different ways are equal when space, RGB and alpha agree exactly.
    auto* o = dynamic_cast<const NSColor*>(&other);
    return o && o->space_ == space_ && o->rgba_.red == rgba_.red && o->rgba_.green == rgba_.green &&
           o->rgba_.blue == rgba_.blue && o->rgba_.alpha == rgba_.alpha;
}

size_t NSColor::hash() const {
    std::hash<double> h;
    // The space is left out, which is allowed: equal colours still hash alike, and device and
    // calibrated twins merely collide. The shifts keep swapped components from cancelling out.
    return h(rgba_.red) ^ (h(rgba_.green) << 1) ^ (h(rgba_.blue) << 2) ^ (h(rgba_.alpha) << 3);
}

std::string NSColor::description() const {
    // `%g` prints six significant digits, so 128/255 appears as 0.501961 and colours that differ
    // slightly may read the same.
    return plat::format("%s %g %g %g %g",
                        space_ == ColorSpace::DeviceRGB ? "NSDeviceRGBColorSpace" : "NSCalibratedRGBColorSpace",
                        rgba_.red, rgba_.green, rgba_.blue, rgba_.alpha);
}
