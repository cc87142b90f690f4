// Conflict detection and the merge of a pulled database.
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"

#include <algorithm>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SynchText.h"

namespace {
using Keys = SDBSynchPullDatabaseMerger::Keys;

// A missing entry and an entry that is not an array both give an empty list, so a caller cannot
// tell "no conflicts" from "not filled in". Order and duplicates of the array are kept.
Keys keysOf(const plat::Dictionary& d, const char* name) {
    Keys keys;
    auto it = d.find(name);
    if (it == d.end() || !it->second.array()) return keys;
    for (const plat::Value& v : *it->second.array()) keys.push_back(v.stringValue());
    return keys;
}

// The counterpart of keysOf: detection packs its lists with this, and the public readers unpack
// them again.
plat::Value arrayOf(const Keys& keys) {
    plat::Array array;
    for (const auto& k : keys) array.emplace_back(k);
    return plat::Value(array);
}

// A deletion on the server shows in the hash: it is then the marker itself. A record without a
// hash compares unequal and so counts as still existing.
bool isDeletedOnServer(SDBSyncPullDatabase& pull, const std::string& key) {
    return pull.hashForStorageKey(key) == std::string(kSDBObjectDeletedMarker);
}

// Encodes the object as the context holds it now instead of asking for its stored bytes. No object
// gives no value, which the comparison treats as a record without fields.
std::optional<plat::Data> localBytes(SDBContext& context, const std::string& key) {
    auto object = context.objectForStorageKeyNoLog(key);
    if (!object) return std::nullopt;
    return SDBFlexBuffersEncoder::flexBuffersDataForObject(*object);
}

// Persistent count changes are paused around a write that replaces or removes a record.
struct IgnoringRefCounts {
    explicit IgnoringRefCounts(SDBContext& c) : context(c) { context.setIgnoreRefCountChanges(true); }
    // Sets the flag to false instead of restoring its earlier state, so these scopes must not be
    // nested: the inner one would end the pause for the outer one too.
    ~IgnoringRefCounts() { context.setIgnoreRefCountChanges(false); }
    SDBContext& context;
};
}  // namespace

Keys SDBSynchPullDatabaseMerger::storageKeysWithConflictsFromConflictedKeyDictionary(const plat::Dictionary& d) {
    return keysOf(d, kSDBAllConflictedKeysKey);
}
Keys SDBSynchPullDatabaseMerger::storageKeysWithContentConflictsFromConflictedKeyDictionary(const plat::Dictionary& d) {
    return keysOf(d, kSDBContentConflictedKeysKey);
}
Keys SDBSynchPullDatabaseMerger::storageKeysWithHierarchyConflictsFromConflictedKeyDictionary(const plat::Dictionary& d) {
    return keysOf(d, kSDBHierachyConflictedKeysKey);
}

// The set drops keys listed under both kinds and leaves the result sorted: content {B, A} with
// hierarchy {B, C} gives A, B, C. A key listed as auto-resolvable alone is left out.
Keys SDBSynchPullDatabaseMerger::storageKeysWithNoneAutoResolveableConflictsFromsFromConflictedKeyDictionary(
    const plat::Dictionary& d) {
    std::set<std::string> keys;
    for (const auto& k : keysOf(d, kSDBContentConflictedKeysKey)) keys.insert(k);
    for (const auto& k : keysOf(d, kSDBHierachyConflictedKeysKey)) keys.insert(k);
    return Keys(keys.begin(), keys.end());
}

// The first pass catches values that changed or are absent from b, the second just those absent
// from a, so no key is reported twice. With a = {t:1, u:2} and b = {t:1, u:3, v:4} the result is
// u, then v.
Keys SDBSynchPullDatabaseMerger::keysWithDifferingValuesFromDict(const plat::Dictionary& a, const plat::Dictionary& b) {
    Keys keys;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || !(it->second == value)) keys.push_back(key);
    }
    for (const auto& [key, value] : b) {
        if (!a.count(key)) keys.push_back(key);
    }
    return keys;
}

Keys SDBSynchPullDatabaseMerger::conflictedKeysFromFlexBuffersData(const std::optional<plat::Data>& local,
                                                                   const std::optional<plat::Data>& pulled) {
    auto decode = [](const std::optional<plat::Data>& data) {
        plat::Dictionary values;
        // A deleted record carries this single byte in place of encoded values, so it has to be
        // recognised before the decoder sees it.
        const plat::Data deleted{kSDBObjectDeletedMarker[0]};
        if (data && *data != deleted) SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*data, values, nullptr);
        return values;
    };
    return keysWithDifferingValuesFromDict(decode(local), decode(pulled));
}

// Works the differing fields out again at resolution time, so a later pass sees what an earlier
// one wrote. The local side comes from the engine's source context; without one the record counts
// as missing.
Keys SDBSynchPullDatabaseMerger::differingKeys(const std::string& storageKey, SDBSyncPullDatabase& pullDatabase,
                                               SDBSynchEngine& engine, bool replaceForMissing) {
    auto context = engine.sourceContext();
    std::optional<plat::Data> local = context ? localBytes(*context, storageKey) : std::nullopt;
    Keys keys = conflictedKeysFromFlexBuffersData(local, pullDatabase.readDataForKey(storageKey));
    // Without a local record the comparison lists all pulled fields, so the delegate may put
    // another list in its place.
    if (!local && replaceForMissing) keys = engine.delegate()->conflictedKeysForMissingLocalStorageKey(storageKey, keys);
    return keys;
}

// A record can conflict only if a local change to it still waits to be pushed. The three classes
// come from separate questions to the delegate, so one key may land in several lists, or in none
// but the full one.
plat::Dictionary SDBSynchPullDatabaseMerger::conflictedStorageKeyDictionaryFromPullDatabase(
    SDBSyncPullDatabase& pullDatabase, SDBContext& context, SDBSynchEngine& engine) {
    Keys all, hierarchy, autoResolvable, content;
    auto delegate = engine.delegate();
    pullDatabase.iterateOverDataStartingAtKey("/obj/", [&](const std::string& key, const plat::Data& pulled) {
        if (!engine.itemWithStorageKeyNeedsPush(key)) return;
        const std::optional<plat::Data> local = context.dataForStorageKey(key);
        // Both sides hold the same bytes, so there is nothing to decide, although the local record
        // is still waiting to be pushed.
        if (local && *local == pulled) return;
        // Gone on both sides: the two deletions agree.
        if (!local && isDeletedOnServer(pullDatabase, key)) return;
        all.push_back(key);
        Keys differing = conflictedKeysFromFlexBuffersData(local, pulled);
        if (!local) differing = delegate->conflictedKeysForMissingLocalStorageKey(key, differing);
        if (delegate->conflictIsHierarchyConflictStorageKey(key, differing)) hierarchy.push_back(key);
        if (delegate->conflictIsAutoResolvableStorageKey(key, differing)) autoResolvable.push_back(key);
        if (delegate->conflictIsContentConflictStorageKey(key, differing)) content.push_back(key);
    });
    return {{kSDBAllConflictedKeysKey, arrayOf(all)},
            {kSDBHierachyConflictedKeysKey, arrayOf(hierarchy)},
            {kSDBAutoResovlableConflictedKeysKey, arrayOf(autoResolvable)},
            {kSDBContentConflictedKeysKey, arrayOf(content)}};
}

// Works in two stages. The iteration settles each pulled record that has no pending local change,
// or whose pending change agrees with the server, and sets the rest aside in conflicts. The three
// resolution passes then go through that same list, each picking the keys it is responsible for.
// The keys changed in either stage are gathered and reported to the delegate once, at the end.
void SDBSynchPullDatabaseMerger::mergePullDatabase(SDBSyncPullDatabase& pullDatabase, SDBContext& context,
                                                   SDBSynchEngine& engine) {
    // Keeps the engine from reacting to the merge's own writes. It is lifted again before the
    // resolution passes, which therefore run with context changes observed.
    engine.setIgnoreContextChanges(true);
    Keys conflicts;
    std::vector<std::string> changed;
    std::vector<std::shared_ptr<SDBObject>> held;  // the records touched stay loaded until the merge ends
    auto addChanged = [&](const std::string& key) {
        // A vector with a search, not a set, so the delegate receives the keys in the order they
        // were first changed, without repeats.
        if (std::find(changed.begin(), changed.end(), key) == changed.end()) changed.push_back(key);
    };
    // For a key that is absent on both sides: there is no object to carry a count, so just the
    // server's revision is adopted, if one was received.
    auto receivedRevision = [&](const std::string& key) {
        if (auto revision = pullDatabase.receivedRevisionForStorageKey(key)) {
            engine.setRevision(synch::parseInt32(revision), key);
        }
    };
    pullDatabase.iterateOverDataSortedStartingAtKey(
        "/obj/", engine.delegate().get(), [&](const std::string& key, const plat::Data& pulled) {
            std::shared_ptr<SDBObject> local = context.objectForStorageKeyNoLog(key);
            const bool pending = engine.itemWithStorageKeyNeedsPush(key);
            const bool deletedOnServer = isDeletedOnServer(pullDatabase, key);
            // Deleted here but not yet pushed. If the server still has the record, the local
            // deletion and the server's version compete, and the key waits for the resolution
            // passes.
            if (!local && pending) {
                if (!deletedOnServer) {
                    SDBSynchLog("mergePullDatabase: local object doesn't exist but has pull data: %@", plat::Value(key));
                    conflicts.push_back(key);
                } else {
                    SDBSynchLog("mergePullDatabase: local object already deleted, and deleted on server: %@",
                                plat::Value(key));
                    receivedRevision(key);
                }
            } else if (!local) {
                if (!deletedOnServer) {
                    SDBSynchLog("mergePullDatabase: object doesn't exist yet, creating: %@", plat::Value(key));
                    auto className = SDBContext::classNameFromStorageKey(key);
                    const sdb::ClassRegistry::Entry* entry =
                        className ? sdb::ClassRegistry::shared().classNamed(*className) : nullptr;
                    if (!entry) return;  // a class this program lacks creates nothing
                    // The raw bytes go in first because the object is then loaded from the context
                    // by its key. If that load fails, the bytes are taken out again so that no
                    // record without a usable object stays behind.
                    if (!context.putNSStringKey(key, pulled)) return;
                    std::shared_ptr<SDBObject> created = context.objectForStorageKey(key);
                    if (!created) {
                        context.deleteKey(key);
                        return;
                    }
                    context.updateKnownClassListForClass(*entry->info);
                    created->save();
                    held.push_back(created);
                    // Adopts the revision, hash and count along with the values. Its result is not
                    // needed, since a created record counts as changed anyway.
                    copyObjectDataForStorageKey(key, pullDatabase, context, engine);
                    addChanged(key);
                } else {
                    SDBSynchLog("mergePullDatabase: object doesn't exist yet, but was deleted on server: %@",
                                plat::Value(key));
                    receivedRevision(key);
                }
            } else {
                held.push_back(local);
                if (pending) {
                    // A pending change whose encoding equals the pulled bytes is no real conflict,
                    // so the server's copy and metadata can be taken at once. A deletion on the
                    // server does not match here and becomes a conflict.
                    if (SDBFlexBuffersEncoder::flexBuffersDataForObject(*local) == pulled) {
                        SDBSynchLog("mergePullDatabase: object exists and has some kind of conflict, but hashes are "
                                    "identical: %@",
                                    plat::Value(key));
                        copyObjectDataForStorageKey(key, pullDatabase, context, engine);
                        addChanged(key);
                    } else {
                        SDBSynchLog("mergePullDatabase: object exists and has some kind of conflict: %@",
                                    plat::Value(key));
                        conflicts.push_back(key);
                    }
                } else {
                    SDBSynchLog("mergePullDatabase: object exists and has no conflicts: %@", plat::Value(key));
                    // Nothing local is at stake, so the server wins. A deletion may take further
                    // records with it, which is why a list of keys comes back.
                    for (const auto& k : copyObjectDataForStorageKey(key, pullDatabase, context, engine)) addChanged(k);
                }
            }
        });
    engine.setIgnoreContextChanges(false);
    // The order matters: each pass compares the records afresh, so the content pass judges what
    // auto-resolution left behind, and moves in the hierarchy come last.
    for (const auto& k : applyAutoResolvableConflictResolutionsPullDatabase(pullDatabase, conflicts, engine)) addChanged(k);
    for (const auto& k : applyContentConflictsResolutionPullDatabase(pullDatabase, conflicts, engine)) addChanged(k);
    for (const auto& k : applyHierarchyConflictResolutionsPullDatabase(pullDatabase, conflicts, engine)) addChanged(k);
    if (!changed.empty()) engine.delegate()->synchEnginePullOperationDidChangeObjectsWithStorageKeys(engine, changed);
}

// Makes one local record match the pulled one and returns the keys changed by that. Deleting is
// left to the delegate, which reports what it removed; overwriting reports the one key. Metadata
// is copied even if there was no local object.
Keys SDBSynchPullDatabaseMerger::copyObjectDataForStorageKey(const std::string& storageKey,
                                                             SDBSyncPullDatabase& pullDatabase, SDBContext& context,
                                                             SDBSynchEngine& engine) {
    Keys result;
    std::shared_ptr<SDBObject> object = context.objectForStorageKey(storageKey);
    if (isDeletedOnServer(pullDatabase, storageKey)) {
        SDBSynchLog("copyObjectDataForStorageKey: removing object %@ from local DB", plat::Value(storageKey));
        if (object) {
            IgnoringRefCounts pause(context);
            result = engine.delegate()->deleteObjectFromLocalContext(object);
        }
    } else if (object) {
        SDBSynchLog("copyObjectDataForStorageKey: overwritting local object %@ with remote data", plat::Value(storageKey));
        if (auto pulled = pullDatabase.readDataForKey(storageKey)) {
            {
                // The pause ends before save(), so just the copying of values runs with count
                // changes ignored.
                IgnoringRefCounts pause(context);
                SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*pulled, *object);
            }
            object->save();
            result.push_back(storageKey);
        }
    }
    copyMetaDataForStorageKey(storageKey, pullDatabase, engine);
    return result;
}

// Revision and hash are adopted independently of each other, so a missing one leaves the engine's
// present value alone.
void SDBSynchPullDatabaseMerger::copyMetaDataForStorageKey(const std::string& storageKey,
                                                           SDBSyncPullDatabase& pullDatabase, SDBSynchEngine& engine) {
    SDBSynchLog("copyMetaDataForStorageKey: %@", plat::Value(storageKey));
    const std::optional<std::string> revision = pullDatabase.receivedRevisionForStorageKey(storageKey);
    const std::optional<std::string> hash = pullDatabase.hashForStorageKey(storageKey);
    // A record whose data never arrived has no metadata; its count of 0 would be no count at all.
    if (!revision && !hash) return;
    if (revision) engine.setRevision(synch::parseInt32(revision), storageKey);
    if (hash) engine.setHash(*hash, storageKey);
    // A deleted record has no object whose count could be set.
    if (hash == std::string(kSDBObjectDeletedMarker)) return;
    if (auto context = engine.sourceContext()) {
        if (auto object = context->objectForStorageKeyNoLog(storageKey)) {
            object->setPersistentReferenceCount(pullDatabase.refCountForStorageKey(storageKey));
        }
    }
}

// Returns whether local data was replaced. No saved choice, or an unknown one, changes nothing and
// gives false.
bool SDBSynchPullDatabaseMerger::applySavedConflictResolutionForStorageKey(const std::string& storageKey,
                                                                           SDBSyncPullDatabase& pullDatabase,
                                                                           SDBSynchEngine& engine, SDBContext& context) {
    const std::optional<std::string> resolution = pullDatabase.conflictResolutionForStorageKey(storageKey);
    if (resolution == std::string(kSDBConflictResolutionLocal)) {
        // Keeps the local values and the pending mark but adopts the server's revision, so the
        // later push builds on the state just pulled.
        copyMetaDataForStorageKey(storageKey, pullDatabase, engine);
        return false;
    }
    if (resolution == std::string(kSDBConflictResolutionRemote)) {
        copyObjectDataForStorageKey(storageKey, pullDatabase, context, engine);
        // The local change has been given up; with the mark left in place, the server's own data
        // would be pushed back to it.
        engine.unmarkItemWithStorageAsNeedsPush(storageKey);
        return true;
    }
    return false;
}

// The delegate does the merging and tells whether the local object changed. A key that it does not
// call auto-resolvable is left for the other passes.
std::set<std::string> SDBSynchPullDatabaseMerger::applyAutoResolvableConflictResolutionsPullDatabase(
    SDBSyncPullDatabase& pullDatabase, const Keys& keys, SDBSynchEngine& engine) {
    std::set<std::string> changed;
    auto context = engine.sourceContext();
    auto delegate = engine.delegate();
    for (const std::string& key : keys) {
        std::shared_ptr<SDBObject> local = context ? context->objectForStorageKeyNoLog(key) : nullptr;
        const plat::Data pulled = pullDatabase.readDataForKey(key).value_or(plat::Data{});
        const Keys differing = differingKeys(key, pullDatabase, engine, false);
        if (!delegate->conflictIsAutoResolvableStorageKey(key, differing)) continue;
        if (delegate->autoResolveConflictForObject(local, pulled, differing)) changed.insert(key);
        // Copied even if the delegate changed nothing, because the conflict is settled against
        // this revision either way.
        copyMetaDataForStorageKey(key, pullDatabase, engine);
    }
    return changed;
}

std::set<std::string> SDBSynchPullDatabaseMerger::applyContentConflictsResolutionPullDatabase(
    SDBSyncPullDatabase& pullDatabase, const Keys& keys, SDBSynchEngine& engine) {
    std::set<std::string> changed;
    auto context = engine.sourceContext();
    if (!context) return changed;
    for (const std::string& key : keys) {
        // Passing true has the delegate replace the list for a missing local record, as detection
        // does, so both classify the key from the same kind of list.
        const Keys differing = differingKeys(key, pullDatabase, engine, true);
        if (!engine.delegate()->conflictIsContentConflictStorageKey(key, differing)) continue;
        if (!pullDatabase.conflictResolutionForStorageKey(key)) {
            SDBSynchLog("applyContentConflictsResolutionPullDatabase: no resultion marker for %@, applying Remote "
                        "resolution",
                        plat::Value(key));
            // An undecided conflict goes to the server. The choice is stored in the pull database
            // first, so the shared method below can read it like one made beforehand.
            pullDatabase.saveConflictResolution(kSDBConflictResolutionRemote, key);
        }
        if (applySavedConflictResolutionForStorageKey(key, pullDatabase, engine, *context)) changed.insert(key);
    }
    return changed;
}

// Does not ask the delegate for a classification: a new parent saved in the pull database is what
// selects a key. The deletion marker in place of a parent means that the item is to be removed.
std::set<std::string> SDBSynchPullDatabaseMerger::applyHierarchyConflictResolutionsPullDatabase(
    SDBSyncPullDatabase& pullDatabase, const Keys& keys, SDBSynchEngine& engine) {
    std::set<std::string> changed;
    for (const std::string& key : keys) {
        const std::optional<std::string> parent = pullDatabase.newParentStorageKeyForStorageKey(key);
        if (!parent) continue;
        const std::set<std::string> keysChanged =
            *parent == kSDBObjectDeletedMarker ? engine.delegate()->deleteHierarchyConflictedItemWithStorageKey(key)
                                               : engine.delegate()->resolveHierarchyConflictForStorageKey(key, *parent);
        // Moving or deleting one item can touch others, so the delegate's whole set is taken over,
        // not just this key.
        changed.insert(keysChanged.begin(), keysChanged.end());
        copyMetaDataForStorageKey(key, pullDatabase, engine);
    }
    return changed;
}
