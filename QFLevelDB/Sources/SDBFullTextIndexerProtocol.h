// SDBFullTextIndexerProtocol: what the store context asks of its full-text indexer while records change and when it
// closes. The indexer lives in its own database; the context only feeds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QFError.h"

/// The handle of one asynchronous search, through which the caller can cancel it.
class SDBFullTextIndexerProgress {
public:
    bool isCanceled() const { return canceled_.load(); }
    void setIsCanceled(bool v) { canceled_.store(v); }

private:
    std::atomic<bool> canceled_{false};
};

class SDBFullTextIndexerProtocol {
public:
    /// Receives the found source identifiers and the query.
    using SearchResultBlock = std::function<void(const std::vector<std::string>& sourceIDs, const std::string& query)>;

    virtual ~SDBFullTextIndexerProtocol() = default;
    /// Queues the indexing of `text` under the source identifier (storage key + "/" + property name).
    /// indexString:forSourceIdentifier:
    virtual void indexString(const std::string& text, const std::string& sourceIdentifier) = 0;
    /// Queues the removal of everything indexed under the source identifier.
    /// removeIndexedStringForSourceIndentifier:
    virtual void removeIndexedStringForSourceIndentifier(const std::string& sourceIdentifier) = 0;
    /// Waits for queued work and closes the index; accepts repeated calls. closeIndex
    virtual void closeIndex() = 0;
    /// The first write of the index that its database refused, unset while every write reached it: the words of a
    /// refused write are missing from the index. Complete once closeIndex has returned. None by default.
    virtual QFError writeFailure() const { return QFError(); }
    /// The source identifiers whose text holds the words of the query, after every request made before it has
    /// taken effect; the search type (0 contains, 1 begins with, 2 ends with) and match type (0 any word, 1 all
    /// words) travel with the request. No results by default. searchForString:
    virtual std::vector<std::string> searchForString(const std::string& query, int64_t searchType,
                                                     int64_t matchType) {
        return {};
    }
    /// Queues the search; the block is called once, on the main run loop, with what was found. Null and nothing
    /// queued for a null block. By default the synchronous search, answered through the main run loop.
    /// searchForString:resultBlock:
    virtual std::shared_ptr<SDBFullTextIndexerProgress> searchForString(const std::string& query, int64_t searchType,
                                                                        int64_t matchType,
                                                                        SearchResultBlock resultBlock);
    /// Raw access to the index database on the calling thread (the context's full-text metadata lives there); by
    /// default an index without a database of its own. enumerateDatabaseEntriesWithStartKey:usingBlock:
    virtual void enumerateDatabaseEntriesWithStartKey(
        std::string_view startKey,
        const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block) {}
    /// writeKey:value:
    virtual void writeKey(std::string_view key, std::string_view value) {}
    /// deleteKey:
    virtual void deleteKey(std::string_view key) {}
};
