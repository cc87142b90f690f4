// Colours in the old version's keyed archives (event colours and report table colours): "NSColor" objects with a
// colour space code and their components as text.
#pragma once

#include <memory>

#include "QFKit/NSColor+QFExtensions.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace lk6 {

/// Decodes an archived "NSColor": colour space 1 or 2 with "NSRGB" ("r g b" and an optional alpha), 3 or 4 with
/// "NSWhite" ("w" and an optional alpha). Other colour spaces (catalogue, pattern, CMYK) read as nil; malformed
/// components fail the archive.
plat::Value decodeArchivedColor(plat::KeyedUnarchiver& coder);

/// A colour that writes itself as an archived device RGB "NSColor".
class ArchivableColor : public plat::Object, public plat::KeyedCoding {
public:
    explicit ArchivableColor(std::shared_ptr<NSColor> color) : color_(std::move(color)) {}
    std::string className() const override { return "NSColor"; }
    std::vector<std::string> archivedClassNames() const override { return {"NSColor", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;

private:
    std::shared_ptr<NSColor> color_;
};

}  // namespace lk6
