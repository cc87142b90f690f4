// Importer store: the temporary folder, its paths, opening without ending the process, and the version attribute.
#include "importer/LKImporterDataManager.h"

#include "QFKit/QFXattrEditor.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "platform/ClaimedFolder.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

std::shared_ptr<LKImporterDataManager> LKImporterDataManager::create(bool disableFullTextIndexer, QFError* error) {
    // Claimed, so that the folder of an import killed half-way is removed by the next service that starts.
    auto folder = plat::makeClaimedFolder(error);
    if (!folder) return nullptr;
    std::shared_ptr<LKImporterDataManager> manager(new LKImporterDataManager(disableFullTextIndexer, *folder));
    auto context = manager->databaseContext();
    if (!context) {
        QFSetError(error, manager->openError_);
        return nullptr;
    }
    context->setUseRefCountBatching(true);
    return manager;
}

std::string LKImporterDataManager::databasePath() const {
    return plat::appendPathComponent(tmpFolder_, kLKDatabaseFileName);
}

std::string LKImporterDataManager::fullTextIndexPath() const {
    return plat::appendPathComponent(tmpFolder_, kLKFullTextIndexFileName);
}

void LKImporterDataManager::storeCouldNotBeOpened(const QFError& error) {
    // In the service a store that cannot be opened ends the call with this error, not the process.
    plat::logf("Could not open the import store at %@: %@", databasePath(), error);
    openError_ = error;
}

void LKImporterDataManager::setFullTextProgressBlock(std::function<void(double)> block) {
    const auto& context = currentContext();
    if (!context) return;
    if (auto indexer = std::dynamic_pointer_cast<SDBFullTextIndexer>(context->fullTextIndexer()))
        indexer->setProgressBlock(std::move(block));
}

void LKImporterDataManager::writeDatabaseVersion() {
    QFXattrEditor::setValue(kLKCurrentDatabaseVersion, kLKDatabaseVersionXattrName, databasePath());
}
