// Pairs of database keys, as read from a store database's files, through the store's key order: each key in a
// buffer of exactly its size (a read past its end is caught), and the order must stay antisymmetric, with 0 for
// equal bytes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QFLevelDB/Sources/QFNumericKeyComparator.h"

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte tells where the first key ends.
    const size_t split = data[0] % size;
    const size_t aSize = split, bSize = size - 1 - split;
    std::unique_ptr<char[]> a(new char[aSize]), b(new char[bSize]);
    std::memcpy(a.get(), data + 1, aSize);
    std::memcpy(b.get(), data + 1 + aSize, bSize);
    const leveldb::Slice ka(a.get(), aSize), kb(b.get(), bSize);
    const QFNumericKeyComparator comparator;
    const int ab = sign(comparator.Compare(ka, kb));
    if (ab != -sign(comparator.Compare(kb, ka))) std::abort();
    if ((ab == 0) != (ka == kb)) std::abort();
    if (comparator.Compare(ka, ka) != 0) std::abort();
    return 0;
}
