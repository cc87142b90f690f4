// Opens (or creates) an old store whose rows are made of the legacy classes, as the legacy data manager makes them,
// but writable, so that tests can insert and change old objects.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKLegacyObjectFactory.h"
#include "platform/Bundle.h"
#include "platform/coredata/ManagedObjectContext.h"

namespace lktest {

/// Throws std::runtime_error when the model or the store cannot be opened.
inline std::shared_ptr<plat::cd::ManagedObjectContext> openLegacyObjectContext(const std::string& path) {
    auto modelPath = plat::Bundle::mainBundle().pathForResource("Lotkeeper", "momd");
    QFError error;
    auto model = modelPath ? plat::cd::ManagedObjectModel::modelFromFile(*modelPath, &error) : nullptr;
    if (!model) throw std::runtime_error("no old model: " + error.text());
    model->setValueTransformer(lk6::legacyValueTransformer());
    model->setObjectFactory(lk6::legacyObjectFactory());
    auto context = plat::cd::ManagedObjectContext::open(path, model, {.createIfMissing = true}, &error);
    if (!context) throw std::runtime_error("cannot open old store: " + error.text());
    return context;
}

/// Old items as the import reads them: each written to an old store of its own in a folder and read back from it.
/// The reading stores stay open as long as this does, so the items keep working.
class OldItemStores {
public:
    explicit OldItemStores(std::string folder) : folder_(std::move(folder)) {}

    /// A new item (its state set to `state`) with whatever `fill` sets on it and inserts beside it, saved and read
    /// back. Throws std::runtime_error when the store cannot be saved or does not hold exactly one item.
    LKEbayItemPtr writtenAndReadBack(
        int32_t state, const std::function<void(plat::cd::ManagedObjectContext&, LKEbayItem&)>& fill) {
        const auto path = folder_ + "/Lotkeeper-" + std::to_string(readers_.size() + 1) + ".sqlite";
        {
            auto writer = openLegacyObjectContext(path);
            auto item = std::dynamic_pointer_cast<LKEbayItem>(writer->insertNewObjectForEntityForName("EbayItem"));
            if (!item) throw std::runtime_error("the old model makes no items");
            item->setItemState(state);
            fill(*writer, *item);
            QFError error;
            if (!writer->save(&error)) throw std::runtime_error("cannot save the old store: " + error.text());
        }
        readers_.push_back(openLegacyObjectContext(path));
        auto rows = readers_.back()->executeFetchRequest(plat::cd::FetchRequest("EbayItem"));
        if (!rows || rows->size() != 1) throw std::runtime_error("the old store does not hold exactly one item");
        return std::dynamic_pointer_cast<LKEbayItem>(rows->front());
    }

private:
    std::string folder_;
    std::vector<std::shared_ptr<plat::cd::ManagedObjectContext>> readers_;
};

}  // namespace lktest
