// The store-wide repair of missing reference counts.
#include "QFLevelDB/Sources/SDBRefCountFixer.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "platform/SystemLog.h"

void SDBRefCountFixer::fixRefCountsInContext(SDBContext& context,
                                             const std::function<void(const std::string&)>& customFixBlock) {
    for (const std::string& storageKey : context.allKeysWithPrefix("/obj/")) {
        // A count set in this opening but not yet written (batched counts) is a count all the same.
        const bool hasCount =
            context.persistenReferenceCountIsCachedForStorageKey(storageKey) ||
            context.dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(storageKey)).has_value();
        if (!hasCount) {
            plat::logf("fixed refCount for storage key %@", storageKey);
            context.incrementReferenceCountForStorageKey(storageKey);
        }
        if (customFixBlock) customFixBlock(storageKey);
    }
}
