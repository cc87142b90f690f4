// Writing FlexBuffers buffers with flexbuffers::Builder's layout: the steps below are the builder's own, in its order.
#include "QFLevelDB/Sources/FlexBuffersWriter.h"

#include <algorithm>
#include <bit>

static_assert(std::endian::native == std::endian::little, "scalars are copied out in their stored byte order");

FlexBuffersWriter::FlexBuffersWriter(bool shareKeys)
    : shareKeys_(shareKeys), keys_(0, KeyHash{this}, KeyEqual{this}) {}

void FlexBuffersWriter::clear() {
    size_ = 0;
    stack_.clear();
    keys_.clear();
}

void FlexBuffersWriter::shrinkTo(size_t bytes) {
    if (buffer_.capacity() > bytes) std::vector<uint8_t>().swap(buffer_);
    if (stack_.capacity() * sizeof(Value) > bytes) std::vector<Value>().swap(stack_);
    clear();
}

void FlexBuffersWriter::grow(size_t n) {
    buffer_.resize(std::max(size_ + n, std::max<size_t>(256, buffer_.size() * 2)));
}

namespace {

// A scalar's low bytes in stored order: all 8 are copied (the caller made room for them) and those past the scalar's
// width are written over by what follows or lie past the buffer's end.
inline void put(uint8_t* out, uint64_t value) { std::memcpy(out, &value, 8); }

// strcmp(a, b) < 0, inline: map keys mostly differ in their first bytes.
inline bool textLess(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

}  // namespace

uint8_t FlexBuffersWriter::align(BitWidth width) {
    const size_t bytes = size_t{1} << width;
    put(reserve(8), 0);
    size_ += flatbuffers::PaddingBytes(size_, bytes);
    return static_cast<uint8_t>(bytes);
}

void FlexBuffersWriter::key(std::string_view name, std::string_view suffix) {
    uint64_t at = size_;
    uint8_t* const out = reserve(name.size() + suffix.size() + 1);
    // Read as a C string: the key ends at its first NUL.
    size_t n = 0;
    auto copy = [&](std::string_view part) {
        for (const char c : part) {
            if (c == 0) return false;
            out[n++] = static_cast<uint8_t>(c);
        }
        return true;
    };
    if (copy(name)) copy(suffix);
    out[n] = 0;
    size_ += n + 1;
    if (shareKeys_) {
        auto [earlier, added] = keys_.insert(at);
        if (!added) {
            // Written before: the key refers to that text and this copy is taken back.
            size_ = at;
            at = *earlier;
        }
    }
    stack_.push_back(Value(at, flexbuffers::FBT_KEY, flexbuffers::BIT_WIDTH_8));
}

void FlexBuffersWriter::writeBlob(const void* bytes, size_t size, bool terminated, flexbuffers::Type type) {
    const BitWidth width = flexbuffers::WidthU(size);
    const uint8_t lengthBytes = align(width);
    uint8_t* const out = reserve(8 + size + 1);
    put(out, size);
    if (size) std::memcpy(out + lengthBytes, bytes, size);
    out[lengthBytes + size] = 0;  // a text's terminating NUL (past the end of bytes, written over next)
    const uint64_t at = size_ + lengthBytes;
    size_ = at + size + (terminated ? 1 : 0);
    stack_.push_back(Value(at, type, width));
}

// The element as the builder's WriteAny writes it `bytes` wide at `out`, standing at `position` in the buffer; the
// bytes it took (none for a float narrower than 32 bits, which no element is).
inline size_t FlexBuffersWriter::writeAny(const Value& value, uint8_t bytes, uint8_t* out, uint64_t position) {
    switch (value.type_) {
        case flexbuffers::FBT_NULL:
        case flexbuffers::FBT_INT: put(out, static_cast<uint64_t>(value.i_)); return bytes;
        case flexbuffers::FBT_BOOL:
        case flexbuffers::FBT_UINT: put(out, value.u_); return bytes;
        case flexbuffers::FBT_FLOAT:
            if (bytes == 8) {
                put(out, std::bit_cast<uint64_t>(value.f_));
            } else if (bytes == 4) {
                put(out, std::bit_cast<uint32_t>(static_cast<float>(value.f_)));
            } else {
                return 0;
            }
            return bytes;
        default: put(out, position - value.u_); return bytes;  // an offset back to the value
    }
}

FlexBuffersWriter::Value FlexBuffersWriter::writeVector(size_t start, size_t count, size_t step, bool typed,
                                                        const Value* keys) {
    // The narrowest width that holds the length, every element (offsets measured from where each will stand) and,
    // for a map, the offset back to its keys.
    BitWidth width = flexbuffers::WidthU(count);
    size_t prefix = 1;
    if (keys) {
        width = std::max(width, keys->ElemWidth(size_, 0));
        prefix += 2;
    }
    // The elements stand `step` apart on the stack from `start`; the builder counts their places the same way.
    const Value* const elements = stack_.data();
    auto element = [&](size_t k) -> const Value& { return elements[start + k * step]; };
    // An element that fits the width found so far cannot widen it: the builder's search for an element's own width
    // (which tries each width upwards) runs only for one that does not. Offsets are measured as the builder
    // measures them, from where the element will stand at that width.
    size_t bytes = size_t{1} << width;
    uint64_t first = size_ + flatbuffers::PaddingBytes(size_, bytes);
    auto widen = [&](BitWidth to) {
        width = to;
        bytes = size_t{1} << width;
        first = size_ + flatbuffers::PaddingBytes(size_, bytes);
    };
    for (size_t k = 0; k < count; ++k) {
        const Value& e = element(k);
        if (flexbuffers::IsInline(e.type_)) {
            if (e.min_bit_width_ > width) widen(e.min_bit_width_);
        } else if (bytes < 8) {
            const size_t place = k * step + prefix;
            if ((first + place * bytes - e.u_) >> (8 * bytes)) widen(std::max(width, e.ElemWidth(size_, place)));
        }
    }
    align(width);
    // The keys' offset and width, the length, the elements and their types, written in one run.
    uint8_t* const begin = reserve((count + 3) * bytes + count + 8);
    uint8_t* out = begin;
    auto position = [&] { return size_ + static_cast<uint64_t>(out - begin); };
    if (keys) {
        put(out, position() - keys->u_);
        out += bytes;
        put(out, uint64_t{1} << keys->min_bit_width_);
        out += bytes;
    }
    put(out, count);
    out += bytes;
    const uint64_t at = position();
    for (size_t k = 0; k < count; ++k) out += writeAny(element(k), static_cast<uint8_t>(bytes), out, position());
    if (!typed) {
        for (size_t k = 0; k < count; ++k) *out++ = element(k).StoredPackedType(width);
    }
    size_ += static_cast<size_t>(out - begin);
    flexbuffers::Type type = flexbuffers::FBT_VECTOR;
    if (keys) type = flexbuffers::FBT_MAP;
    else if (typed) type = flexbuffers::ToTypedVector(count ? element(0).type_ : flexbuffers::FBT_KEY);
    return Value(at, type, width);
}

void FlexBuffersWriter::endVector(size_t start) {
    const Value vector = writeVector(start, stack_.size() - start, 1, false, nullptr);
    stack_.resize(start);
    stack_.push_back(vector);
}

bool FlexBuffersWriter::keysAscend(size_t start) const {
    for (size_t i = start + 2; i < stack_.size(); i += 2) {
        if (!textLess(text(stack_[i - 2].u_), text(stack_[i].u_))) return false;
    }
    return true;
}

void FlexBuffersWriter::endMap(size_t start) {
    const size_t count = (stack_.size() - start) / 2;
    if (!keysAscend(start)) {
        // The builder's own sort, so that equal keys (which a map cannot tell apart) end in the same order.
        struct Entry {
            Value key;
            Value value;
        };
        static_assert(sizeof(Entry) == 2 * sizeof(Value));
        auto* entries = reinterpret_cast<Entry*>(stack_.data() + start);
        std::sort(entries, entries + count, [this](const Entry& a, const Entry& b) {
            return textLess(text(a.key.u_), text(b.key.u_));
        });
    }
    const Value keys = writeVector(start, count, 2, true, nullptr);
    const Value map = writeVector(start + 1, count, 2, false, &keys);
    stack_.resize(start);
    stack_.push_back(map);
}

std::string_view FlexBuffersWriter::finish() {
    const Value& root = stack_.front();
    const uint8_t width = align(root.ElemWidth(size_, 0));
    uint8_t* const out = reserve(8 + 2);
    const size_t written = writeAny(root, width, out, size_);
    out[written] = root.StoredPackedType();
    out[written + 1] = width;
    size_ += written + 2;
    return std::string_view(reinterpret_cast<const char*>(buffer_.data()), size_);
}
