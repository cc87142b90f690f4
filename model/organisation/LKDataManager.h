// LKDataManager: owns one object store of the current version. It knows the names of the store's files, opens the
// store context lazily with the option bits of the user defaults and a full-text indexer, records the store's
// version in an extended attribute of the database folder, backs the store files up before a migration and
// installs a database received by an initial sync pull in place of the store.
//
// Class-level operations describe the application's own store below its Application Support folder; the instance
// paths, which the opening uses, forward to them unless a subclass moves the store. No locks: the manager and its
// context are used from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/QFError.h"

class LKOutlineGroup;
class SDBContext;
class SDBProxy;
namespace sdb {
class ClassInfo;
}

inline constexpr const char* kLKDatabaseFileName = "Lotkeeper.leveldb";
inline constexpr const char* kLKFullTextIndexFileName = "Lotkeeper-FTSIndex.leveldb";
inline constexpr const char* kLKOldFullTextIndexFileName = "Lotkeeper-FullTextIndex.leveldb";
inline constexpr const char* kLKInitialPullDatabaseFileName = "LotkeeperInitialPull.leveldb";
inline constexpr const char* kLKInitialPullFullTextIndexFileName = "LotkeeperInitialPull-FTSIndex.leveldb";
inline constexpr const char* kLKInitialPullImagePath = "ImageLibraryInitialPull";
inline constexpr const char* kLKDatabaseVersionXattrName = "com.quillforge.lotkeeper7.database-version";
inline constexpr const char* kLKCurrentDatabaseVersion = "3";

/// Verdicts of validateDatabaseFileVersion:.
enum class LKDatabaseVersionValidation : int64_t { Current = 0, NeedsMigration = 1, Newer = 2 };

class LKDataManager : public std::enable_shared_from_this<LKDataManager> {
public:
    /// A manager of the application's store; nothing is opened yet. init
    static std::shared_ptr<LKDataManager> create();
    virtual ~LKDataManager();

    // Class-level: the application's own store.
    /// Whether anything exists at the class-level databasePath. databaseFileExists
    static bool databaseFileExists();
    /// "3" without a store; else the version attribute, where a missing one is written as "0" and answered.
    /// databaseFileVersion
    static std::string databaseFileVersion();
    /// Current (version "3"), Newer (greater than 3) or NeedsMigration; the version found goes to `version`.
    /// validateDatabaseFileVersion:
    static LKDatabaseVersionValidation validateDatabaseFileVersion(std::string* version);
    /// Backs the store's files up, then marks the store current. migrateDatabase
    static void migrateDatabase();
    /// revertDatabaseVersionTo:
    static void revertDatabaseVersionTo(const std::string& version);
    /// setDabaseVersionToCurrent
    static void setDabaseVersionToCurrent();
    /// The main bundle's existing Application Support folder. applicationSupportFolder
    static std::string applicationSupportFolder();
    static std::string classDatabasePath();               ///< databasePath (class)
    static std::string initialPullDatabasePath();         ///< initialPullDatabasePath
    static std::string initialPullDatabaseFTSPath();      ///< initialPullDatabaseFTSPath
    static std::string initialPullImagesDirectory();      ///< initialPullImagesDirectory (made when missing)
    static std::string syncDatabasePath();                ///< syncDatabasePath
    static std::string classOldFullTextIndexPath();       ///< oldFullTextIndexPath (class)
    static std::string classFullTextIndexPath();          ///< fullTextIndexPath (class)
    static std::string imageLibraryPath();                ///< the application's image library folder
    /// Copies the store, the full-text index and the earlier full-text index, where they exist, to backups named
    /// "%@_prior%@" (name, bundle short version) + extension beside them; failures are logged only.
    /// backupCurrentDatabaseFilesFormigration
    static void backupCurrentDatabaseFilesFormigration();

    // Instance-level: the store this manager opens (subclasses move it).
    /// NO here; YES opens the store without a full-text indexer. disableFullTextIndexer
    virtual bool disableFullTextIndexer() const { return false; }
    virtual std::string databasePath() const { return classDatabasePath(); }
    virtual std::string fullTextIndexPath() const { return classFullTextIndexPath(); }
    virtual std::string oldFullTextIndexPath() const { return classOldFullTextIndexPath(); }

    /// The open store, opened on first use (see the .cpp for the steps). A store that cannot be opened goes to
    /// storeCouldNotBeOpened(); the answer is then null. databaseContext
    std::shared_ptr<SDBContext> databaseContext();
    /// The context as it stands, without opening.
    const std::shared_ptr<SDBContext>& currentContext() const { return databaseContext_; }
    /// setDatabaseContext:
    void setDatabaseContext(std::shared_ptr<SDBContext> context) { databaseContext_ = std::move(context); }
    /// Saves every changed record. save
    void save();
    /// Closes the store (batched counts written, full-text index closed); the context stays. closeDatabase
    void closeDatabase();
    /// The first outline group whose identifier equals the text (an index fetch), or null.
    /// outlineGroupWithIdentifier:
    std::shared_ptr<LKOutlineGroup> outlineGroupWithIdentifier(const std::string& identifier);
    /// The stored outline group with that UUID, or null. REQUIRES: a UUID ("inUUID"). outlineGroupWithUUID:
    std::shared_ptr<LKOutlineGroup> outlineGroupWithUUID(const std::string& inUUID);
    /// A proxy of the outline group with that UUID; a dead proxy when the store allows references to missing
    /// records, else null for a missing group. REQUIRES: a UUID ("inUUID"). outlineGroupProxyWithUUID:
    std::shared_ptr<SDBProxy> outlineGroupProxyWithUUID(const std::string& inUUID);
    /// A proxy of every stored record of the class, in key order. allObjectsOfClass:
    std::vector<std::shared_ptr<SDBProxy>> allObjectsOfClass(const sdb::ClassInfo& classInfo);
    /// Adds to the counts of the records below every stored eBay listing, in key order, the references the listing's
    /// tree holds (the repair of an opening with automatic repair). repairRefCountOfListingProperties
    void repairRefCountOfListingProperties();
    /// Called after opening; nothing here. registerProxyHelpers
    virtual void registerProxyHelpers() {}
    /// Moves a database received by an initial sync pull into the store's place. installInitialPullContext:
    bool installInitialPullContext(QFError* error = nullptr);

protected:
    LKDataManager() = default;
    /// What happens when the store cannot be opened: the application presents the error and exits with status 1.
    /// A service overrides this to end only the call.
    virtual void storeCouldNotBeOpened(const QFError& error);

private:
    std::shared_ptr<SDBContext> databaseContext_;
};
