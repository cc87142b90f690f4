// Data manager: store paths, the version attribute, opening, backups and the initial-pull installation.
#include "model/organisation/LKDataManager.h"

#include <cstdlib>
#include <filesystem>

#include "QFKit/NSBundle+QFExtensions.h"
#include "QFKit/QFXattrEditor.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBContextRepair.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKEbayListing.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// Locates the store's files, checks and stamps the version kept in an extended attribute of the
// database, and opens the store on demand. databaseContext() is the centre: it installs a pulled
// database first, opens the store with options from the user defaults, attaches the full-text
// index, runs a requested repair and keeps the context for later calls. The fetching methods go
// through it, so the first of them may open the store. Version checks and migration work on the
// files alone and do not open it.
constexpr const char* kAutoRepairKey = "autoRepairCorruptDatabase";
constexpr const char* kRebuildIndexesKey = "rebuildIndexes";

bool exists(const std::string& path) {
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
    // A path whose status cannot be read counts as absent.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string inSupportFolder(const char* name) {
    return plat::appendPathComponent(LKDataManager::applicationSupportFolder(), name);
}

// Moves `item` aside to `item` + "-BeforeIntialPull" (replacing an earlier one), then `replacement` into its place.
bool moveIntoPlace(const std::string& replacement, const std::string& item, QFError* error) {
    std::string aside = item + "-BeforeIntialPull";
    std::error_code ec;
    // An earlier set-aside copy has to go first, since a rename onto a directory that is not empty
    // fails.
    if (exists(aside)) fs::remove_all(aside, ec);
    // Fills in the error and returns false, so that each failing step can leave with a single
    // return.
    auto fail = [&](const std::error_code& e, const std::string& from, const std::string& to) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 512,
                                  plat::format("Could not move %@ to %@: %@", from, to, e.message())));
        return false;
    };
    // A missing item is no failure: there is nothing to set aside and the replacement simply takes
    // the name.
    if (exists(item)) {
        fs::rename(item, aside, ec);
        if (ec) return fail(ec, item, aside);
    }
    fs::rename(replacement, item, ec);
    if (ec) return fail(ec, replacement, item);
    return true;
}

}  // namespace

std::shared_ptr<LKDataManager> LKDataManager::create() { return std::shared_ptr<LKDataManager>(new LKDataManager); }

LKDataManager::~LKDataManager() = default;

// MARK: class-level paths and versions

std::string LKDataManager::applicationSupportFolder() { return existingApplicationSupportFolder(); }
std::string LKDataManager::classDatabasePath() { return inSupportFolder(kLKDatabaseFileName); }
std::string LKDataManager::initialPullDatabasePath() { return inSupportFolder(kLKInitialPullDatabaseFileName); }
std::string LKDataManager::initialPullDatabaseFTSPath() {
    return inSupportFolder(kLKInitialPullFullTextIndexFileName);
}
// Asking for the path also creates the folder. installInitialPullContext() relies on this: a pull
// that brought no images still has a folder to rename.
std::string LKDataManager::initialPullImagesDirectory() {
    std::string path = inSupportFolder(kLKInitialPullImagePath);
    std::error_code ec;
    fs::create_directories(path, ec);
    return path;
}
std::string LKDataManager::syncDatabasePath() { return inSupportFolder("Synch.leveldb"); }
std::string LKDataManager::classOldFullTextIndexPath() { return inSupportFolder(kLKOldFullTextIndexFileName); }
std::string LKDataManager::classFullTextIndexPath() { return inSupportFolder(kLKFullTextIndexFileName); }
// Creates the folder as well, so the library always has a place to be read from or, during an
// installation, something to set aside.
std::string LKDataManager::imageLibraryPath() {
    std::string path = inSupportFolder("ImageLibrary");
    std::error_code ec;
    fs::create_directories(path, ec);
    return path;
}

bool LKDataManager::databaseFileExists() { return exists(classDatabasePath()); }

std::string LKDataManager::databaseFileVersion() {
    std::string path = classDatabasePath();
    // No database yet means the current version, so a new installation is not sent to migration.
    if (!exists(path)) return kLKCurrentDatabaseVersion;
    if (auto version = QFXattrEditor::valueForName(kLKDatabaseVersionXattrName, path)) return *version;
    // A database without the attribute is stamped "0", so this reading method can write to the
    // file. Later calls then find the attribute.
    QFXattrEditor::setValue("0", kLKDatabaseVersionXattrName, path);
    return "0";
}

LKDatabaseVersionValidation LKDataManager::validateDatabaseFileVersion(std::string* version) {
    QF_PARAM_ASSERT(version);
    *version = databaseFileVersion();
    // The comparison is by text, so only versions that differ from the current one reach the
    // numeric test below.
    if (*version == kLKCurrentDatabaseVersion) return LKDatabaseVersionValidation::Current;
    // The text's integer value, as the platform reads it: leading digits, 0 when there are none.
    int64_t value = std::strtoll(version->c_str(), nullptr, 10);
    // "4" gives Newer, while "0", "3" or text without leading digits, which reads as 0, gives
    // NeedsMigration.
    return value > 3 ? LKDatabaseVersionValidation::Newer : LKDatabaseVersionValidation::NeedsMigration;
}

void LKDataManager::migrateDatabase() {
    // The backups come first because each copy takes over the version attribute of its source;
    // stamping earlier would mark the database backup with the new version.
    backupCurrentDatabaseFilesFormigration();
    setDabaseVersionToCurrent();
}

void LKDataManager::revertDatabaseVersionTo(const std::string& version) {
    // Only the attribute changes; the contents of the database are not touched.
    QFXattrEditor::setValue(version, kLKDatabaseVersionXattrName, classDatabasePath());
}

void LKDataManager::setDabaseVersionToCurrent() { revertDatabaseVersionTo(kLKCurrentDatabaseVersion); }

void LKDataManager::backupCurrentDatabaseFilesFormigration() {
    std::string shortVersion = versionString().value_or("(null)");
    for (const std::string& item : {classDatabasePath(), classFullTextIndexPath(), classOldFullTextIndexPath()}) {
        // Any of the three may be absent, for example an old index that was never made, and is
        // then skipped.
        if (!exists(item)) continue;
        fs::path p(item);
        // The version goes between stem and extension: "Data.leveldb" with version "2.0" becomes
        // "Data_prior2.0.leveldb" in the same folder.
        std::string backup =
            (p.parent_path() / (plat::format("%@_prior%@", p.stem().string(), shortVersion) + p.extension().string()))
                .string();
        // Read from the source and set on the copy by hand, because std::filesystem does not
        // promise to carry extended attributes along.
        auto version = QFXattrEditor::valueForName(kLKDatabaseVersionXattrName, item);
        plat::logf("Copying migration backup from %@ to %@", item, backup);
        std::error_code ec;
        if (exists(backup)) {
            // An existing backup is kept and treated as a copy failure, so a second migration from
            // the same version string does not overwrite the first backup.
            ec = std::make_error_code(std::errc::file_exists);
        } else {
            fs::copy(item, backup, fs::copy_options::recursive, ec);
        }
        if (ec) {
            plat::logf("Could NOT copy migration backup from %@ to %@: %@", item, backup, ec.message());
            // One failed copy does not keep the remaining items from being backed up.
            continue;
        }
        if (version && !version->empty()) QFXattrEditor::setValue(*version, kLKDatabaseVersionXattrName, backup);
    }
}

// MARK: opening and closing

void LKDataManager::storeCouldNotBeOpened(const QFError& error) {
    // Logs first, since exit() ends the process and does not return to databaseContext().
    plat::logf("presentError: %@", error);
    exit(1);
}

std::shared_ptr<SDBContext> LKDataManager::databaseContext() {
    // Everything below runs until one opening succeeds; after that the same context is handed out.
    if (databaseContext_) return databaseContext_;
    // 1. A database from an initial pull replaces the store first.
    QFError installError;
    // This must come before the store is opened, because it renames the very directories that are
    // about to be opened.
    if (!installInitialPullContext(&installError)) {
        plat::logf("presentError: %@", installError);
        plat::logf("terminate: the initial-pull store could not be installed");
    }
    // 2.-4. The one-shot switches of the user defaults choose the option bits.
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    bool autoRepair = defaults.boolForKey(kAutoRepairKey);
    bool rebuild = defaults.boolForKey(kRebuildIndexesKey);
    int64_t options = 0;
    if (autoRepair) options |= SDBContext::kRepairOnCorruption;
    if (rebuild) options |= SDBContext::kRebuildIndexes;
    QFError error;
    databaseContext_ = SDBContext::create(databasePath(), options, &error);
    // Cleared after the attempt whether or not it succeeded, so an index rebuild is requested for
    // one opening only. The repair switch is cleared further down, after the repair, and so
    // survives a failed opening.
    defaults.setBool(false, kRebuildIndexesKey);
    // 5. A store that cannot be opened.
    if (!databaseContext_) {
        storeCouldNotBeOpened(error);
        return nullptr;
    }
    // 6. The full-text index, made anew once when it cannot be opened.
    if (!disableFullTextIndexer()) {
        std::shared_ptr<SDBFullTextIndexerProtocol> indexer = SDBFullTextIndexer::create(fullTextIndexPath());
        // An index that cannot be opened is deleted and created once more at the same path; there
        // is no further attempt.
        if (!indexer) {
            std::error_code ec;
            fs::remove_all(fullTextIndexPath(), ec);
            indexer = SDBFullTextIndexer::create(fullTextIndexPath());
        }
        // The indexer is attached before the update call so that the context has it when it checks
        // the index metadata.
        databaseContext_->setFullTextIndexer(std::move(indexer));
        databaseContext_->updateFTIndexesIfMetadataChanged();
    }
    // 7. An opening with automatic repair repairs the listings' counts; the switch is one-shot as well.
    if (autoRepair) {
        // The repair calls databaseContext() again through allObjectsOfClass(). That returns at
        // once because databaseContext_ is already set; moved before the opening, it would
        // recurse.
        repairRefCountOfListingProperties();
        defaults.setBool(false, kAutoRepairKey);
    }
    // 8.-9. Records may refer to records that do not exist.
    databaseContext_->setAllowReferenceToNonExistantObjects(true);
    registerProxyHelpers();
    return databaseContext_;
}

void LKDataManager::save() {
    // Does not open the store: without a context there is nothing to save.
    if (databaseContext_) databaseContext_->saveAllDirtyObjects();
}

std::shared_ptr<LKOutlineGroup> LKDataManager::outlineGroupWithIdentifier(const std::string& identifier) {
    auto context = databaseContext();
    if (!context) return nullptr;
    auto found = context->fetchObjectsOfClass(LKOutlineGroup::classInfo(),
                                              SDBPredicate::predicateWithFormat("identifier == %@", identifier));
    for (const auto& proxy : found) {
        // Takes the first match whose object can be loaded and is an outline group; proxies
        // without such an object are passed over.
        if (auto group = std::dynamic_pointer_cast<LKOutlineGroup>(proxy->targetObject())) return group;
    }
    return nullptr;
}

std::shared_ptr<LKOutlineGroup> LKDataManager::outlineGroupWithUUID(const std::string& inUUID) {
    QF_ASSERT_MSG(!inUUID.empty(), "Invalid parameter not satisfying: inUUID");
    auto context = databaseContext();
    if (!context) return nullptr;
    // Looks the group up directly by its storage key, without a query. A missing object or one of
    // another class gives null.
    return std::dynamic_pointer_cast<LKOutlineGroup>(
        context->objectForStorageKey(SDBContext::storageKeyForClassName("LKOutlineGroup", inUUID)));
}

std::shared_ptr<SDBProxy> LKDataManager::outlineGroupProxyWithUUID(const std::string& inUUID) {
    QF_ASSERT_MSG(!inUUID.empty(), "Invalid parameter not satisfying: inUUID");
    auto context = databaseContext();
    if (!context) return nullptr;
    // Whether a proxy may stand for a missing group follows the context's own setting, which
    // databaseContext() switches on at opening.
    return context->proxyObjectForStorageKey(SDBContext::storageKeyForClassName("LKOutlineGroup", inUUID),
                                             context->allowReferenceToNonExistantObjects());
}

std::vector<std::shared_ptr<SDBProxy>> LKDataManager::allObjectsOfClass(const sdb::ClassInfo& classInfo) {
    auto context = databaseContext();
    if (!context) return {};
    return context->allObjectsOfClass(classInfo);
}

void LKDataManager::repairRefCountOfListingProperties() {
    for (const auto& proxy : allObjectsOfClass(LKEbayListing::classInfo())) {
        // Proxies whose object cannot be loaded are skipped, so one missing listing does not stop
        // the repair.
        if (auto listing = proxy->targetObject()) SDBContextRepair::fixRefCountsInObject(*listing);
    }
}

void LKDataManager::closeDatabase() {
    // Like save(), this acts only on a store already opened and does not open one just to close
    // it.
    if (databaseContext_) databaseContext_->closeDatabase();
}

bool LKDataManager::installInitialPullContext(QFError* error) {
    std::string pulledDatabase = initialPullDatabasePath();
    std::string pulledIndex = initialPullDatabaseFTSPath();
    // Database and index are installed only as a pair; if either is absent the call does nothing
    // and reports success. After an installation both have been moved away, so the next start ends
    // here.
    if (!exists(pulledDatabase) || !exists(pulledIndex)) return true;
    if (!moveIntoPlace(pulledDatabase, databasePath(), error)) return false;
    if (!moveIntoPlace(pulledIndex, fullTextIndexPath(), error)) return false;
    std::string images = initialPullImagesDirectory();
    std::string library = imageLibraryPath();
    std::string aside = library + "-BeforeIntialPull";
    std::error_code ec;
    if (exists(aside)) fs::remove_all(aside, ec);
    // Moving the library aside frees its name for the pulled images and keeps the old ones under
    // the "-BeforeIntialPull" name. Failure here is reported, unlike failure of the last rename,
    // after which imageLibraryPath() makes an empty folder on its next call.
    fs::rename(library, aside, ec);
    if (ec) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 512,
                                  plat::format("Could not move %@ to %@: %@", library, aside, ec.message())));
        return false;
    }
    fs::rename(images, library, ec);  // a failure here is ignored
    return true;
}
