// The key order of store databases: numeric order inside integer and floating-point index families and for version
// keys, bytewise order everywhere else. Stored databases are sorted by it and carry its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include <leveldb/comparator.h>
#include <leveldb/slice.h>

/// The comparator every store database is opened with. Stateless: leveldb calls it from the reading or writing
/// thread and from its compaction thread at the same time. Its order and its name "DBVersionKeyComparator" are part
/// of the stored format; leveldb refuses to open a database recorded under another name.
class QFNumericKeyComparator : public leveldb::Comparator {
public:
    ~QFNumericKeyComparator() override = default;

    /// Negative, 0 or positive as `a` orders before, equal to or after `b`.
    int Compare(const leveldb::Slice& a, const leveldb::Slice& b) const override;
    /// "DBVersionKeyComparator".
    const char* Name() const override;
    /// Leaves `start` unchanged: a bytewise-shortened separator would be out of place in the numeric order.
    void FindShortestSeparator(std::string* start, const leveldb::Slice& limit) const override;
    /// Leaves `key` unchanged, for the same reason.
    void FindShortSuccessor(std::string* key) const override;

    /// Whether `bytes` (of `length`) begins with the `prefixLength` bytes of `prefix`.
    static bool BytesHavePrefix(const char* bytes, size_t length, const char* prefix, size_t prefixLength);
    /// Finds the second "/" of `bytes`; sets `prefixLength` to its offset + 1 and answers true, else sets 0 and
    /// answers false.
    static bool PrefixLengthFromIndexKey(const char* bytes, size_t length, size_t* prefixLength);
    /// The length of the value field between `prefixLength` and the last "/" of `bytes`; false when the last "/"
    /// does not stand after the prefix (or there is none).
    static bool ValueLengthFromIndexKey(const char* bytes, size_t length, size_t prefixLength, size_t* valueLength);
    /// The integer index value parse: an optional leading "-", digits only (anything else gives 0), accumulated in
    /// 32 bits with wrap-around, the result widened from a signed 32-bit value.
    static int64_t LongLongFromBytes(const char* bytes, size_t length);
    /// The floating-point index value parse: an optional leading "-", digits accumulated, the first "." starting the
    /// fraction, every other byte skipped.
    static double DoubleFromBytes(const char* bytes, size_t length);
};
