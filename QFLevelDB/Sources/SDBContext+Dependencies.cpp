// Derived indexed values that read through referenced records: which registered owners read a record, and the index
// moves of those owners when a property of the record changes (inside the change, before any save).
#include <algorithm>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"

namespace {

// Whether following the first `depth` names of the path from `owner` arrives at the record `storageKey`.
bool reaches(const SDBObject& owner, const sdb::Dependency& dependency, size_t depth, std::string_view storageKey) {
    plat::Value value = owner.valueForKey(dependency.path.front());
    for (size_t i = 1;; ++i) {
        auto handle = value.objectAs<sdb::Referable>();
        if (!handle) return false;
        if (i == depth) return handle->storageKey() == storageKey;
        auto record = handle->targetObject();
        if (!record) return false;
        value = record->valueForKey(dependency.path[i]);
    }
}

bool sameLink(const std::string& ownerKey, const sdb::Dependency& dependency, size_t depth, const auto& link) {
    return link.dependency == &dependency && link.depth == depth && link.ownerKey == ownerKey;
}

}  // namespace

void SDBContext::linkReference(const plat::Value& reference, const std::string& ownerKey,
                               const sdb::Dependency& dependency, size_t depth, bool link) {
    auto handle = reference.objectAs<sdb::Referable>();
    if (!handle) return;
    const std::string& key = handle->storageKey();
    if (key.empty()) return;
    auto matches = [&](const DependentLink& l) { return sameLink(ownerKey, dependency, depth, l); };
    if (link) {
        std::vector<DependentLink>& links = dependentLinks_[key];
        if (std::none_of(links.begin(), links.end(), matches)) links.push_back({ownerKey, &dependency, depth});
    } else if (auto it = dependentLinks_.find(key); it != dependentLinks_.end()) {
        std::erase_if(it->second, matches);
        if (it->second.empty()) dependentLinks_.erase(it);
    }
    // A record already in memory leads on to the next record of the path.
    if (depth + 1 < dependency.path.size()) {
        if (auto record = registeredObjectWithStorageKey(key)) {
            linkReference(record->valueForKey(dependency.path[depth]), ownerKey, dependency, depth + 1, link);
        }
    }
}

void SDBContext::linkDependencies(SDBObject& record, bool link) {
    const std::string& key = record.storageKey();
    for (const sdb::Dependency& dependency : record.objectClassInfo().dependencies()) {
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
    if (!changes.empty() || !sdb::ClassRegistry::shared().isReadThroughReference(key)) return;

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
    if (!oldValue.objectAs<sdb::Referable>() && !newValue.objectAs<sdb::Referable>()) return changes;
    // A replaced reference: the owners that read through it now read through the new record.
    const std::string& recordKey = record.storageKey();
    for (const sdb::Dependency& dependency : record.objectClassInfo().dependencies()) {
        if (dependency.path.front() != key) continue;
        linkReference(oldValue, recordKey, dependency, 1, false);
        linkReference(newValue, recordKey, dependency, 1, true);
    }
    if (auto it = dependentLinks_.find(recordKey); it != dependentLinks_.end()) {
        const std::vector<DependentLink> links = it->second;
        for (const DependentLink& l : links) {
            if (l.depth + 1 >= l.dependency->path.size() || l.dependency->path[l.depth] != key) continue;
            linkReference(oldValue, l.ownerKey, *l.dependency, l.depth + 1, false);
            linkReference(newValue, l.ownerKey, *l.dependency, l.depth + 1, true);
        }
    }
    return changes;
}
