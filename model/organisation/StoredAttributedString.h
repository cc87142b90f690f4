// lk::StoredAttributedString: attributed text as records store it, an archived value holding the text as RTF.
#pragma once

#include <memory>
#include <string>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "platform/AttributedString.h"

namespace lk {

/// Wraps attributed text so that the store can archive it (class name "NSAttributedString", value its RTF data).
class StoredAttributedString : public plat::Object, public sdb::Archivable {
public:
    static std::shared_ptr<StoredAttributedString> wrap(plat::AttributedString text);
    const plat::AttributedString& text() const { return text_; }

    std::string className() const override { return "NSAttributedString"; }
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;
    std::string archiveClassName() const override { return "NSAttributedString"; }
    plat::Value archiveValue() const override;

    /// Allows "NSAttributedString" in store archives (idempotent); a value that is not readable RTF decodes to nil.
    static void registerArchiveClass();

private:
    explicit StoredAttributedString(plat::AttributedString text) : text_(std::move(text)) {}
    plat::AttributedString text_;
};

}  // namespace lk
