// Known classes, class metadata and property indexes: the index key format and its value texts, moving one
// record's entry at each change, and the open-time check that rebuilds the entries of classes whose declared index
// set changed.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/StoredRecordKeys.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {

constexpr std::string_view kClassPrefix = "/class/";
constexpr std::string_view kMetadataPrefix = "/metadata/";
constexpr std::string_view kIndexKeysPathComponent = "/indexedkeys/";
constexpr size_t kIndexPrefixLength = 8;  // "/sindex/", "/dindex/" and "/findex/" alike

// The shortest decimal text that reads back as the same number, never in exponent form: the store's numeric key
// order parses digits, "-" and "." only, so "1e-05" would sort as 105.
std::string floatingText(const plat::Number& number) {
    char buffer[400];
    std::to_chars_result r =
        number.typeCode() == 'f'
            ? std::to_chars(buffer, buffer + sizeof buffer, number.floatValue(), std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, number.doubleValue(), std::chars_format::fixed);
    if (r.ec != std::errc()) return number.description();
    return std::string(buffer, r.ptr);
}

std::string numberText(const plat::Number& number) {
    std::string text = number.isFloatingPoint() ? floatingText(number) : number.description();
    // Numbers answer their text with every "/" escaped (none of ours carries one; the rule keeps keys parseable).
    for (size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 2)) text.insert(i, 1, '\\');
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------- key format

const char* SDBContext::indexPathPrefixForMethodReturnType(char typeCode) {
    switch (typeCode) {
        case 'B':
        case 'c':
        case 'I':
        case 'i':
        case 'S':
        case 's':
        case 'L':
        case 'l':
        case 'Q':
        case 'q':
            return "/dindex/";
        case 'd':
        case 'f':
            return "/findex/";
        default:
            return "/sindex/";
    }
}

bool SDBContext::methodReturnTypeIsNumberType(char typeCode) {
    return typeCode != '\0' && std::string_view("BILQScdfilqs").find(typeCode) != std::string_view::npos;
}

std::string SDBContext::indexKeyPrefixForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName) {
    const sdb::ClassProperty* property = classInfo.property(propertyName);
    std::string prefix = indexPathPrefixForMethodReturnType(property ? property->info->typeCode : '\0');
    prefix += classInfo.name();
    prefix += '/';
    prefix += propertyName;
    prefix += '/';
    return prefix;
}

std::optional<std::string> SDBContext::indexValueText(const plat::Value& value) {
    switch (value.type()) {
        case plat::ValueType::Nil:
        case plat::ValueType::Null:
            return std::nullopt;
        case plat::ValueType::Date:
            return SDBEncoder::dateStringFromDate(*value.date());
        case plat::ValueType::Number:
            return numberText(*value.number());
        case plat::ValueType::String:
            return *value.string();
        default:
            qf::raiseInconsistency(plat::format(
                "indexed properties must have string, number, boolean or date values, not %@", value.description()));
    }
}

namespace {

// Replaces what follows the first `prefixLength` bytes of `key` (a class and property prefix) with the value text,
// "/" and the uuid: one prefix serves every entry of a property.
void completeIndexKey(std::string& key, size_t prefixLength, const plat::Value& value, std::string_view uuid) {
    std::optional<std::string> text = SDBContext::indexValueText(value);
    if (!text) qf::raiseInconsistency("Invalid parameter not satisfying: inValue");
    key.resize(prefixLength);
    key += *text;
    key += '/';
    key += uuid;
}

// Whether two values give the same index key text: told without building the texts for equal strings, integers
// of one type and dates, and floating values of one type other than zero (whose sign shows in the text).
bool sameIndexText(const plat::Value& a, const plat::Value& b) {
    if (a.type() == b.type()) {
        switch (a.type()) {
            case plat::ValueType::String: return *a.string() == *b.string();
            case plat::ValueType::Date:
                if (a.date()->timeIntervalSince1970() == b.date()->timeIntervalSince1970()) return true;
                break;
            case plat::ValueType::Number: {
                const plat::Number& x = *a.number();
                const plat::Number& y = *b.number();
                if (x.typeCode() != y.typeCode()) break;
                if (!x.isFloatingPoint()) return x.compare(y) == 0;
                if (x.doubleValue() == y.doubleValue() && x.doubleValue() != 0) return true;
                break;
            }
            default: break;
        }
    }
    return SDBContext::indexValueText(a) == SDBContext::indexValueText(b);
}

}  // namespace

std::string SDBContext::indexKeyForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName,
                                         const plat::Value& value, std::string_view uuid) {
    if (propertyName.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inPropertyName");
    std::string key = indexKeyPrefixForClass(classInfo, propertyName);
    completeIndexKey(key, key.size(), value, uuid);
    return key;
}

// ---------------------------------------------------------------------------------------------------- entries

void SDBContext::updateIndexForObject(SDBObject& object, std::string_view propertyName, const plat::Value& oldValue,
                                      const plat::Value& newValue) {
    if (propertyName.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inPropertyName");
    if (object.indexNotes_ != 0 && isNewInOpenBatch(object)) {
        noteIndexChange(object, propertyName, oldValue, newValue);
        return;
    }
    const bool hadEntry = !oldValue.isNilOrNull();
    const bool getsEntry = !newValue.isNilOrNull();
    const std::string& uuid = object.uuid_;
    std::string key = indexKeyPrefixForClass(object.objectClassInfo(), propertyName);
    const size_t prefixLength = key.size();
    // The delete comes first, so an unchanged value keeps its key; both land in one batch. A record new in the
    // batch around this one has its entries only there: a setter called right after registration moves the
    // default's entry within the batch, and the database never sees the default's key come and go.
    WriteBatchScope batch(*this);
    if (hadEntry) {
        completeIndexKey(key, prefixLength, oldValue, uuid);
        deleteKeyOfRecord(object, key);
    }
    if (getsEntry) {
        completeIndexKey(key, prefixLength, newValue, uuid);
        putKey(key, "1");
    }
}

void SDBContext::noteIndexChange(SDBObject& object, std::string_view propertyName, const plat::Value& oldValue,
                                 const plat::Value& newValue) {
    const bool hadEntry = !oldValue.isNilOrNull();
    const bool getsEntry = !newValue.isNilOrNull();
    // A value no key can be made of is refused now, as building its key would refuse it.
    for (const plat::Value* value : {&oldValue, &newValue}) {
        if (!value->isNilOrNull()) (void)indexValueText(*value);
    }
    const uint32_t slot = object.indexNotes_ - 1;
    auto& entries = notedIndexEntries_[slot].entries;
    if (hadEntry) {
        for (size_t i = entries.size(); i-- > 0;) {
            if (entries[i].first != propertyName || !sameIndexText(entries[i].second, oldValue)) continue;
            noteUndo_.push_back({slot, static_cast<uint32_t>(i), false, std::move(entries[i])});
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!getsEntry) return;
    for (const auto& [name, value] : entries) {
        if (name == propertyName && sameIndexText(value, newValue)) return;  // its key is there already
    }
    entries.emplace_back(std::string(propertyName), newValue);
    noteUndo_.push_back({slot, static_cast<uint32_t>(entries.size() - 1), true, {}});
}

void SDBContext::stageNotedIndexEntries() {
    std::vector<NotedIndexEntries> noted = std::move(notedIndexEntries_);
    notedIndexEntries_.clear();
    noteUndo_.clear();
    std::string key;
    for (const NotedIndexEntries& record : noted) {
        for (const auto& [name, value] : record.entries) {
            key = indexKeyPrefixForClass(*record.classInfo, name);
            completeIndexKey(key, key.size(), value, record.uuid);
            putKey(key, "1");
        }
    }
}

void SDBContext::removeAllIndexesForClass(const sdb::ClassInfo& classInfo, std::string_view propertyName) {
    WriteBatchScope batch(*this);
    for (const std::string& key : allKeysWithPrefix(indexKeyPrefixForClass(classInfo, propertyName))) deleteKey(key);
}

namespace {

// The text after the last "/" of a key. Most keys end in a 36-character uuid: a forward check of those characters
// is quicker than a search back.
std::string_view lastComponent(std::string_view key) {
    constexpr size_t kUUIDLength = 36;
    if (key.size() > kUUIDLength && key[key.size() - kUUIDLength - 1] == '/' &&
        key.find('/', key.size() - kUUIDLength) == std::string_view::npos) {
        return key.substr(key.size() - kUUIDLength);
    }
    const size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The hash of a record's uuid: the 36 characters read as five words, multiplied side by side and mixed once (other
// lengths take the general string hash).
uint32_t uuidHash(std::string_view uuid) {
    constexpr size_t kUUIDLength = 36;
    if (uuid.size() != kUUIDLength) return static_cast<uint32_t>(sdb::StringHash()(uuid));
    auto word = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, uuid.data() + at, sizeof w);
        return w;
    };
    uint64_t h = (word(0) * 0x9E3779B97F4A7C15ull) ^ (word(8) * 0xC2B2AE3D27D4EB4Full) ^
                 (word(16) * 0x165667B19E3779F9ull) ^ (word(24) * 0xD6E8FEB86659FD93ull) ^
                 (word(28) * 0xFF51AFD7ED558CCDull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

bool SDBContext::findNotedIndexEntry(std::string_view key, bool* found) const {
    // Reads of single index keys are rare (the scans read the database): the notes are searched through.
    if (!key.starts_with("/dindex/") && !key.starts_with("/sindex/") && !key.starts_with("/findex/")) return false;
    const std::string_view uuid = lastComponent(key);
    std::string built;
    for (const NotedIndexEntries& record : notedIndexEntries_) {
        if (record.uuid != uuid) continue;
        *found = false;
        for (const auto& [name, value] : record.entries) {
            built = indexKeyPrefixForClass(*record.classInfo, name);
            completeIndexKey(built, built.size(), value, record.uuid);
            if (built == key) *found = true;
        }
        return true;
    }
    return false;
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::objectsForIndexKeys(const std::vector<std::string>& indexKeys,
                                                                       bool allowDeadProxies) {
    IndexKeyRecords records(*this);
    for (const std::string& key : indexKeys) records.add(key);
    return records.takeProxies(allowDeadProxies);
}

SDBContext::IndexKeyRecords::IndexKeyRecords(SDBContext& context) : context_(context) {}

std::string_view SDBContext::IndexKeyRecords::storageKey(size_t i) const {
    const size_t begin = i == 0 ? 0 : entries_[i - 1].end;
    return std::string_view(storageKeys_).substr(begin, entries_[i].end - begin);
}

std::string_view SDBContext::IndexKeyRecords::uuid(size_t i) const {
    return std::string_view(storageKeys_).substr(entries_[i].end - entries_[i].uuidLength, entries_[i].uuidLength);
}

void SDBContext::IndexKeyRecords::add(std::string_view key) {
    // After the 8-character prefix: class name first, uuid last.
    if (key.size() <= kIndexPrefixLength) return;
    const std::string_view rest = key.substr(kIndexPrefixLength);
    // Mostly the class of the key before: then no search for the end of its name.
    const bool sameClass = !classKeyPrefix_.empty() && rest.size() > className_.size() &&
                           rest[className_.size()] == '/' && rest.starts_with(className_);
    if (!sameClass) {
        if (!entries_.empty()) mixedClasses_ = true;
        const size_t classEnd = rest.find('/');
        if (classEnd == std::string_view::npos || classEnd == 0) return;
        className_.assign(rest.substr(0, classEnd));
        classInfo_ = sdb::ClassRegistry::shared().classInfoNamed(className_);
        classKeyPrefix_.assign("/obj/").append(className_).append("/");
    }
    const std::string_view uuid = lastComponent(rest);
    if (uuid.empty() || listed(uuid)) return;
    if (entries_.empty()) {
        entries_.reserve(64);
        storageKeys_.reserve(64 * (classKeyPrefix_.size() + uuid.size()));
    }
    storageKeys_.append(classKeyPrefix_).append(uuid);
    entries_.push_back({storageKeys_.size(), uuid.size(), classInfo_});
}

size_t SDBContext::IndexKeyRecords::position(std::string_view uuid, uint64_t hash, size_t* freeSlot) const {
    // The stored hash bits spare most comparisons of uuids.
    const size_t mask = listedUUIDs_.size() - 1;
    size_t slot = hash & mask;
    for (; listedUUIDs_[slot] != 0; slot = (slot + 1) & mask) {
        const uint64_t entry = listedUUIDs_[slot];
        const size_t at = (entry & 0xFFFFFFFFu) - 1;
        if ((entry >> 32) == hash && this->uuid(at) == uuid) return at;
    }
    if (freeSlot) *freeSlot = slot;
    return std::string_view::npos;
}

bool SDBContext::IndexKeyRecords::listed(std::string_view uuid) {
    // A record is listed once, at its first key. The table stays at most half full, so probes are short.
    if (listedUUIDs_.size() < 2 * (entries_.size() + 1)) {
        std::vector<uint64_t> grown(std::max<size_t>(128, 4 * listedUUIDs_.size()), 0);
        for (uint64_t entry : listedUUIDs_) {
            if (entry == 0) continue;
            size_t slot = (entry >> 32) & (grown.size() - 1);
            while (grown[slot] != 0) slot = (slot + 1) & (grown.size() - 1);
            grown[slot] = entry;
        }
        listedUUIDs_.swap(grown);
    }
    const uint64_t hash = uuidHash(uuid);
    size_t slot = 0;
    if (position(uuid, hash, &slot) != std::string_view::npos) return true;
    listedUUIDs_[slot] = (hash << 32) | (entries_.size() + 1);
    return false;
}

std::vector<uint8_t> SDBContext::IndexKeyRecords::storedByWalk() const {
    // A look-up per record searches the whole key space; when the records are a fair part of their class, one walk
    // over the class's record keys answers for all of them, and what it found is kept (in step with later writes)
    // for the next question about the class. The walk gives up past a few keys per record (a narrow range in a
    // large class), and on a read error: the records are then looked up one by one.
    if (mixedClasses_ || entries_.empty() || !context_.db_) return {};
    std::vector<uint8_t> stored(entries_.size(), 0);
    if (const auto* known = context_.storedRecordKeys_->recordsOfClass(className_)) {
        for (size_t i = 0; i < entries_.size(); ++i) stored[i] = known->contains(uuid(i));
        return stored;
    }
    const std::string_view prefix = classKeyPrefix_;
    const size_t budget = 4 * entries_.size() + 64;
    sdb::StoredRecordKeys::UUIDSet found;
    std::unique_ptr<leveldb::Iterator> it(context_.db_->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(sdb::slice(prefix)); it->Valid(); it->Next()) {
        const std::string_view key = sdb::view(it->key());
        if (!key.starts_with(prefix)) break;
        if (found.size() >= budget) return {};
        const std::string_view uuid = key.substr(prefix.size());
        const size_t at = position(uuid, uuidHash(uuid), nullptr);
        if (at != std::string_view::npos) stored[at] = 1;
        found.emplace(uuid);
    }
    if (!it->status().ok()) return {};
    context_.storedRecordKeys_->keep(className_, std::move(found));
    return stored;
}

std::vector<uint8_t> SDBContext::IndexKeyRecords::answered(bool allowDeadProxies) const {
    if (allowDeadProxies || entries_.empty()) return std::vector<uint8_t>(entries_.size(), 1);
    std::vector<uint8_t> stored = storedByWalk();
    if (stored.empty()) {
        stored.assign(entries_.size(), 0);
        if (context_.db_) {
            // One iterator for all the look-ups: a key is found without copying its value.
            std::unique_ptr<leveldb::Iterator> it(context_.db_->NewIterator(leveldb::ReadOptions()));
            for (size_t i = 0; i < entries_.size(); ++i) {
                const std::string_view key = storageKey(i);
                it->Seek(sdb::slice(key));
                stored[i] = it->Valid() && sdb::view(it->key()) == key;
            }
        }
    }
    const auto& pending = context_.pendingWrites_;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const std::string_view key = storageKey(i);
        // A write still pending in an open batch decides over the database; a live record exists whether or not
        // it has reached the disk yet.
        bool exists = stored[i] != 0;
        if (!pending.empty()) {
            if (auto write = pending.find(key); write != pending.end()) exists = write->second.has_value();
        }
        exists = exists || context_.registeredObjectWithStorageKey(key);
        if (!exists) plat::logf("Could not create proxy for storage key %@", key);
        stored[i] = exists;
    }
    return stored;
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::IndexKeyRecords::takeProxies(bool allowDeadProxies) {
    const std::vector<uint8_t> keep = answered(allowDeadProxies);
    std::vector<std::shared_ptr<SDBProxy>> proxies;
    if (entries_.empty()) return proxies;
    const std::shared_ptr<SDBContext> self = context_.shared_from_this();
    proxies.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (keep[i]) proxies.push_back(SDBProxy::create(self, storageKey(i), entries_[i].classInfo));
    }
    return proxies;
}

sdb::UUIDList SDBContext::IndexKeyRecords::takeUUIDs(bool allowDeadProxies) {
    const std::vector<uint8_t> keep = answered(allowDeadProxies);
    sdb::UUIDList uuids;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (keep[i]) uuids.push_back(uuid(i));
    }
    return uuids;
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::objectsForStorageKeys(const std::vector<std::string>& storageKeys) {
    std::vector<std::shared_ptr<SDBProxy>> proxies;
    std::unordered_set<std::string_view> seen;
    for (const std::string& key : storageKeys) {
        if (key.empty() || !seen.insert(key).second) continue;
        if (auto proxy = proxyObjectForStorageKey(key, false)) proxies.push_back(std::move(proxy));
    }
    return proxies;
}

// ---------------------------------------------------------------------------------------------------- known classes

std::string SDBContext::knownClassKeyForClass(const sdb::ClassInfo& classInfo) {
    return std::string(kClassPrefix) + classInfo.name();
}

void SDBContext::buildKnownClassListFromDatabase() {
    knownClasses_.clear();
    iterateOverDataStartingAtKey(kClassPrefix, [&](std::string_view key, std::string_view) {
        std::string_view name = key.substr(kClassPrefix.size());
        // Classes this program does not have are left alone: their records are never re-indexed.
        if (!name.empty() && name.find('/') == std::string_view::npos &&
            sdb::ClassRegistry::shared().classInfoNamed(name)) {
            knownClasses_.insert(std::string(name));
        }
    });
}

void SDBContext::updateKnownClassListForClass(const sdb::ClassInfo& classInfo) {
    if (knownClasses_.insert(classInfo.name()).second) writeKey(knownClassKeyForClass(classInfo), "1");
}

// ---------------------------------------------------------------------------------------------------- metadata

std::string SDBContext::indexedPropertyNamesPrefixForClass(const sdb::ClassInfo& classInfo) {
    std::string prefix(kMetadataPrefix);
    prefix += classInfo.name();
    prefix += kIndexKeysPathComponent;
    return prefix;
}

std::set<std::string> SDBContext::storedKeysForIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    std::vector<std::string> keys = allKeysWithPrefix(indexedPropertyNamesPrefixForClass(classInfo));
    return std::set<std::string>(keys.begin(), keys.end());
}

std::set<std::string> SDBContext::savedIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    std::set<std::string> names;
    for (const std::string& key : storedKeysForIndexedPropertyNamesForClass(classInfo)) {
        names.insert(key.substr(key.rfind('/') + 1));
    }
    return names;
}

bool SDBContext::storeIndexPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    const std::string prefix = indexedPropertyNamesPrefixForClass(classInfo);
    for (const std::string& name : classInfo.propertyNamesToIndex()) {
        if (!putKey(prefix + name, "1")) {
            plat::systemLog("error writing object to database");
            return false;
        }
    }
    return true;
}

void SDBContext::deleteMetadataForClass(const sdb::ClassInfo& classInfo) {
    for (const std::string& key : storedKeysForIndexedPropertyNamesForClass(classInfo)) deleteKey(key);
}

bool SDBContext::metadataIsCurrentForClass(const sdb::ClassInfo& classInfo) {
    const auto& declared = classInfo.propertyNamesToIndex();
    const std::set<std::string> saved = savedIndexedPropertyNamesForClass(classInfo);
    bool current = saved.size() == declared.size();
    for (const std::string& name : saved) current = current && declared.contains(name);
    if (current) classesWithCheckedMetadata_.insert(classInfo.name());
    return current;
}

void SDBContext::saveCurrentMetadataForClassIfNecessary(const sdb::ClassInfo& classInfo) {
    if (metadataIsCurrentForClass(classInfo)) return;
    plat::logf("updating metadata for class: %@", classInfo.name());
    WriteBatchScope batch(*this);
    deleteMetadataForClass(classInfo);
    storeIndexPropertyNamesForClass(classInfo);
    classesWithCheckedMetadata_.insert(classInfo.name());
}

void SDBContext::saveMetadataForClass(const sdb::ClassInfo& classInfo) {
    if (!classesWithCheckedMetadata_.contains(classInfo.name())) saveCurrentMetadataForClassIfNecessary(classInfo);
}

bool SDBContext::metadataDidChanged() {
    for (const std::string& name : knownClasses_) {
        const sdb::ClassInfo* info = sdb::ClassRegistry::shared().classInfoNamed(name);
        if (info && !metadataIsCurrentForClass(*info)) return true;
    }
    return false;
}

void SDBContext::updateAllIndexesIfMetadataChanged() {
    if (!metadataDidChanged()) return;
    auto& center = plat::NotificationCenter::defaultCenter();
    center.post(kSDBMetadataUpdateStartedNotification, this);
    for (const std::string& name : knownClasses_) {
        const sdb::ClassInfo* info = sdb::ClassRegistry::shared().classInfoNamed(name);
        if (!info || metadataIsCurrentForClass(*info)) continue;
        updateIndexesForAllObjectsOfClass(*info);
        saveCurrentMetadataForClassIfNecessary(*info);
    }
    center.post(kSDBMetadataUpdateFinishedNotification, this);
}

void SDBContext::updateIndexesForAllObjectsOfClass(const sdb::ClassInfo& classInfo) {
    const std::set<std::string> saved = savedIndexedPropertyNamesForClass(classInfo);
    const auto& current = classInfo.propertyNamesToIndex();
    std::vector<std::string> added;
    for (const std::string& name : current) {
        if (!saved.contains(name)) added.push_back(name);
    }
    if (!added.empty()) {
        // One record at a time, only for the properties that became indexed.
        for (const auto& proxy : allObjectsOfClass(classInfo)) {
            std::shared_ptr<SDBObject> record = proxy->targetObject();
            if (!record) continue;
            WriteBatchScope batch(*this);
            for (const std::string& name : added) {
                updateIndexForObject(*record, name, plat::Value(), record->valueForKeyPath(name));
            }
            proxy->releaseTarget();
        }
    }
    for (const std::string& name : saved) {
        if (!current.contains(name)) removeAllIndexesForClass(classInfo, name);
    }
}

void SDBContext::deleteAllIndexesAndClassMetadata() {
    // One pass over the whole key space collects the keys; they are deleted after the iterator is gone.
    std::vector<std::string> doomed;
    enumerateDatabaseEntriesWithStartKey("", [&](std::string_view key, std::string_view, bool*) {
        for (std::string_view prefix : {"/sindex/", "/findex/", "/dindex/", "/metadata/"}) {
            if (key.starts_with(prefix)) {
                doomed.emplace_back(key);
                break;
            }
        }
    });
    WriteBatchScope batch(*this);
    for (const std::string& key : doomed) deleteKey(key);
}

std::map<std::string, int64_t> SDBContext::currentAllocationCounts() const {
    std::map<std::string, int64_t> counts;
    registeredObjects_.forEach([&](const SDBObject& record) {
        if (!record.weak_from_this().expired()) ++counts[record.className()];
    });
    return counts;
}
