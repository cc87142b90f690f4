// Keyed archives of old classes for tests and sample data.
#include "tests/support/LegacyArchiveBuilder.h"

#include <stdexcept>

using namespace plat;

namespace lktest {

void LegacyArchivedObject::encodeWithCoder(KeyedArchiver& coder) const {
    for (const auto& [key, value] : fields_) {
        if (const Number* n = value.number()) {
            // A boolean is a Number too, so it must be picked out first; further down, true would
            // be archived as an integer.
            if (n->isBool()) {
                coder.encodeBool(n->boolValue(), key);
            } else if (n->isFloatingPoint()) {
                coder.encodeDouble(n->doubleValue(), key);
            } else {
                coder.encodeInteger(n->int64Value(), key);
            }
        } else {
            coder.encodeObject(value, key);
        }
    }
}

Data exportedItemsArchive(const std::vector<Dictionary>& items, const std::vector<std::vector<Data>>& imageFileDatas) {
    Array containers;
    for (size_t i = 0; i < items.size(); ++i) {
        Array datas;
        // Image lists belong to items by position and may run out early: with three items and one
        // list, the second and third items get an empty array. Lists beyond the last item are
        // ignored.
        if (i < imageFileDatas.size()) {
            for (const auto& d : imageFileDatas[i]) datas.emplace_back(d);
        }
        containers.push_back(LegacyArchivedObject::make(
            "LKEbayItemContainer", {{"item", LegacyArchivedObject::make("LKEbayItem", items[i])},
                                    {"encodingFormat", Value("2")},
                                    {"imageFileDatas", Value(std::move(datas))}}));
    }
    QFError error;
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(std::move(containers)), &error);
    // A failed archive becomes an exception, so a caller that gets a result can use it without
    // checking.
    if (!data) throw std::runtime_error(error.text());
    return *data;
}

Data shippingOptionsArchive(int64_t fileFormatVersion, const Dictionary& shippingOptions) {
    // The root is a plain dictionary with the version beside the options object, so the version is
    // not one of that object's fields.
    Value root(Dictionary{{"fileFormatVersion", Value(Number::fromInt64(fileFormatVersion))},
                          {"shippingOptions", LegacyArchivedObject::make("LKItemShippingOptions", shippingOptions)}});
    QFError error;
    auto data = KeyedArchiver::archivedDataWithRootObject(root, &error);
    if (!data) throw std::runtime_error(error.text());
    return *data;
}

}  // namespace lktest
