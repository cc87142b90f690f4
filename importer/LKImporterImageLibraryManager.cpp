// The import's image library below its temporary folder.
#include "importer/LKImporterImageLibraryManager.h"

#include "platform/QFError.h"

// Builds an image library for a given context and keeps its folder path behind a mutex. The path
// is set right after creation and can be replaced later, also from another thread.
std::shared_ptr<LKImporterImageLibraryManager> LKImporterImageLibraryManager::create(
    const std::shared_ptr<SDBContext>& inContext, const std::string& inFolder) {
    QF_PARAM_ASSERT(0 < inFolder.length());
    auto manager = createSubclass<LKImporterImageLibraryManager>(inContext);
    manager->setTemporaryFolder(inFolder);
    return manager;
}

std::string LKImporterImageLibraryManager::temporaryFolder() const {
    std::lock_guard lock(mutex_);
    // Copied while the lock is still held.
    return temporaryFolder_;
}

void LKImporterImageLibraryManager::setTemporaryFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    temporaryFolder_ = std::move(folder);
}
