// The store built from an initial pull.
#include "QFLevelDB/Sync/SDBInitialPullDatabaseBuilder.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SynchText.h"

namespace {
// Builds a fresh store and full-text index in temporary folders from a downloaded pull, then
// renames both to the paths the delegate names. Pulled records come first, with their hashes and
// revisions going to the engine, then the pulled reference counts, then the local records the
// delegate wants to keep. Indexes are updated last, and the store is closed before it is moved.
// That order decides which data wins, since a later put replaces an earlier one under the same
// key.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Replaces the last path component: "/a/b/store" with the name "x" gives "/a/b/x". Sharing the
// parent folder keeps the final rename within one directory.
std::string besides(const std::string& path, const char* name) {
    return (std::filesystem::path(path).parent_path() / name).string();
}

// Null when the key yields no class name or the registry does not know the class; callers then
// skip the class list but still copy the record.
const sdb::ClassInfo* classOfKey(const std::string& storageKey) {
    auto className = SDBContext::classNameFromStorageKey(storageKey);
    return className ? sdb::ClassRegistry::shared().classInfoNamed(*className) : nullptr;
}
}  // namespace

void SDBInitialPullDatabaseBuilder::buildNewContextFromInitialPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                                           SDBContext& existingContext,
                                                                           SDBSynchEngine& engine) {
    auto delegate = engine.delegate();
    const std::string destinationStore = delegate->pathForInitialPullDatbase();
    const std::string destinationIndex = delegate->pathForInitialPullDatabaseFTSIndex();
    const std::string temporaryStore = besides(destinationStore, kTemporaryStoreName);
    const std::string temporaryIndex = besides(destinationIndex, kTemporaryIndexName);
    // Leftovers of an earlier build must go from all four paths: old temporary data would mix with
    // the new, and a folder cannot be renamed onto one that still has content.
    for (const std::string& path : {temporaryStore, destinationStore, temporaryIndex, destinationIndex}) {
        removeQuietly(path);
    }

    std::shared_ptr<SDBContext> context = SDBContext::create(temporaryStore);
    if (!context) return;
    context->setFullTextIndexer(SDBFullTextIndexer::create(temporaryIndex));

    std::set<std::string> deletedUUIDs;
    std::vector<std::string> copied;
    pullDatabase.iterateOverDataStartingAtKey("/obj/", [&](const std::string& key, const plat::Data& data) {
        if (pullDatabase.objectWithStorageKeyIsMarkedForDeletion(key)) {
            // A deleted record is not copied and gets no hash or revision in the engine; its UUID
            // is kept so that the reference count loop can leave out its count too.
            deletedUUIDs.insert(SDBContext::uuidFromStorageKey(key));
            return;
        }
        if (auto hash = pullDatabase.hashForStorageKey(key)) engine.setHash(*hash, key);
        context->putNSStringKey(key, data);
        copied.push_back(key);
        if (const sdb::ClassInfo* info = classOfKey(key)) context->updateKnownClassListForClass(*info);
        if (auto revision = pullDatabase.receivedRevisionForStorageKey(key)) {
            engine.setRevision(synch::parseInt32(revision), key);
        }
    });
    // Runs after the whole copy, so the delegate finds the other pulled records in the context as
    // well, whatever the key order.
    for (const std::string& key : copied) delegate->synchEngineDidCopyInitialDataForKey(engine, key, context);

    pullDatabase.iterateOverDataStartingAtKey("/refCount/", [&](const std::string& key, const plat::Data& data) {
        if (deletedUUIDs.count(SDBContext::uuidFromStorageKey(key))) return;
        context->putNSStringKey(key, data);
    });

    // Local records are written after the pulled ones, so a kept local record replaces a pulled
    // one with the same key. Its reference count is set here, after the pulled counts were copied,
    // for the same reason.
    existingContext.iterateOverDataStartingAtKey("/obj/", [&](std::string_view key, std::string_view value) {
        const std::string storageKey(key);
        if (!delegate->initialPullDatabaseBuilderShouldCopyLocalStorageKeyToDestination(storageKey)) return;
        context->putNSStringKey(storageKey, plat::Data(value.begin(), value.end()));
        context->setReferenceCountForStorageKey(storageKey, existingContext.referenceCountForStorageKey(storageKey));
        if (const sdb::ClassInfo* info = classOfKey(storageKey)) context->updateKnownClassListForClass(*info);
    });

    // Both index updates come after the last put, when pulled and local records are all in the
    // store.
    context->updateAllIndexesIfMetadataChanged();
    context->updateFTIndexesIfMetadataChanged();
    // The database is closed and the reference dropped before the renames, so that its folder is
    // not moved while open.
    context->closeDatabase();
    context.reset();

    std::error_code ec;
    std::filesystem::rename(temporaryStore, destinationStore, ec);
    std::filesystem::rename(temporaryIndex, destinationIndex, ec);
}
