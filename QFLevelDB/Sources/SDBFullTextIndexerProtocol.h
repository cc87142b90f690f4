// SDBFullTextIndexerProtocol: what the store context asks of its full-text indexer while records change and when it
// closes. The indexer lives in its own database; the context only feeds it.
#pragma once

#include <string>

class SDBFullTextIndexerProtocol {
public:
    virtual ~SDBFullTextIndexerProtocol() = default;
    /// Queues the indexing of `text` under the source identifier (storage key + "/" + property name).
    /// indexString:forSourceIdentifier:
    virtual void indexString(const std::string& text, const std::string& sourceIdentifier) = 0;
    /// Queues the removal of everything indexed under the source identifier.
    /// removeIndexedStringForSourceIndentifier:
    virtual void removeIndexedStringForSourceIndentifier(const std::string& sourceIdentifier) = 0;
    /// Waits for queued work and closes the index; accepts repeated calls. closeIndex
    virtual void closeIndex() = 0;
};
