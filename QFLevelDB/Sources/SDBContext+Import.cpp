// Deep import: a deep representation (one record tree as JSON) created anew in the context with fresh uuids and
// reference counts equal to the references inside it. Everything is checked before the first record is made, so a
// bad file imports nothing. References to records that are nowhere become dead proxies.
#include <set>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Format.h"
#include "platform/JsonNesting.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

namespace {

// 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB.
constexpr size_t kMaxImportFileBytes = 256u << 20;
using sdb::kStorageKeySuffix;

// The pointer leads into the wrapper and is valid only as long as the wrapper is. "rootObject"
// wins if both members are present; null means the wrapper holds neither.
const nlohmann::json* recordOf(const nlohmann::json& wrapper) {
    if (auto it = wrapper.find("rootObject"); it != wrapper.end()) return &*it;
    if (auto it = wrapper.find("referencedObject"); it != wrapper.end()) return &*it;
    return nullptr;
}

// Every encoded reference held as a value anywhere below `value`.
void collectReferences(const nlohmann::json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // Keys are stored decoded and repeats are kept, so a record referenced twice appears twice
        // and can be counted.
        if (SDBContext::stringIsEncodedStorageKey(s)) out.push_back(SDBContext::storageKeyFromEncodedKey(s));
    } else if (value.is_array() || value.is_object()) {
        // Iterating over a JSON object visits its member values, not their names, so a name is
        // never taken for a reference.
        for (const auto& element : value) collectReferences(element, out);
    }
}

// Counts only strings equal to the text as a whole; a longer string that merely contains it adds
// nothing.
void countOccurrences(const nlohmann::json& value, const std::string& text, int64_t* count) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == text) ++*count;
    } else if (value.is_array() || value.is_object()) {
        for (const auto& element : value) countOccurrences(element, text, count);
    }
}

QFError importError(const std::string& description) { return QFError(kSDBErrorDomain, 2, description); }

}  // namespace

std::shared_ptr<SDBObject> SDBContext::importFromFile(const std::string& path, QFError* error) {
    auto data = plat::readFile(path, kMaxImportFileBytes, error);
    if (!data) return nullptr;
    return importFromData(*data, error);
}

// Turns bytes into a checked tree in fixed order: nesting depth, JSON syntax, then a non-empty
// array at the top. The records' own checks follow in rootObjectFromImportedDeepRepresentation().
std::shared_ptr<SDBObject> SDBContext::importFromData(const plat::Data& data, QFError* error) {
    // The tree is copied and walked recursively below: its depth is bounded before it is built.
    if (!plat::jsonNestingWithin(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
        QFSetError(error, importError("the file nests its values too deeply"));
        return nullptr;
    }
    // The last argument turns exceptions off, so bad input comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) {
        QFSetError(error, importError("the file is not valid JSON"));
        return nullptr;
    }
    if (!parsed.is_array() || parsed.empty()) {
        QFSetError(error, importError("the file holds no record tree"));
        return nullptr;
    }
    return rootObjectFromImportedDeepRepresentation(parsed, error);
}

// Works in two passes over a copy. The first gives every record a fresh uuid and notes old to new;
// the second rewrites the references. One pass would not do, because a record may refer to one
// that comes later in the array.
nlohmann::json SDBContext::prepareDeepRepresentationForImporting(const nlohmann::json& deepRepresentation) {
    std::map<std::string, std::string> mapping;
    nlohmann::json renamed = nlohmann::json::array();
    for (const auto& wrapper : deepRepresentation) {
        nlohmann::json copy = wrapper;
        const char* member = copy.contains("rootObject") ? "rootObject" : "referencedObject";
        nlohmann::json& record = copy[member];
        const std::string fresh = UUID();
        if (auto uuid = record.find("uuid"); uuid != record.end() && uuid->is_string()) {
            // A record without a string uuid also gets a fresh one, but there is no old uuid to
            // map.
            mapping[uuid->get<std::string>()] = fresh;
        }
        record["uuid"] = fresh;
        renamed.push_back(std::move(copy));
    }
    std::function<nlohmann::json(const nlohmann::json&, bool)> rewrite = [&](const nlohmann::json& value,
                                                                                bool isReference) -> nlohmann::json {
        if (value.is_string()) {
            const std::string& s = value.get_ref<const std::string&>();
            // A string is looked at if it sits directly under a name ending in kStorageKeySuffix
            // or is an encoded storage key. Other text passes through unchanged, even if it
            // happens to contain a mapped uuid.
            if (!isReference && !stringIsEncodedStorageKey(s)) return value;
            const std::string old = uuidFromStorageKey(s);
            auto it = mapping.find(old);
            // A reference to a record outside the file keeps its uuid and so still names the
            // record in the store.
            if (it == mapping.end() || it->second.empty()) return value;
            std::string replaced = s;
            for (size_t at = replaced.find(old); at != std::string::npos; at = replaced.find(old, at + it->second.size())) {
                replaced.replace(at, old.size(), it->second);
            }
            return replaced;
        }
        if (value.is_array()) {
            nlohmann::json out = nlohmann::json::array();
            // Array elements have no member name of their own, so they are rewritten only if they
            // are encoded storage keys.
            for (const auto& e : value) out.push_back(rewrite(e, false));
            return out;
        }
        if (value.is_object()) {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [k, v] : value.items()) out[k] = rewrite(v, k.ends_with(kStorageKeySuffix));
            return out;
        }
        return value;
    };
    for (auto& wrapper : renamed) {
        const char* member = wrapper.contains("rootObject") ? "rootObject" : "referencedObject";
        // Only the record is rewritten; the wrapper's other members, such as "type", stay as they
        // were.
        wrapper[member] = rewrite(wrapper[member], false);
    }
    return renamed;
}

// The text must be in encoded form, as references are stored. Two references in one record and one
// in another give 3.
int64_t SDBContext::referenceCountOfObjectWithStorageKey(const std::string& text,
                                                         const nlohmann::json& deepRepresentation) {
    int64_t count = 0;
    countOccurrences(deepRepresentation, text, &count);
    return count;
}

// Expects an array of wrappers. The checks collect the file's own keys and its references, the
// outside references are counted, and only then are records made from the renamed copy and the
// root saved.
std::shared_ptr<SDBObject> SDBContext::rootObjectFromImportedDeepRepresentation(const nlohmann::json& deepRepresentation,
                                                                                QFError* error) {
    // 1. Check everything first: known record classes, well-formed wrappers.
    std::set<std::string> inFile;
    std::vector<std::string> references;
    bool hasRoot = false;
    for (const auto& wrapper : deepRepresentation) {
        const nlohmann::json* record = wrapper.is_object() ? recordOf(wrapper) : nullptr;
        if (!record || !record->is_object()) {
            QFSetError(error, importError(plat::format("Could not get representation from wrapper (no value for key %@ nor %@)",
                                                       "rootObject", "referencedObject")));
            return nullptr;
        }
        const auto type = wrapper.find("type");
        if (type == wrapper.end() || !type->is_string() || !sdb::ClassRegistry::shared().classNamed(type->get<std::string>())) {
            QFSetError(error, importError(plat::format("Is not a subclass of SDBObject: %@",
                                                       type != wrapper.end() && type->is_string() ? type->get<std::string>() : std::string("(none)"))));
            return nullptr;
        }
        if (auto uuid = record->find("uuid"); uuid != record->end() && uuid->is_string() && !uuid->get<std::string>().empty()) {
            // Same form as the decoded keys from collectReferences(), so the two can be compared
            // below.
            inFile.insert(storageKeyForClassName(type->get<std::string>(), uuid->get<std::string>()));
        }
        collectReferences(*record, references);
        // The root may stand anywhere in the array, so this is settled only after the loop.
        hasRoot = hasRoot || wrapper.contains("rootObject");
    }
    if (!hasRoot) {
        QFSetError(error, importError("the file holds no root record"));
        return nullptr;
    }
    // A reference to a record that neither the file nor the store holds (the exported tree had lost it already)
    // comes in as a dead proxy, as it went out; it counts for nothing, since there is no record to count.
    std::map<std::string, int64_t> outside;
    for (const std::string& key : references) {
        if (inFile.contains(key)) continue;
        // Counts per key: two references to the same store record give 2, and its count is raised
        // by 2 below.
        if (registeredObjectWithStorageKey(key) || validateExistenceOfObjectForStorageKey(key)) ++outside[key];
    }

    // 2. Create the records anew, with counts equal to the references to them, in one batch.
    const nlohmann::json prepared = prepareDeepRepresentationForImporting(deepRepresentation);
    std::shared_ptr<SDBObject> root;
    std::vector<std::shared_ptr<SDBObject>> created;
    {
        // The inner block sets the life of the batch, which ends before the root is saved
        // recursively.
        WriteBatchScope batch(*this);
        for (const auto& wrapper : prepared) {
            const sdb::ClassRegistry::Entry* entry = sdb::ClassRegistry::shared().classNamed(wrapper["type"].get<std::string>());
            std::shared_ptr<SDBObject> record = entry->make();
            // make() takes no context, so the new record is given one here, before its values are
            // copied and it is registered.
            record->context_ = shared_from_this();
            SDBJSONEncoder::copyValuesFromJSONRepresentation(*recordOf(wrapper), *record, true);
            // Index entries wait for step 3: a value read through another record is not complete before then.
            ignoreKVONotifications_ = true;
            const bool registered = registerNewObject(*record);
            ignoreKVONotifications_ = false;
            if (!registered) continue;
            // The root is held aside and joins the created records after the others.
            if (wrapper.contains("rootObject")) {
                root = record;
                continue;
            }
            // Counted in the renamed tree, because the record's storage key now carries the fresh
            // uuid, which the original tree does not contain.
            const int64_t count = referenceCountOfObjectWithStorageKey(encodedKeyForStorageKey(record->storageKey()), prepared);
            for (int64_t i = 0; i < count; ++i) record->incrementPersistentReferenceCount();
            created.push_back(record);
        }
        // References into the store from outside the file are references too.
        for (const auto& [key, count] : outside) {
            for (int64_t i = 0; i < count; ++i) incrementReferenceCountForStorageKey(key);
        }
        if (root) {
            created.push_back(root);
            // 3. Announce the indexed and full-text values so that their index entries are written.
            for (const auto& record : created) {
                const sdb::ClassInfo& info = record->objectClassInfo();
                // The set merges both lists, so a property that is indexed and also full-text
                // searchable is announced once.
                std::set<std::string> names(info.propertyNamesToIndex().begin(), info.propertyNamesToIndex().end());
                names.insert(info.propertyNamesForFulltextSearch().begin(), info.propertyNamesForFulltextSearch().end());
                for (const std::string& name : names) {
                    if (const sdb::ClassProperty* property = record->observedPropertyNamed(name)) {
                        // The value itself is not changed here; the change is opened and completed
                        // at once around the value already copied in. It depends on
                        // ignoreKVONotifications_ being false again.
                        sdb::TrackedChange(*record, *property).complete();
                    }
                }
            }
        }
    }
    // Step 1 made sure that there is a root wrapper, so this is reached when no root record could
    // be registered.
    if (!root) {
        QFSetError(error, importError("the file holds no root record"));
        return nullptr;
    }
    root->saveRecursively();
    return root;
}
