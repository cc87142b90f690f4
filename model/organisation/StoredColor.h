// lk::StoredColor: a colour as records store it, an archived value of its RGBA components.
#pragma once

#include <memory>
#include <string>

#include "QFKit/NSColor+QFExtensions.h"
#include "QFLevelDB/Sources/ArchiveCoder.h"

namespace lk {

/// Wraps an NSColor so that the store can archive it (class name "NSColor", value [red, green, blue, alpha]).
class StoredColor : public plat::Object, public sdb::Archivable {
public:
    /// Null for a null colour.
    static std::shared_ptr<StoredColor> wrap(std::shared_ptr<NSColor> color);
    const std::shared_ptr<NSColor>& color() const { return color_; }

    std::string className() const override { return "NSColor"; }
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override { return color_->hash(); }
    std::string archiveClassName() const override { return "NSColor"; }
    plat::Value archiveValue() const override;

    /// Allows "NSColor" in store archives (idempotent); malformed values decode to nil.
    static void registerArchiveClass();

private:
    explicit StoredColor(std::shared_ptr<NSColor> color) : color_(std::move(color)) {}
    std::shared_ptr<NSColor> color_;
};

}  // namespace lk
