// The default asynchronous search of full-text indexers: the synchronous one, answered through the main run loop.
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"

#include "platform/Dispatch.h"

// The search runs to its end on the calling thread, so the caller blocks for its duration and only
// the delivery of the result is deferred.
std::shared_ptr<SDBFullTextIndexerProgress> SDBFullTextIndexerProtocol::searchForString(const std::string& query,
                                                                                        int64_t searchType,
                                                                                        int64_t matchType,
                                                                                        SearchResultBlock resultBlock) {
    if (!resultBlock) return nullptr;
    std::vector<std::string> found = searchForString(query, searchType, matchType);
    // The task owns the block, the result and a copy of the query, since the caller's string may
    // be gone when the main run loop gets to it.
    plat::RunLoop::main().post(
        [block = std::move(resultBlock), found = std::move(found), query] { block(found, query); });
    // The search is already over, so setting this handle to canceled does not hold back the posted
    // result.
    return std::make_shared<SDBFullTextIndexerProgress>();
}
