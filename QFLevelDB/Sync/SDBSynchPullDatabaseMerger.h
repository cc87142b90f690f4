// SDBSynchPullDatabaseMerger: what a downloaded pull means for the local store. Detection finds the pulled records
// that collide with local changes not yet pushed and lets the host classify them; the merge copies every pulled
// record into the context (creating, overwriting or deleting), adopts the server's revision, hash and count, and
// applies the resolutions. Stateless; runs on the context's thread (the main run loop).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Value.h"

class SDBContext;
class SDBSyncPullDatabase;
class SDBSynchEngine;

inline constexpr const char* kSDBAllConflictedKeysKey = "allConflictedKeys";
inline constexpr const char* kSDBHierachyConflictedKeysKey = "hierachyConflictedKeys";
inline constexpr const char* kSDBAutoResovlableConflictedKeysKey = "autoResovlableConflictedKeys";
inline constexpr const char* kSDBContentConflictedKeysKey = "contentConflictedKeys";

class SDBSynchPullDatabaseMerger {
public:
    using Keys = std::vector<std::string>;

    static Keys storageKeysWithConflictsFromConflictedKeyDictionary(const plat::Dictionary& d);
    static Keys storageKeysWithContentConflictsFromConflictedKeyDictionary(const plat::Dictionary& d);
    static Keys storageKeysWithHierarchyConflictsFromConflictedKeyDictionary(const plat::Dictionary& d);
    /// Content and hierarchy keys together, each once.
    /// storageKeysWithNoneAutoResolveableConflictsFromsFromConflictedKeyDictionary:
    static Keys storageKeysWithNoneAutoResolveableConflictsFromsFromConflictedKeyDictionary(const plat::Dictionary& d);
    /// conflictedStorageKeyDictionaryFromPullDatabase:context:synchEngine:
    static plat::Dictionary conflictedStorageKeyDictionaryFromPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                                           SDBContext& context, SDBSynchEngine& engine);
    /// Keys whose values differ between the two records; a missing side or "D" counts as no values.
    /// conflictedKeysFromFlexBuffersData:andFlexBuffersData:
    static Keys conflictedKeysFromFlexBuffersData(const std::optional<plat::Data>& local,
                                                  const std::optional<plat::Data>& pulled);
    /// keysWithDifferingValuesFromDict:andDict:
    static Keys keysWithDifferingValuesFromDict(const plat::Dictionary& a, const plat::Dictionary& b);
    /// mergePullDatabase:intoContext:synchEngine:
    static void mergePullDatabase(SDBSyncPullDatabase& pullDatabase, SDBContext& context, SDBSynchEngine& engine);
    /// applyHierarchyConflictResolutionsPullDatabase:forStorageKeys:synchEngine:
    static std::set<std::string> applyHierarchyConflictResolutionsPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                                                const Keys& keys, SDBSynchEngine& engine);
    /// applyAutoResolvableConflictResolutionsPullDatabase:forStorageKeys:synchEngine:
    static std::set<std::string> applyAutoResolvableConflictResolutionsPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                                                     const Keys& keys,
                                                                                     SDBSynchEngine& engine);
    /// applyContentConflictsResolutionPullDatabase:forStorageKeys:synchEngine:
    static std::set<std::string> applyContentConflictsResolutionPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                                              const Keys& keys, SDBSynchEngine& engine);
    /// applySavedConflictResolutionForStorageKey:pullDatabase:synchEngine:context:
    static bool applySavedConflictResolutionForStorageKey(const std::string& storageKey,
                                                          SDBSyncPullDatabase& pullDatabase, SDBSynchEngine& engine,
                                                          SDBContext& context);
    /// copyObjectDataForStorageKey:fromPullDatabase:toContext:synchEngine:
    static Keys copyObjectDataForStorageKey(const std::string& storageKey, SDBSyncPullDatabase& pullDatabase,
                                            SDBContext& context, SDBSynchEngine& engine);
    /// copyMetaDataForStorageKey:fromPullDatabase:toSynchEngine:
    static void copyMetaDataForStorageKey(const std::string& storageKey, SDBSyncPullDatabase& pullDatabase,
                                          SDBSynchEngine& engine);

private:
    static Keys differingKeys(const std::string& storageKey, SDBSyncPullDatabase& pullDatabase, SDBSynchEngine& engine,
                              bool replaceForMissing);
};
