// Importer store: the temporary folder, its paths, the version attribute and closing.
#include "importer/LKImporterDataManager.h"

#include "QFKit/QFXattrEditor.h"
#include "platform/Paths.h"

std::unique_ptr<LKImporterDataManager> LKImporterDataManager::create(bool disableFullTextIndexer, QFError* error) {
    auto folder = plat::makePrivateFolder({}, {}, error);
    if (!folder) return nullptr;
    return std::unique_ptr<LKImporterDataManager>(new LKImporterDataManager(disableFullTextIndexer, *folder));
}

LKImporterDataManager::LKImporterDataManager(bool disableFullTextIndexer, std::string tmpFolder)
    : disableFullTextIndexer_(disableFullTextIndexer), tmpFolder_(std::move(tmpFolder)) {}

LKImporterDataManager::~LKImporterDataManager() { closeDatabase(); }

std::string LKImporterDataManager::databasePath() const {
    return plat::appendPathComponent(tmpFolder_, kDatabaseFileName);
}

std::string LKImporterDataManager::fullTextIndexPath() const {
    return plat::appendPathComponent(tmpFolder_, kFullTextIndexFileName);
}

void LKImporterDataManager::setFullTextProgressBlock(std::function<void(double)> block) {
    progressBlock_ = std::move(block);
}

void LKImporterDataManager::save() {}

void LKImporterDataManager::writeDatabaseVersion() {
    QFXattrEditor::setValue(kCurrentDatabaseVersion, kDatabaseVersionXattrName, databasePath());
}

void LKImporterDataManager::closeDatabase() { closed_ = true; }
