// Hand-assembled binary property lists ("bplist00": objects, an offset table of 8-byte offsets, references of 4 bytes,
// the 32-byte trailer), written from the format's public description and independent of the code under test, so
// tests can make shapes no writer of ours would: deep nesting, shared or cyclic collections, huge arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lktest {

class BinaryPlistBuilder {
public:
    using Ref = uint32_t;

    Ref integer(uint64_t v) {
        std::vector<uint8_t> o{0x13};
        putBE(o, v, 8);
        return add(std::move(o));
    }
    Ref asciiString(const std::string& s) {
        std::vector<uint8_t> o;
        marker(o, 0x50, s.size());
        o.insert(o.end(), s.begin(), s.end());
        return add(std::move(o));
    }
    /// An array whose references are filled in later (for cycles); answers its reference.
    Ref array(const std::vector<Ref>& items) {
        std::vector<uint8_t> o;
        marker(o, 0xA0, items.size());
        for (Ref r : items) putBE(o, r, 4);
        return add(std::move(o));
    }
    Ref dictionary(const std::vector<std::pair<Ref, Ref>>& entries) {
        std::vector<uint8_t> o;
        marker(o, 0xD0, entries.size());
        for (const auto& e : entries) putBE(o, e.first, 4);
        for (const auto& e : entries) putBE(o, e.second, 4);
        return add(std::move(o));
    }
    /// The next object's reference (to build arrays that point forward, or at themselves).
    Ref nextRef() const { return static_cast<Ref>(objects_.size()); }

    /// The whole file with `top` as its top object.
    std::vector<uint8_t> bytes(Ref top) const {
        std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        uint64_t table = out.size();
        for (uint64_t off : offsets) putBE(out, off, 8);
        out.insert(out.end(), 6, 0);
        out.push_back(8);  // offset width
        out.push_back(4);  // reference width
        putBE(out, objects_.size(), 8);
        putBE(out, top, 8);
        putBE(out, table, 8);
        return out;
    }

    /// `levels` arrays, each holding the next; the innermost holds the integer 1.
    static std::vector<uint8_t> nestedArrays(size_t levels) {
        BinaryPlistBuilder b;
        // Object k is the array at depth k and refers to object k + 1; the last object is the integer.
        for (size_t k = 0; k < levels; ++k) b.array({static_cast<Ref>(k + 1)});
        b.integer(1);
        return b.bytes(0);
    }

private:
    static void putBE(std::vector<uint8_t>& o, uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void marker(std::vector<uint8_t>& o, uint8_t kind, size_t count) {
        if (count < 15) {
            o.push_back(static_cast<uint8_t>(kind | count));
        } else {
            o.push_back(static_cast<uint8_t>(kind | 0x0F));
            o.push_back(0x13);
            putBE(o, count, 8);
        }
    }
    Ref add(std::vector<uint8_t> o) {
        objects_.push_back(std::move(o));
        return static_cast<Ref>(objects_.size() - 1);
    }
    std::vector<std::vector<uint8_t>> objects_;
};

}  // namespace lktest
