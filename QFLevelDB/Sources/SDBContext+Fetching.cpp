// Index scans (below a value, from a value upwards, between two values), backward prefix walks, and fetching by
// class, by predicate and by indexed value.
#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include <algorithm>
#include <unordered_set>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/SystemLog.h"

namespace {

using sdb::slice;
using sdb::view;

}  // namespace

// ---------------------------------------------------------------------------------------------------- key helpers

std::string SDBContext::firstKeyStringGreaterThanKeyString(std::string_view key) {
    // An empty key has no last character to raise, and the index of the last byte taken below
    // would wrap around.
    if (key.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: [inKey length] > 0");
    // The last UTF-16 unit plus one: for text ending in a character below U+FFFF, the next code point.
    std::string out(key);
    // Continuation bytes have the form 10xxxxxx, so stepping back over them finds the lead byte of
    // the last character.
    size_t start = out.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    const unsigned char lead = static_cast<unsigned char>(out[start]);
    // For ASCII the byte itself is raised: "ab" gives "ac". 0x7F has no one-byte successor and
    // becomes C2 80, the encoding of U+0080.
    if (lead < 0x80) {
        if (lead < 0x7F) {
            out[start] = static_cast<char>(lead + 1);
            return out;
        }
        out.back() = static_cast<char>(0xC2);
        out += static_cast<char>(0x80);
        return out;
    }
    // Multi-byte: the byte string after every continuation is the last byte raised (carrying as needed).
    for (size_t i = out.size(); i-- > start;) {
        // C3 A9 becomes C3 AA. A last byte of BF becomes C0, which is no longer valid UTF-8 but
        // still sorts higher byte by byte, so the result is a bound for seeking and not text to
        // show. A byte of FF cannot be raised, so the one before it is raised and the tail cut
        // off.
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0xFF) {
            out[i] = static_cast<char>(c + 1);
            out.resize(i + 1);
            return out;
        }
    }
    // Reached when the bytes from the lead on are all FF. The appended byte makes the key longer
    // and therefore greater than the one passed in.
    out += static_cast<char>(0xFF);
    return out;
}

// With the start key "/i/C/n/5/", the key "/i/C/n/5/u1" matches and "/i/C/n/5/6/u1" does not. A
// start key that stops inside a value or before the slash ahead of the uuid matches no index key,
// since a "/" is then left in the remainder. The start key itself does not match either.
bool SDBContext::indexKeyMatchesStart(std::string_view indexKey, std::string_view startKey) {
    // What follows the start key must be the uuid alone: no further "/" (a value's own "/" is escaped, so "A/B"
    // never passes for "A").
    return indexKey.size() > startKey.size() && indexKey.starts_with(startKey) &&
           indexKey.find('/', startKey.size()) == std::string_view::npos;
}

std::string SDBContext::valueFromIndexKey(std::string_view indexKey) {
    // "/", prefix word, class, property, value parts…, uuid.
    size_t begin = 0;
    // After four slashes `begin` stands on the first character of the value. In "/i/C/n/a\/b/u1"
    // that is the "a", and the last slash, before the uuid, ends the value.
    for (int slashes = 0; slashes < 4 && begin != std::string_view::npos; ++slashes) {
        begin = indexKey.find('/', begin);
        if (begin != std::string_view::npos) ++begin;
    }
    const size_t end = indexKey.rfind('/');
    // A key with no value part, such as "/i/C/n/u1", has its last slash just before `begin`. The
    // check returns empty text there, where the subtraction below would wrap around.
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return {};
    std::string value(indexKey.substr(begin, end - begin));
    // Erasing the backslash leaves its "/" at index i, so the search resumes one further on.
    // "a\/b" comes back as "a/b". Slashes between the parts of a value stay as well, so the result
    // does not show which slashes were escaped.
    for (size_t i = value.find("\\/"); i != std::string::npos; i = value.find("\\/", i + 1)) value.erase(i, 1);
    return value;
}

// ---------------------------------------------------------------------------------------------------- walks

void SDBContext::reverseEnumerateDatabaseEntriesWithStartKey(
    std::string_view startKey,
    const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block) {
    if (!db_ || startKey.empty()) return;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    // Seeking to the raised key stops on the first entry at or after it, so one step back gives
    // the last entry that can still carry the prefix.
    it->Seek(slice(firstKeyStringGreaterThanKeyString(startKey)));
    if (it->Valid()) {
        it->Prev();
    } else {
        // Nothing lies at or after the raised key, so the last entry of the database is the place
        // to begin. Prev() may not be called on an iterator that is not valid.
        it->SeekToLast();
    }
    bool stop = false;
    for (; it->Valid() && !stop; it->Prev()) {
        const std::string_view key = view(it->key());
        // The walk relies on the keys with this prefix lying side by side: the first one without
        // it ends the walk.
        if (!key.starts_with(startKey)) break;
        // Both views point into the iterator's memory and last until it moves, so a block that
        // keeps the key or value has to copy it. Setting `stop` ends the walk after this entry.
        if (block) block(key, view(it->value()), &stop);
    }
}

// Walks backwards from the start key while the required prefix holds, then reverses the list so
// that callers get ascending order, as from the upward scans.
std::vector<std::string> SDBContext::indexKeysLessThan(std::string_view startKey, std::string_view requiredPrefix,
                                                       bool includeStartKey) {
    std::vector<std::string> keys;
    if (!db_) return keys;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    it->Seek(slice(startKey));
    // Moves past the entries of the start value itself, so that the step back below lands on the
    // last of them. For the start key "/i/C/n/5/" that passes "/i/C/n/5/u1" and "/i/C/n/5/u2".
    // Without the flag the seek stays on the first of them, and the step back goes straight to a
    // smaller value.
    if (includeStartKey) {
        while (it->Valid() && indexKeyMatchesStart(view(it->key()), startKey)) it->Next();
    }
    if (it->Valid()) {
        it->Prev();
    } else {
        it->SeekToLast();
    }
    for (; it->Valid(); it->Prev()) {
        const std::string_view key = view(it->key());
        // When the entry just before the start already lies outside the prefix, the list stays
        // empty.
        if (!key.starts_with(requiredPrefix)) break;
        keys.emplace_back(key);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

namespace {

// The scans behind the key lists and the proxy lists: each key is handed to `visit` as a view that lasts for the call.
template <class Visit>
void scanGreaterThan(leveldb::DB* db, std::string_view startKey, std::string_view requiredPrefix, bool includeStartKey,
                     Visit&& visit) {
    if (!db) return;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(slice(startKey)); it->Valid(); it->Next()) {
        const std::string_view key = view(it->key());
        if (!key.starts_with(requiredPrefix)) break;
        // Entries of the start value come first and greater ones may follow, so they are passed
        // over without ending the scan. With the start key "/i/C/n/5/", "/i/C/n/5/u1" is left out
        // and "/i/C/n/6/u2" is visited.
        if (!includeStartKey && SDBContext::indexKeyMatchesStart(key, startKey)) continue;
        visit(key);
    }
}

// Both ends are included. There is no prefix check, so the two keys should belong to the same
// class and property, or the keys of others lying between them are visited too.
template <class Visit>
void scanBetween(leveldb::DB* db, const QFNumericKeyComparator& comparator, std::string_view startKey,
                 std::string_view endKey, Visit&& visit) {
    if (!db) return;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    const leveldb::Slice end = slice(endKey);
    for (it->Seek(slice(startKey)); it->Valid(); it->Next()) {
        const leveldb::Slice key = it->key();
        // A key that begins with the end key sorts after it but still belongs to the range: the
        // end "/i/C/n/9/" keeps "/i/C/n/9/u1". The comparator must agree with the order of the
        // database, or the scan would stop at the wrong entry.
        if (comparator.Compare(key, end) >= 0 && !key.starts_with(end)) break;
        visit(view(key));
    }
}

}  // namespace

std::vector<std::string> SDBContext::indexKeysGreaterThan(std::string_view startKey, std::string_view requiredPrefix,
                                                          bool includeStartKey) {
    std::vector<std::string> keys;
    // The scan's views end with the call, so the keys are copied into the list.
    scanGreaterThan(db_, startKey, requiredPrefix, includeStartKey,
                    [&](std::string_view key) { keys.emplace_back(key); });
    return keys;
}

std::vector<std::string> SDBContext::indexKeysBetweenStartKey(std::string_view startKey, std::string_view endKey) {
    std::vector<std::string> keys;
    scanBetween(db_, comparator_, startKey, endKey, [&](std::string_view key) { keys.emplace_back(key); });
    return keys;
}

void SDBContext::addIndexKeysGreaterThan(std::string_view startKey, std::string_view requiredPrefix,
                                         bool includeStartKey, IndexKeyRecords& records) {
    // The same scan as for the key list, but the keys go straight to `records` with no list of
    // strings in between.
    scanGreaterThan(db_, startKey, requiredPrefix, includeStartKey, [&](std::string_view key) { records.add(key); });
}

void SDBContext::addIndexKeysBetweenStartKey(std::string_view startKey, std::string_view endKey,
                                             IndexKeyRecords& records) {
    scanBetween(db_, comparator_, startKey, endKey, [&](std::string_view key) { records.add(key); });
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::objectsForIndexKeysGreaterThan(std::string_view startKey,
                                                                                  std::string_view requiredPrefix,
                                                                                  bool includeStartKey,
                                                                                  bool allowDeadProxies) {
    // The collector is bound to this context and filled first; its proxies are taken once the scan
    // is done.
    IndexKeyRecords records(*this);
    addIndexKeysGreaterThan(startKey, requiredPrefix, includeStartKey, records);
    return records.takeProxies(allowDeadProxies);
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::objectsForIndexKeysBetweenStartKey(std::string_view startKey,
                                                                                      std::string_view endKey,
                                                                                      bool allowDeadProxies) {
    IndexKeyRecords records(*this);
    addIndexKeysBetweenStartKey(startKey, endKey, records);
    return records.takeProxies(allowDeadProxies);
}

// ---------------------------------------------------------------------------------------------------- fetching

std::shared_ptr<SDBFetchRequest> SDBContext::fetchRequestForClass(const sdb::ClassInfo& classInfo) {
    auto request = SDBFetchRequest::create();
    // shared_from_this() needs the context to be owned by a shared_ptr already; otherwise it
    // throws. The class info is passed on as a pointer, so it has to outlive the request's use of
    // it.
    request->setContext(shared_from_this());
    request->setRequestClass(&classInfo);
    return request;
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::allObjectsOfClass(
    const sdb::ClassInfo& classInfo, const std::shared_ptr<SDBSortDescriptor>& sortDescriptor) {
    auto request = fetchRequestForClass(classInfo);
    request->setSortDescriptor(sortDescriptor);
    return request->fetchedObjects();
}

void SDBContext::enumerateStoredRecordsOfClass(
    const sdb::ClassInfo& classInfo,
    const std::function<void(std::string_view storageKey, const std::string_view* bytes)>& visit) {
    if (!db_) return;
    // The closing slash keeps a class apart from others whose names begin with its own:
    // "/obj/Foo/" does not take in "/obj/FooBar/u1".
    const std::string prefix = "/obj/" + classInfo.name() + "/";
    // Live records of the class are registered under keys with this prefix; while there are none (the count
    // follows the visitor's own loads and releases), the registry is not searched.
    const int64_t& liveRecords = allocationCountForClass(classInfo);
    // The iterator sees the database as it was when created, so what the visitor writes does not
    // turn up in this walk. A new record that still waits in the pending writes has no entry here
    // and is not visited.
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(slice(prefix)); it->Valid(); it->Next()) {
        const std::string_view key = view(it->key());
        if (!key.starts_with(prefix)) break;
        const std::string_view bytes = view(it->value());
        // The stored bytes may be behind a pending write or a record in memory. In either case the
        // visitor gets null for the bytes and has to ask the context for the current state. The
        // cheap tests on emptiness and count come first, to spare a lookup per entry.
        const bool asked = (!pendingWrites_.empty() && pendingWrites_.contains(key)) ||
                           (liveRecords > 0 && registeredObjectWithStorageKey(key) != nullptr);
        visit(key, asked ? nullptr : &bytes);
    }
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::fetchObjectsOfClass(
    const sdb::ClassInfo& classInfo, const std::shared_ptr<SDBPredicate>& predicate,
    const std::shared_ptr<SDBSortDescriptor>& sortDescriptor) {
    // This overload sorts but leaves the exact-match setting as the request has it; the next one
    // does the opposite.
    auto request = fetchRequestForClass(classInfo);
    request->setPredicate(predicate);
    request->setSortDescriptor(sortDescriptor);
    request->setAllowDeadProxies(allowReferenceToNonExistantObjects_);
    return request->fetchedObjects();
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::fetchObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                                       const std::shared_ptr<SDBPredicate>& predicate,
                                                                       bool requireExactMatch) {
    auto request = fetchRequestForClass(classInfo);
    request->setPredicate(predicate);
    request->setRequireExactMatch(requireExactMatch);
    request->setAllowDeadProxies(allowReferenceToNonExistantObjects_);
    return request->fetchedObjects();
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::fetchObjectsOfClassNamed(
    std::string_view className, const std::shared_ptr<SDBPredicate>& predicate, bool requireExactMatch) {
    const sdb::ClassInfo* info = sdb::ClassRegistry::shared().classInfoNamed(className);
    // An unknown name is logged and gives an empty list, so a caller cannot tell it from a fetch
    // that found nothing.
    if (!info) {
        plat::logf("cannot fetch objects of unknown class %@", std::string(className));
        return {};
    }
    return fetchObjectsOfClass(*info, predicate, requireExactMatch);
}

std::vector<std::string> SDBContext::allIndexedValuesForClass(const sdb::ClassInfo& classInfo,
                                                              std::string_view propertyName,
                                                              std::string_view indexPrefix) {
    if (propertyName.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inPropertyName");
    // The prefix is appended as it stands. Since keys hold a value's "/" in escaped form, values
    // beginning with "A/B" are found with "A\/B".
    const std::string prefix = indexKeyPrefixForClass(classInfo, propertyName) + std::string(indexPrefix);
    std::vector<std::string> values;
    std::unordered_set<std::string> seen;
    for (const std::string& key : indexKeysGreaterThan(prefix, prefix, true)) {
        std::string value = valueFromIndexKey(key);
        // Records sharing a value have a key each, so the value comes up repeatedly. The set lets
        // the first through and the list keeps index order: keys for 5/u1, 5/u2 and 6/u3 give 5,
        // 6.
        if (seen.insert(value).second) values.push_back(std::move(value));
    }
    return values;
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::allObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                                     std::string_view propertyName,
                                                                     std::string_view indexPrefix) {
    if (propertyName.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inPropertyName");
    // The prefix may end in the middle of a value, so "Ab" also takes in records indexed under
    // "Abc". An empty one covers all index keys of the property.
    const std::string prefix = indexKeyPrefixForClass(classInfo, propertyName) + std::string(indexPrefix);
    return objectsForIndexKeys(indexKeysGreaterThan(prefix, prefix, true), false);
}
