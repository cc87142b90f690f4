// Writing records as FlexBuffers maps and reading them back: into records, dictionaries or single values.
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"

#include <algorithm>
#include <cstring>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {

constexpr std::string_view kStorageKeySuffix = "#storageKey";
constexpr std::string_view kDateSuffix = "#date";
constexpr std::string_view kDataSuffix = "#data";
constexpr std::string_view kArchiveSuffix = "#archive";
constexpr int kMaxDepth = 64;

// ------------------------------------------------------------------------------------------------------ writing

// The map key of an entry: the name plus its suffix. Kept in one buffer so writing allocates once per record.
struct KeyText {
    std::string text;
    const char* with(const std::string* name, std::string_view suffix) {
        if (!name) return nullptr;
        text.assign(*name);
        text.append(suffix);
        return text.c_str();
    }
};

void addNumber(const plat::Number& n, const char* key, flexbuffers::Builder& b) {
    switch (n.typeCode()) {
        case 'B': case 'c': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q':
            key ? b.Int(key, n.int64Value()) : b.Int(n.int64Value());
            return;
        case 'f':
            key ? b.Float(key, static_cast<float>(n.doubleValue())) : b.Float(static_cast<float>(n.doubleValue()));
            return;
        case 'd':
            // Stored 32 bits wide when the value survives the round trip through float, else 64.
            key ? b.Double(key, n.doubleValue()) : b.Double(n.doubleValue());
            return;
        default: qf::raiseInconsistency("unkownn number encoding");
    }
}

bool representsNil(const sdb::Referable& handle) {
    if (handle.isProxy() && !handle.targetLoaded()) return false;
    auto record = const_cast<sdb::Referable&>(handle).targetObject();
    return record && record->representsNilObject();
}

void addValue(const plat::Value& value, const std::string* name, flexbuffers::Builder& b, KeyText& key) {
    if (auto handle = value.objectAs<sdb::Referable>()) {
        if (representsNil(*handle)) return;
        const std::string encoded = SDBContext::encodedKeyForStorageKey(handle->storageKey());
        if (name) b.String(key.with(name, kStorageKeySuffix), encoded);
        else b.String(encoded);
        return;
    }
    switch (value.type()) {
        case plat::ValueType::Nil: return;
        case plat::ValueType::Date: {
            const std::string text = SDBEncoder::dateStringFromDate(*value.date());
            if (name) b.String(key.with(name, kDateSuffix), text);
            else b.String(text);
            return;
        }
        case plat::ValueType::Array: {
            const size_t start = name ? b.StartVector(name->c_str()) : b.StartVector();
            for (const plat::Value& element : *value.array()) addValue(element, nullptr, b, key);
            b.EndVector(start, false, false);
            return;
        }
        case plat::ValueType::String: {
            const std::string& s = *value.string();
            // Text ends at its first NUL character.
            const size_t length = std::min(s.size(), std::strlen(s.c_str()));
            if (name) {
                b.Key(name->c_str());
            }
            b.String(s.c_str(), length);
            return;
        }
        case plat::ValueType::Number:
            addNumber(*value.number(), name ? name->c_str() : nullptr, b);
            return;
        case plat::ValueType::Data: {
            const plat::Data& d = *value.data();
            if (name) b.Key(key.with(name, kDataSuffix));
            b.Blob(d.data(), d.size());
            return;
        }
        case plat::ValueType::Dictionary: {
            const size_t start = name ? b.StartMap(name->c_str()) : b.StartMap();
            for (const auto& [k, v] : *value.dictionary()) addValue(v, &k, b, key);
            b.EndMap(start);
            return;
        }
        case plat::ValueType::Null:
        case plat::ValueType::Object: {
            if (!sdb::ArchiveCoder::canArchive(value)) {
                qf::raiseInconsistency(plat::format("unsupported class %@", (*value.object())->className()));
            }
            const plat::Data archive = sdb::ArchiveCoder::archivedData(value);
            if (name) b.Key(key.with(name, kArchiveSuffix));
            b.Blob(archive.data(), archive.size());
            return;
        }
    }
}

// ------------------------------------------------------------------------------------------------------ reading

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Where decoded values go: a record (through its setters), a dictionary or an array.
struct Target {
    SDBObject* record = nullptr;
    plat::Dictionary* dictionary = nullptr;
    plat::Array* array = nullptr;
    // Where the record's previous property was found: stored keys come in name order.
    mutable size_t propertyHint = 0;

    void store(std::string_view name, plat::Value value) const {
        if (array) {
            if (!value.isNil()) array->push_back(std::move(value));
        } else if (dictionary) {
            if (!value.isNil() && !name.empty()) dictionary->insert_or_assign(std::string(name), std::move(value));
        } else if (const sdb::PropertyInfo* info = writable(name)) {
            info->setter(*record, std::move(value));
        }
    }

    // The same for values of one kind: into a record through the property's typed setter when it has one (no
    // plat::Value made), else as above.
    void storeNumber(std::string_view name, const plat::Number& n) const {
        if (!record) return store(name, plat::Value(n));
        const sdb::PropertyInfo* info = writable(name);
        if (!info) return;
        if (info->setNumber) info->setNumber(*record, n);
        else info->setter(*record, plat::Value(n));
    }
    void storeText(std::string_view name, std::string_view text) const {
        if (!record) return store(name, plat::Value(std::string(text)));
        const sdb::PropertyInfo* info = writable(name);
        if (!info) return;
        if (info->setText) info->setText(*record, std::string(text));
        else info->setter(*record, plat::Value(std::string(text)));
    }
    void storeDate(std::string_view name, const std::optional<plat::Date>& date) const {
        if (!record || !date) return store(name, date ? plat::Value(*date) : plat::Value());
        const sdb::PropertyInfo* info = writable(name);
        if (!info) return;
        if (info->setDate) info->setDate(*record, *date);
        else info->setter(*record, plat::Value(*date));
    }
    void storeData(std::string_view name, const uint8_t* bytes, size_t size) const {
        if (!record) return store(name, plat::Value(plat::Data(bytes, bytes + size)));
        const sdb::PropertyInfo* info = writable(name);
        if (!info) return;
        if (info->setData) info->setData(*record, plat::Data(bytes, bytes + size));
        else info->setter(*record, plat::Value(plat::Data(bytes, bytes + size)));
    }

private:
    // The record's settable property of that name; null when there is none (or no record).
    const sdb::PropertyInfo* writable(std::string_view name) const {
        if (!record || name.empty()) return nullptr;
        const sdb::ClassProperty* property = record->objectClassInfo().property(name, propertyHint);
        return property && !property->info->isReadOnly() ? property->info : nullptr;
    }
};

plat::Value referenceValue(std::string_view encoded, SDBContext* context) {
    const std::string storageKey = SDBContext::storageKeyFromEncodedKey(encoded);
    if (!context) return plat::Value(storageKey);
    if (storageKey.empty()) return {};
    return plat::Value(context->proxyObjectForStorageKey(storageKey, context->allowReferenceToNonExistantObjects()));
}

bool decodeMap(const flexbuffers::Map& map, const Target& target, SDBContext* context, int depth);

// Decodes one value; `key` is empty for vector elements. False when a map inside has keys out of order or twice
// (a lookup in such a map is ambiguous) or the nesting is too deep.
bool decodeValue(flexbuffers::Reference r, std::string_view key, const Target& target, SDBContext* context,
                 int depth) {
    if (depth > kMaxDepth) return false;
    if (r.IsInt()) {
        target.storeNumber(key, plat::Number::fromInt64(r.AsInt64()));
    } else if (r.IsFloat()) {
        target.storeNumber(key, plat::Number::fromDouble(r.AsDouble()));
    } else if (r.IsString()) {
        const auto s = r.AsString();
        const std::string_view text(s.c_str(), s.size());
        if (endsWith(key, kStorageKeySuffix)) {
            target.store(key.substr(0, key.size() - kStorageKeySuffix.size()), referenceValue(text, context));
        } else if (endsWith(key, kDateSuffix)) {
            target.storeDate(key.substr(0, key.size() - kDateSuffix.size()), SDBEncoder::dateFromDateString(text));
        } else if (SDBContext::stringIsEncodedStorageKey(text)) {
            // A text that looks like a reference is taken for one: an array element becomes the reference; under
            // a plain key it has no name to be stored under, so it is not restored.
            if (target.array) target.store({}, referenceValue(text, context));
        } else {
            target.storeText(key, text);
        }
    } else if (r.IsMap()) {
        plat::Dictionary dictionary;
        if (!decodeMap(r.AsMap(), Target{nullptr, &dictionary, nullptr}, context, depth + 1)) return false;
        target.store(key, plat::Value(std::move(dictionary)));
    } else if (r.IsUntypedVector()) {
        plat::Array array;
        auto vector = r.AsVector();
        array.reserve(vector.size());
        for (size_t i = 0; i < vector.size(); ++i) {
            if (!decodeValue(vector[i], {}, Target{nullptr, nullptr, &array}, context, depth + 1)) return false;
        }
        target.store(key, plat::Value(std::move(array)));
    } else if (r.IsBlob() && endsWith(key, kDataSuffix)) {
        const auto blob = r.AsBlob();
        target.storeData(key.substr(0, key.size() - kDataSuffix.size()), blob.data(), blob.size());
    } else if (r.IsBlob() && endsWith(key, kArchiveSuffix)) {
        const auto blob = r.AsBlob();
        QFError error;
        plat::Value object = sdb::ArchiveCoder::unarchive(plat::Data(blob.data(), blob.data() + blob.size()), &error);
        if (error.isSet()) plat::logf("SDBFlexBuffersEncoder: archived value %@ skipped: %@", key, error.description);
        target.store(key.substr(0, key.size() - kArchiveSuffix.size()), std::move(object));
    } else if (r.IsBlob()) {
        plat::logf("SDBFlexBuffersEncoder: unhandled blob value for key %@", key);
    } else {
        plat::logf("SDBFlexBuffersEncoder: unhandled value for key %@", key);
    }
    return true;
}

// Whether `b` sorts after `a` (as strcmp orders them); most neighbouring keys differ in their first character.
bool ascending(const char* a, const char* b) {
    const auto x = static_cast<unsigned char>(a[0]);
    const auto y = static_cast<unsigned char>(b[0]);
    if (x != y) return x < y;
    return std::strcmp(a, b) < 0;
}

bool decodeMap(const flexbuffers::Map& map, const Target& target, SDBContext* context, int depth) {
    const auto keys = map.Keys();
    const auto values = map.Values();
    // The identity first, so the record knows itself before anything else is set.
    if (target.record) {
        auto uuid = map["uuid"];
        if (!uuid.IsNull() && !decodeValue(uuid, "uuid", target, context, depth)) return false;
        target.propertyHint = 0;  // the other keys are looked up from the start, in order
    }
    const char* previous = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        const char* key = keys[i].AsKey();
        if (previous && !ascending(previous, key)) return false;
        previous = key;
        if (target.record && key[0] == 'u' && std::strcmp(key, "uuid") == 0) continue;  // set above
        if (!decodeValue(values[i], key, target, context, depth)) return false;
    }
    return true;
}

// The single-value reading of a vector element: references become storage-key strings, dates stay text.
plat::Value plainValue(flexbuffers::Reference r) {
    plat::Array holder;
    decodeValue(r, {}, Target{nullptr, nullptr, &holder}, nullptr, 0);
    return holder.empty() ? plat::Value() : std::move(holder.front());
}

}  // namespace

// -------------------------------------------------------------------------------------------------------- writing

plat::Data SDBFlexBuffersEncoder::flexBuffersDataForObject(const SDBObject& object, QFError*) {
    flexbuffers::Builder builder(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
    KeyText key;
    const size_t map = builder.StartMap();
    for (const sdb::ClassProperty* property : object.objectClassInfo().persistedPropertiesSorted()) {
        const plat::Value value = property->info->getter(object);
        if (!value.isNil()) addValue(value, &property->name, builder, key);
    }
    builder.EndMap(map);
    builder.Finish();
    return builder.GetBuffer();
}

void SDBFlexBuffersEncoder::addProperty(const plat::Value& value, const std::string* key,
                                        flexbuffers::Builder& builder) {
    KeyText text;
    addValue(value, key, builder, text);
}

// -------------------------------------------------------------------------------------------------------- reading

bool SDBFlexBuffersEncoder::verify(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 3 || !flexbuffers::VerifyBuffer(bytes, size)) return false;
    return flexbuffers::GetRoot(bytes, size).IsMap();
}

bool SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(const uint8_t* bytes, size_t size, SDBObject& object) {
    if (!verify(bytes, size)) return false;
    const auto root = flexbuffers::GetRoot(bytes, size).AsMap();
    return decodeMap(root, Target{&object, nullptr, nullptr}, object.context().get(), 0);
}

bool SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(const plat::Data& data, plat::Dictionary& dictionary,
                                                          const std::shared_ptr<SDBContext>& context) {
    if (!verify(data.data(), data.size())) return false;
    const auto root = flexbuffers::GetRoot(data.data(), data.size()).AsMap();
    plat::Dictionary decoded;
    if (!decodeMap(root, Target{nullptr, &decoded, nullptr}, context.get(), 0)) return false;
    for (auto& [k, v] : decoded) dictionary.insert_or_assign(k, std::move(v));
    return true;
}

plat::Value SDBFlexBuffersEncoder::valueForKey(std::string_view key, const flexbuffers::Map& root) {
    const std::string k(key);
    const auto r = root[k.c_str()];
    if (r.IsInt()) return plat::Value(plat::Number::fromInt64(r.AsInt64()));
    if (r.IsFloat()) return plat::Value(plat::Number::fromDouble(r.AsDouble()));
    if (r.IsString()) return plat::Value(r.AsString().str());
    if (r.IsBlob()) {
        const auto blob = r.AsBlob();
        return plat::Value(plat::Data(blob.data(), blob.data() + blob.size()));
    }
    if (r.IsUntypedVector() || r.IsMap()) {
        const auto elements = r.IsMap() ? r.AsMap().Values() : r.AsVector();
        plat::Array array;
        for (size_t i = 0; i < elements.size(); ++i) {
            plat::Value v = plainValue(elements[i]);
            if (!v.isNil()) array.push_back(std::move(v));
        }
        return plat::Value(std::move(array));
    }
    return {};
}

plat::Value SDBFlexBuffersEncoder::valueForKey(std::string_view key, const plat::Data& data) {
    if (!verify(data.data(), data.size())) return {};
    return valueForKey(key, flexbuffers::GetRoot(data.data(), data.size()).AsMap());
}

plat::Dictionary SDBFlexBuffersEncoder::valueForKeys(const std::vector<std::string>& keys, const plat::Data& data) {
    plat::Dictionary out;
    if (!verify(data.data(), data.size())) return out;
    const auto root = flexbuffers::GetRoot(data.data(), data.size()).AsMap();
    for (const std::string& key : keys) {
        plat::Value v = valueForKey(key, root);
        if (!v.isNil()) out.emplace(key, std::move(v));
    }
    return out;
}

std::optional<plat::Data> SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys(const std::vector<std::string>& keys,
                                                                                const plat::Data& data,
                                                                                QFError* error) {
    if (!verify(data.data(), data.size())) {
        QFSetError(error, QFError(kSDBErrorDomain, 1, "record bytes do not verify"));
        return std::nullopt;
    }
    const auto root = flexbuffers::GetRoot(data.data(), data.size()).AsMap();
    const auto mapKeys = root.Keys();
    const auto values = root.Values();
    flexbuffers::Builder b(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
    const size_t map = b.StartMap();
    for (size_t i = 0; i < mapKeys.size(); ++i) {
        const char* key = mapKeys[i].AsKey();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        const auto v = values[i];
        if (v.IsInt()) {
            b.Int(key, v.AsInt64());
        } else if (v.IsFloat()) {
            b.Double(key, v.AsDouble());
        } else if (v.IsString()) {
            b.String(key, v.AsString().str());
        } else if (v.IsBlob()) {
            const auto blob = v.AsBlob();
            b.Key(key);
            b.Blob(blob.data(), blob.size());
        } else {
            const char* message = v.IsMap() ? "Map elements are not supported by flexBuffersDataByRemovingKeys"
                                            : "Vector elements are not supported by flexBuffersDataByRemovingKeys";
            QFSetError(error, QFError(kSDBErrorDomain, 1, message));
            return std::nullopt;
        }
    }
    b.EndMap(map);
    b.Finish();
    return b.GetBuffer();
}
