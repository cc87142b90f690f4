// Writing records as JSON objects and deep representations, and reading JSON records back.
#include "QFLevelDB/Sources/SDBJSONEncoder.h"

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/SDBBase64.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

namespace {

using sdb::kArchiveSuffix;
using sdb::kDataSuffix;
using sdb::kDateSuffix;
using sdb::kStorageKeySuffix;

using Table = SDBJSONEncoder::ReferencedObjects;

// Tells a boolean apart first, so a flag is written as true or false and not as 1 or 0.
nlohmann::json numberJSON(const plat::Number& n) {
    if (n.isBool()) return n.boolValue();
    if (n.isFloatingPoint()) return n.doubleValue();
    // Unsigned 64-bit numbers take their own branch because values from 2^63 up do not fit the
    // int64_t used below.
    if (n.typeCode() == 'Q') return n.uint64Value();
    return n.int64Value();
}

// Encodes one value; `suffix` receives the member-name suffix it needs.
nlohmann::json encodeValue(const plat::Value& value, Table* table, std::string_view* suffix) {
    *suffix = {};
    // A record or proxy is written as its encoded key, not by its contents. The test stands ahead
    // of the switch, whose Object case would otherwise try to archive it.
    if (auto handle = value.objectAs<sdb::Referable>()) {
        *suffix = kStorageKeySuffix;
        const std::string& key = handle->storageKey();
        // Only the first sighting adds an entry, so the flags of a record already written or found
        // missing are kept. The value is stored with it so that deepRepresentationForObject() can
        // reach the target when the root has no context.
        if (table && !table->contains(key)) table->emplace(key, SDBJSONEncoder::ReferencedObject{false, false, value});
        return SDBContext::encodedKeyForStorageKey(key);
    }
    switch (value.type()) {
        case plat::ValueType::Date:
            *suffix = kDateSuffix;
            return SDBEncoder::dateStringFromDate(*value.date());
        case plat::ValueType::Array: {
            nlohmann::json array = nlohmann::json::array();
            std::string_view ignored;
            for (const plat::Value& e : *value.array()) {
                // An element has no member name to carry a suffix, so the suffix is dropped; on
                // reading, a reference is recognised by the form of its encoded key instead. Nil
                // elements are left out and later ones move up: [a, nil, b] becomes two elements.
                if (!e.isNil()) array.push_back(encodeValue(e, table, &ignored));
            }
            return array;
        }
        case plat::ValueType::String: return *value.string();
        case plat::ValueType::Number: return numberJSON(*value.number());
        case plat::ValueType::Data:
            *suffix = kDataSuffix;
            return SDBBase64::base64EncodedString(*value.data());
        case plat::ValueType::Dictionary: {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [k, v] : *value.dictionary()) {
                if (v.isNil()) continue;
                std::string_view s;
                // The value is encoded into a local first because the member name can be built
                // only once encodeValue() has filled in the suffix.
                nlohmann::json encoded = encodeValue(v, table, &s);
                object[k + std::string(s)] = std::move(encoded);
            }
            return object;
        }
        case plat::ValueType::Null:
        case plat::ValueType::Object:
            // Null is archived like an object, which keeps it distinct from nil: the loops that
            // call this function leave nil out altogether.
            if (!sdb::ArchiveCoder::canArchive(value)) {
                qf::raiseInconsistency(plat::format("unsupported class %@", (*value.object())->className()));
            }
            *suffix = kArchiveSuffix;
            return SDBBase64::base64EncodedString(sdb::ArchiveCoder::archivedData(value));
        case plat::ValueType::Nil: return nullptr;
    }
    return nullptr;
}

// A reference whose target cannot be fetched does not count as nil, so omitting nil-representing
// records does not drop it.
bool representsNil(const plat::Value& value) {
    auto handle = value.objectAs<sdb::Referable>();
    if (!handle) return false;
    auto record = handle->targetObject();
    return record && record->representsNilObject();
}

// With a context the key becomes a proxy; without one, the caller gets the decoded key as a plain
// string value.
plat::Value referenceValue(const std::string& encoded, bool allowDead, SDBContext* context) {
    const std::string key = SDBContext::storageKeyFromEncodedKey(encoded);
    if (!context || key.empty()) return plat::Value(key);
    return plat::Value(context->proxyObjectForStorageKey(key, allowDead));
}

plat::Value plainValue(const nlohmann::json& j, bool allowDead, SDBContext* context) {
    switch (j.type()) {
        case nlohmann::json::value_t::boolean: return plat::Value(plat::Number::fromBool(j.get<bool>()));
        case nlohmann::json::value_t::number_integer: return plat::Value(plat::Number::fromInt64(j.get<int64_t>()));
        // The parser stores non-negative integers as unsigned, so 5 comes back through this case
        // and -5 through the signed one.
        case nlohmann::json::value_t::number_unsigned:
            return plat::Value(plat::Number::fromUInt64(j.get<uint64_t>()));
        case nlohmann::json::value_t::number_float: return plat::Value(plat::Number::fromDouble(j.get<double>()));
        case nlohmann::json::value_t::string: return plat::Value(j.get<std::string>());
        // JSON null ends here and becomes nil. Arrays and objects are handled by
        // decodedKeyAndValueForProperty() before it calls this function.
        default: return {};
    }
}

// The name must end with the suffix, as the callers have checked; with a shorter name the
// subtraction would wrap around.
std::string withoutSuffix(const std::string& name, std::string_view suffix) {
    return name.substr(0, name.size() - suffix.size());
}

}  // namespace

// Reads each persisted property through its getter and names the member after the property plus
// the suffix from encodeValue(). A nil property gets no member, and
// copyValuesFromJSONRepresentation() visits only members that are present, so reading such a
// record back leaves that property of the target as it was.
nlohmann::json SDBJSONEncoder::flatRepresentationForObject(const SDBObject& object, ReferencedObjects* table,
                                                           bool omitNilRepresentingObjects) {
    nlohmann::json representation = nlohmann::json::object();
    for (const sdb::ClassProperty* property : object.objectClassInfo().persistedPropertiesSorted()) {
        const plat::Value value = property->info->getter(object);
        if (value.isNil()) continue;
        // This looks only at the property's own value; references inside arrays and dictionaries
        // are still written.
        if (omitNilRepresentingObjects && representsNil(value)) continue;
        std::string_view suffix;
        nlohmann::json encoded = encodeValue(value, table, &suffix);
        representation[property->name + std::string(suffix)] = std::move(encoded);
    }
    return representation;
}

// A value that cannot be encoded is reported by an exception and not through the error argument;
// dump() also throws when a string is not valid UTF-8. The null table means that references are
// written but not collected.
plat::Data SDBJSONEncoder::JSONDataForObject(const SDBObject& object, QFError*) {
    const std::string text = flatRepresentationForObject(object, nullptr).dump();
    return plat::Data(text.begin(), text.end());
}

nlohmann::json SDBJSONEncoder::deepRepresentationForObject(SDBObject& root, bool omitNilRepresentingObjects) {
    ReferencedObjects table;
    // The root is entered as already added before it is encoded, so a reference that leads back to
    // it does not write it a second time.
    table[root.storageKey()] = ReferencedObject{true, false, {}};
    nlohmann::json wrappers = nlohmann::json::array();
    wrappers.push_back({{"type", root.className()},
                        {"rootObject", flatRepresentationForObject(root, &table, omitNilRepresentingObjects)}});
    // The table doubles as the work list: the loop goes on while some entry is neither written nor
    // known to be missing.
    auto pending = [&] {
        for (const auto& [key, entry] : table) {
            if (!entry.added && !entry.missing) return true;
        }
        return false;
    };
    while (pending()) {
        // The keys are copied because encoding a record can add entries to the table. Those wait
        // for the next round: with root -> A -> B, the first round writes A and notes B, and the
        // second writes B.
        std::vector<std::string> keys;
        for (const auto& [key, entry] : table) keys.push_back(key);
        for (const std::string& key : keys) {
            ReferencedObject& entry = table[key];
            if (entry.added) continue;
            std::shared_ptr<SDBObject> record;
            // The context looks the record up by key; a root without one relies on the handle
            // noted when the reference was encoded.
            if (auto context = root.context()) {
                record = context->objectForStorageKey(key);
            } else if (auto handle = entry.object.objectAs<sdb::Referable>()) {
                record = handle->targetObject();
            }
            if (!record) {
                plat::logf("Could not get object for storage key %@ for JSON encoding", key);
                table[key] = ReferencedObject{false, true, {}};
                continue;
            }
            // Marking the entry as added is what lets the outer loop end, and it also lets go of
            // the value held in it. The local `record` keeps the object alive while it is encoded.
            table[key] = ReferencedObject{true, false, {}};
            // The option to omit nil-representing records covers only the root's own properties;
            // referenced records are written with false.
            wrappers.push_back({{"referencedObject", flatRepresentationForObject(*record, &table, false)},
                                {"type", record->className()}});
        }
    }
    return wrappers;
}

plat::Data SDBJSONEncoder::deepRepresentationJSONDataForObject(SDBObject& root) {
    const std::string text = deepRepresentationForObject(root).dump();
    return plat::Data(text.begin(), text.end());
}

bool SDBJSONEncoder::exportObject(SDBObject& root, const std::string& path, QFError* error) {
    // The whole text is built in memory before the file is touched, so an exception while encoding
    // leaves an existing file as it was.
    const plat::Data data = deepRepresentationJSONDataForObject(root);
    return plat::writeFileAtomically(path, data.data(), data.size(), error);
}

// The suffix chooses the decoding and is cut from the returned name. A suffixed member whose value
// is not a string matches none of the suffix branches and keeps its full name.
std::pair<std::optional<std::string>, plat::Value> SDBJSONEncoder::decodedKeyAndValueForProperty(
    const std::optional<std::string>& name, const nlohmann::json& value, bool allowDead, SDBContext* context) {
    if (name && name->ends_with(kStorageKeySuffix) && value.is_string()) {
        plat::Value proxy = referenceValue(value.get<std::string>(), allowDead, context);
        // Without a name the caller skips the member, so the property keeps its value instead of
        // being set to nil.
        if (proxy.isNil()) return {std::nullopt, {}};
        return {withoutSuffix(*name, kStorageKeySuffix), proxy};
    }
    if (name && name->ends_with(kDateSuffix) && value.is_string()) {
        auto date = SDBEncoder::dateFromDateString(value.get<std::string>());
        // Text that is not a date still returns the name, here with nil, so the property is set to
        // nil.
        return {withoutSuffix(*name, kDateSuffix), date ? plat::Value(*date) : plat::Value()};
    }
    if (name && name->ends_with(kDataSuffix) && value.is_string()) {
        return {withoutSuffix(*name, kDataSuffix), plat::Value(SDBBase64::dataFromBase64String(value.get<std::string>()))};
    }
    if (name && name->ends_with(kArchiveSuffix) && value.is_string()) {
        QFError error;
        plat::Value object =
            sdb::ArchiveCoder::unarchive(SDBBase64::dataFromBase64String(value.get<std::string>()), &error);
        // A failure is only logged, and the other members of the record are still read.
        if (error.isSet()) plat::logf("SDBJSONEncoder: archived value %@ skipped: %@", *name, error.description);
        return {withoutSuffix(*name, kArchiveSuffix), object};
    }
    if (value.is_array()) {
        plat::Array array;
        for (const auto& element : value) {
            // Elements are decoded without a name, so the suffix branches do not apply to them.
            auto [n, v] = decodedKeyAndValueForProperty(std::nullopt, element, allowDead, context);
            if (!v.isNil()) array.push_back(std::move(v));
        }
        return {name, plat::Value(std::move(array))};
    }
    if (value.is_object()) {
        plat::Dictionary dictionary;
        for (const auto& [k, v] : value.items()) {
            auto [n, decoded] = decodedKeyAndValueForProperty(k, v, allowDead, context);
            // Keys are stored without their suffix. If two members shorten to the same key, the
            // one visited later wins.
            if (n && !decoded.isNil()) dictionary.insert_or_assign(*n, std::move(decoded));
        }
        return {name, plat::Value(std::move(dictionary))};
    }
    // Serves references inside arrays, where the caller ignores the name and keeps the value. A
    // named member that gets here returns no name and is therefore not restored.
    if (value.is_string() && SDBContext::stringIsEncodedStorageKey(value.get<std::string>())) {
        return {std::nullopt, referenceValue(value.get<std::string>(), allowDead, context)};
    }
    return {name, plainValue(value, allowDead, context)};
}

void SDBJSONEncoder::copyValuesFromJSONRepresentation(const nlohmann::json& representation, SDBObject& object,
                                                      bool allowDead) {
    if (!representation.is_object()) return;
    SDBContext* context = object.context().get();
    auto set = [&](const std::string& name, plat::Value value) {
        // Members the class does not know, and read-only properties, are skipped without failing
        // the whole record.
        const sdb::ClassProperty* property = object.objectClassInfo().property(name);
        if (property && !property->info->isReadOnly()) property->info->setter(object, std::move(value));
    };
    // The uuid goes in ahead of the loop so that the record has its identity while the other
    // setters run; members are not visited in an order that would ensure this.
    if (auto uuid = representation.find("uuid"); uuid != representation.end() && uuid->is_string() &&
                                                  !uuid->get<std::string>().empty()) {
        set("uuid", plat::Value(uuid->get<std::string>()));
    }
    for (const auto& [key, value] : representation.items()) {
        auto [name, decoded] = decodedKeyAndValueForProperty(key, value, allowDead, context);
        if (name) set(*name, std::move(decoded));
    }
}

bool SDBJSONEncoder::copyValuesFromJSONData(const uint8_t* bytes, size_t size, SDBObject& object) {
    // The final false turns off parse exceptions: malformed text gives a discarded value, and the
    // record is left untouched.
    nlohmann::json parsed = nlohmann::json::parse(bytes, bytes + size, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        plat::logf("received error while decoding JSON: %@", "the bytes are not a JSON object");
        return false;
    }
    const bool allowDead = object.context() && object.context()->allowReferenceToNonExistantObjects();
    copyValuesFromJSONRepresentation(parsed, object, allowDead);
    return true;
}
