// Archived colours of the old version.
#include "LK6_Sources/LKLegacyColor.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/Format.h"

namespace lk6 {

namespace {

/// The numbers of a component text ("0.5 0.25 1\0"); nullopt when anything else is in it.
std::optional<std::vector<double>> components(const plat::Value& v) {
    // Accepts the text as raw bytes or as a string. Trailing NULs and spaces are cut first, so
    // that they are not taken for a malformed number. A text left empty gives an empty list, not
    // nullopt, so callers must check the count.
    std::string text;
    if (const auto* d = v.data()) text.assign(d->begin(), d->end());
    else if (const auto* s = v.string()) text = *s;
    else return std::nullopt;
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        double x = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number. "1 x" reads 1, then stops at "x" and
        // rejects the whole text.
        if (end == p) return std::nullopt;
        out.push_back(x);
        p = end;
        while (*p == ' ') ++p;
    }
    return out;
}

}  // namespace

plat::Value decodeArchivedColor(plat::KeyedUnarchiver& coder) {
    int64_t space = coder.decodeIntegerForKey("NSColorSpace");
    if (space == 1 || space == 2) {
        auto c = components(coder.decodeObjectForKey("NSRGB"));
        if (!c || c->size() < 3 || c->size() > 4) {
            coder.failWithReason("malformed NSRGB components of an archived colour");
            return {};
        }
        // The fourth number is the alpha; "0.5 0.25 1" has three, so the colour is opaque.
        double alpha = c->size() == 4 ? (*c)[3] : 1.0;
        return plat::Value(space == 1 ? NSColor::colorWithCalibratedRed((*c)[0], (*c)[1], (*c)[2], alpha)
                                      : NSColor::colorWithDeviceRed((*c)[0], (*c)[1], (*c)[2], alpha));
    }
    if (space == 3 || space == 4) {
        auto c = components(coder.decodeObjectForKey("NSWhite"));
        if (!c || c->empty() || c->size() > 2) {
            coder.failWithReason("malformed NSWhite components of an archived colour");
            return {};
        }
        double alpha = c->size() == 2 ? (*c)[1] : 1.0;
        // A grey becomes an RGB colour with three equal parts: "0.5" gives 0.5, 0.5, 0.5 and alpha
        // 1.
        return plat::Value(NSColor::colorWithDeviceRed((*c)[0], (*c)[0], (*c)[0], alpha));
    }
    return {};
}

void ArchivableColor::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeInteger(2, "NSColorSpace");
    std::string text = plat::format("%g %g %g %g", color_->redComponent(), color_->greenComponent(),
                                    color_->blueComponent(), color_->alphaComponent());
    plat::Data bytes(text.begin(), text.end());
    bytes.push_back(0);
    coder.encodeObject(plat::Value(std::move(bytes)), "NSRGB");
}

}  // namespace lk6
