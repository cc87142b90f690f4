// The per-class synchronisation hooks.
#include "QFLevelDB/Sources/SynchClassHooks.h"

#include <map>
#include <mutex>

#include "QFLevelDB/Sources/ClassInfo.h"

namespace synch {
namespace {
// Keeps one process-wide table of hooks by class name, with the mutex held for both registration
// and look-up. A look-up starts at the class itself and climbs its superclasses, returning the
// first entry whole: hooks of a subclass are not merged with those above it.
std::mutex hooksMutex;
std::map<std::string, SynchClassHooks, std::less<>>& hooksTable() {
    static std::map<std::string, SynchClassHooks, std::less<>> table;
    return table;
}
}  // namespace

void registerSynchClassHooks(const std::string& className, SynchClassHooks hooks) {
    std::lock_guard lock(hooksMutex);
    hooksTable()[className] = std::move(hooks);
}

const SynchClassHooks* synchClassHooks(const sdb::ClassInfo& classInfo) {
    std::lock_guard lock(hooksMutex);
    auto& table = hooksTable();
    for (const sdb::ClassInfo* info = &classInfo; info; info = info->superclass()) {
        auto it = table.find(info->name());
        if (it != table.end()) return &it->second;  // entries are never removed, so the pointer stays valid
    }
    return nullptr;
}

}  // namespace synch
