// Keyed archives of the old version's classes for tests and sample data: objects given by class name and fields,
// files of exported items, and the per-site default shipping files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/KeyedArchiver.h"
#include "platform/Value.h"

namespace lktest {

/// An archived object of any class: its fields are written under their names (numbers and booleans inline,
/// everything else as objects).
class LegacyArchivedObject : public plat::Object, public plat::KeyedCoding {
public:
    LegacyArchivedObject(std::string className, plat::Dictionary fields)
        : className_(std::move(className)), fields_(std::move(fields)) {}
    static plat::Value make(std::string className, plat::Dictionary fields) {
        return plat::Value(std::make_shared<LegacyArchivedObject>(std::move(className), std::move(fields)));
    }
    std::string className() const override { return className_; }
    std::vector<std::string> archivedClassNames() const override { return {className_, "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;

private:
    std::string className_;
    plat::Dictionary fields_;
};

/// A file of exported items: the archived array of "LKEbayItemContainer" objects, one per item (given as the
/// fields of its "LKEbayItem"), of encoding format "2" with the given image file contents.
plat::Data exportedItemsArchive(const std::vector<plat::Dictionary>& items,
                                const std::vector<std::vector<plat::Data>>& imageFileDatas = {});

/// A default shipping file ("ShippingOptions.site%ld.data"): {"fileFormatVersion", "shippingOptions"} with an
/// "LKItemShippingOptions" of the given fields.
plat::Data shippingOptionsArchive(int64_t fileFormatVersion, const plat::Dictionary& shippingOptions);

}  // namespace lktest
