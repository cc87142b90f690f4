// Binary property lists read by a bounded graph check, then a walk that makes each value once per reference.
#include "platform/BinaryPropertyListReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace plat {

namespace {

// Reads a binary property list in three steps whose order matters. parseTrailer locates the offset
// table, checkGraph follows the references from the top object, and make then builds the values
// recursively. Since make checks neither the range of a reference nor cycles, it must not run on a
// graph that checkGraph has not passed. A step that fails leaves its reason in why_ and returns
// false, which read turns into nil.
constexpr size_t kHeaderLength = 8;
constexpr size_t kTrailerLength = 32;

// The high four bits of an object's marker byte; the low four, kept as info, hold a small count or
// a width.
enum Kind : uint8_t {
    kSimple = 0x0,
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kASCIIString = 0x5,
    kUTF16String = 0x6,
    kUID = 0x8,
    kArray = 0xA,
    kOrderedSet = 0xB,
    kSet = 0xC,
    kDictionary = 0xD,
};

bool isCollection(uint8_t kind) {
    return kind == kArray || kind == kOrderedSet || kind == kSet || kind == kDictionary;
}

// One object's marker and where its payload starts; `count` is the element (or byte, or code unit) count of the
// kinds that have one.
struct ObjectHeader {
    uint8_t kind = 0;
    uint8_t info = 0;
    uint64_t count = 0;
    size_t payload = 0;
};

class Reader {
public:
    // The bytes are borrowed, so they must stay valid until read returns.
    Reader(const uint8_t* bytes, size_t length) : b_(bytes), n_(length) {}

    std::optional<Value> read(std::string* why) {
        Value out;
        if (!parseTrailer() || !checkGraph() || !make(top_, out)) {
            if (why) *why = why_;
            return std::nullopt;
        }
        return out;
    }

private:
    bool fail(const char* why) {
        why_ = why;
        return false;
    }

    // Does no bounds check: callers make sure that at + width lies within the input. Bytes 01 00
    // give 256.
    uint64_t bigEndian(size_t at, size_t width) const {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | b_[at + i];
        return v;
    }

    bool parseTrailer() {
        // The length is tested first, so the comparison stays inside the input and the subtraction
        // below cannot wrap.
        if (n_ < kHeaderLength + kTrailerLength || std::memcmp(b_, "bplist00", kHeaderLength) != 0)
            return fail("not a binary property list");
        size_t t = n_ - kTrailerLength;
        offsetSize_ = b_[t + 6];
        refSize_ = b_[t + 7];
        count_ = bigEndian(t + 8, 8);
        top_ = bigEndian(t + 16, 8);
        uint64_t table = bigEndian(t + 24, 8);
        objectsEnd_ = t;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail("bad trailer widths");
        if (count_ == 0 || top_ >= count_) return fail("bad object count");
        // Dividing the space avoids the overflow that count_ * offsetSize_ could have. With 10
        // bytes and 2-byte offsets, at most 5 objects pass. This also ties the size of
        // checkGraph's vectors to that of the input.
        if (table < kHeaderLength || table > t || count_ > (t - table) / offsetSize_)
            return fail("offset table out of range");
        table_ = static_cast<size_t>(table);
        return true;
    }

    // Needs index < count_. For counted kinds it also proves that the payload fits, so strings,
    // data and references are read later without another check.
    bool header(uint64_t index, ObjectHeader& h) const {
        uint64_t at = bigEndian(table_ + static_cast<size_t>(index) * offsetSize_, offsetSize_);
        if (at < kHeaderLength || at >= objectsEnd_) return false;
        size_t p = static_cast<size_t>(at);
        h.kind = b_[p] >> 4;
        h.info = b_[p] & 0x0F;
        h.payload = p + 1;
        const bool counted = h.kind == kData || h.kind == kASCIIString || h.kind == kUTF16String || isCollection(h.kind);
        // Numbers, dates and UIDs have their width checked in make.
        if (!counted) return true;
        // An info of 15 means that the count did not fit in the marker. Bytes 5F 10 14 are an
        // ASCII string of 20 bytes whose payload starts at the fourth byte.
        if (h.info != 0x0F) {
            h.count = h.info;
        } else {
            // A longer count follows as an integer object of 1, 2, 4 or 8 bytes.
            if (p + 2 > objectsEnd_ || (b_[p + 1] >> 4) != kInteger || (b_[p + 1] & 0x0F) > 3) return false;
            size_t width = size_t{1} << (b_[p + 1] & 0x0F);
            if (p + 2 + width > objectsEnd_) return false;
            h.count = bigEndian(p + 2, width);
            h.payload = p + 2 + width;
        }
        // Bytes per element: a dictionary entry has two references, so with 2-byte references it
        // takes 4. Dividing by the unit keeps a huge count from overflowing.
        uint64_t unit = h.kind == kUTF16String ? 2 : h.kind == kDictionary ? 2u * refSize_ : isCollection(h.kind) ? refSize_ : 1;
        return h.count <= (objectsEnd_ - h.payload) / unit;
    }

    // The i-th reference of a collection (for a dictionary: keys first, then values).
    uint64_t reference(const ObjectHeader& h, uint64_t i) const {
        return bigEndian(h.payload + static_cast<size_t>(i) * refSize_, refSize_);
    }

    static uint64_t childCount(const ObjectHeader& h) { return h.kind == kDictionary ? 2 * h.count : h.count; }

    // One iterative depth-first pass over the graph from the top object: every reference in range, no cycle, the
    // nesting depth and the expanded size (a shared object counts once per reference) within bounds.
    bool checkGraph() {
        // kOpen marks collections on the current path, so meeting one again is a cycle. Meeting a
        // kDone object is ordinary sharing.
        enum : uint8_t { kNew, kOpen, kDone };
        std::vector<uint8_t> state(static_cast<size_t>(count_), kNew);
        std::vector<uint16_t> height(static_cast<size_t>(count_), 0);
        std::vector<uint64_t> expanded(static_cast<size_t>(count_), 0);
        // Without this limit a small file could grow enormously: thirty arrays that each refer
        // twice to the next would make over a billion values.
        const uint64_t maxExpanded = n_;
        struct Frame {
            uint64_t index;
            ObjectHeader h;
            uint64_t next = 0;
            uint16_t height = 0;
            uint64_t expanded = 1;
        };
        std::vector<Frame> stack;
        auto open = [&](uint64_t index) -> bool {
            if (state[index] == kOpen) return fail("a collection contains itself");
            if (state[index] == kDone) return true;
            ObjectHeader h;
            if (!header(index, h)) return fail("object out of range");
            if (!isCollection(h.kind)) {
                state[index] = kDone;
                expanded[index] = 1;
                return true;
            }
            if (stack.size() >= static_cast<size_t>(kMaxPropertyListDepth)) return fail("nested too deeply");
            state[index] = kOpen;
            stack.push_back(Frame{index, h});
            return true;
        };
        // A finished child's figures go into the collection that is open above it.
        auto fold = [&](Frame& parent, uint64_t child) {
            parent.height = std::max(parent.height, height[child]);
            parent.expanded += expanded[child];
            // Tested after each addition, so neither term exceeds n_ by much and the sum cannot
            // wrap.
            return parent.expanded <= maxExpanded || fail("shared collections expand beyond the input's size");
        };
        if (!open(top_)) return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < childCount(f.h)) {
                uint64_t child = reference(f.h, f.next++);
                if (child >= count_) return fail("reference out of range");
                if (!open(child)) return false;  // may push a frame: `f` is not used after this
                // A simple or already finished child is counted here. A collection just pushed is
                // still open, and is counted when it is popped below, so a reference is counted
                // once.
                if (state[child] == kDone && !fold(stack.back(), child)) return false;
                continue;
            }
            uint64_t index = f.index;
            height[index] = static_cast<uint16_t>(f.height + 1);
            expanded[index] = f.expanded;
            state[index] = kDone;
            stack.pop_back();
            if (!stack.empty() && !fold(stack.back(), index)) return false;
        }
        return true;
    }

    // Makes the value of an object; the graph check has bounded the recursion's depth and the values it makes.
    bool make(uint64_t index, Value& out) {
        ObjectHeader h;
        if (!header(index, h)) return fail("object out of range");
        auto fixed = [&](size_t width) { return h.payload + width <= objectsEnd_; };
        switch (h.kind) {
            case kSimple:
                if (h.info == 0x8 || h.info == 0x9) {
                    out = Value(h.info == 0x9);
                    return true;
                }
                return fail("null or fill object has no value");
            case kInteger: {
                // The width is two to the power of info; testing info first limits it to 16 bytes.
                if (h.info > 4 || !fixed(size_t{1} << h.info)) return fail("bad integer");
                size_t width = size_t{1} << h.info;
                // Eight bytes are a signed integer; of sixteen, the low eight carry the value.
                uint64_t u = width == 16 ? bigEndian(h.payload + 8, 8) : bigEndian(h.payload, width);
                // One, two and four bytes are read as unsigned: a single FF gives 255, while eight
                // of them give -1.
                out = Value(Number::fromInt64(static_cast<int64_t>(u)));
                return true;
            }
            case kReal: {
                if (h.info == 2 && fixed(4)) {
                    uint32_t bits = static_cast<uint32_t>(bigEndian(h.payload, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    out = Value(static_cast<double>(f));
                    return true;
                }
                if (h.info == 3 && fixed(8)) {
                    out = Value(doubleAt(h.payload));
                    return true;
                }
                return fail("bad real");
            }
            case kDate:
                if (h.info != 3 || !fixed(8)) return fail("bad date");
                out = Value(Date(doubleAt(h.payload)));
                return true;
            case kData:
                out = Value(Data(b_ + h.payload, b_ + h.payload + h.count));
                return true;
            case kASCIIString:
                out = Value(std::string(reinterpret_cast<const char*>(b_ + h.payload), static_cast<size_t>(h.count)));
                return true;
            case kUTF16String: {
                std::u16string units(static_cast<size_t>(h.count), u'\0');
                for (size_t i = 0; i < units.size(); ++i)
                    units[i] = static_cast<char16_t>(bigEndian(h.payload + 2 * i, 2));
                out = Value(toUTF8(units));
                return true;
            }
            case kUID:
                // info is the length less one, so 0 means a single byte.
                if (!fixed(size_t{h.info} + 1)) return fail("bad uid");
                out = makePropertyListUID(bigEndian(h.payload, size_t{h.info} + 1));
                return true;
            case kArray:
            case kOrderedSet:
            case kSet: {
                // Sets and ordered sets also become arrays, in stored order and with duplicates
                // kept.
                Array a;
                a.reserve(static_cast<size_t>(h.count));
                for (uint64_t i = 0; i < h.count; ++i) {
                    Value v;
                    if (!make(reference(h, i), v)) return false;
                    a.push_back(std::move(v));
                }
                out = Value(std::move(a));
                return true;
            }
            case kDictionary: {
                Dictionary d;
                for (uint64_t i = 0; i < h.count; ++i) {
                    Value key, v;
                    // A failure inside the key is reported with this message too, replacing the
                    // earlier reason.
                    if (!make(reference(h, i), key) || !key.isString()) return fail("dictionary key is no string");
                    if (!make(reference(h, h.count + i), v)) return false;
                    // When a key occurs twice, the later value wins.
                    d.insert_or_assign(std::move(*key.string()), std::move(v));
                }
                out = Value(std::move(d));
                return true;
            }
            default:
                return fail("unknown object kind");
        }
    }

    // Needs eight readable bytes at the position. bigEndian yields the bits in host order, and
    // memcpy reinterprets them without breaking aliasing rules.
    double doubleAt(size_t at) const {
        uint64_t bits = bigEndian(at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    const uint8_t* b_;
    size_t n_;
    uint8_t offsetSize_ = 0;
    uint8_t refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t top_ = 0;
    size_t table_ = 0;
    // Where the trailer begins; objects must end at or before it.
    size_t objectsEnd_ = 0;
    std::string why_;
};

}  // namespace

std::optional<Value> readBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* why) {
    return Reader(bytes, length).read(why);
}

}  // namespace plat
