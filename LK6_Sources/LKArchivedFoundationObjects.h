// The two platform classes of the exported-items format that carry more than plain values: attributed text
// ("NSAttributedString", written only) and pictures ("NSImage").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AttributedString.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/image/Image.h"

namespace lk6 {

/// Attributed text written into an archive: its characters under "NSString" (the RTF description written beside it
/// holds the formatting). The legacy archive classes read it back as its characters.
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

/// A picture in an archive: its encoded bytes (PNG when we write it) under "NSImageData". Reading decodes them with
/// the image layer's size and pixel caps; bytes that are no picture fail the value.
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

}  // namespace lk6
