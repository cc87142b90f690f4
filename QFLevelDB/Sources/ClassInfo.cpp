// The derived name sets of a record class, computed once when its ClassInfo is built.
#include "QFLevelDB/Sources/ClassInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "platform/Format.h"
#include "platform/QFError.h"

namespace sdb {
namespace {

// Names of the base class's bookkeeping that no record stores.
const char* const kBaseNotPersisted[] = {"context",    "storageKey",     "isRegistered",    "hash",
                                         "superclass", "wasDeleted",     "isDetachedCopy", "insideDeleteCall"};

// Folded characters decide first, then length, then the raw bytes, so two different names never
// compare equal and the sorted order is repeatable: "Name" and "name" tie until the last step,
// where 'N' (78) sorts before 'n' (110).
bool lessCaseInsensitive(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
        // behaviour is undefined.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

// The superclass must be fully built, because its finished sets and property list are read here.
// Pointers to the rows of `properties` are kept, so that storage must outlive this object. The
// order of steps matters: name sets first, then the per-property views computed from them, then
// the lookup tables over those views.
ClassInfo::ClassInfo(std::string_view name, const ClassInfo* superclass, std::span<const PropertyInfo> properties,
                     ClassOptions options)
    : name_(name), superclass_(superclass) {
    // Inherit the superclass's decisions, then apply this class's own.
    std::unordered_set<std::string> indexed, fullText;
    // affectedThroughReference_ is not copied, since it is rebuilt below from the inherited and
    // own dependencies together.
    if (superclass_) {
        notPersisted_ = superclass_->notPersisted_;
        skipCopyNames_ = superclass_->skipCopyNames_;
        assignCopyNames_ = superclass_->assignCopyNames_;
        indexed = superclass_->indexedNames_;
        fullText = superclass_->fullTextNames_;
        affects_ = superclass_->affects_;
        dependencies_ = superclass_->dependencies_;
        protocols_ = superclass_->protocols_;
        autoDelete_ = superclass_->autoDelete_;
    } else {
        for (const char* n : kBaseNotPersisted) notPersisted_.insert(n);
    }
    if (options.autoDelete) autoDelete_ = *options.autoDelete;
    for (auto n : options.notPersisted) notPersisted_.insert(std::string(n));
    for (auto n : options.skipCopy) skipCopyNames_.insert(std::string(n));
    for (auto n : options.assignCopy) assignCopyNames_.insert(std::string(n));
    for (auto n : options.protocols) protocols_.insert(std::string(n));
    // Own entries are merged into the inherited list without duplicates: inherited {x} plus own
    // {x, y} gives {x, y}.
    for (const auto& [changed, derived] : options.affects) {
        auto& list = affects_[std::string(changed)];
        for (auto d : derived) {
            if (std::find(list.begin(), list.end(), d) == list.end()) list.emplace_back(d);
        }
    }
    for (const auto& [keyPath, derived] : options.affectsThrough) {
        Dependency dependency;
        // For "details.count" (13 characters) the first dot is at 7, giving "details"; the next
        // search finds none and is clamped to 13, giving "count"; start becomes 14 and the loop
        // ends. An empty key path yields one empty name, which the size check below rejects.
        for (size_t start = 0; start <= keyPath.size();) {
            const size_t dot = std::min(keyPath.find('.', start), keyPath.size());
            dependency.path.emplace_back(keyPath.substr(start, dot - start));
            start = dot + 1;
        }
        for (auto d : derived) dependency.affected.emplace_back(d);
        if (dependency.path.size() < 2 || dependency.affected.empty()) {
            qf::raiseInconsistency(plat::format("a dependency needs a reference and a property: %@", keyPath));
        }
        dependencies_.push_back(std::move(dependency));
    }
    // Runs once affects_ is final, because names already listed there are left out. If "details"
    // already affects {a} and a dependency through it affects {a, b}, only b is added.
    for (const Dependency& dependency : dependencies_) {
        const std::vector<std::string>& already = indexedPropertiesAffectedByChangedProperty(dependency.path.front());
        auto& list = affectedThroughReference_[dependency.path.front()];
        for (const std::string& d : dependency.affected) {
            if (std::find(already.begin(), already.end(), d) == already.end() &&
                std::find(list.begin(), list.end(), d) == list.end()) {
                list.push_back(d);
            }
        }
    }
    // Flags only add names. A subclass that redeclares a property without kTransient does not make
    // it persisted again if a superclass excluded it.
    for (const PropertyInfo& p : properties) {
        if (p.has(kTransient)) notPersisted_.insert(std::string(p.name));
        if (p.has(kIndexed)) indexed.insert(std::string(p.name));
        if (p.has(kFullText)) fullText.insert(std::string(p.name));
        if (p.has(kSkipCopy)) skipCopyNames_.insert(std::string(p.name));
        if (p.has(kAssignCopy)) assignCopyNames_.insert(std::string(p.name));
    }
    // Applied after the inherited names and the flags, so it overrides both; a list that is set
    // but empty leaves nothing indexed.
    if (options.indexedExactly) {
        indexed.clear();
        for (auto n : *options.indexedExactly) indexed.insert(std::string(n));
    }
    if (options.fullTextExactly) {
        fullText.clear();
        for (auto n : *options.fullTextExactly) fullText.insert(std::string(n));
    }
    indexedNames_ = std::move(indexed);
    fullTextNames_ = std::move(fullText);

    // The property chain: this class's rows first, then the inherited ones it does not redeclare.
    std::vector<const PropertyInfo*> infos;
    std::unordered_set<std::string_view> seen;
    for (const PropertyInfo& p : properties) {
        if (seen.insert(p.name).second) infos.push_back(&p);
    }
    if (superclass_) {  // the superclass's list already holds its whole chain
        for (const ClassProperty* p : superclass_->all_) {
            if (seen.insert(p->info->name).second) infos.push_back(p->info);
        }
    }
    // Each class makes its own ClassProperty even for inherited rows, because the same property
    // may, for instance, be persisted in the superclass and not here.
    for (const PropertyInfo* info : infos) {
        auto cp = std::make_unique<ClassProperty>();
        cp->info = info;
        cp->name = std::string(info->name);
        cp->owner = this;
        // These addresses stay good because affects_ and affectedThroughReference_ are not changed
        // after this point and a ClassInfo can be neither copied nor moved.
        cp->affects = &indexedPropertiesAffectedByChangedProperty(cp->name);
        cp->affectsThroughReference = &indexedPropertiesAffectedThroughReference(cp->name);
        const bool readWrite = !info->isReadOnly();
        if (readWrite) allNames_.insert(cp->name);
        cp->persisted = readWrite && !notPersisted_.contains(cp->name);
        cp->indexed = indexedNames_.contains(cp->name);
        cp->fullText = fullTextNames_.contains(cp->name);
        // An indexed property is observed even when it is not persisted, as with a read-only
        // derived value.
        cp->observed = (cp->persisted && cp->name != "isRegistered") || cp->indexed;
        cp->skipCopy = skipCopyNames_.contains(cp->name);
        cp->assignCopy = assignCopyNames_.contains(cp->name);
        if (cp->persisted) persistedNames_.insert(cp->name);
        if (cp->observed) observedNames_.insert(cp->name);
        // The raw pointer is taken before ownership moves; the object itself stays where it is on
        // the heap.
        all_.push_back(cp.get());
        owned_.push_back(std::move(cp));
    }
    // Indexed names without a property of their own are still observed (the check of index declarations reports
    // them elsewhere).
    for (const auto& n : indexedNames_) observedNames_.insert(n);
    for (const ClassProperty* p : all_) {
        byName_.emplace_back(p->name, p);
        // emplace keeps the first property for a tag, and this class's own rows come before
        // inherited ones in all_.
        if (p->info->setterTag) bySetter_.emplace(p->info->setterTag, p);
        if (p->persisted) persistedSorted_.push_back(p);
    }
    std::sort(byName_.begin(), byName_.end());
    // A power of two lets a mask replace the modulo, and twice the number of names guarantees
    // empty slots, which end an unsuccessful probe. Five properties need at least 10 slots and get
    // 16; none still gets 8.
    size_t slots = 8;
    while (slots < 2 * byName_.size()) slots *= 2;
    nameSlots_.assign(slots, nullptr);
    for (const auto& [n, p] : byName_) {
        size_t at = nameSlot(n, slots - 1);
        while (nameSlots_[at]) at = (at + 1) & (slots - 1);
        nameSlots_[at] = p;
    }
    std::sort(persistedSorted_.begin(), persistedSorted_.end(),
              [](const ClassProperty* a, const ClassProperty* b) { return lessCaseInsensitive(a->name, b->name); });
    for (const ClassProperty* p : persistedSorted_) {
        persistedSortedNames_.push_back(p->name);
        // The explicit length 2 keeps the NUL in the search set; as a plain C string it would end
        // after "#".
        if (p->name.find_first_of(std::string_view("#\0", 2)) != std::string::npos) persistedNamesPlain_ = false;
    }
}

// Compares by identity along the superclass chain, starting with this class, so a class counts as
// a subclass of itself.
bool ClassInfo::isSubclassOf(const ClassInfo& other) const {
    for (const ClassInfo* c = this; c; c = c->superclass_) {
        if (c == &other) return true;
    }
    return false;
}

bool ClassInfo::isKindOf(std::string_view className) const {
    for (const ClassInfo* c = this; c; c = c->superclass_) {
        if (c->name_ == className) return true;
    }
    return false;
}

// No walk up the chain is needed, since the constructor copied the superclass's protocols.
bool ClassInfo::conformsToProtocol(std::string_view protocolName) const {
    return protocols_.contains(std::string(protocolName));
}

// Building and lookup must use the same function and mask. "count" contributes its length 5 and
// 'c', 'u' and 't'; names that agree in all four collide and are separated by probing.
size_t ClassInfo::nameSlot(std::string_view name, size_t mask) {
    // Property names are short: the length and three of their characters spread them well enough.
    if (name.empty()) return 0;
    const auto at = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(name[i])); };
    const uint64_t h = (name.size() * 0x9E3779B97F4A7C15ull) ^ (at(0) << 8) ^ (at(name.size() / 2) << 16) ^
                       (at(name.size() - 1) << 24);
    // The multiplication carries the differences into the high bits, so the slot is taken from the
    // top 24 rather than the low ones.
    return static_cast<size_t>((h * 0xFF51AFD7ED558CCDull) >> 40) & mask;
}

// A miss ends at the first empty slot, whose null pointer is also the result.
const ClassProperty* ClassInfo::property(std::string_view name) const {
    const size_t mask = nameSlots_.size() - 1;
    for (size_t at = nameSlot(name, mask);; at = (at + 1) & mask) {
        const ClassProperty* p = nameSlots_[at];
        if (!p || p->name == name) return p;
    }
}

// Tries up to three entries from the hint, so up to two properties absent from the record are
// skipped cheaply. With a, b, c, d and hint 1, asking for "c" matches at index 2 and sets the hint
// to 3. Ascending means byte order here, not the case-insensitive order of persistedSorted_; other
// orders still work through the binary search.
const ClassProperty* ClassInfo::property(std::string_view name, size_t& hint) const {
    for (size_t i = hint; i < byName_.size() && i < hint + 3; ++i) {
        if (byName_[i].first == name) {
            hint = i + 1;
            return byName_[i].second;
        }
    }
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    // A miss leaves the hint alone, so an unknown key does not lose the place for the next one.
    if (it == byName_.end() || it->first != name) return nullptr;
    hint = static_cast<size_t>(it - byName_.begin()) + 1;
    return it->second;
}

const ClassProperty* ClassInfo::propertyForSetterTag(const void* tag) const {
    auto it = bySetter_.find(tag);
    return it == bySetter_.end() ? nullptr : it->second;
}

// The shared empty list is static so that the returned reference, which the constructor also
// stores, outlives the call.
const std::vector<std::string>& ClassInfo::indexedPropertiesAffectedByChangedProperty(std::string_view name) const {
    static const std::vector<std::string> none;
    auto it = affects_.find(std::string(name));
    return it == affects_.end() ? none : it->second;
}

// Answers for the first name of a path: with "details.count" it knows "details" but not "count".
const std::vector<std::string>& ClassInfo::indexedPropertiesAffectedThroughReference(std::string_view name) const {
    static const std::vector<std::string> none;
    auto it = affectedThroughReference_.find(std::string(name));
    return it == affectedThroughReference_.end() ? none : it->second;
}

// "details" gives "setDetails:"; only the first byte changes case.
std::string ClassInfo::selectorForPropertySetter(std::string_view propertyName) {
    if (propertyName.empty()) return {};
    std::string s = "set";
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(propertyName[0])));
    s.append(propertyName.substr(1));
    s += ':';
    return s;
}

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry registry;
    return registry;
}

// Adding a name again replaces its entry in place. The registry keeps a pointer to `info`, which
// must therefore outlive it.
void ClassRegistry::add(const ClassInfo& info, RecordFactory make) {
    std::lock_guard lock(mutex_);
    classes_[info.name()] = Entry{&info, make};
    for (const Dependency& dependency : info.dependencies()) {
        // Starts at 1 because the first name belongs to the owner itself; "a.b.c" records b and c.
        for (size_t i = 1; i < dependency.path.size(); ++i) readThroughNames_.insert(dependency.path[i]);
    }
}

// Matches by name alone, so a property of an unrelated class with the same name also gets a yes.
bool ClassRegistry::isReadThroughReference(std::string_view propertyName) const {
    std::lock_guard lock(mutex_);
    return readThroughNames_.find(propertyName) != readThroughNames_.end();
}

// The pointer is used after the lock is released; its address holds because map nodes do not move
// and no entry is erased.
const ClassRegistry::Entry* ClassRegistry::classNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

// Must not take mutex_ itself: classNamed locks it, and the mutex is not recursive.
const ClassInfo* ClassRegistry::classInfoNamed(std::string_view name) const {
    const Entry* e = classNamed(name);
    return e ? e->info : nullptr;
}

std::vector<const ClassInfo*> ClassRegistry::allClasses() const {
    std::lock_guard lock(mutex_);
    std::vector<const ClassInfo*> out;
    for (const auto& [name, entry] : classes_) out.push_back(entry.info);
    return out;
}

}  // namespace sdb
