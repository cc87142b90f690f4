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

void FlexBuffersWriter::writeScalar(uint64_t value, size_t width) {
    std::memcpy(reserve(8), &value, 8);  // the bytes past `width` are not counted and are written over next
    size_ += width;
}

uint8_t FlexBuffersWriter::align(BitWidth width) {
    const size_t bytes = size_t{1} << width;
    const size_t padding = flatbuffers::PaddingBytes(size_, bytes);
    if (padding) std::memset(reserve(padding), 0, padding);
    size_ += padding;
    return static_cast<uint8_t>(bytes);
}

void FlexBuffersWriter::key(std::string_view name, std::string_view suffix) {
    if (const void* nul = std::memchr(name.data(), 0, name.size())) {
        name = name.substr(0, static_cast<const char*>(nul) - name.data());
        suffix = {};
    }
    const size_t length = name.size() + suffix.size();
    uint64_t at = size_;
    uint8_t* out = reserve(length + 1);
    std::memcpy(out, name.data(), name.size());
    if (!suffix.empty()) std::memcpy(out + name.size(), suffix.data(), suffix.size());
    out[length] = 0;
    size_ += length + 1;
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

void FlexBuffersWriter::writeBlob(const void* bytes, size_t size, size_t trailingZeros, flexbuffers::Type type) {
    const BitWidth width = flexbuffers::WidthU(size);
    writeScalar(size, align(width));
    const uint64_t at = size_;
    writeBytes(bytes, size);
    if (trailingZeros) {
        std::memset(reserve(trailingZeros), 0, trailingZeros);
        size_ += trailingZeros;
    }
    stack_.push_back(Value(at, type, width));
}

void FlexBuffersWriter::writeAny(const Value& value, uint8_t width) {
    switch (value.type_) {
        case flexbuffers::FBT_NULL:
        case flexbuffers::FBT_INT: writeScalar(static_cast<uint64_t>(value.i_), width); return;
        case flexbuffers::FBT_BOOL:
        case flexbuffers::FBT_UINT: writeScalar(value.u_, width); return;
        case flexbuffers::FBT_FLOAT:
            if (width == 8) {
                writeScalar(std::bit_cast<uint64_t>(value.f_), 8);
            } else if (width == 4) {
                writeScalar(std::bit_cast<uint32_t>(static_cast<float>(value.f_)), 4);
            }
            return;
        default: writeScalar(size_ - value.u_, width); return;  // an offset back to the value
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
    auto element = [&](size_t k) -> const Value& { return stack_[start + k * step]; };
    for (size_t k = 0; k < count; ++k) {
        // An element that fits the width found so far cannot widen it: the builder's search for its own width
        // (which tries each width upwards) runs only for one that does not.
        const size_t place = k * step + prefix;
        if (!fits(element(k), place, width)) width = std::max(width, element(k).ElemWidth(size_, place));
    }
    const uint8_t bytes = align(width);
    if (keys) {
        writeScalar(size_ - keys->u_, bytes);
        writeScalar(uint64_t{1} << keys->min_bit_width_, bytes);
    }
    writeScalar(count, bytes);
    const uint64_t at = size_;
    for (size_t k = 0; k < count; ++k) writeAny(element(k), bytes);
    if (!typed) {
        uint8_t* types = reserve(count);
        for (size_t k = 0; k < count; ++k) types[k] = element(k).StoredPackedType(width);
        size_ += count;
    }
    flexbuffers::Type type = flexbuffers::FBT_VECTOR;
    if (keys) type = flexbuffers::FBT_MAP;
    else if (typed) type = flexbuffers::ToTypedVector(count ? element(0).type_ : flexbuffers::FBT_KEY);
    return Value(at, type, width);
}

bool FlexBuffersWriter::fits(const Value& element, size_t index, BitWidth width) const {
    const size_t bytes = size_t{1} << width;
    if (flexbuffers::IsInline(element.type_)) return element.min_bit_width_ <= width;
    if (bytes == 8) return true;
    // The offset back to the value from where the element will stand, as the builder measures it.
    const uint64_t offset = size_ + flatbuffers::PaddingBytes(size_, bytes) + index * bytes - element.u_;
    return (offset >> (8 * bytes)) == 0;
}

void FlexBuffersWriter::endVector(size_t start) {
    const Value vector = writeVector(start, stack_.size() - start, 1, false, nullptr);
    stack_.resize(start);
    stack_.push_back(vector);
}

bool FlexBuffersWriter::keysAscend(size_t start) const {
    for (size_t i = start + 2; i < stack_.size(); i += 2) {
        if (std::strcmp(text(stack_[i - 2].u_), text(stack_[i].u_)) >= 0) return false;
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
            return std::strcmp(text(a.key.u_), text(b.key.u_)) < 0;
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
    writeAny(root, width);
    const uint8_t trailer[2] = {root.StoredPackedType(), width};
    writeBytes(trailer, sizeof trailer);
    return std::string_view(reinterpret_cast<const char*>(buffer_.data()), size_);
}
