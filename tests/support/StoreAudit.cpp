/*
 * Rebuilds a store's bookkeeping from its raw entries and looks for contradictions in it. The
 * constructor makes one pass over the entries and sorts them by key prefix into the maps; faults()
 * then compares the maps with each other and needs no database. A path that cannot be opened reads
 * as no entries, so its audit has empty maps and no faults.
 */
#include "tests/support/StoreAudit.h"

#include <flatbuffers/flexbuffers.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "tests/support/RawLevelDB.h"

namespace lktest {

namespace {

// Every encoded reference ("@@sdb-encode" + storage key) anywhere in a stored record, once per occurrence.
void collectReferences(const flexbuffers::Reference& value, std::vector<std::string>& out) {
    if (value.IsString()) {
        const std::string text = value.AsString().str();
        if (SDBContext::stringIsEncodedStorageKey(text)) out.push_back(SDBContext::storageKeyFromEncodedKey(text));
    } else if (value.IsMap()) {
        const auto values = value.AsMap().Values();
        // Looks at the values alone; a map's keys are not searched for references.
        for (size_t i = 0; i < values.size(); ++i) collectReferences(values[i], out);
    } else if (value.IsVector()) {
        const auto elements = value.AsVector();
        for (size_t i = 0; i < elements.size(); ++i) collectReferences(elements[i], out);
    }
}

}  // namespace

StoreAudit::StoreAudit(const std::string& path) {
    for (const auto& [key, value] : readEntries(path)) {
        if (key.starts_with("/obj/")) {
            records[SDBContext::uuidFromStorageKey(key)] = key;
            std::vector<std::string> found;
            collectReferences(flexbuffers::GetRoot(reinterpret_cast<const uint8_t*>(value.data()), value.size()),
                              found);
            // Counts occurrences, not referring records: one record naming the same uuid twice
            // adds 2.
            for (const auto& reference : found) ++references[SDBContext::uuidFromStorageKey(reference)];
        } else if (key.starts_with("/refCount/")) {
            // The prefix "/refCount/" is 10 characters long, and the count is stored as decimal
            // text.
            counts[key.substr(10)] = std::stoll(value);
        } else if (key.starts_with("/sindex/") || key.starts_with("/dindex/") || key.starts_with("/findex/")) {
            // family/class/property/value/uuid: the value may hold "/" itself, the other parts cannot.
            const size_t classEnd = key.find('/', 8);
            const size_t propertyEnd = key.find('/', classEnd + 1);
            ++indexEntries[key.substr(0, propertyEnd + 1) + key.substr(key.rfind('/') + 1)];
        }
    }
}

int64_t StoreAudit::referencesTo(const std::string& uuid) const {
    auto it = references.find(uuid);
    return it == references.end() ? 0 : it->second;
}

std::vector<std::string> StoreAudit::faults() const {
    std::vector<std::string> faults;
    for (const auto& [uuid, storageKey] : records) {
        auto count = counts.find(uuid);
        const int64_t held = referencesTo(uuid);
        if (count == counts.end()) {
            // With 2 references the count must be exactly 2. With none, 0 and 1 both pass, while 2
            // or a negative count is a fault.
            faults.push_back(storageKey + ": no count");
        } else if (held > 0 ? count->second != held : count->second > 1 || count->second < 0) {
            faults.push_back(storageKey + ": count " + std::to_string(count->second) + " with " +
                             std::to_string(held) + " references");
        }
    }
    for (const auto& [uuid, held] : references) {
        if (!records.contains(uuid)) faults.push_back(uuid + ": " + std::to_string(held) + " references, no record");
    }
    for (const auto& [uuid, count] : counts) {
        if (!records.contains(uuid)) faults.push_back(uuid + ": count " + std::to_string(count) + ", no record");
    }
    for (const auto& [entry, entries] : indexEntries) {
        // Keys are unique in a database, so two entries here differ in the value part: the record
        // is indexed under two values of one property.
        if (entries > 1) faults.push_back(entry + ": " + std::to_string(entries) + " index entries");
    }
    return faults;
}

}  // namespace lktest
