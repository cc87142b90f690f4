// LKImporterDataManager: the store of one import call, kept in a fresh private folder below the temporary directory
// (named by a new UUID) with the database "Lotkeeper.leveldb" and the full-text index "Lotkeeper-FTSIndex.leveldb".
// Owned by the importer for the duration of one call; used from the connection's queue only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/organisation/LKDataManager.h"
#include "platform/QFError.h"

class LKImporterDataManager : public LKDataManager {
public:
    /// Makes the temporary folder, opens the store there and switches reference-count batching on. Nil with an
    /// error when the folder or the store cannot be made; the process goes on. initWithDisabledFullTextIndexer:
    static std::shared_ptr<LKImporterDataManager> create(bool disableFullTextIndexer, QFError* error = nullptr);

    bool disableFullTextIndexer() const override { return disableFullTextIndexer_; }
    /// The flag an opening of the store reads; the store already open keeps the indexer it was opened with.
    /// setDisableFullTextIndexer:
    void setDisableFullTextIndexer(bool disable) { disableFullTextIndexer_ = disable; }
    /// The import's temporary folder (mode 0700). tmpFolder
    const std::string& tmpFolder() const { return tmpFolder_; }
    /// The folder below which the paths are answered from now on (the version attribute is written there too); the
    /// store already open stays where it was opened. setTmpFolder:
    void setTmpFolder(std::string folder) { tmpFolder_ = std::move(folder); }
    std::string databasePath() const override;
    std::string fullTextIndexPath() const override;

    /// Called with the full-text indexer's progress (0 to 1) while the index is built; none removes it. Nothing
    /// without an indexer.
    void setFullTextProgressBlock(std::function<void(double)> block);
    /// Writes "3" into the version attribute of the database folder; failures are not reported. writeDatabaseVersion
    void writeDatabaseVersion();

protected:
    void storeCouldNotBeOpened(const QFError& error) override;

private:
    LKImporterDataManager(bool disableFullTextIndexer, std::string tmpFolder)
        : disableFullTextIndexer_(disableFullTextIndexer), tmpFolder_(std::move(tmpFolder)) {}
    std::atomic<bool> disableFullTextIndexer_;
    std::string tmpFolder_;
    QFError openError_;
};
