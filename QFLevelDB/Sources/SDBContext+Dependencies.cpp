// Derived indexed values that read through referenced records: which registered owners read a record, and the index
// moves of those owners when a property of the record changes (inside the change, before any save).
#include <algorithm>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"

namespace {

// Whether `value` (a reference, or an array of them, arrays nested or not) arrives at the record `storageKey` when
// the names of the path from index `step` on are followed until `depth` names are used.
bool reachesFrom(const plat::Value& value, const sdb::Dependency& dependency, size_t step, size_t depth,
                 std::string_view storageKey) {
    if (const plat::Array* array = value.array()) {
        return std::any_of(array->begin(), array->end(), [&](const plat::Value& element) {
            return reachesFrom(element, dependency, step, depth, storageKey);
        });
    }
    auto handle = value.objectAs<sdb::Referable>();
    if (!handle) return false;
    if (step == depth) return handle->storageKey() == storageKey;
    auto record = handle->targetObject();
    return record && reachesFrom(record->valueForKey(dependency.path[step]), dependency, step + 1, depth, storageKey);
}

// Whether following the first `depth` names of the path from `owner` arrives at the record `storageKey`.
bool reaches(const SDBObject& owner, const sdb::Dependency& dependency, size_t depth, std::string_view storageKey) {
    return reachesFrom(owner.valueForKey(dependency.path.front()), dependency, 1, depth, storageKey);
}

bool holdsRecords(const plat::Value& value) { return value.isArray() || value.objectAs<sdb::Referable>(); }

// The owner's storage key when the owner is a sync container: the key its children along a path carry.
const std::string* containerKeyOf(const SDBObject& owner) {
    return owner.objectClassInfo().conformsToProtocol(kSDBSynchContainerProtocol) ? &owner.storageKey() : nullptr;
}

bool sameLink(const std::string& ownerKey, const sdb::Dependency& dependency, size_t depth, const auto& link) {
    return link.dependency == &dependency && link.depth == depth && link.ownerKey == ownerKey;
}

}  // namespace

void SDBContext::linkReference(const plat::Value& reference, const std::string& ownerKey,
                               const sdb::Dependency& dependency, size_t depth, bool link,
                               const std::string* containerKey) {
    if (const plat::Array* array = reference.array()) {
        // A to-many step: every record of the array lies on the path.
        const plat::Array elements = *array;  // adopting a child below may replace the array it came from
        for (const plat::Value& element : elements) {
            linkReference(element, ownerKey, dependency, depth, link, containerKey);
        }
        return;
    }
    auto handle = reference.objectAs<sdb::Referable>();
    if (!handle) return;
    const std::string key = handle->storageKey();
    if (key.empty()) return;
    auto matches = [&](const DependentLink& l) { return sameLink(ownerKey, dependency, depth, l); };
    if (link) {
        std::vector<DependentLink>& links = dependentLinks_[key];
        if (std::none_of(links.begin(), links.end(), matches)) links.push_back({ownerKey, &dependency, depth});
    } else if (auto it = dependentLinks_.find(key); it != dependentLinks_.end()) {
        std::erase_if(it->second, matches);
        if (it->second.empty()) dependentLinks_.erase(it);
    }
    auto record = registeredObjectWithStorageKey(key);
    if (!record) return;
    // A sync child newly attached below a container in memory names that container, so that a later change of the
    // child alone still finds its owner (the key propagation would give it).
    if (link && containerKey && record->objectClassInfo().conformsToProtocol(kSDBSynchChildProtocol)) {
        const plat::Value current = record->valueForKey(kSDBSynchContainerStorageKeyProperty);
        if (!current.isString() || *current.string() != *containerKey) {
            record->setValueForKey(plat::Value(*containerKey), kSDBSynchContainerStorageKeyProperty);
        }
    }
    // A record already in memory leads on to the next record of the path.
    if (depth + 1 < dependency.path.size()) {
        linkReference(record->valueForKey(dependency.path[depth]), ownerKey, dependency, depth + 1, link,
                      containerKey);
    }
}

void SDBContext::linkDependencies(SDBObject& record, bool link) {
    const std::vector<sdb::Dependency>& dependencies = record.objectClassInfo().dependencies();
    if (dependencies.empty() && dependentLinks_.empty()) return;
    const std::string& key = record.storageKey();
    for (const sdb::Dependency& dependency : dependencies) {
        linkReference(record.valueForKey(dependency.path.front()), key, dependency, 1, link);
    }
    // The record may lie inside an owner's path: the owner's links go on through it while it is in memory. Its own
    // links stay while their owners live.
    if (dependentLinks_.empty()) return;
    auto it = dependentLinks_.find(key);
    if (it == dependentLinks_.end()) return;
    const std::vector<DependentLink> links = it->second;  // linking below may rehash the table
    for (const DependentLink& l : links) {
        if (l.depth + 1 < l.dependency->path.size()) {
            linkReference(record.valueForKey(l.dependency->path[l.depth]), l.ownerKey, *l.dependency, l.depth + 1,
                          link);
        }
    }
}

void SDBContext::collectDependentOwners(SDBObject& record, std::string_view key, std::vector<DependentChange>& changes) {
    const std::string& recordKey = record.storageKey();
    auto add = [&](const std::shared_ptr<SDBObject>& owner, const sdb::Dependency& dependency) {
        auto change = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.owner == owner; });
        if (change == changes.end()) {
            changes.push_back({owner, {}});
            change = changes.end() - 1;
        }
        for (const std::string& name : dependency.affected) {
            if (std::find(change->affected.begin(), change->affected.end(), name) == change->affected.end()) {
                change->affected.push_back(name);
            }
        }
    };
    if (!dependentLinks_.empty()) {
        if (auto it = dependentLinks_.find(recordKey); it != dependentLinks_.end()) {
            const std::vector<DependentLink> links = it->second;
            for (const DependentLink& l : links) {
                if (l.dependency->path[l.depth] != key) continue;
                auto owner = registeredObjectWithStorageKey(l.ownerKey);
                if (owner && reaches(*owner, *l.dependency, l.depth, recordKey)) {
                    add(owner, *l.dependency);
                } else if (auto stale = dependentLinks_.find(recordKey); stale != dependentLinks_.end()) {
                    std::erase_if(stale->second, [&](const auto& s) { return sameLink(l.ownerKey, *l.dependency, l.depth, s); });
                    if (stale->second.empty()) dependentLinks_.erase(stale);
                }
            }
        }
    }
    // Only a record with a container key can lead to an owner that is not in memory (asked first: the class's
    // own table answers it without the registry's lock).
    if (!changes.empty() || !record.objectClassInfo().property(kSDBSynchContainerStorageKeyProperty) ||
        !sdb::ClassRegistry::shared().isReadThroughReference(key)) {
        return;
    }

    // No owner in memory reads this record: a sync child names its container, which is loaded when one of its
    // paths arrives here.
    const plat::Value container = record.valueForKey(kSDBSynchContainerStorageKeyProperty);
    const std::string* ownerKey = container.string();
    if (!ownerKey || ownerKey->empty() || *ownerKey == recordKey) return;
    const std::optional<std::string> className = classNameFromStorageKey(*ownerKey);
    const sdb::ClassInfo* info = className ? sdb::ClassRegistry::shared().classInfoNamed(*className) : nullptr;
    if (!info) return;
    std::shared_ptr<SDBObject> owner;
    for (const sdb::Dependency& dependency : info->dependencies()) {
        for (size_t depth = 1; depth < dependency.path.size(); ++depth) {
            if (dependency.path[depth] != key) continue;
            if (!owner) owner = objectForStorageKeyNoLog(*ownerKey);
            if (!owner) return;
            if (reaches(*owner, dependency, depth, recordKey)) add(owner, dependency);
        }
    }
}

void SDBContext::dependentsWillChange(SDBObject& record, std::string_view key) {
    std::vector<DependentChange> changes;
    collectDependentOwners(record, key, changes);
    for (const DependentChange& change : changes) {
        const sdb::ClassInfo& info = change.owner->objectClassInfo();
        for (const std::string& name : change.affected) {
            if (info.propertyNamesToIndex().contains(name)) {
                updateIndexForObject(*change.owner, name, change.owner->valueForKey(name), plat::Value());
            }
        }
    }
    dependentChanges_.push_back(std::move(changes));
}

std::vector<SDBContext::DependentChange> SDBContext::dependentsDidChange(SDBObject& record, std::string_view key,
                                                                        const plat::Value& oldValue,
                                                                        const plat::Value& newValue) {
    if (dependentChanges_.empty()) return {};
    std::vector<DependentChange> changes = std::move(dependentChanges_.back());
    dependentChanges_.pop_back();
    for (const DependentChange& change : changes) {
        const sdb::ClassInfo& info = change.owner->objectClassInfo();
        for (const std::string& name : change.affected) {
            if (info.propertyNamesToIndex().contains(name)) {
                updateIndexForObject(*change.owner, name, plat::Value(), change.owner->valueForKey(name));
            }
        }
    }
    if (!holdsRecords(oldValue) && !holdsRecords(newValue)) return changes;
    // A replaced reference or array of references: the owners that read through it now read through the new
    // records.
    const std::string& recordKey = record.storageKey();
    for (const sdb::Dependency& dependency : record.objectClassInfo().dependencies()) {
        if (dependency.path.front() != key) continue;
        linkReference(oldValue, recordKey, dependency, 1, false);
        linkReference(newValue, recordKey, dependency, 1, true, containerKeyOf(record));
    }
    if (auto it = dependentLinks_.find(recordKey); it != dependentLinks_.end()) {
        const std::vector<DependentLink> links = it->second;
        for (const DependentLink& l : links) {
            if (l.depth + 1 >= l.dependency->path.size() || l.dependency->path[l.depth] != key) continue;
            auto owner = registeredObjectWithStorageKey(l.ownerKey);
            linkReference(oldValue, l.ownerKey, *l.dependency, l.depth + 1, false);
            linkReference(newValue, l.ownerKey, *l.dependency, l.depth + 1, true, owner ? containerKeyOf(*owner) : nullptr);
        }
    }
    return changes;
}
