// sdb::ClassInfo: the data model of one record class (its property table, its superclass, its declarations on
// indexing, full text, copying and automatic deletion) with every derived name set computed once.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QFLevelDB/Sources/PropertyInfo.h"

namespace sdb {

class ClassInfo;

/// Class-level declarations beyond the property flags. Each list extends the superclass's unless it says "exactly".
struct ClassOptions {
    /// Whether records of the class are deleted when released unreferenced; inherited when unset (base: yes).
    std::optional<bool> autoDelete = {};
    /// Changed property -> the derived indexed properties whose index keys it changes.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> affects = {};
    /// Names (own or inherited) the class does not store, copy or observe.
    std::vector<std::string_view> notPersisted = {};
    /// Inherited names to skip or to assign when copying.
    std::vector<std::string_view> skipCopy = {};
    std::vector<std::string_view> assignCopy = {};
    /// Replaces the indexed set wholly (for classes whose index set is given exactly).
    std::optional<std::vector<std::string_view>> indexedExactly = {};
    /// Replaces the full-text set wholly.
    std::optional<std::vector<std::string_view>> fullTextExactly = {};
    /// Protocols the class adopts (by name), answered for proxies without loading.
    std::vector<std::string_view> protocols = {};
    /// Derived indexed values that read through referenced records: key path -> the derived indexed properties it
    /// changes. A key path names reference properties, to-one or to-many (an array of references, every record of
    /// which lies on the path), and ends in the property of the referenced record, as in {"details.count",
    /// {"detailCount"}}: a change of "count" in the record held by "details" (or of the "details" reference itself)
    /// moves the owner's "detailCount" entry at once; with {"items.count", {"total"}} so does a change of "count" in
    /// any record of the "items" array, and a replaced array (a record added or removed).
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> affectsThrough = {};
};

/// A dependency of derived indexed values on a property of a referenced record.
struct Dependency {
    /// The reference properties followed from the owner, then the property of the last record reached (at least two
    /// names).
    std::vector<std::string> path;
    /// The owner's derived indexed properties that read through the path.
    std::vector<std::string> affected;
};

/// A property as one class sees it: the descriptor plus the class's decisions about it.
struct ClassProperty {
    const PropertyInfo* info = nullptr;
    std::string name;
    /// The class whose view this is, and that class's derived indexed properties a change of this one moves:
    /// resolved once, so that a change does not look them up by name.
    const ClassInfo* owner = nullptr;
    const std::vector<std::string>* affects = nullptr;
    const std::vector<std::string>* affectsThroughReference = nullptr;
    bool persisted = false;
    bool observed = false;
    bool indexed = false;
    bool fullText = false;
    bool skipCopy = false;
    bool assignCopy = false;
};

/// The constant description of a record class. Built once (a function-local static in T::classInfo()); never
/// copied. Thread-safe to read.
class ClassInfo {
public:
    /// REQUIRES: `superclass` is null only for SDBObject itself.
    ClassInfo(std::string_view name, const ClassInfo* superclass, std::span<const PropertyInfo> properties,
              ClassOptions options = {});
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& name() const { return name_; }
    const ClassInfo* superclass() const { return superclass_; }
    /// This class or a subclass of `other`.
    bool isSubclassOf(const ClassInfo& other) const;
    /// This class or a subclass of the class named `className`.
    bool isKindOf(std::string_view className) const;
    bool conformsToProtocol(std::string_view protocolName) const;

    /// The property of that name (a subclass's declaration wins); null when there is none.
    const ClassProperty* property(std::string_view name) const;
    /// The same lookup for names asked in ascending order, such as a stored record's keys: `hint` carries the
    /// position after the previous find from one call to the next (start with 0).
    const ClassProperty* property(std::string_view name, size_t& hint) const;
    /// The property whose setter carries the tag (see kSetterTag).
    const ClassProperty* propertyForSetterTag(const void* tag) const;
    /// Every declared property of the class chain.
    const std::vector<const ClassProperty*>& properties() const { return all_; }
    /// The persisted properties in case-insensitive name order (the order records are written in).
    const std::vector<const ClassProperty*>& persistedPropertiesSorted() const { return persistedSorted_; }
    /// Whether no persisted name holds a "#" or a NUL: the stored keys of the record map (each name, alone or with a
    /// suffix beginning with "#") are then distinct and whole.
    bool persistedNamesArePlain() const { return persistedNamesPlain_; }

    /// Names of every read-write property of the class chain. allPropertyNames
    const std::unordered_set<std::string>& allPropertyNames() const { return allNames_; }
    /// propertyNamesToNotPersist
    const std::unordered_set<std::string>& propertyNamesToNotPersist() const { return notPersisted_; }
    /// propertyNamesToPersist
    const std::unordered_set<std::string>& propertyNamesToPersist() const { return persistedNames_; }
    /// Case-insensitively sorted. propertyNamesToPersistSorted
    const std::vector<std::string>& propertyNamesToPersistSorted() const { return persistedSortedNames_; }
    /// Persisted names less "isRegistered", with the indexed names. propertyNamesToObserve
    const std::unordered_set<std::string>& propertyNamesToObserve() const { return observedNames_; }
    /// propertyNamesToIndex
    const std::unordered_set<std::string>& propertyNamesToIndex() const { return indexedNames_; }
    /// propertyNamesForFulltextSearch
    const std::unordered_set<std::string>& propertyNamesForFulltextSearch() const { return fullTextNames_; }
    /// indexedPropertiesAffectedByChangedProperty:
    const std::vector<std::string>& indexedPropertiesAffectedByChangedProperty(std::string_view name) const;
    /// The same for a property of the class chain, without a lookup when it is this class's own view of it.
    const std::vector<std::string>& indexedPropertiesAffectedByChangedProperty(const ClassProperty& property) const {
        return property.owner == this ? *property.affects : indexedPropertiesAffectedByChangedProperty(property.name);
    }
    /// The dependencies of derived indexed values on properties of referenced records (own and inherited).
    const std::vector<Dependency>& dependencies() const { return dependencies_; }
    /// The derived names of the dependencies that start at the reference property `name`, less those that
    /// indexedPropertiesAffectedByChangedProperty already gives: they move too when the reference is replaced.
    const std::vector<std::string>& indexedPropertiesAffectedThroughReference(std::string_view name) const;
    const std::vector<std::string>& indexedPropertiesAffectedThroughReference(const ClassProperty& property) const {
        return property.owner == this ? *property.affectsThroughReference
                                      : indexedPropertiesAffectedThroughReference(property.name);
    }
    /// propertyNamesToSkipDuringCopy
    const std::unordered_set<std::string>& propertyNamesToSkipDuringCopy() const { return skipCopyNames_; }
    /// propertyNamesToAssignDuringCopy
    const std::unordered_set<std::string>& propertyNamesToAssignDuringCopy() const { return assignCopyNames_; }
    /// instancesShouldAutoDelete
    bool instancesShouldAutoDelete() const { return autoDelete_; }

    /// "set" + capitalised name + ":"; empty for an empty name. selectorForPropertySetter:
    static std::string selectorForPropertySetter(std::string_view propertyName);

private:
    std::string name_;
    const ClassInfo* superclass_;
    std::vector<std::unique_ptr<ClassProperty>> owned_;
    std::vector<const ClassProperty*> all_;
    std::vector<const ClassProperty*> persistedSorted_;
    std::vector<std::pair<std::string_view, const ClassProperty*>> byName_;  // sorted by name
    // The same properties in an open-addressed table (a power of two long, at most half full) for lookups by a
    // name alone, the most frequent question records are asked.
    std::vector<const ClassProperty*> nameSlots_;
    static size_t nameSlot(std::string_view name, size_t mask);
    std::unordered_map<const void*, const ClassProperty*> bySetter_;
    std::unordered_set<std::string> allNames_, notPersisted_, persistedNames_, observedNames_, indexedNames_,
        fullTextNames_, skipCopyNames_, assignCopyNames_, protocols_;
    std::vector<std::string> persistedSortedNames_;
    std::unordered_map<std::string, std::vector<std::string>> affects_;
    std::vector<Dependency> dependencies_;
    std::unordered_map<std::string, std::vector<std::string>> affectedThroughReference_;
    bool autoDelete_ = true;
    bool persistedNamesPlain_ = true;
};

}  // namespace sdb
