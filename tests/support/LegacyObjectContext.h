// Opens (or creates) an old store whose rows are made of the legacy classes, as the legacy data manager makes them,
// but writable, so that tests can insert and change old objects.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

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

}  // namespace lktest
