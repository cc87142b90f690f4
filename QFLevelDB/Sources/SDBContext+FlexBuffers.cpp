// Key-path reads over stored FlexBuffers record bytes, without building records.
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/StoredKeys.h"

namespace {
using sdb::kStorageKeySuffix;
// References are followed this many records deep at most, so a cycle of records cannot loop.
constexpr int kMaxReferenceHops = 32;
}  // namespace

// Walks the path one component at a time. For "a.b", where "a" ends in kStorageKeySuffix and holds
// an encoded storage key, it fetches the referenced record's bytes and goes on with "b" there.
// Null data, a missing record or another database encoding gives an empty value.
plat::Value SDBContext::valueForKeyPath(std::string_view keyPath, const plat::Data* data) {
    int hops = 0;
    // Declared outside the loop because data points into it after the first hop.
    std::optional<plat::Data> next;
    while (data && databaseUsesFlexBuffersEncoding()) {
        const size_t dot = keyPath.find('.');
        if (dot == std::string_view::npos) return SDBFlexBuffersEncoder::valueForKey(keyPath, *data);
        const std::string_view first = keyPath.substr(0, dot);
        plat::Value value = SDBFlexBuffersEncoder::valueForKey(first, *data);
        if (!first.ends_with(kStorageKeySuffix) || !value.isString() || !stringIsEncodedStorageKey(*value.string())) {
            return value;
        }
        // The 32nd hop is still followed; the 33rd gives an empty value.
        if (++hops > kMaxReferenceHops) return {};
        next = dataForStorageKey(storageKeyFromEncodedKey(*value.string()));
        data = next ? &*next : nullptr;
        keyPath = keyPath.substr(dot + 1);
    }
    return {};
}

plat::Value SDBContext::valueForKeyPathAtStorageKey(std::string_view keyPath, std::string_view storageKey) {
    const std::optional<plat::Data> data = dataForStorageKey(storageKey);
    return valueForKeyPath(keyPath, data ? &*data : nullptr);
}

// No record gives nullopt, while a database in another encoding gives an empty dictionary, so
// callers can tell the two apart.
std::optional<plat::Dictionary> SDBContext::valueForKeys(const std::vector<std::string>& keys, const plat::Data* data) {
    if (!data) return std::nullopt;
    if (!databaseUsesFlexBuffersEncoding()) return plat::Dictionary();
    return SDBFlexBuffersEncoder::valueForKeys(keys, *data);
}
