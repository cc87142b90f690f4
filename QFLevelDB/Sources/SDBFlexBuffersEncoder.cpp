// Writing records as FlexBuffers maps and reading them back: into records, dictionaries or single values.
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/FlexBuffersWriter.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {

using sdb::kArchiveSuffix;
using sdb::kDataSuffix;
using sdb::kDateSuffix;
using sdb::kStorageKeySuffix;

// ------------------------------------------------------------------------------------------------------ writing

// One entry of a map (under `name`, with the suffix its kind gives it) or one element of a vector (`name` null). A
// reference to a record standing for no value is left out, and its storage key added to `omitted` when set. With
// `plainRecord`, the names are those of a record whose names are plain (see ClassInfo::persistedNamesArePlain) and
// the first map met stops the writing (see metMap()): its keys may repeat others, which a writer that does not share
// keys would write twice.
template <class Sink>
class ValueWriter {
public:
    ValueWriter(Sink& out, std::vector<std::string>* omitted, bool plainRecord = false)
        : out_(out), omitted_(omitted), plainRecord_(plainRecord) {}

    /// Whether writing stopped at a map; what was written since is incomplete.
    bool metMap() const { return metMap_; }

    void add(const plat::Value& value, const std::string* name) {
        if (auto handle = value.objectAs<sdb::Referable>()) {
            if (representsNil(*handle)) {
                if (omitted_) omitted_->push_back(handle->storageKey());
                return;
            }
            key(name, kStorageKeySuffix);
            out_.string(SDBContext::encodedKeyForStorageKey(handle->storageKey()));
            return;
        }
        switch (value.type()) {
            case plat::ValueType::Nil: return;
            case plat::ValueType::Date: addDate(*value.date(), name); return;
            case plat::ValueType::Array: addArray(*value.array(), name); return;
            case plat::ValueType::String: addText(*value.string(), name); return;
            case plat::ValueType::Number: addNumber(*value.number(), name); return;
            case plat::ValueType::Data: addBytes(*value.data(), name); return;
            case plat::ValueType::Dictionary: {
                if (plainRecord_) {
                    metMap_ = true;
                    return;
                }
                key(name, {});
                const size_t start = out_.startMap();
                for (const auto& [k, v] : *value.dictionary()) add(v, &k);
                out_.endMap(start);
                return;
            }
            case plat::ValueType::Null:
            case plat::ValueType::Object: {
                if (!sdb::ArchiveCoder::canArchive(value)) {
                    qf::raiseInconsistency(plat::format("unsupported class %@", (*value.object())->className()));
                }
                const plat::Data archive = sdb::ArchiveCoder::archivedData(value);
                key(name, kArchiveSuffix);
                out_.blob(archive.data(), archive.size());
                return;
            }
        }
    }

    void addNumber(const plat::Number& n, const std::string* name) {
        switch (n.typeCode()) {
            case 'B': case 'c': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q':
                addInteger(n.int64Value(), name);
                return;
            case 'f':
                key(name, {});
                out_.float32(static_cast<float>(n.doubleValue()));
                return;
            case 'd': addFloat64(n.doubleValue(), name); return;
            default: qf::raiseInconsistency("unkownn number encoding");
        }
    }

    void addInteger(int64_t value, const std::string* name) {
        key(name, {});
        out_.integer(value);
    }

    // Stored 32 bits wide when the value survives the round trip through float, else 64.
    void addFloat64(double value, const std::string* name) {
        key(name, {});
        out_.float64(value);
    }

    void addText(std::string_view text, const std::string* name) {
        key(name, {});
        // Text ends at its first NUL character.
        if (const void* nul = std::memchr(text.data(), 0, text.size())) {
            text = text.substr(0, static_cast<const char*>(nul) - text.data());
        }
        out_.string(text);
    }

    void addDate(const plat::Date& date, const std::string* name) {
        key(name, kDateSuffix);
        out_.string(SDBEncoder::dateTextFromDate(date).view());
    }

    void addBytes(const plat::Data& data, const std::string* name) {
        key(name, kDataSuffix);
        out_.blob(data.data(), data.size());
    }

    void addArray(const plat::Array& array, const std::string* name) {
        key(name, {});
        const size_t start = out_.startVector();
        for (const plat::Value& element : array) {
            add(element, nullptr);
            if (metMap_) return;
        }
        out_.endVector(start);
    }

private:
    void key(const std::string* name, std::string_view suffix) {
        if (!name) return;
        if (plainRecord_) out_.plainKey(*name, suffix);
        else out_.key(*name, suffix);
    }

    static bool representsNil(const sdb::Referable& handle) {
        if (handle.isProxy() && !handle.targetLoaded()) return false;
        auto record = const_cast<sdb::Referable&>(handle).targetObject();
        return record && record->representsNilObject();
    }

    Sink& out_;
    std::vector<std::string>* omitted_;
    const bool plainRecord_;
    bool metMap_ = false;
};

// The persisted properties of a record, each handed over by its getter as an entry of the record map.
class RecordWriter final : public sdb::PropertyValueSink {
public:
    RecordWriter(FlexBuffersWriter& out, std::vector<std::string>* omitted, bool plainRecord)
        : values_(out, omitted, plainRecord) {}

    /// Writes the entry of one property; false when writing stopped at a map (see ValueWriter).
    bool write(const SDBObject& object, const sdb::ClassProperty& property) {
        name_ = &property.name;
        property.info->write(object, *this);
        return !values_.metMap();
    }

    void integer(int64_t value) override { values_.addInteger(value, name_); }
    void float64(double value) override { values_.addFloat64(value, name_); }
    void number(const plat::Number& number) override { values_.addNumber(number, name_); }
    void text(std::string_view text) override { values_.addText(text, name_); }
    void date(const plat::Date& date) override { values_.addDate(date, name_); }
    void bytes(const plat::Data& data) override { values_.addBytes(data, name_); }
    void array(const plat::Array& array) override { values_.addArray(array, name_); }
    void value(const plat::Value& value) override { values_.add(value, name_); }

private:
    ValueWriter<FlexBuffersWriter> values_;
    const std::string* name_ = nullptr;
};

// The writers a record is encoded with, kept by each thread from one record to the next so that a save reuses their
// buffers instead of allocating them: one that shares a key occurring twice (one copy of its text), as the stored
// form does, and one for records whose keys are known to be distinct, which skips the lookup for repeats.
struct EncodingScratch {
    // Buffers grown past this by a large record are let go rather than kept for the thread's lifetime.
    static constexpr size_t kKeptCapacity = 64 * 1024;
    FlexBuffersWriter sharing{true}, plain{false};
    bool busy = false;

    FlexBuffersWriter& writer(bool distinctKeys) {
        FlexBuffersWriter& writer = distinctKeys ? plain : sharing;
        writer.clear();
        return writer;
    }
    void release() {
        for (FlexBuffersWriter* writer : {&sharing, &plain}) writer->shrinkTo(kKeptCapacity);
        busy = false;
    }
};

EncodingScratch& threadScratch() {
    thread_local EncodingScratch scratch;
    return scratch;
}

// ------------------------------------------------------------------------------------------------------ reading
//
// Stored bytes come from outside the process, so every read below is checked as it is made, by the rules of the
// FlexBuffers verifier: widths of 1, 2, 4 or 8 bytes, known types, offsets that point backwards into the buffer at
// targets aligned to their width, vectors, strings and keys that end inside it, at most 64 levels of nesting and
// no more vectors than the buffer has bytes. A buffer is thus checked and decoded in one pass; one that fails
// anywhere, even after some values were set, decodes to false.

using flexbuffers::Type;

constexpr size_t kMaxNesting = 64;

enum class Suffix : uint8_t { None, StorageKey, Date, Data, Archive };

Suffix suffixOf(std::string_view key) {
    if (key.ends_with(kStorageKeySuffix)) return Suffix::StorageKey;
    if (key.ends_with(kDateSuffix)) return Suffix::Date;
    if (key.ends_with(kDataSuffix)) return Suffix::Data;
    if (key.ends_with(kArchiveSuffix)) return Suffix::Archive;
    return Suffix::None;
}

size_t suffixLength(Suffix suffix) {
    switch (suffix) {
        case Suffix::None: return 0;
        case Suffix::StorageKey: return kStorageKeySuffix.size();
        case Suffix::Date: return kDateSuffix.size();
        case Suffix::Data: return kDataSuffix.size();
        case Suffix::Archive: return kArchiveSuffix.size();
    }
    return 0;
}

// One value of a buffer: where it lies, the width its container gives it, its own width and its type.
struct Slot {
    const uint8_t* data = nullptr;
    uint8_t parentWidth = 1;
    uint8_t width = 1;
    Type type = flexbuffers::FBT_NULL;
};

// A checked map: its value vector (with the type bytes after it) and its key vector, of the same length.
struct MapView {
    const uint8_t* values = nullptr;
    uint8_t width = 1;
    size_t size = 0;
    const uint8_t* keys = nullptr;
    uint8_t keyWidth = 1;
};

class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : begin_(bytes), size_(bytes ? size : 0) {}

    bool root(Slot& out) const {
        if (size_ < 3) return false;
        const uint8_t width = begin_[size_ - 1];
        if (!validWidth(width) || size_ - 2 < width) return false;
        return slot(begin_ + size_ - 2 - width, width, begin_[size_ - 2], out);
    }

    // Element `i` of an untyped vector or map whose `n` elements of `width` bytes and type bytes were checked.
    static bool element(const uint8_t* elements, uint8_t width, size_t n, size_t i, Slot& out) {
        return slot(elements + i * width, width, elements[n * width + i], out);
    }

    // `depth` is the number of vectors and maps around the value.
    [[gnu::always_inline]] bool string(const Slot& s, size_t depth, std::string_view& out) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (s.type != flexbuffers::FBT_STRING || !target(s, p) || !sized(p, s.width, 1, depth, n) ||
            !within(p, n + 1)) {
            return false;
        }
        out = std::string_view(reinterpret_cast<const char*>(p), n);
        return true;
    }

    [[gnu::always_inline]] bool blob(const Slot& s, size_t depth, const uint8_t*& bytes, size_t& n) {
        return s.type == flexbuffers::FBT_BLOB && target(s, bytes) && sized(bytes, s.width, 1, depth, n);
    }

    // An untyped vector: its elements and the type bytes after them.
    bool vector(const Slot& s, size_t depth, const uint8_t*& elements, size_t& n) {
        return s.type == flexbuffers::FBT_VECTOR && target(s, elements) && sized(elements, s.width, s.width, depth, n) &&
               within(elements + n * s.width, n);
    }

    bool map(const Slot& s, size_t depth, MapView& out) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (s.type != flexbuffers::FBT_MAP || !vector(Slot{s.data, s.parentWidth, s.width, flexbuffers::FBT_VECTOR},
                                                      depth, p, n)) {
            return false;
        }
        // Before the values: the offset back to the key vector and its width.
        const uint8_t w = s.width;
        if (static_cast<size_t>(p - begin_) < 3u * w) return false;
        const uint8_t* prefix = p - 3 * w;
        const uint64_t offset = flexbuffers::ReadUInt64(prefix, w);
        // The key width is read as its low byte, as FlexBuffers itself reads it.
        const auto keyWidth = static_cast<uint8_t>(flexbuffers::ReadUInt64(prefix + w, w));
        size_t keyCount = 0;
        if (offset > static_cast<uint64_t>(prefix - begin_) || !validWidth(keyWidth)) return false;
        const uint8_t* keys = prefix - offset;
        if (!sized(keys, keyWidth, keyWidth, depth, keyCount) || keyCount != n) return false;
        out = MapView{p, w, n, keys, keyWidth};
        return true;
    }

    // Where key `i` of a checked map starts; null when its offset leaves the buffer. The caller checks its end.
    const uint8_t* keyStart(const MapView& m, size_t i) const {
        const uint8_t* at = m.keys + i * m.keyWidth;
        const uint64_t offset = flexbuffers::ReadUInt64(at, m.keyWidth);
        return offset > static_cast<uint64_t>(at - begin_) ? nullptr : at - offset;
    }

    // Key `i` of a checked map, up to its terminating NUL inside the buffer.
    // Whether key `i` of a checked map is exactly `key`, with no assumption about the bytes after `key`'s text.
    bool keyIs(const MapView& m, size_t i, std::string_view key) const {
        const uint8_t* p = keyStart(m, i);
        return p && within(p, key.size() + 1) && p[key.size()] == 0 && std::memcmp(p, key.data(), key.size()) == 0;
    }

    // Whether key `i` of a checked map begins with the bytes of `prefix` (which hold no NUL).
    bool keyBeginsWith(const MapView& m, size_t i, std::string_view prefix) const {
        const uint8_t* p = keyStart(m, i);
        return p && within(p, prefix.size()) && std::memcmp(p, prefix.data(), prefix.size()) == 0;
    }

    bool key(const MapView& m, size_t i, std::string_view& out) const {
        const uint8_t* p = keyStart(m, i);
        if (!p) return false;
        const void* end = std::memchr(p, 0, static_cast<size_t>(begin_ + size_ - p));
        if (!end) return false;
        out = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(static_cast<const uint8_t*>(end) - p));
        return true;
    }

    // Whether key `i` of a checked map is exactly `key`, compared a word at a time. The text of `key` is followed
    // by its NUL and at least seven more bytes that may be read.
    bool keyEquals(const MapView& m, size_t i, std::string_view key) const {
        const uint8_t* p = keyStart(m, i);
        const size_t n = key.size() + 1;  // with the NUL
        if (!p || !within(p, n)) return false;
        if (n < 8) {
            // A short key: one word, the bytes past its NUL masked off. Stored keys have the key vector and the
            // values after them, so the word lies inside the buffer except in foreign bytes.
            if (!within(p, 8)) return std::memcmp(p, key.data(), n) == 0;
            const uint64_t mask = std::endian::native == std::endian::little ? ~uint64_t{0} >> (64 - 8 * n)
                                                                             : ~uint64_t{0} << (64 - 8 * n);
            return ((word(p) ^ word(key.data())) & mask) == 0;
        }
        // Whole words, then the last word, which may overlap the one before.
        for (size_t at = 0; at + 8 < n; at += 8) {
            if (word(p + at) != word(key.data() + at)) return false;
        }
        return word(p + n - 8) == word(key.data() + n - 8);
    }

    [[gnu::always_inline]] bool integer(const Slot& s, int64_t& out) const {
        if (s.type == flexbuffers::FBT_INT) {
            out = flexbuffers::ReadInt64(s.data, s.parentWidth);
            return true;
        }
        const uint8_t* p = nullptr;
        if (s.type != flexbuffers::FBT_INDIRECT_INT || !target(s, p) || !within(p, s.width)) return false;
        out = flexbuffers::ReadInt64(p, s.width);
        return true;
    }

    [[gnu::always_inline]] bool real(const Slot& s, double& out) const {
        if (s.type == flexbuffers::FBT_FLOAT) {
            out = flexbuffers::ReadDouble(s.data, s.parentWidth);
            return true;
        }
        const uint8_t* p = nullptr;
        if (s.type != flexbuffers::FBT_INDIRECT_FLOAT || !target(s, p) || !within(p, s.width)) return false;
        out = flexbuffers::ReadDouble(p, s.width);
        return true;
    }

    // Checks a value of any type without decoding it (the kinds records do not hold).
    bool check(const Slot& s, size_t depth) {
        if (flexbuffers::IsInline(s.type)) return true;
        const uint8_t* p = nullptr;
        size_t n = 0;
        switch (s.type) {
            case flexbuffers::FBT_INDIRECT_INT:
            case flexbuffers::FBT_INDIRECT_UINT:
            case flexbuffers::FBT_INDIRECT_FLOAT: return target(s, p) && within(p, s.width);
            case flexbuffers::FBT_KEY: {
                if (!target(s, p)) return false;
                return std::memchr(p, 0, static_cast<size_t>(begin_ + size_ - p)) != nullptr;
            }
            case flexbuffers::FBT_STRING: {
                std::string_view text;
                return string(s, depth, text);
            }
            case flexbuffers::FBT_BLOB: return blob(s, depth, p, n);
            case flexbuffers::FBT_VECTOR: {
                if (!vector(s, depth, p, n)) return false;
                for (size_t i = 0; i < n; ++i) {
                    Slot e;
                    if (!element(p, s.width, n, i, e) || !check(e, depth + 1)) return false;
                }
                return true;
            }
            case flexbuffers::FBT_MAP: {
                MapView m;
                if (!map(s, depth, m)) return false;
                for (size_t i = 0; i < m.size; ++i) {
                    Slot e;
                    std::string_view k;
                    if (!element(m.values, m.width, m.size, i, e) || !check(e, depth + 1) || !key(m, i, k)) {
                        return false;
                    }
                }
                return true;
            }
            case flexbuffers::FBT_VECTOR_INT:
            case flexbuffers::FBT_VECTOR_UINT:
            case flexbuffers::FBT_VECTOR_BOOL:
            case flexbuffers::FBT_VECTOR_FLOAT: return target(s, p) && sized(p, s.width, s.width, depth, n);
            case flexbuffers::FBT_VECTOR_KEY:
            case flexbuffers::FBT_VECTOR_STRING_DEPRECATED: {
                if (!target(s, p) || !sized(p, s.width, s.width, depth, n)) return false;
                for (size_t i = 0; i < n; ++i) {
                    if (!check(Slot{p + i * s.width, s.width, 1, flexbuffers::FBT_KEY}, depth + 1)) return false;
                }
                return true;
            }
            case flexbuffers::FBT_VECTOR_INT2:
            case flexbuffers::FBT_VECTOR_UINT2:
            case flexbuffers::FBT_VECTOR_FLOAT2:
            case flexbuffers::FBT_VECTOR_INT3:
            case flexbuffers::FBT_VECTOR_UINT3:
            case flexbuffers::FBT_VECTOR_FLOAT3:
            case flexbuffers::FBT_VECTOR_INT4:
            case flexbuffers::FBT_VECTOR_UINT4:
            case flexbuffers::FBT_VECTOR_FLOAT4: {
                uint8_t length = 0;
                const Type elementType = flexbuffers::ToFixedTypedVectorElementType(s.type, &length);
                return elementType < flexbuffers::FBT_MAX_TYPE && target(s, p) && within(p, size_t{s.width} * length);
            }
            default: return false;
        }
    }

private:
    static bool validWidth(uint64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

    static uint64_t word(const void* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    [[gnu::always_inline]] static bool slot(const uint8_t* data, uint8_t parentWidth, uint8_t packed, Slot& out) {
        const unsigned type = packed >> 2;
        if (type >= flexbuffers::FBT_MAX_TYPE) return false;
        out = Slot{data, parentWidth, static_cast<uint8_t>(1u << (packed & 3)), static_cast<Type>(type)};
        return true;
    }

    // Whether the `n` bytes from `p` lie inside the buffer.
    [[gnu::always_inline]] bool within(const uint8_t* p, size_t n) const {
        const auto at = static_cast<size_t>(p - begin_);
        return n < size_ && at <= size_ - n;
    }

    // The value an offset-typed slot points at: backwards, inside the buffer, aligned to the slot's width.
    [[gnu::always_inline]] bool target(const Slot& s, const uint8_t*& p) const {
        const uint64_t offset = flexbuffers::ReadUInt64(s.data, s.parentWidth);
        const auto at = static_cast<size_t>(s.data - begin_);
        if (offset > at) return false;
        p = s.data - offset;
        return ((at - offset) & (s.width - 1)) == 0;
    }

    // A length-prefixed run at `p` (a vector, string or blob): its length, with the run inside the buffer.
    [[gnu::always_inline]] bool sized(const uint8_t* p, uint8_t prefixWidth, size_t elementWidth, size_t depth, size_t& n) {
        if (depth + 1 > kMaxNesting || ++vectors_ > size_) return false;
        if (static_cast<size_t>(p - begin_) < prefixWidth) return false;
        const uint64_t length = flexbuffers::ReadUInt64(p - prefixWidth, prefixWidth);
        // A run of n elements takes at least n bytes; below the buffer's size, n * 8 does not overflow either.
        if (length >= size_) return false;
        n = static_cast<size_t>(length);
        return within(p, n * elementWidth);
    }

    const uint8_t* begin_;
    size_t size_;
    size_t vectors_ = 0;
};

// A map key as decoding uses it: the key, the name without its suffix and, for a record, the settable properties
// named by each (a value of the suffix's kind goes to the plain name, any other value to the whole key).
struct KeyPlan {
    std::string_view key;
    std::string_view name;
    Suffix suffix = Suffix::None;
    const sdb::PropertyInfo* forKey = nullptr;
    const sdb::PropertyInfo* forName = nullptr;
};

KeyPlan planFor(std::string_view key) {
    KeyPlan plan{key, key, suffixOf(key)};
    plan.name = key.substr(0, key.size() - suffixLength(plan.suffix));
    return plan;
}

const sdb::PropertyInfo* settable(const sdb::ClassInfo& info, std::string_view name, size_t& hint) {
    if (name.empty()) return nullptr;
    const sdb::ClassProperty* property = info.property(name, hint);
    return property && !property->info->isReadOnly() ? property->info : nullptr;
}

// Where decoded values go: a record (through its setters), a dictionary or an array.
struct Target {
    SDBObject* record = nullptr;
    plat::Dictionary* dictionary = nullptr;
    plat::Array* array = nullptr;

    // `whole` tells whether the value goes under the whole key (else under the name without the suffix).
    void store(const KeyPlan& k, bool whole, plat::Value value) const {
        if (array) {
            if (!value.isNil()) array->push_back(std::move(value));
        } else if (dictionary) {
            const std::string_view name = whole ? k.key : k.name;
            if (!value.isNil() && !name.empty()) dictionary->insert_or_assign(std::string(name), std::move(value));
        } else if (const sdb::PropertyInfo* info = whole ? k.forKey : k.forName) {
            info->setter(*record, std::move(value));
        }
    }

    // The same for values of one kind: into a record through the property's typed setter when it has one (no
    // plat::Value made), else as above. Numbers and texts go under the whole key, dates and bytes under the name.
    [[gnu::always_inline]] void storeNumber(const KeyPlan& k, const plat::Number& n) const {
        if (!record) return store(k, true, plat::Value(n));
        if (!k.forKey) return;
        if (k.forKey->setNumber) k.forKey->setNumber(*record, n);
        else k.forKey->setter(*record, plat::Value(n));
    }
    [[gnu::always_inline]] void storeText(const KeyPlan& k, std::string_view text) const {
        if (!record) return store(k, true, plat::Value(std::string(text)));
        if (!k.forKey) return;
        if (k.forKey->setText) k.forKey->setText(*record, text);
        else k.forKey->setter(*record, plat::Value(std::string(text)));
    }
    [[gnu::always_inline]] void storeDate(const KeyPlan& k, const std::optional<plat::Date>& date) const {
        if (!record || !date) return store(k, false, date ? plat::Value(*date) : plat::Value());
        if (!k.forName) return;
        if (k.forName->setDate) k.forName->setDate(*record, *date);
        else k.forName->setter(*record, plat::Value(*date));
    }
    void storeArray(const KeyPlan& k, plat::Array&& array) const {
        if (!record || !k.forKey || !k.forKey->setArray) return store(k, true, plat::Value(std::move(array)));
        k.forKey->setArray(*record, std::move(array));
    }
    [[gnu::always_inline]] void storeData(const KeyPlan& k, const uint8_t* bytes, size_t size) const {
        if (!record) return store(k, false, plat::Value(plat::Data(bytes, bytes + size)));
        if (!k.forName) return;
        if (k.forName->setData) k.forName->setData(*record, plat::Data(bytes, bytes + size));
        else k.forName->setter(*record, plat::Value(plat::Data(bytes, bytes + size)));
    }
};

plat::Value referenceValue(std::string_view encoded, SDBContext* context) {
    const std::string storageKey = SDBContext::storageKeyFromEncodedKey(encoded);
    if (!context) return plat::Value(storageKey);
    if (storageKey.empty()) return {};
    return plat::Value(context->proxyObjectForStorageKey(storageKey, context->allowReferenceToNonExistantObjects()));
}

bool decodeMap(Reader& reader, const Slot& map, const Target& target, SDBContext* context, size_t depth);
template <bool kIntoRecord = false>
bool decodeValue(Reader& reader, const Slot& s, const KeyPlan& k, const Target& target, SDBContext* context,
                 size_t depth);

// A vector element into an array: numbers and plain texts made in place, the rest as decodeValue makes them.
bool decodeElement(Reader& reader, const Slot& e, plat::Array& array, SDBContext* context, size_t depth) {
    switch (e.type) {
        case flexbuffers::FBT_INT:
        case flexbuffers::FBT_INDIRECT_INT: {
            int64_t v = 0;
            if (!reader.integer(e, v)) return false;
            array.emplace_back(plat::Number::fromInt64(v));
            return true;
        }
        case flexbuffers::FBT_FLOAT:
        case flexbuffers::FBT_INDIRECT_FLOAT: {
            double v = 0;
            if (!reader.real(e, v)) return false;
            array.emplace_back(plat::Number::fromDouble(v));
            return true;
        }
        case flexbuffers::FBT_STRING: {
            std::string_view text;
            if (!reader.string(e, depth, text)) return false;
            if (SDBContext::stringIsEncodedStorageKey(text)) {
                plat::Value reference = referenceValue(text, context);
                if (!reference.isNil()) array.push_back(std::move(reference));
            } else {
                array.emplace_back(text);  // the text made once, inside the value
            }
            return true;
        }
        default: return decodeValue(reader, e, KeyPlan{}, Target{nullptr, nullptr, &array}, context, depth);
    }
}

// An untyped vector into an array, its elements made in place.
bool decodeArray(Reader& reader, const Slot& s, const KeyPlan& k, const Target& target, SDBContext* context,
                 size_t depth) {
    const uint8_t* elements = nullptr;
    size_t n = 0;
    if (!reader.vector(s, depth, elements, n)) return false;
    plat::Array array;
    array.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Slot e;
        if (!Reader::element(elements, s.width, n, i, e) || !decodeElement(reader, e, array, context, depth + 1)) {
            return false;
        }
    }
    target.storeArray(k, std::move(array));
    return true;
}

// The kinds records hold less often (maps, archives and anything unexpected), apart so the common kinds decode in a
// small function.
[[gnu::noinline]] bool decodeOtherValue(Reader& reader, const Slot& s, const KeyPlan& k, const Target& target,
                                        SDBContext* context, size_t depth) {
    switch (s.type) {
        case flexbuffers::FBT_MAP: {
            plat::Dictionary dictionary;
            if (!decodeMap(reader, s, Target{nullptr, &dictionary, nullptr}, context, depth)) return false;
            target.store(k, true, plat::Value(std::move(dictionary)));
            return true;
        }
        case flexbuffers::FBT_BLOB: {
            const uint8_t* bytes = nullptr;
            size_t n = 0;
            if (!reader.blob(s, depth, bytes, n)) return false;
            if (k.suffix == Suffix::Archive) {
                QFError error;
                plat::Value object = sdb::ArchiveCoder::unarchive(plat::Data(bytes, bytes + n), &error);
                if (error.isSet()) {
                    plat::logf("SDBFlexBuffersEncoder: archived value %@ skipped: %@", k.key, error.description);
                }
                target.store(k, false, std::move(object));
            } else {
                plat::logf("SDBFlexBuffersEncoder: unhandled blob value for key %@", k.key);
            }
            return true;
        }
        default:
            if (!reader.check(s, depth)) return false;
            plat::logf("SDBFlexBuffersEncoder: unhandled value for key %@", k.key);
            return true;
    }
}

// Decodes one value with `depth` vectors and maps around it; `k` has an empty key for vector elements. False when
// the value does not check or a map inside has keys out of order or twice (a lookup in such a map is ambiguous).
// Made apart for a record's own values (`kIntoRecord`: the target is the record), which need no plat::Value; the
// loop over a record's values takes it inline, everything else calls decodeValue.
template <bool kIntoRecord>
[[gnu::always_inline]] inline bool decodeValueInline(Reader& reader, const Slot& s, const KeyPlan& k,
                                                     const Target& given, SDBContext* context, size_t depth) {
    const Target target = kIntoRecord ? Target{given.record, nullptr, nullptr} : given;
    if (kIntoRecord && !target.record) __builtin_unreachable();
    switch (s.type) {
        case flexbuffers::FBT_INT:
        case flexbuffers::FBT_INDIRECT_INT: {
            int64_t v = 0;
            if (!reader.integer(s, v)) return false;
            target.storeNumber(k, plat::Number::fromInt64(v));
            return true;
        }
        case flexbuffers::FBT_FLOAT:
        case flexbuffers::FBT_INDIRECT_FLOAT: {
            double v = 0;
            if (!reader.real(s, v)) return false;
            target.storeNumber(k, plat::Number::fromDouble(v));
            return true;
        }
        case flexbuffers::FBT_STRING: {
            std::string_view text;
            if (!reader.string(s, depth, text)) return false;
            if (k.suffix == Suffix::StorageKey) {
                target.store(k, false, referenceValue(text, context));
            } else if (k.suffix == Suffix::Date) {
                target.storeDate(k, SDBEncoder::dateFromDateString(text));
            } else if (SDBContext::stringIsEncodedStorageKey(text)) {
                // A text that looks like a reference is taken for one: an array element becomes the reference;
                // under a plain key it has no name to be stored under, so it is not restored.
                if (target.array) target.store(k, true, referenceValue(text, context));
            } else {
                target.storeText(k, text);
            }
            return true;
        }
        case flexbuffers::FBT_BLOB: {
            const uint8_t* bytes = nullptr;
            size_t n = 0;
            if (k.suffix != Suffix::Data) break;
            if (!reader.blob(s, depth, bytes, n)) return false;
            target.storeData(k, bytes, n);
            return true;
        }
        case flexbuffers::FBT_VECTOR: return decodeArray(reader, s, k, target, context, depth);
        default: break;
    }
    return decodeOtherValue(reader, s, k, target, context, depth);
}

template <bool kIntoRecord>
bool decodeValue(Reader& reader, const Slot& s, const KeyPlan& k, const Target& target, SDBContext* context,
                 size_t depth) {
    return decodeValueInline<kIntoRecord>(reader, s, k, target, context, depth);
}

// A map into a dictionary: keys checked to ascend strictly (as strcmp orders them) while decoding.
bool decodeMap(Reader& reader, const Slot& s, const Target& target, SDBContext* context, size_t depth) {
    MapView m;
    if (!reader.map(s, depth, m)) return false;
    std::string_view previous;
    for (size_t i = 0; i < m.size; ++i) {
        std::string_view key;
        Slot value;
        if (!reader.key(m, i, key) || (i > 0 && !(previous < key))) return false;
        previous = key;
        if (!Reader::element(m.values, m.width, m.size, i, value) ||
            !decodeValue(reader, value, planFor(key), target, context, depth + 1)) {
            return false;
        }
    }
    return true;
}

// ----------------------------------------------------------------------------------------------- record key layouts
//
// Records of one class are mostly stored with the same keys. The keys a class's records were last seen with are
// kept, each with its suffix and the properties it sets, so a record whose keys are those same texts skips the order
// checks and property lookups: its keys are compared byte for byte (terminating NUL included) with the kept ones,
// which were checked to ascend when they were kept. Kept per thread, a few layouts per class (record classes and
// their ClassInfo live as long as the program).

struct KeyLayout {
    std::string text;  // the keys back to back, each followed by its NUL, then seven NULs more
    std::vector<KeyPlan> plans;
    size_t uuid = SIZE_MAX;

    bool matches(const Reader& reader, const MapView& m) const {
        if (plans.size() != m.size) return false;
        for (size_t i = 0; i < m.size; ++i) {
            if (!reader.keyEquals(m, i, plans[i].key)) return false;
        }
        return true;
    }

    // Takes the map's keys; false when one leaves the buffer or they do not ascend strictly.
    bool build(const Reader& reader, const MapView& m, const sdb::ClassInfo& info) {
        text.clear();
        plans.clear();
        uuid = SIZE_MAX;
        std::vector<std::pair<size_t, size_t>> spans;
        spans.reserve(m.size);
        std::string_view previous;
        for (size_t i = 0; i < m.size; ++i) {
            std::string_view key;
            if (!reader.key(m, i, key) || (i > 0 && !(previous < key))) return false;
            previous = key;
            spans.emplace_back(text.size(), key.size());
            text.append(key);
            text.push_back('\0');
        }
        text.append(7, '\0');  // so that a word read from the start of any key stays inside the text
        size_t keyHint = 0, nameHint = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            KeyPlan plan = planFor(std::string_view(text).substr(spans[i].first, spans[i].second));
            // Both names are asked in ascending order; a suffixed key never names a property, so its lookup
            // starts where the plain names are.
            plan.forKey = settable(info, plan.key, keyHint);
            plan.forName = plan.suffix == Suffix::None ? plan.forKey : settable(info, plan.name, nameHint);
            if (plan.key == "uuid") uuid = i;
            plans.push_back(plan);
        }
        return true;
    }
};

class KeyLayouts {
public:
    static constexpr size_t kPerClass = 4;

    // The layout matching the map's keys, made (replacing the least recently used one) when none does; null when
    // the keys do not check. While a record decodes, records decoded inside it get layouts of their own.
    KeyLayout* find(const Reader& reader, const MapView& m, const sdb::ClassInfo& info,
                    std::optional<KeyLayout>& spare) {
        if (busy_) return spare.emplace().build(reader, m, info) ? &*spare : nullptr;
        std::vector<std::unique_ptr<KeyLayout>>& layouts = lastInfo_ == &info ? *last_ : layoutsOf(info);
        for (size_t i = 0; i < layouts.size(); ++i) {
            if (layouts[i]->matches(reader, m)) {
                if (i > 0) std::swap(layouts[i], layouts[i - 1]);  // the ones in use drift to the front
                return layouts[i > 0 ? i - 1 : 0].get();
            }
        }
        if (layouts.size() < kPerClass) layouts.push_back(std::make_unique<KeyLayout>());
        KeyLayout& layout = *layouts.back();
        if (layout.build(reader, m, info)) return &layout;
        layout.plans.clear();  // matches no record again until rebuilt
        layout.text.clear();
        return nullptr;
    }

    // Marks the thread's layouts in use for the life of the guard.
    struct Use {
        explicit Use(KeyLayouts& layouts) : layouts(layouts), outer(layouts.busy_) {}
        void begin() { layouts.busy_ = true; }
        ~Use() { layouts.busy_ = outer; }
        KeyLayouts& layouts;
        bool outer;
    };

private:
    std::vector<std::unique_ptr<KeyLayout>>& layoutsOf(const sdb::ClassInfo& info) {
        lastInfo_ = &info;
        last_ = &byClass_[&info];
        return *last_;
    }

    std::unordered_map<const sdb::ClassInfo*, std::vector<std::unique_ptr<KeyLayout>>> byClass_;
    const sdb::ClassInfo* lastInfo_ = nullptr;
    std::vector<std::unique_ptr<KeyLayout>>* last_ = nullptr;
    bool busy_ = false;
};

KeyLayouts& threadKeyLayouts() {
    thread_local KeyLayouts layouts;
    return layouts;
}

// A record map into a record: the uuid first, so the record knows itself before anything else is set.
bool decodeRecord(Reader& reader, const Slot& root, SDBObject& record, SDBContext* context) {
    MapView m;
    if (!reader.map(root, 0, m)) return false;
    KeyLayouts& layouts = threadKeyLayouts();
    KeyLayouts::Use use(layouts);
    std::optional<KeyLayout> spare;
    const KeyLayout* layout = layouts.find(reader, m, record.objectClassInfo(), spare);
    if (!layout) return false;
    use.begin();
    const Target target{&record, nullptr, nullptr};
    Slot value;
    if (layout->uuid != SIZE_MAX &&
        (!Reader::element(m.values, m.width, m.size, layout->uuid, value) ||
         !decodeValue<true>(reader, value, layout->plans[layout->uuid], target, context, 1))) {
        return false;
    }
    for (size_t i = 0; i < m.size; ++i) {
        if (i == layout->uuid) continue;
        if (!Reader::element(m.values, m.width, m.size, i, value) ||
            !decodeValueInline<true>(reader, value, layout->plans[i], target, context, 1)) {
            return false;
        }
    }
    return true;
}

// The root map of a buffer; false when the buffer has no map at its root.
bool rootMap(Reader& reader, Slot& root) { return reader.root(root) && root.type == flexbuffers::FBT_MAP; }

// The single-value reading of a vector element: references become storage-key strings, dates stay text.
plat::Value plainValue(Reader& reader, const Slot& s, size_t depth) {
    plat::Array holder;
    decodeValue(reader, s, KeyPlan{}, Target{nullptr, nullptr, &holder}, nullptr, depth);
    return holder.empty() ? plat::Value() : std::move(holder.front());
}

// The entry of a checked root map under exactly `key` (found by halving, as the keys ascend); nil when absent.
plat::Value entryValue(Reader reader, const MapView& root, std::string_view key) {  // a reader of its own
    size_t low = 0, high = root.size;
    while (low < high) {
        const size_t i = low + (high - low) / 2;
        std::string_view k;
        Slot s;
        if (!reader.key(root, i, k)) return {};
        if (k < key) {
            low = i + 1;
            continue;
        }
        if (key < k) {
            high = i;
            continue;
        }
        if (!Reader::element(root.values, root.width, root.size, i, s)) return {};
        int64_t n = 0;
        double d = 0;
        std::string_view text;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (reader.integer(s, n)) return plat::Value(plat::Number::fromInt64(n));
        if (reader.real(s, d)) return plat::Value(plat::Number::fromDouble(d));
        if (s.type == flexbuffers::FBT_STRING) return reader.string(s, 1, text) ? plat::Value(std::string(text)) : plat::Value();
        if (s.type == flexbuffers::FBT_BLOB) {
            return reader.blob(s, 1, bytes, size) ? plat::Value(plat::Data(bytes, bytes + size)) : plat::Value();
        }
        plat::Array array;
        if (s.type == flexbuffers::FBT_VECTOR && reader.vector(s, 1, bytes, size)) {
            for (size_t j = 0; j < size; ++j) {
                Slot e;
                plat::Value v = Reader::element(bytes, s.width, size, j, e) ? plainValue(reader, e, 2) : plat::Value();
                if (!v.isNil()) array.push_back(std::move(v));
            }
            return plat::Value(std::move(array));
        }
        MapView inner;
        if (s.type == flexbuffers::FBT_MAP && reader.map(s, 1, inner)) {
            for (size_t j = 0; j < inner.size; ++j) {
                Slot e;
                plat::Value v = Reader::element(inner.values, inner.width, inner.size, j, e) ? plainValue(reader, e, 2)
                                                                                            : plat::Value();
                if (!v.isNil()) array.push_back(std::move(v));
            }
            return plat::Value(std::move(array));
        }
        return {};
    }
    return {};
}

}  // namespace

// -------------------------------------------------------------------------------------------------------- writing

plat::Data SDBFlexBuffersEncoder::flexBuffersDataForObject(const SDBObject& object, QFError*) {
    return flexBuffersDataForObject(object, static_cast<std::vector<std::string>*>(nullptr));
}

plat::Data SDBFlexBuffersEncoder::flexBuffersDataForObject(const SDBObject& object,
                                                           std::vector<std::string>* omittedReferences) {
    plat::Data data;
    withFlexBuffersBytesOfObject(object, omittedReferences,
                                 [&](std::string_view bytes) { data.assign(bytes.begin(), bytes.end()); });
    return data;
}

void SDBFlexBuffersEncoder::withFlexBuffersBytesOfObject(const SDBObject& object,
                                                        std::vector<std::string>* omittedReferences,
                                                        const std::function<void(std::string_view bytes)>& use) {
    EncodingScratch& shared = threadScratch();
    // A record encoded while another one is (an archived value's own encoding) gets scratch of its own.
    std::optional<EncodingScratch> own;
    EncodingScratch& scratch = shared.busy ? own.emplace() : shared;
    scratch.busy = true;
    struct Release {
        EncodingScratch& scratch;
        ~Release() { scratch.release(); }
    } release{scratch};

    // The record's keys are a name, or a name and a suffix beginning with "#": all distinct when no name holds a
    // "#" (or a NUL, which would end it) and no value holds a map of its own keys. Such a record is written without
    // looking keys up; one found to hold a map is written again by the writer that shares repeated keys (both give
    // the same bytes where keys do not repeat).
    const sdb::ClassInfo& info = object.objectClassInfo();
    const size_t omittedBefore = omittedReferences ? omittedReferences->size() : 0;
    bool shareKeys = !info.persistedNamesArePlain();
    for (;;) {
        FlexBuffersWriter& writer = scratch.writer(!shareKeys);
        RecordWriter record(writer, omittedReferences, !shareKeys);
        const size_t map = writer.startMap();
        bool whole = true;
        for (const sdb::ClassProperty* property : info.persistedPropertiesSorted()) {
            if (!(whole = record.write(object, *property))) break;
        }
        if (!whole) {
            shareKeys = true;
            if (omittedReferences) omittedReferences->resize(omittedBefore);
            continue;
        }
        writer.endMap(map);
        use(writer.finish());
        return;
    }
}

void SDBFlexBuffersEncoder::addProperty(const plat::Value& value, const std::string* key,
                                        flexbuffers::Builder& builder) {
    FlexBuffersBuilderSink sink{builder, {}};
    ValueWriter<FlexBuffersBuilderSink>(sink, nullptr).add(value, key);
}

// -------------------------------------------------------------------------------------------------------- reading

bool SDBFlexBuffersEncoder::verify(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 3 || !flexbuffers::VerifyBuffer(bytes, size)) return false;
    return flexbuffers::GetRoot(bytes, size).IsMap();
}

bool SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(const uint8_t* bytes, size_t size, SDBObject& object) {
    Reader reader(bytes, size);
    Slot root;
    return rootMap(reader, root) && decodeRecord(reader, root, object, object.contextPointer());
}

SDBFlexBuffersEncoder::StoredEntry SDBFlexBuffersEncoder::storedEntry(std::string_view key, const uint8_t* bytes,
                                                                     size_t size, size_t* position) {
    using Kind = StoredEntry::Kind;
    Reader reader(bytes, size);
    Slot root;
    MapView m;
    if (key.empty() || !rootMap(reader, root) || !reader.map(root, 0, m)) return {};
    StoredEntry entry;
    entry.kind = Kind::Absent;
    size_t low = 0;
    if (position && *position < m.size && reader.keyIs(m, *position, key)) {
        // Where the key stood in the record before: records of one class mostly share their layout. Keys ascend
        // strictly in every map decoding accepts, so the halving would stop at the same place.
        low = *position;
    } else {
        // The first key not below `key`, by halving (keys ascend in every map decoding accepts).
        size_t high = m.size;
        std::string_view k;
        while (low < high) {
            const size_t i = low + (high - low) / 2;
            if (!reader.key(m, i, k)) return {};
            if (k < key) {
                low = i + 1;
            } else {
                high = i;
            }
        }
        if (low == m.size || !reader.key(m, low, k) || k != key) return entry;
        if (position) *position = low;
    }
    // The key with a suffix sets the same property and comes after it: the key, then texts continuing it with a
    // character up to "#".
    // Only a key that begins with `key` is read to its end: the key after a property's is mostly another's.
    for (size_t i = low + 1; i < m.size && reader.keyBeginsWith(m, i, key); ++i) {
        std::string_view next;
        if (!reader.key(m, i, next)) return {};
        if (next.size() == key.size() || next[key.size()] > '#') break;
        const KeyPlan plan = planFor(next);
        if (plan.suffix != Suffix::None && plan.name == key) return {};
    }
    Slot value;
    if (!Reader::element(m.values, m.width, m.size, low, value)) return {};
    switch (value.type) {
        case flexbuffers::FBT_INT:
        case flexbuffers::FBT_INDIRECT_INT:
            if (!reader.integer(value, entry.integer)) return {};
            entry.kind = Kind::Integer;
            return entry;
        case flexbuffers::FBT_FLOAT:
        case flexbuffers::FBT_INDIRECT_FLOAT:
            if (!reader.real(value, entry.real)) return {};
            entry.kind = Kind::Real;
            return entry;
        case flexbuffers::FBT_STRING:
            if (!reader.string(value, 1, entry.text) || SDBContext::stringIsEncodedStorageKey(entry.text)) return {};
            entry.kind = Kind::Text;
            return entry;
        default:
            return {};
    }
}

bool SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(const plat::Data& data, plat::Dictionary& dictionary,
                                                          const std::shared_ptr<SDBContext>& context) {
    Reader reader(data.data(), data.size());
    Slot root;
    plat::Dictionary decoded;
    if (!rootMap(reader, root) || !decodeMap(reader, root, Target{nullptr, &decoded, nullptr}, context.get(), 0)) {
        return false;
    }
    for (auto& [k, v] : decoded) dictionary.insert_or_assign(k, std::move(v));
    return true;
}

plat::Value SDBFlexBuffersEncoder::valueForKey(std::string_view key, const plat::Data& data) {
    if (!verify(data.data(), data.size())) return {};
    Reader reader(data.data(), data.size());
    Slot root;
    MapView map;
    if (!rootMap(reader, root) || !reader.map(root, 0, map)) return {};
    return entryValue(reader, map, key);
}

plat::Dictionary SDBFlexBuffersEncoder::valueForKeys(const std::vector<std::string>& keys, const plat::Data& data) {
    plat::Dictionary out;
    if (!verify(data.data(), data.size())) return out;
    Reader reader(data.data(), data.size());
    Slot root;
    MapView map;
    if (!rootMap(reader, root) || !reader.map(root, 0, map)) return out;
    for (const std::string& key : keys) {
        plat::Value v = entryValue(reader, map, key);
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
    // Keys and values are read where the check found them (keys up to their NUL inside the buffer): the library's
    // own reads of a map assume terminated keys and may run past the end of foreign bytes.
    Reader reader(data.data(), data.size());
    Slot checkedRoot;
    MapView checked;
    if (!rootMap(reader, checkedRoot) || !reader.map(checkedRoot, 0, checked)) {
        QFSetError(error, QFError(kSDBErrorDomain, 1, "record bytes do not verify"));
        return std::nullopt;
    }
    flexbuffers::Builder b(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
    const size_t map = b.StartMap();
    std::string keyText;
    for (size_t i = 0; i < checked.size; ++i) {
        std::string_view checkedKey;
        if (!reader.key(checked, i, checkedKey)) {
            QFSetError(error, QFError(kSDBErrorDomain, 1, "record bytes do not verify"));
            return std::nullopt;
        }
        keyText.assign(checkedKey);
        const char* key = keyText.c_str();
        if (std::find(keys.begin(), keys.end(), keyText) != keys.end()) continue;
        Slot element;
        if (!Reader::element(checked.values, checked.width, checked.size, i, element)) {
            QFSetError(error, QFError(kSDBErrorDomain, 1, "record bytes do not verify"));
            return std::nullopt;
        }
        const flexbuffers::Reference v(element.data, element.parentWidth, element.width, element.type);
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
