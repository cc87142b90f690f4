// Colours in stored records.
#include "model/organisation/StoredColor.h"

#include <mutex>

namespace lk {

// Turns a colour into four numbers for the store and back. archiveValue writes red, green, blue
// and alpha in that order, and the decoder registered for "NSColor" reads them by position, so the
// two must change together. Both new colours and decoded ones pass through wrap, which gives null
// for a null colour; that is why the other methods use color_ without a check.
std::shared_ptr<StoredColor> StoredColor::wrap(std::shared_ptr<NSColor> color) {
    if (!color) return nullptr;
    return std::shared_ptr<StoredColor>(new StoredColor(std::move(color)));
}

bool StoredColor::isEqualTo(const plat::Object& other) const {
    const auto* stored = dynamic_cast<const StoredColor*>(&other);
    return stored && color_->isEqualTo(*stored->color_);
}

plat::Value StoredColor::archiveValue() const {
    plat::Array components;
    for (double c : {color_->redComponent(), color_->greenComponent(), color_->blueComponent(),
                     color_->alphaComponent()}) {
        components.push_back(plat::Value(plat::Number::fromDouble(c)));
    }
    return plat::Value(std::move(components));
}

void StoredColor::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        sdb::ArchiveCoder::registerClass("NSColor", [](const plat::Value& value) -> plat::ObjectPtr {
            const plat::Array* components = value.array();
            if (!components || components->size() != 4) return nullptr;
            double c[4];
            // A single entry that is not a number gives nil for the whole colour.
            for (size_t i = 0; i < 4; ++i) {
                const plat::Number* n = (*components)[i].number();
                if (!n) return nullptr;
                c[i] = n->doubleValue();
            }
            return wrap(NSColor::colorWithDeviceRed(c[0], c[1], c[2], c[3]));
        });
    });
}

}  // namespace lk
