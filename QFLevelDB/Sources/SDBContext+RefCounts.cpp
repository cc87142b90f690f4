// Persistent reference counts: "/refCount/" + uuid holding signed decimal text, a cache of the counts set in this
// opening, and batching of count writes (until the database closes, or until many are cached).
#include <algorithm>
#include <charconv>

#include "QFLevelDB/Sources/SDBContext.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"

namespace {

void requireStorageKey(std::string_view storageKey) {
    if (storageKey.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inStorageKey");
}

// A decimal integer in the signed 32-bit range: leading white space and a sign allowed, stops at the first other
// character; out-of-range text saturates.
int64_t parseCount(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            value = negative ? -static_cast<int64_t>(INT32_MAX) - 1 : INT32_MAX;
            return value;
        }
    }
    return negative ? -value : value;
}

}  // namespace

int64_t SDBContext::referenceCountForStorageKey(std::string_view storageKey) {
    requireStorageKey(storageKey);
    if (databaseClosed()) return 1;
    auto it = refCountCache_.find(storageKey);
    if (it != refCountCache_.end()) return it->second;
    const std::optional<plat::Data> stored = dataForStorageKey(refCountKeyStringForStorageKey(storageKey));
    if (!stored) return 0;
    if (stored->empty()) return 1;  // a read failure counts as referenced
    return parseCount(std::string(stored->begin(), stored->end()));
}

bool SDBContext::setReferenceCountForStorageKey(std::string_view storageKey, int64_t count) {
    requireStorageKey(storageKey);
    if (databaseClosed()) return false;
    // A record whose registration was taken back is not stored: a count for it would count nothing.
    if (isWithdrawn(storageKey)) return true;
    setCachedCount(storageKey, count);
    if (useRefCountBatching_) {
        if (batchDepth_ == 0) releaseSettledCounts();
        return true;
    }
    // A refused write stays pending (see raw access) and the failure is logged and told to the error delegate.
    return writeReferenceCountForStorageKey(storageKey, count);
}

std::string_view SDBContext::countText(int64_t count, std::array<char, 24>& buffer) {
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), count).ptr;
    return std::string_view(buffer.data(), static_cast<size_t>(end - buffer.data()));
}

bool SDBContext::writeReferenceCountForStorageKey(std::string_view storageKey, int64_t count) {
    std::array<char, 24> text;
    const bool ok = putKey(refCountKeyStringForStorageKey(storageKey), countText(count, text));
    auto& center = plat::NotificationCenter::defaultCenter();
    if (center.hasObservers(kSDBContextObjectRefCountChangedNotification, this)) {
        center.post(kSDBContextObjectRefCountChangedNotification, this,
                    {{kSDBChangedObjectStorageKey, plat::Value(storageKey)}});
    }
    return ok;
}

void SDBContext::incrementReferenceCountForStorageKey(std::string_view storageKey) {
    setReferenceCountForStorageKey(storageKey, referenceCountForStorageKey(storageKey) + 1);
}

int64_t SDBContext::decrementReferenceCountForStorageKey(std::string_view storageKey) {
    if (databaseClosed() || isWithdrawn(storageKey)) return 0;
    const int64_t count = referenceCountForStorageKey(storageKey) - 1;
    setReferenceCountForStorageKey(storageKey, count);
    return count;
}

void SDBContext::deleteReferenceCountForStorageKey(std::string_view storageKey) {
    requireStorageKey(storageKey);
    deleteKey(refCountKeyStringForStorageKey(storageKey));
    setCachedCount(storageKey, std::nullopt);
}

void SDBContext::saveRefCountDictionary(bool releaseWritten) {
    // With nothing else waiting the counts go straight to leveldb in bounded batches: staging them one by one would
    // hold every key and text three times over until the write, which after a large import is most of the
    // process's memory. A stop between two batches leaves some counts of this session unwritten, as a stop before
    // the first one leaves all of them: the records they count were written before.
    if (writeCachedCountsInChunks(false, releaseWritten)) return;
    // Refused (or other writes wait): staged, so that they stay pending and the refusal reaches the caller.
    WriteBatchScope batch(*this);
    for (const auto& [key, count] : refCountCache_) writeReferenceCountForStorageKey(key, count);
}

void SDBContext::releaseSettledCounts() {
    // The doubling keeps a cache of many zeros from being walked again at every write.
    if (!useRefCountBatching_ ||
        refCountCache_.size() < std::max(kCountsHeldBeforeRelease, 2 * countsKeptAtLastRelease_))
        return;
    writeCachedCountsInChunks(true, true);
    countsKeptAtLastRelease_ = refCountCache_.size();
}

bool SDBContext::persistenReferenceCountIsCachedForStorageKey(std::string_view storageKey) const {
    return cachedReferenceCountForStorageKey(storageKey) != nullptr;
}

const int64_t* SDBContext::cachedReferenceCountForStorageKey(std::string_view storageKey) const {
    if (storageKey.empty() || refCountCache_.empty()) return nullptr;
    auto it = refCountCache_.find(storageKey);
    return it == refCountCache_.end() ? nullptr : &it->second;
}
