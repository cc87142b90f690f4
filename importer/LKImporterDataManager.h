// LKImporterDataManager: the store of one import call, kept in a fresh private folder below the temporary directory
// (named by a new UUID) with the database "Lotkeeper.leveldb" and the full-text index "Lotkeeper-FTSIndex.leveldb".
// Owned by the importer for the duration of one call; used from the connection's queue only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/QFError.h"

class LKImporterDataManager {
public:
    static constexpr const char* kDatabaseFileName = "Lotkeeper.leveldb";
    static constexpr const char* kFullTextIndexFileName = "Lotkeeper-FTSIndex.leveldb";
    static constexpr const char* kDatabaseVersionXattrName = "com.quillforge.lotkeeper7.database-version";
    static constexpr const char* kCurrentDatabaseVersion = "3";

    /// Makes the temporary folder and opens the store there. Nil with an error when the folder or the store cannot
    /// be made; the process goes on. initWithDisabledFullTextIndexer:
    static std::unique_ptr<LKImporterDataManager> create(bool disableFullTextIndexer, QFError* error = nullptr);
    ~LKImporterDataManager();

    bool disableFullTextIndexer() const { return disableFullTextIndexer_; }
    /// The import's temporary folder (mode 0700). tmpFolder
    const std::string& tmpFolder() const { return tmpFolder_; }
    std::string databasePath() const;
    std::string fullTextIndexPath() const;

    /// Called with the full-text indexer's progress (0 to 1) while the index is built; none removes it.
    void setFullTextProgressBlock(std::function<void(double)> block);
    /// Saves every changed record (which feeds the full-text index). save
    void save();
    /// Writes "3" into the version attribute of the database folder; failures are not reported. writeDatabaseVersion
    void writeDatabaseVersion();
    /// Writes batched reference counts and closes the store and its full-text index. closeDatabase
    void closeDatabase();

private:
    LKImporterDataManager(bool disableFullTextIndexer, std::string tmpFolder);
    bool disableFullTextIndexer_;
    std::string tmpFolder_;
    std::function<void(double)> progressBlock_;
    bool closed_ = false;
};
