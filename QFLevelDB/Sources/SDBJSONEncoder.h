// SDBJSONEncoder: records as JSON objects (the record form of stores opened for JSON records) and the deep
// representation of a record with every record it reaches, for export to a file and import into a store. The JSON
// record mirrors the FlexBuffers record: same keys and suffixes, same reference marker and date text, Base64 text
// where FlexBuffers holds blobs. Stateless; used on the thread of the records' context.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/QFError.h"
#include "platform/Value.h"

class SDBObject;
class SDBContext;

class SDBJSONEncoder {
public:
    /// While a deep representation is written: storage key -> whether its record has its wrapper, or was missing.
    struct ReferencedObject {
        bool added = false;
        bool missing = false;
        plat::Value object;
    };
    using ReferencedObjects = std::map<std::string, ReferencedObject>;

    /// The compact JSON text (UTF-8) of the record. Throws qf::InternalInconsistency ("unsupported class %@") for a
    /// value JSON records cannot hold. JSONDataForObject:error:
    static plat::Data JSONDataForObject(const SDBObject& object, QFError* error = nullptr);
    /// The JSON object of the record; references are noted in `table` when given.
    /// flatRepresentationForObject:withReferencedObjects:omitNilRepresentingObjects:
    static nlohmann::json flatRepresentationForObject(const SDBObject& object, ReferencedObjects* table,
                                                      bool omitNilRepresentingObjects = false);
    /// [{"type", "rootObject"}, {"referencedObject", "type"}...]: the record and every record it reaches, each once.
    /// deepRepresentationForObject:omitNilRepresentingObjects:
    static nlohmann::json deepRepresentationForObject(SDBObject& root, bool omitNilRepresentingObjects = false);
    /// deepRepresentationJSONDataForObject:
    static plat::Data deepRepresentationJSONDataForObject(SDBObject& root);
    /// Writes the deep representation to `path` atomically. exportObject:toFile:error:
    static bool exportObject(SDBObject& root, const std::string& path, QFError* error = nullptr);

    /// Parses a JSON record into the record; false (with the log line "received error while decoding JSON: %@")
    /// when the bytes are not a JSON object. copyValuesFromJSONData:toObject:
    static bool copyValuesFromJSONData(const uint8_t* bytes, size_t size, SDBObject& object);
    /// copyValuesFromJSONRepresentation:toObject:allowReferencesToNonExistantObjects:
    static void copyValuesFromJSONRepresentation(const nlohmann::json& representation, SDBObject& object,
                                                 bool allowReferencesToNonExistantObjects);
    /// One member decoded: its name (nil when the member is not restored) and value.
    /// decodedKeyAndValueForProperty:value:allowReferencesToNonExistantObjects:context:
    static std::pair<std::optional<std::string>, plat::Value> decodedKeyAndValueForProperty(
        const std::optional<std::string>& name, const nlohmann::json& value, bool allowReferencesToNonExistantObjects,
        SDBContext* context);
};
