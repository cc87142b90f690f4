// FlexBuffersWriter: writes FlexBuffers buffers byte for byte as flexbuffers::Builder writes them (the same layout,
// widths, padding, map key order and, when asked, shared keys), for the kinds a record holds: integers, floats,
// texts, blobs, untyped vectors and maps. Record bytes are read by peers and older files, so the stored form must not
// move; what differs is the cost: one buffer kept from one buffer to the next and written by plain copies instead of
// a std::vector grown by an insert per scalar, keys written from a name and a suffix without joining them first, and
// maps whose keys arrive in order not sorted again. Not thread-safe: one writer per thread.
#pragma once

#include <flatbuffers/flexbuffers.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class FlexBuffersWriter {
public:
    /// With `shareKeys`, a key written again refers to the text written first (BUILDER_FLAG_SHARE_KEYS); without,
    /// every key is written out (BUILDER_FLAG_NONE: the caller knows its keys are distinct, or wants copies).
    explicit FlexBuffersWriter(bool shareKeys);
    FlexBuffersWriter(const FlexBuffersWriter&) = delete;
    FlexBuffersWriter& operator=(const FlexBuffersWriter&) = delete;

    /// Starts a new buffer, keeping the memory of the last one.
    void clear();
    /// The map key `name` followed by `suffix`; like a C string key, a name holding a NUL ends there (suffix and all).
    void key(std::string_view name, std::string_view suffix = {});
    /// The same for a key known to hold no NUL, copied without looking for one.
    /// REQUIRES: neither `name` nor `suffix` holds a NUL.
    void plainKey(std::string_view name, std::string_view suffix = {}) {
        if (shareKeys_) return key(name, suffix);
        const size_t length = name.size() + suffix.size();
        uint8_t* const out = reserve(length + 1);
        std::memcpy(out, name.data(), name.size());
        if (!suffix.empty()) std::memcpy(out + name.size(), suffix.data(), suffix.size());
        out[length] = 0;
        stack_.push_back(Value(static_cast<uint64_t>(size_), flexbuffers::FBT_KEY, flexbuffers::BIT_WIDTH_8));
        size_ += length + 1;
    }
    void integer(int64_t value) { stack_.push_back(Value(value, flexbuffers::FBT_INT, flexbuffers::WidthI(value))); }
    /// A float: 32 bits wide.
    void float32(float value) { stack_.push_back(Value(value)); }
    /// A double: 32 bits wide where it survives the round trip through float, else 64.
    void float64(double value) { stack_.push_back(Value(value)); }
    /// A text: its bytes and a NUL after them.
    void string(std::string_view text) { writeBlob(text.data(), text.size(), true, flexbuffers::FBT_STRING); }
    void blob(const void* bytes, size_t size) { writeBlob(bytes, size, false, flexbuffers::FBT_BLOB); }
    /// A vector or map holds what is written after its start up to its end; ends take the start they were given.
    size_t startVector() const { return stack_.size(); }
    size_t startMap() const { return stack_.size(); }
    void endVector(size_t start);
    /// REQUIRES: keys and values alternate since `start`.
    void endMap(size_t start);
    /// Ends the buffer around its one root value; the bytes last until the next clear() or write.
    /// REQUIRES: exactly one value stands at the top level.
    std::string_view finish();
    /// Bytes written so far.
    size_t size() const { return size_; }
    /// Gives back memory above `bytes` held for buffers and the value stack.
    void shrinkTo(size_t bytes);

private:
    using Value = flexbuffers::Builder::Value;
    using BitWidth = flexbuffers::BitWidth;

    // Room for `n` more bytes.
    uint8_t* reserve(size_t n) {
        if (buffer_.size() - size_ < n) grow(n);
        return buffer_.data() + size_;
    }
    void grow(size_t n);
    // Zero bytes up to a multiple of the width; the width in bytes.
    uint8_t align(BitWidth width);
    // The length, then the bytes, then a NUL when `terminated` (a text).
    void writeBlob(const void* bytes, size_t size, bool terminated, flexbuffers::Type type);
    static size_t writeAny(const Value& value, uint8_t bytes, uint8_t* out, uint64_t position);
    Value writeVector(size_t start, size_t count, size_t step, bool typed, const Value* keys);
    // Whether the keys of the map entries from `start` ascend strictly (as the sort leaves them).
    bool keysAscend(size_t start) const;
    const char* text(uint64_t offset) const { return reinterpret_cast<const char*>(buffer_.data() + offset); }

    // Hashes and compares key texts where they stand in the buffer, by offset (the buffer moves as it grows).
    struct KeyHash {
        const FlexBuffersWriter* writer;
        size_t operator()(uint64_t offset) const { return std::hash<std::string_view>()(writer->text(offset)); }
    };
    struct KeyEqual {
        const FlexBuffersWriter* writer;
        bool operator()(uint64_t a, uint64_t b) const { return std::strcmp(writer->text(a), writer->text(b)) == 0; }
    };

    // Sized to its capacity; bytes past size_ are not part of the buffer.
    std::vector<uint8_t> buffer_;
    size_t size_ = 0;
    std::vector<Value> stack_;
    const bool shareKeys_;
    std::unordered_set<uint64_t, KeyHash, KeyEqual> keys_;
};

/// Writes through a flexbuffers::Builder with the calls of FlexBuffersWriter, for code that writes to either.
struct FlexBuffersBuilderSink {
    flexbuffers::Builder& builder;
    std::string text;  // a key or a text, ending in NUL as the builder reads it

    void key(std::string_view name, std::string_view suffix = {}) {
        text.assign(name);
        text.append(suffix);
        builder.Key(text.c_str());
    }
    void plainKey(std::string_view name, std::string_view suffix = {}) { key(name, suffix); }
    void integer(int64_t value) { builder.Int(value); }
    void float32(float value) { builder.Float(value); }
    void float64(double value) { builder.Double(value); }
    void string(std::string_view value) {
        text.assign(value);
        builder.String(text);
    }
    void blob(const void* bytes, size_t size) { builder.Blob(bytes, size); }
    size_t startVector() { return builder.StartVector(); }
    size_t startMap() { return builder.StartMap(); }
    void endVector(size_t start) { builder.EndVector(start, false, false); }
    void endMap(size_t start) { builder.EndMap(start); }
};
