// Attributed text in stored records.
#include "model/organisation/StoredAttributedString.h"

#include <functional>
#include <mutex>

namespace lk {

std::shared_ptr<StoredAttributedString> StoredAttributedString::wrap(plat::AttributedString text) {
    return std::shared_ptr<StoredAttributedString>(new StoredAttributedString(std::move(text)));
}

bool StoredAttributedString::isEqualTo(const plat::Object& other) const {
    const auto* stored = dynamic_cast<const StoredAttributedString*>(&other);
    // An object of another class fails the cast and compares unequal.
    return stored && text_ == stored->text_;
}

// Hashes the characters alone, so texts that differ only in their attributes share a hash; telling
// them apart is left to isEqualTo().
size_t StoredAttributedString::hash() const { return std::hash<std::string>()(text_.string()); }

plat::Value StoredAttributedString::archiveValue() const { return plat::Value(text_.toRTF()); }

// The reader registered here is the counterpart of archiveValue(): it turns RTF data back into a
// wrapped text, and gives null for a value that is no data or can't be parsed. The once flag makes
// repeated or concurrent calls register a single time.
void StoredAttributedString::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        sdb::ArchiveCoder::registerClass("NSAttributedString", [](const plat::Value& value) -> plat::ObjectPtr {
            const plat::Data* rtf = value.data();
            if (!rtf) return nullptr;
            auto text = plat::AttributedString::fromRTF(*rtf);
            return text ? wrap(std::move(*text)) : nullptr;
        });
    });
}

}  // namespace lk
