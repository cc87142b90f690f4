// Propagation and verification of sync-container keys over live records and over JSON records.
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"

#include <nlohmann/json.hpp>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/JSONValue.h"
#include "platform/SystemLog.h"

namespace {

using Visited = std::set<std::string>;

// A record without class information counts as not conforming. The walks that follow sync children
// therefore pass it by, while propagateArray, which skips what conforms, enters it. The test comes
// before targetObject, so the targets of references that are not followed are never requested.
bool conforms(const sdb::Referable& r, const char* protocol) {
    const sdb::ClassInfo* info = r.recordClassInfo();
    return info && info->conformsToProtocol(protocol);
}

void propagate(const std::optional<std::string>& key, SDBObject& object, Visited& visited);
void propagateArray(const plat::Array& array, const std::optional<std::string>& key, Visited& visited);
bool verify(std::string_view key, SDBObject& object, Visited& visited);
bool verifyArray(const plat::Array& array, std::string_view key, Visited& visited);

void propagate(const std::optional<std::string>& key, SDBObject& object, Visited& visited) {
    // The insert comes before anything else, so a record is already in the set when the walk meets
    // it again through its own references. When a child refers back to its parent, the second
    // arrival at the parent returns here.
    if (!visited.insert(object.storageKey()).second) return;
    const sdb::ClassInfo& info = object.objectClassInfo();
    if (info.conformsToProtocol(kSDBSynchChildProtocol)) {
        const plat::Value current = object.valueForKey(kSDBSynchContainerStorageKeyProperty);
        const bool same = key && current.isString() && *current.string() == *key;
        // An equal key is neither written nor saved, so a second run with the same non-nil key
        // over an unchanged tree saves nothing. The properties are walked even then, since records
        // further down may hold another key.
        if (!same) {
            object.setValueForKey(key ? plat::Value(*key) : plat::Value(), kSDBSynchContainerStorageKeyProperty);
            // A record without a context, or with a closed database, still takes the new key in
            // memory; only the save is left out.
            auto context = object.context();
            if (context && !context->databaseClosed()) object.save();
        }
    }
    for (const sdb::ClassProperty* property : info.persistedPropertiesSorted()) {
        const plat::Value value = object.valueForKey(property->name);
        if (auto referable = value.objectAs<sdb::Referable>()) {
            if (!conforms(*referable, kSDBSynchChildProtocol)) continue;
            if (auto child = referable->targetObject()) propagate(key, *child, visited);
        } else if (auto array = value.array()) {
            propagateArray(*array, key, visited);
        }
    }
}

void propagateArray(const plat::Array& array, const std::optional<std::string>& key, Visited& visited) {
    for (const plat::Value& element : array) {
        if (auto referable = element.objectAs<sdb::Referable>()) {
            // The test is wider than for direct properties: a record that is neither container nor
            // child gets no key itself, but its own properties are walked, so sync children behind
            // it are reached. Entering a container would write this key into the children below
            // it.
            if (conforms(*referable, kSDBSynchContainerProtocol)) continue;
            if (auto record = referable->targetObject()) propagate(key, *record, visited);
        } else if (auto nested = element.array()) {
            propagateArray(*nested, key, visited);
        }
    }
}

bool verify(std::string_view key, SDBObject& object, Visited& visited) {
    // True here only means there is nothing new to report, because the earlier visit does the
    // checking. If that visit is still under way further up the call chain, its own false still
    // reaches the caller.
    if (!visited.insert(object.storageKey()).second) return true;
    const sdb::ClassInfo& info = object.objectClassInfo();
    if (info.conformsToProtocol(kSDBSynchChildProtocol)) {
        const plat::Value current = object.valueForKey(kSDBSynchContainerStorageKeyProperty);
        // A missing or non-text value fails just as a different key does. The isString test must
        // come first because string() is dereferenced right after it.
        if (!current.isString() || *current.string() != key) {
            plat::logf("sync container for child %@ is %@", object.description(), current);
            return false;
        }
    }
    for (const sdb::ClassProperty* property : info.persistedPropertiesSorted()) {
        const plat::Value value = object.valueForKey(property->name);
        if (auto referable = value.objectAs<sdb::Referable>()) {
            if (!conforms(*referable, kSDBSynchChildProtocol)) continue;
            auto child = referable->targetObject();
            if (child && !verify(key, *child, visited)) return false;
        } else if (auto array = value.array()) {
            if (!verifyArray(*array, key, visited)) return false;
        }
    }
    return true;
}

bool verifyArray(const plat::Array& array, std::string_view key, Visited& visited) {
    for (const plat::Value& element : array) {
        if (auto referable = element.objectAs<sdb::Referable>()) {
            if (!conforms(*referable, kSDBSynchChildProtocol)) continue;
            auto child = referable->targetObject();
            if (child && !verify(key, *child, visited)) return false;
        } else if (auto nested = element.array()) {
            if (!verifyArray(*nested, key, visited)) return false;
        }
    }
    return true;
}

void propagateJSON(std::string_view key, const plat::Value& record, const sdb::ClassInfo& classInfo,
                   std::string_view storageKey, SDBSynchContainerPropagator::JSONRecords& allObjects, Visited& visited);

// The class comes out of the storage key itself, so references to unknown or non-child classes are
// dropped before the map is searched or any JSON is parsed. The record the walk starts from does
// not pass through here and may be of another class.
void propagateJSONChild(std::string_view key, const std::string& childKey,
                        SDBSynchContainerPropagator::JSONRecords& allObjects, Visited& visited) {
    auto className = SDBContext::classNameFromStorageKey(childKey);
    const sdb::ClassInfo* info = className ? sdb::ClassRegistry::shared().classInfoNamed(*className) : nullptr;
    if (!info || !info->conformsToProtocol(kSDBSynchChildProtocol)) return;
    auto it = allObjects.find(childKey);
    if (it == allObjects.end()) return;
    auto parsed = SDBSynchContainerPropagator::dictionaryFromJSONData(it->second);
    // propagateJSON dereferences dictionary() without a test, so JSON that parses to an array or a
    // scalar must stop here.
    if (parsed && parsed->isDictionary()) propagateJSON(key, *parsed, *info, childKey, allObjects, visited);
}

void propagateJSONArray(std::string_view key, const plat::Array& array,
                        SDBSynchContainerPropagator::JSONRecords& allObjects, Visited& visited) {
    for (const plat::Value& element : array) {
        if (element.isString() && SDBContext::stringIsEncodedStorageKey(*element.string())) {
            propagateJSONChild(key, SDBContext::storageKeyFromEncodedKey(*element.string()), allObjects, visited);
        } else if (auto nested = element.array()) {
            propagateJSONArray(key, *nested, allObjects, visited);
        }
    }
}

void propagateJSON(std::string_view key, const plat::Value& record, const sdb::ClassInfo& classInfo,
                   std::string_view storageKey, SDBSynchContainerPropagator::JSONRecords& allObjects,
                   Visited& visited) {
    if (!visited.insert(std::string(storageKey)).second) return;
    plat::Value copy = record;
    if (classInfo.conformsToProtocol(kSDBSynchChildProtocol)) {
        (*copy.dictionary())[kSDBSynchContainerStorageKeyProperty] = plat::Value(std::string(key));
        // When the changed record cannot be written as JSON, the entry in allObjects keeps its old
        // data and the walk still goes on to the references. Otherwise the entry is replaced, or
        // added when the starting record was not in the map.
        if (auto data = SDBSynchContainerPropagator::jsonDataFromDictionary(copy)) {
            allObjects[std::string(storageKey)] = std::move(*data);
        }
    }
    for (const auto& [name, value] : *copy.dictionary()) {
        if (value.isString() && SDBContext::stringIsEncodedStorageKey(*value.string())) {
            propagateJSONChild(key, SDBContext::storageKeyFromEncodedKey(*value.string()), allObjects, visited);
        } else if (auto array = value.array()) {
            propagateJSONArray(key, *array, allObjects, visited);
        }
    }
}

}  // namespace

void SDBSynchContainerPropagator::propagateSynchContainerForObjectsOfClass(const sdb::ClassInfo& classInfo,
                                                                           SDBContext& context) {
    for (const auto& proxy : context.allObjectsOfClass(classInfo)) {
        // Each record begins a walk of its own, with an empty visited set and its own storage key.
        // A child that two of these walks reach is rewritten by the second and ends with the later
        // record's key.
        if (auto record = proxy->targetObject()) propagateContainerStorageKey(record->storageKey(), *record);
        proxy->releaseTarget();
    }
}

void SDBSynchContainerPropagator::propagateContainerStorageKey(const std::optional<std::string>& key,
                                                               SDBObject& object) {
    Visited visited;
    propagate(key, object, visited);
}

bool SDBSynchContainerPropagator::verifySyncContainerStorageKey(std::string_view key, SDBObject& object) {
    Visited visited;
    return verify(key, object, visited);
}

void SDBSynchContainerPropagator::propagateContainerStorageKey(std::string_view key, const plat::Data& objectJSON,
                                                               const sdb::ClassInfo& objectClass,
                                                               std::string_view objectStorageKey,
                                                               JSONRecords& allObjects) {
    auto record = dictionaryFromJSONData(objectJSON);
    if (!record || !record->isDictionary()) return;
    Visited visited;
    propagateJSON(key, *record, objectClass, objectStorageKey, allObjects, visited);
}

std::optional<plat::Value> SDBSynchContainerPropagator::dictionaryFromJSONData(const plat::Data& data) {
    // The last argument turns exceptions off: malformed or empty input yields a discarded value
    // instead of a throw. Valid JSON that is not an object still gives a value, so callers test
    // isDictionary themselves.
    nlohmann::json j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return plat::valueFromJSON(j);
}

std::optional<plat::Data> SDBSynchContainerPropagator::jsonDataFromDictionary(const plat::Value& dictionary) {
    auto j = plat::jsonFromValue(dictionary);
    if (!j) return std::nullopt;
    // dump throws when a string is not valid UTF-8; the catch turns that into the same empty
    // result as a value that jsonFromValue cannot convert.
    try {
        std::string text = j->dump();
        return plat::Data(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

namespace sdb {

// One visited set serves the whole array, so a record listed twice, or reached from two elements,
// is processed once.
void propagateSyncContainerStorageKey(const plat::Array& array, const std::optional<std::string>& key) {
    Visited visited;
    propagateArray(array, key, visited);
}

bool verifySyncContainerStorageKey(const plat::Array& array, std::string_view key) {
    Visited visited;
    return verifyArray(array, key, visited);
}

}  // namespace sdb
