// The store's key order. Compiled without floating-point contraction so the decimal parse gives the same bits on
// every build (the order of stored index entries depends on it).
#include "QFLevelDB/Sources/QFNumericKeyComparator.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kVersionPrefix[] = ".dbversion/";
constexpr size_t kVersionPrefixLength = sizeof(kVersionPrefix) - 1;
constexpr size_t kIndexPrefixLength = 8;  // "/dindex/" or "/findex/"

int bytewise(const leveldb::Slice& a, const leveldb::Slice& b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common > 0) {
        const int r = std::memcmp(a.data(), b.data(), common);
        if (r != 0) return r < 0 ? -1 : 1;
    }
    if (a.size() < b.size()) return -1;
    if (a.size() > b.size()) return 1;
    return 0;
}

// atoll on a bounded copy; values beyond the 64-bit range saturate (strtoll), which keeps the order total.
int64_t versionNumber(const leveldb::Slice& key) {
    const std::string text(key.data() + kVersionPrefixLength, key.size() - kVersionPrefixLength);
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Where rule 3 applies: both keys agree, after the family prefix, up to and including the "/" that ends the
// property name (the second "/"). Sets `prefixLength` to the offset after that "/". The same answer as finding each
// key's second "/" and comparing the bytes before it, with library searches in place of byte loops: the comparator
// runs millions of times in an import.
bool sameClassAndProperty(const char* a, size_t al, const char* b, size_t bl, size_t* prefixLength) {
    const auto* first = static_cast<const char*>(std::memchr(a, '/', al));
    if (first == nullptr) return false;
    const auto* second = static_cast<const char*>(std::memchr(first + 1, '/', al - (first + 1 - a)));
    if (second == nullptr) return false;
    const size_t length = static_cast<size_t>(second - a) + 1;
    if (bl < length || std::memcmp(a, b, length) != 0) return false;
    *prefixLength = length;
    return true;
}

// The length of the value between `prefixLength` and the key's last "/"; 0 when there is none (the last "/" is
// the one ending the property name, or stands right after it).
size_t valueLength(const char* bytes, size_t length, size_t prefixLength) {
    const auto* last = static_cast<const char*>(memrchr(bytes + prefixLength, '/', length - prefixLength));
    return last == nullptr ? 0 : static_cast<size_t>(last - bytes) - prefixLength;
}

// Rule 3: the numeric comparison of two index keys of one kind; 0 when the rule does not decide.
int compareIndexValues(const leveldb::Slice& a, const leveldb::Slice& b, bool floating) {
    const char* ab = a.data() + kIndexPrefixLength;
    const char* bb = b.data() + kIndexPrefixLength;
    const size_t al = a.size() - kIndexPrefixLength;
    const size_t bl = b.size() - kIndexPrefixLength;
    size_t prefix = 0;
    if (!sameClassAndProperty(ab, al, bb, bl, &prefix)) return 0;
    const size_t av = valueLength(ab, al, prefix);
    if (av == 0) return 0;
    const size_t bv = valueLength(bb, bl, prefix);
    if (bv == 0) return 0;
    // The same text is the same number: the bytes decide, with no parse.
    if (av == bv && std::memcmp(ab + prefix, bb + prefix, av) == 0) return 0;
    if (floating) {
        const double x = QFNumericKeyComparator::DoubleFromBytes(ab + prefix, av);
        const double y = QFNumericKeyComparator::DoubleFromBytes(bb + prefix, bv);
        if (x < y) return -1;
        if (x > y) return 1;
        return 0;
    }
    const int64_t x = QFNumericKeyComparator::LongLongFromBytes(ab + prefix, av);
    const int64_t y = QFNumericKeyComparator::LongLongFromBytes(bb + prefix, bv);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

}  // namespace

int QFNumericKeyComparator::Compare(const leveldb::Slice& a, const leveldb::Slice& b) const {
    // 1. Version keys in numeric order.
    if (a.size() >= kVersionPrefixLength && b.size() >= kVersionPrefixLength &&
        BytesHavePrefix(a.data(), a.size(), kVersionPrefix, kVersionPrefixLength) &&
        BytesHavePrefix(b.data(), b.size(), kVersionPrefix, kVersionPrefixLength)) {
        const int64_t x = versionNumber(a);
        const int64_t y = versionNumber(b);
        if (x != y) return x < y ? -1 : 1;
    }
    // 2. and 3. Integer ("/d") and floating-point ("/f") index keys of the same class and property.
    if (a.size() >= 2 && b.size() >= 2 && a[0] == '/' && b[0] == '/' && a[1] == b[1] && (a[1] == 'd' || a[1] == 'f') &&
        a.size() >= kIndexPrefixLength && b.size() >= kIndexPrefixLength) {
        const int r = compareIndexValues(a, b, a[1] == 'f');
        if (r != 0) return r;
    }
    // 4. Bytewise.
    return bytewise(a, b);
}

const char* QFNumericKeyComparator::Name() const { return "DBVersionKeyComparator"; }

void QFNumericKeyComparator::FindShortestSeparator(std::string*, const leveldb::Slice&) const {}

void QFNumericKeyComparator::FindShortSuccessor(std::string*) const {}

bool QFNumericKeyComparator::BytesHavePrefix(const char* bytes, size_t length, const char* prefix,
                                             size_t prefixLength) {
    return length >= prefixLength && std::memcmp(bytes, prefix, prefixLength) == 0;
}

bool QFNumericKeyComparator::PrefixLengthFromIndexKey(const char* bytes, size_t length, size_t* prefixLength) {
    int slashes = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '/' && ++slashes == 2) {
            *prefixLength = i + 1;
            return true;
        }
    }
    *prefixLength = 0;
    return false;
}

bool QFNumericKeyComparator::ValueLengthFromIndexKey(const char* bytes, size_t length, size_t prefixLength,
                                                     size_t* valueLength) {
    for (size_t i = length; i > 0; --i) {
        if (bytes[i - 1] == '/') {
            const size_t offset = i - 1;
            if (offset > prefixLength) {
                *valueLength = offset - prefixLength;
                return true;
            }
            return false;
        }
    }
    return false;
}

int64_t QFNumericKeyComparator::LongLongFromBytes(const char* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return 0;
    size_t i = 0;
    const bool negative = bytes[0] == '-';
    if (negative) ++i;
    if (i == length) return 0;
    uint32_t acc = 0;
    for (; i < length; ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9') return 0;
        acc = acc * 10u + static_cast<uint32_t>(c - '0');
    }
    uint32_t bits = negative ? (0u - acc) : acc;
    return static_cast<int64_t>(static_cast<int32_t>(bits));
}

double QFNumericKeyComparator::DoubleFromBytes(const char* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return 0.0;
    size_t i = 0;
    double scale = 1.0;
    if (bytes[0] == '-') {
        scale = -1.0;
        ++i;
    }
    double acc = 0.0;
    bool afterPoint = false;
    for (; i < length; ++i) {
        const char c = bytes[i];
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (afterPoint) scale /= 10.0;
            acc = acc * 10.0 + static_cast<double>(c - '0');
        }
    }
    return acc * scale;
}
