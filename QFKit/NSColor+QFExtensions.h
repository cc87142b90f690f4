// NSColor: an RGB colour with the kit's constructors (integer, QuickDraw and random colours) and its hexadecimal
// text form. Colours are immutable values; any thread may make and read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/image/Image.h"

class NSColor : public plat::Object {
public:
    /// Device and calibrated RGB are the same space here; the colour remembers which one it was made in.
    enum class ColorSpace { DeviceRGB, CalibratedRGB };

    /// Components are clamped to 0...1.
    static std::shared_ptr<NSColor> colorWithDeviceRed(double red, double green, double blue, double alpha);
    static std::shared_ptr<NSColor> colorWithCalibratedRed(double red, double green, double blue, double alpha);
    static std::shared_ptr<NSColor> colorWithDeviceHue(double hue, double saturation, double brightness, double alpha);

    /// An opaque device RGB colour of components 0 to 255. colorWithRedInt:greenInt:blueInt:
    static std::shared_ptr<NSColor> colorWithRedInt(uint16_t red, uint16_t green, uint16_t blue);
    /// The same; the colour is opaque whatever `alpha` says (callers pass 1 and rely on an opaque colour).
    /// colorWithRedInt:greenInt:blueInt:alphaInt:
    static std::shared_ptr<NSColor> colorWithRedInt(uint16_t red, uint16_t green, uint16_t blue, uint16_t alpha);
    /// colorWithWhiteInt:alphaInt:
    static std::shared_ptr<NSColor> colorWithWhiteInt(uint16_t white, uint16_t alpha);
    /// Device RGB of components 0 to 65535, opaque. colorWithQuickDrawRed:green:blue:
    static std::shared_ptr<NSColor> colorWithQuickDrawRed(uint16_t red, uint16_t green, uint16_t blue);
    /// The QuickDraw colour stored under key + ".red", ".green" and ".blue"; a missing or non-numeric entry counts
    /// as 0. colorWithQuickDrawColorInDictionary:key:
    static std::shared_ptr<NSColor> colorWithQuickDrawColorInDictionary(const plat::Dictionary& dictionary,
                                                                        const std::string& key);
    /// An opaque colour of random hue, with saturation and brightness from 0.5 up to (not including) 1.
    /// randomColor
    static std::shared_ptr<NSColor> randomColor();
    /// The colour of links (pure blue). qf_linkColor
    static std::shared_ptr<NSColor> qf_linkColor();

    ColorSpace colorSpace() const { return space_; }
    double redComponent() const { return rgba_.red; }
    double greenComponent() const { return rgba_.green; }
    double blueComponent() const { return rgba_.blue; }
    double alphaComponent() const { return rgba_.alpha; }
    double hueComponent() const { return hue_; }
    double saturationComponent() const { return saturation_; }
    double brightnessComponent() const { return brightness_; }
    plat::Rgba rgba() const { return rgba_; }

    /// "#" and two lower-case hexadecimal digits each for red, green and blue (each component times
    /// 255.99998474121094, truncated): "#ff0000". Every colour here is RGB, so there is always an answer.
    /// hexadecimalStringValue
    std::optional<std::string> hexadecimalStringValue() const;

    std::string className() const override { return "NSColor"; }
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;
    /// "NSDeviceRGBColorSpace 1 0 0 1" or "NSCalibratedRGBColorSpace ...".
    std::string description() const override;

private:
    NSColor(ColorSpace space, plat::Rgba rgba, double hue, double saturation, double brightness)
        : space_(space), rgba_(rgba), hue_(hue), saturation_(saturation), brightness_(brightness) {}
    static std::shared_ptr<NSColor> make(ColorSpace space, plat::Rgba rgba);

    ColorSpace space_;
    plat::Rgba rgba_;
    double hue_, saturation_, brightness_;
};
