// SDBFullTextIndexer: the word index of text values in a leveldb database of its own ("/word/" + word + source
// identifier, "/w/" + word, and per source identifier its word list), fed and searched through two serial queues:
// tokenising on one, every write and search on the other, so requests take effect in the order they were made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "platform/Dispatch.h"
#include "platform/QFError.h"

namespace leveldb {
class Cache;
class DB;
class Env;
class Status;
class WriteBatch;
}

/// Owned by the store context (shared). Public calls may come from any thread but the indexer's own queues; the
/// progress block runs on those queues, asynchronous search results on the main run loop.
class SDBFullTextIndexer : public SDBFullTextIndexerProtocol {
public:
    /// Search types: how a query token matches a known word.
    enum SearchType : int64_t { kContains = 0, kBeginsWith = 1, kEndsWith = 2 };
    /// Match types: how the tokens of a query combine.
    enum MatchType : int64_t { kAnyToken = 0, kAllTokens = 1 };

    /// Opens or creates the index database (bytewise key order, no compression) and queues the loading of the
    /// vocabulary. Null, after the log line "opening database not ok, %s", when it cannot be opened.
    /// initWithIndexPath:
    static std::shared_ptr<SDBFullTextIndexer> create(const std::string& path, QFError* error = nullptr);
    /// The leveldb environment (file system) of the indexes opened from now on; null for leveldb's own. The
    /// environment must outlive those indexes.
    static void setDatabaseEnvironment(leveldb::Env* env);
    /// Closes (waiting for queued work).
    ~SDBFullTextIndexer() override;

    /// Queues the indexing of the text's words under the identifier; counted as pending until written.
    /// indexString:forSourceIdentifier:
    void indexString(const std::string& text, const std::string& sourceIdentifier) override;
    /// Queues the removal of every word filed under the identifier. removeIndexedStringForSourceIndentifier:
    void removeIndexedStringForSourceIndentifier(const std::string& sourceIdentifier) override;
    /// Waits until every request made before the call (indexing, removal, search) has run, then closes the
    /// database. Requests made after closing began do nothing (searches find nothing). Repeated calls do nothing.
    /// closeIndex
    void closeIndex() override;
    /// The first write the index database refused (indexing, removal, markers, raw writes), logged as it happened;
    /// those words are missing or stale. Any thread.
    QFError writeFailure() const override;

    /// The source identifiers whose text holds the query's words, after every earlier request has taken effect.
    /// The search and match types travel with the request. REQUIRES: not called from the indexer's queues.
    /// searchForString:
    std::vector<std::string> searchForString(const std::string& query, int64_t searchType, int64_t matchType) override;
    /// The same with the indexer's default types (setSearchType / setMatchType, read now).
    std::vector<std::string> searchForString(const std::string& query);
    /// Queues the search; the block is called on the main run loop with the identifiers and the query (also after a
    /// cancellation, with what was found until then). Null and nothing queued for a null block.
    /// searchForString:resultBlock:
    std::shared_ptr<SDBFullTextIndexerProgress> searchForString(const std::string& query, int64_t searchType,
                                                                int64_t matchType,
                                                                SearchResultBlock resultBlock) override;

    /// The types used by searches that do not name theirs. setSearchType: / setMatchType:
    void setSearchType(int64_t type) { searchType_.store(type); }
    void setMatchType(int64_t type) { matchType_.store(type); }
    int64_t searchType() const { return searchType_.load(); }
    int64_t matchType() const { return matchType_.load(); }

    /// Called with the progress after a task when the pending count is 0 or a multiple of 20. progressBlock
    void setProgressBlock(std::function<void(double)> block);
    /// (max − pending) / max, or 1.0 before any task. progress
    double progress() const;
    /// hasIndexTaskQueued
    bool hasIndexTaskQueued() const;

    // Raw access on the calling thread (the context keeps its full-text metadata here).
    /// enumerateDatabaseEntriesWithStartKey:usingBlock:
    void enumerateDatabaseEntriesWithStartKey(
        std::string_view startKey,
        const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block) override;
    /// writeKey:value:
    void writeKey(std::string_view key, std::string_view value) override;
    /// deleteKey:
    void deleteKey(std::string_view key) override;
    /// Rebuilds the existence markers from the word keys. createExistingWordList
    void createExistingWordList();

    /// The longest word the index files, in bytes: a longer word is filed under its first bytes (see
    /// indexedFormOfWord), so that one huge word costs no huge keys, markers or word lists.
    static constexpr size_t kMaxIndexedWordBytes = 1024;

    /// The words of a text for indexing (tags removed, folded to ASCII, split by the locale's word rules, lower
    /// case, each in its indexed form), each once. Tokens are also split at ";", which ends words in the stored
    /// word lists.
    static std::vector<std::string> wordsForIndexing(std::string_view text);
    /// The same for a query (tags kept), in query order without repeats. A query word is cut as an indexed word is,
    /// so a search for a whole long word finds it (and any other word sharing its indexed form).
    static std::vector<std::string> wordsForSearching(std::string_view query);
    /// The form under which a word is filed: the word itself when it has at most kMaxIndexedWordBytes bytes, else
    /// its first kMaxIndexedWordBytes bytes cut back to the last whole UTF-8 character. Words filed whole by older
    /// indexes stay readable and removable: removal reads the words a source lists.
    static std::string_view indexedFormOfWord(std::string_view word);
    /// Removes every "<…>" tag, repeatedly, so that tags formed by a removal go too.
    /// stringByRemovingHTMLTagsFromString:
    static std::string stringByRemovingHTMLTagsFromString(std::string_view text);
    /// Letters lose their diacritics; characters without an ASCII form become "?". _removeDiacriticsFromString:
    static std::string asciiStringFromString(std::string_view text);
    /// The number of word tokens of the text, without normalisation. numberOfTokensInSearchString:
    static int64_t numberOfTokensInSearchString(std::string_view text);
    /// The match test of a known word against a query token. word:matchesSearchString:searchType:
    static bool wordMatchesSearchString(std::string_view word, std::string_view token, int64_t searchType);

    SDBFullTextIndexer();

private:
    /// One request on its way through the two queues, in the order the requests were made.
    struct Request {
        enum class Kind : uint8_t { kIndex, kRemove, kSearch };
        Kind kind;
        std::string text;                // kIndex: the text; kSearch: the query (both dropped once tokenised)
        std::string sourceIdentifier;    // kIndex, kRemove
        std::vector<std::string> words;  // filled on the tokenizer queue
        std::function<void(const std::vector<std::string>& words)> search;  // kSearch: runs on the put queue
    };

    /// Requests are gathered in an inbox and handed to the tokenizer queue in batches, so that a caller making many
    /// requests (an import changes thousands of texts a second) does not wake the queues' threads for each one. A
    /// batch goes once it holds kGatherRequests requests, once a search or the closing needs it, or kGatherTime
    /// after the first of them was made.
    static constexpr size_t kGatherRequests = 256;
    static constexpr std::chrono::milliseconds kGatherTime{4};
    void enqueue(Request request);
    void requestFlush();
    void drainInbox();
    void applyRequests(std::vector<Request>& requests);

    void incrementPending();
    void decrementPending();
    void addWords(const std::vector<std::string>& words, const std::string& sourceIdentifier,
                  leveldb::WriteBatch& batch);
    void removeSource(const std::string& sourceIdentifier);
    void addExistenceMarkerForWord(const std::string& word, leveldb::WriteBatch& batch);
    void validateExistenceMarkerForWord(const std::string& word);
    /// Logs a write (or the read a removal needs) that the database refused and keeps the first for writeFailure.
    void noteRefusedWrite(const leveldb::Status& status, std::string_view what);
    std::vector<std::string> runSearch(const std::vector<std::string>& tokens, int64_t searchType, int64_t matchType,
                                       const SDBFullTextIndexerProgress* progress);
    bool accepting() const { return !closing_.load(); }

    // Which keys this indexer has written outside the word and marker prefixes, as far as a removal needs to know:
    // an index that held no key when it was opened (a new import's) holds the word list of a source only when it
    // was written since. A source that was surely never written is removed without reading the database; every
    // other removal reads its word list as before. The filter answers "maybe" for every key it was given and,
    // rarely, for others; it stays off (always "maybe") for an index opened with keys in it.
    class WrittenKeyFilter {
    public:
        void enable();
        void add(std::string_view key);
        bool mayContain(std::string_view key) const;

    private:
        mutable std::mutex mutex_;  // written on the put queue and by raw writes on any thread
        std::vector<uint64_t> bits_;
    };
    WrittenKeyFilter writtenKeys_;

    // The inbox, ahead of the tokenizer queue (declared before the queues, whose tasks use it).
    std::mutex inboxMutex_;
    std::condition_variable inboxFilled_;
    std::vector<Request> inbox_;
    bool drainQueued_ = false;     // a drain is on the tokenizer queue and has not taken the inbox yet
    bool flushRequested_ = false;  // that drain should take the inbox now, without gathering more

    std::unique_ptr<leveldb::Cache> blockCache_;  // of db_, which goes first
    std::unique_ptr<leveldb::DB> db_;
    plat::SerialQueue tokenizerQueue_{"SDBImportFullTextIndexer_tokenizerQueue"};
    plat::SerialQueue levelDBQueue_{"SDBImportFullTextIndexer_putQueue"};
    std::atomic<int64_t> searchType_{kContains};
    std::atomic<int64_t> matchType_{kAnyToken};
    std::atomic<bool> closing_{false};

    // The pending and largest counts, and the progress block, under one lock.
    mutable std::mutex countMutex_;
    std::condition_variable countChanged_;
    int64_t pending_ = 0;
    int64_t maxPending_ = 0;
    std::function<void(double)> progressBlock_;

    // The first refused write, under its own lock (set on the put queue or by raw writes, read by the owner).
    mutable std::mutex failureMutex_;
    QFError writeFailure_;

    // The vocabulary; used only on the put queue once the indexer is made.
    std::set<std::string> existingWords_;
    // The words whose markers the pending write adds: taken out of the vocabulary again when the write is refused,
    // so that the next source using one writes its marker. Used only on the put queue.
    std::vector<std::string> wordsMarkedInWrite_;
    // The write of a batch of index requests; used only on the put queue.
    std::unique_ptr<leveldb::WriteBatch> writes_;
};
