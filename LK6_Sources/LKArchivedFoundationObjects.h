// The platform classes of old archives that carry more than plain values: attributed text ("NSAttributedString")
// with the fonts of its attributes ("NSFont"), and pictures ("NSImage").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AttributedString.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/image/Image.h"

namespace lk6 {

/// Attributed text in an archive. Written: its characters under "NSString" (the RTF description written beside it
/// holds the formatting). Read (decodeArchivedAttributedString): the characters with their font, size, bold,
/// italic, underline, colour and link.
class ArchivedAttributedString : public plat::Object, public plat::KeyedCoding {
public:
    explicit ArchivedAttributedString(plat::AttributedString text) : text_(std::move(text)) {}
    const plat::AttributedString& text() const { return text_; }
    std::string className() const override { return "NSAttributedString"; }
    std::vector<std::string> archivedClassNames() const override { return {"NSAttributedString", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;

private:
    plat::AttributedString text_;
};

/// Reads archived attributed text: the characters under "NSString"; the attribute dictionaries under "NSAttributes"
/// (one dictionary for the whole text, or a list of them); for a list, the runs under "NSAttributeInfo", pairs of
/// unsigned numbers of 7 bits a byte (a set high bit: another byte follows): a run's length in UTF-16 units and the
/// index of its dictionary. Of a dictionary, "NSFont", "NSColor", "NSUnderline" and "NSLink" are kept (bold and
/// italic come from the font's name). Formatting that cannot be read is logged and left out; text without its
/// characters fails the value. Answers an ArchivedAttributedString.
plat::Value decodeArchivedAttributedString(plat::KeyedUnarchiver& coder);

/// A font among the attributes of archived text: "NSName" (the PostScript name, e.g. "Helvetica-BoldOblique") and
/// "NSSize" (points).
class ArchivedFont : public plat::Object {
public:
    ArchivedFont(std::string name, double size) : name_(std::move(name)), size_(size) {}
    const std::string& name() const { return name_; }
    double size() const { return size_; }
    std::string className() const override { return "NSFont"; }
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    std::string name_;
    double size_;
};

/// A picture in an archive: its encoded bytes (PNG when we write it) under "NSImageData". Reading also takes the
/// platform archiver's form (representations under "NSReps", bitmap ones with TIFF bytes) and decodes with the image
/// layer's size and pixel caps; a picture that cannot be read is logged and reads as null.
class ArchivedPicture : public plat::Object, public plat::KeyedCoding {
public:
    explicit ArchivedPicture(plat::Image image) : image_(std::move(image)) {}
    const plat::Image& image() const { return image_; }
    std::string className() const override { return "NSImage"; }
    std::vector<std::string> archivedClassNames() const override { return {"NSImage", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    plat::Image image_;
};

/// A bitmap representation ("NSBitmapImageRep") inside an archived picture: its TIFF bytes, nil without them.
plat::Value decodeBitmapRepresentation(plat::KeyedUnarchiver& coder);

}  // namespace lk6
