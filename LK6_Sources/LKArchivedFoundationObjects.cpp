// Attributed text and pictures in old archives.
#include "LK6_Sources/LKArchivedFoundationObjects.h"

#include <algorithm>

#include "QFKit/NSColor+QFExtensions.h"
#include "platform/SystemLog.h"

namespace lk6 {

void ArchivedAttributedString::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(plat::Value(text_.string()), "NSString");
}

void ArchivedPicture::encodeWithCoder(plat::KeyedArchiver& coder) const {
    auto png = image_.pngData();
    coder.encodeObject(png ? plat::Value(*png) : plat::Value(plat::Data{}), "NSImageData");
}

namespace {

/// The attributes of one dictionary of archived text.
plat::TextAttributes textAttributes(const plat::Value& dictionary) {
    plat::TextAttributes a;
    if (auto font = dictionary["NSFont"].objectAs<ArchivedFont>()) {
        a.fontName = font->name();
        a.fontSize = font->size();
        a.bold = font->name().find("Bold") != std::string::npos || font->name().find("Black") != std::string::npos;
        a.italic = font->name().find("Italic") != std::string::npos || font->name().find("Oblique") != std::string::npos;
    }
    if (auto color = dictionary["NSColor"].objectAs<NSColor>()) {
        auto channel = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
        a.color = channel(color->redComponent()) << 16 | channel(color->greenComponent()) << 8 |
                  channel(color->blueComponent());
    }
    a.underline = dictionary["NSUnderline"].int64Value() != 0;
    a.link = dictionary["NSLink"].stringValue();
    return a;
}

/// The UTF-8 byte length of the first `units` UTF-16 units of text from `from` (stopping at the end of the text).
size_t utf8Length(const std::string& text, size_t from, uint64_t units) {
    size_t i = from;
    while (units > 0 && i < text.size()) {
        auto lead = static_cast<uint8_t>(text[i]);
        size_t bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        units -= std::min<uint64_t>(units, bytes == 4 ? 2 : 1);
        i = std::min(text.size(), i + bytes);
    }
    return i - from;
}

}  // namespace

plat::Value ArchivedFont::initWithCoder(plat::KeyedUnarchiver& coder) {
    return plat::Value(std::make_shared<ArchivedFont>(coder.decodeObjectForKey("NSName").stringValue(),
                                                      coder.decodeDoubleForKey("NSSize")));
}

plat::Value decodeArchivedAttributedString(plat::KeyedUnarchiver& coder) {
    plat::Value characters = coder.decodeObjectForKey("NSString");
    if (!characters.string()) {
        coder.failWithReason("attributed text without its characters");
        return {};
    }
    const std::string& text = *characters.string();
    std::string reason;
    plat::Value attributes = coder.decodeObjectForKeyContainingFailure("NSAttributes", &reason);
    plat::Value info = coder.decodeObjectForKeyContainingFailure("NSAttributeInfo", &reason);
    plat::AttributedString out;
    if (!reason.empty()) {
        plat::logf("The formatting of archived text cannot be read and is left out: %@", reason);
    } else if (attributes.isDictionary()) {
        out.append(text, textAttributes(attributes));
    } else if (const plat::Array* list = attributes.array(); list && info.data()) {
        const plat::Data& runs = *info.data();
        size_t at = 0, i = 0;
        auto next = [&](uint64_t& v) {
            v = 0;
            for (int shift = 0; i < runs.size() && shift < 64; shift += 7) {
                uint8_t b = runs[i++];
                v |= static_cast<uint64_t>(b & 0x7F) << shift;
                if (!(b & 0x80)) return true;
            }
            return false;
        };
        uint64_t units, index;
        while (at < text.size() && next(units) && next(index)) {
            size_t length = utf8Length(text, at, units);
            out.append(std::string_view(text).substr(at, length),
                       index < list->size() ? textAttributes((*list)[index]) : plat::TextAttributes{});
            at += length;
        }
        out.append(std::string_view(text).substr(at));
    } else if (const plat::Array* list = attributes.array(); list && !list->empty()) {
        out.append(text, textAttributes(list->front()));
    }
    if (out.string() != text) out = plat::AttributedString(text);
    return plat::Value(std::make_shared<ArchivedAttributedString>(std::move(out)));
}

namespace {

/// The encoded bytes found in a picture's representations, in order: data members, at any depth of the lists the
/// platform archiver writes (a bitmap representation reads as its TIFF bytes).
void collectPictureBytes(const plat::Value& value, std::vector<plat::Data>& out, int depth = 0) {
    if (const plat::Data* bytes = value.data()) {
        out.push_back(*bytes);
    } else if (const plat::Array* list = value.array(); list && depth < 4) {
        for (const auto& member : *list) collectPictureBytes(member, out, depth + 1);
    }
}

}  // namespace

plat::Value ArchivedPicture::initWithCoder(plat::KeyedUnarchiver& coder) {
    // Our own form holds the encoded bytes under "NSImageData"; the platform archiver's form lists representations
    // under "NSReps". The first bytes that decode are the picture. Whatever cannot be read costs this picture only:
    // its place in a list stays, empty.
    std::string reason;
    std::vector<plat::Data> candidates;
    for (const char* key : {"NSImageData", "NSReps"}) {
        if (coder.containsValueForKey(key)) collectPictureBytes(coder.decodeObjectForKeyContainingFailure(key, &reason), candidates);
    }
    for (const auto& bytes : candidates) {
        auto image = plat::Image::decode(bytes);
        if (image) return plat::Value(std::make_shared<ArchivedPicture>(std::move(*image)));
        reason = image.error().text();
    }
    plat::logf("An archived picture cannot be read and is skipped: %@",
               reason.empty() ? std::string("it holds no picture data") : reason);
    return plat::Value::null();
}

plat::Value decodeBitmapRepresentation(plat::KeyedUnarchiver& coder) {
    plat::Value bytes = coder.decodeObjectForKey("NSTIFFRepresentation");
    return bytes.data() ? bytes : plat::Value();
}

}  // namespace lk6
