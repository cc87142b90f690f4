// What the synchronisation asks of a record class beyond its descriptor table: the record keys left out of the
// content hash (classes adopting SDBCustomHashable) and whether a sync child without a container is synchronised.
// Each class's own library registers its hooks when it registers its classes at start-up (the store's smart group,
// the listing model's library image); the sync engine only looks them up. Classes are looked up by name, walking up
// the class chain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sdb {
class ClassInfo;
}

namespace synch {

struct SynchClassHooks {
    /// keysExcludedFromHashing
    std::vector<std::string> keysExcludedFromHashing;
    /// markDirtyWithoutSynchContainerStorageKey
    bool markDirtyWithoutSynchContainerStorageKey = false;
};

/// Registers (or replaces) the hooks of a class. Thread-safe.
void registerSynchClassHooks(const std::string& className, SynchClassHooks hooks);
/// The hooks of the class or its nearest registered superclass; null when none.
const SynchClassHooks* synchClassHooks(const sdb::ClassInfo& classInfo);

}  // namespace synch
