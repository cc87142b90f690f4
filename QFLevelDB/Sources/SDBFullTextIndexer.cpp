// The full-text indexer: normalisation and word splitting on ICU, the two queues, the pending count, and the word,
// marker and word-list keys of the index database.
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <unordered_set>

#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "platform/SystemLog.h"

namespace {

std::atomic<leveldb::Env*> indexEnvironment{nullptr};
constexpr size_t kBlockCacheBytes = 1u << 20;
// A write of gathered index requests is cut at this size, which bounds the buffer the put queue keeps between them.
constexpr size_t kMaxWriteBytes = 256u << 10;

constexpr std::string_view kWordPrefix = "/word/";
constexpr std::string_view kMarkerPrefix = "/w/";

using sdb::slice;

/// The word tokens of a text by the default locale's word break rules (spaces and punctuation left out).
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> words;
    if (!words) words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !words) return out;
    words->setText(u);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        if (words->getRuleStatus() == UBRK_WORD_NONE) continue;
        std::string token;
        u.tempSubStringBetween(start, end).toUTF8String(token);
        out.push_back(std::move(token));
    }
    return out;
}

/// Lower case (ASCII), then split at ";" so that no word can break the ";"-ended word lists; each piece is kept in
/// its indexed form.
void addLowerCasedPieces(const std::string& token, std::vector<std::string>& out) {
    std::string lower = token;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    size_t begin = 0;
    while (begin <= lower.size()) {
        size_t end = lower.find(';', begin);
        if (end == std::string::npos) end = lower.size();
        if (end > begin) {
            out.emplace_back(SDBFullTextIndexer::indexedFormOfWord(std::string_view(lower).substr(begin, end - begin)));
        }
        begin = end + 1;
    }
}

std::vector<std::string> uniqueInOrder(std::vector<std::string> words) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (auto& w : words) {
        if (seen.insert(w).second) out.push_back(std::move(w));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------- normalising

std::string SDBFullTextIndexer::stringByRemovingHTMLTagsFromString(std::string_view text) {
    std::string s(text);
    size_t from = 0;
    while (true) {
        // The leftmost "<" followed by at least one character other than "<" and ">" and then ">".
        size_t open = std::string::npos;
        size_t close = std::string::npos;
        for (size_t i = s.find('<', from); i != std::string::npos; i = s.find('<', i + 1)) {
            const size_t next = s.find_first_of("<>", i + 1);
            if (next == std::string::npos) break;
            if (s[next] == '>' && next > i + 1) {
                open = i;
                close = next;
                break;
            }
        }
        if (open == std::string::npos) return s;
        s.erase(open, close - open + 1);
        // Only the last "<" before the removed tag can form a new tag with what follows it.
        const size_t previous = open == 0 ? std::string::npos : s.rfind('<', open - 1);
        from = previous == std::string::npos ? 0 : previous;
    }
}

std::string SDBFullTextIndexer::asciiStringFromString(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(text);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) u = nfkd->normalize(u, status);
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::vector<std::string> SDBFullTextIndexer::wordsForIndexing(std::string_view text) {
    std::vector<std::string> words;
    for (const std::string& token : tokens(asciiStringFromString(stringByRemovingHTMLTagsFromString(text)))) {
        addLowerCasedPieces(token, words);
    }
    return uniqueInOrder(std::move(words));
}

std::vector<std::string> SDBFullTextIndexer::wordsForSearching(std::string_view query) {
    std::vector<std::string> words;
    for (const std::string& token : tokens(asciiStringFromString(query))) addLowerCasedPieces(token, words);
    return uniqueInOrder(std::move(words));
}

std::string_view SDBFullTextIndexer::indexedFormOfWord(std::string_view word) {
    if (word.size() <= kMaxIndexedWordBytes) return word;
    // Back over continuation bytes (10xxxxxx) to the lead byte of the character the cut would split; a character
    // has at most three of them, so malformed text never cuts further back than that.
    size_t cut = kMaxIndexedWordBytes;
    while (cut > kMaxIndexedWordBytes - 3 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return word.substr(0, cut);
}

int64_t SDBFullTextIndexer::numberOfTokensInSearchString(std::string_view text) {
    return static_cast<int64_t>(tokens(text).size());
}

bool SDBFullTextIndexer::wordMatchesSearchString(std::string_view word, std::string_view token, int64_t searchType) {
    switch (searchType) {
        case kContains:
            return token.empty() || word.find(token) != std::string_view::npos;
        case kBeginsWith:
            return token.empty() || word.starts_with(token);
        case kEndsWith:
            return word.ends_with(token);
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------------- lifecycle

SDBFullTextIndexer::SDBFullTextIndexer() = default;

void SDBFullTextIndexer::setDatabaseEnvironment(leveldb::Env* env) { indexEnvironment.store(env); }

std::shared_ptr<SDBFullTextIndexer> SDBFullTextIndexer::create(const std::string& path, QFError* error) {
    auto indexer = std::make_shared<SDBFullTextIndexer>();
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 250;
    options.compression = leveldb::kNoCompression;
    if (leveldb::Env* env = indexEnvironment.load()) options.env = env;
    // The index is written far more than it is read (a source's word list when the source is removed, the words
    // of a prefix when searched), so it keeps fewer blocks than leveldb's default of 8 MB, which an import that
    // replaces many sources would fill.
    indexer->blockCache_.reset(leveldb::NewLRUCache(kBlockCacheBytes));
    options.block_cache = indexer->blockCache_.get();
    leveldb::DB* db = nullptr;
    leveldb::Status status = leveldb::DB::Open(options, path, &db);
    if (!status.ok()) {
        plat::logf("opening database not ok, %s", status.ToString().c_str());
        QFSetError(error, QFError("SBDErrorDomain", 1, status.ToString()));
        return nullptr;
    }
    indexer->db_.reset(db);
    {
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        it->SeekToFirst();
        if (!it->Valid() && it->status().ok()) indexer->writtenKeys_.enable();
    }
    // The vocabulary loads first on the put queue, so every later write and search sees it whole.
    indexer->levelDBQueue_.async([raw = indexer.get()] {
        std::unique_ptr<leveldb::Iterator> it(raw->db_->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(slice(kMarkerPrefix)); it->Valid() && it->key().starts_with(slice(kMarkerPrefix)); it->Next()) {
            raw->existingWords_.emplace(it->key().data() + kMarkerPrefix.size(),
                                        it->key().size() - kMarkerPrefix.size());
        }
    });
    return indexer;
}

SDBFullTextIndexer::~SDBFullTextIndexer() { closeIndex(); }

void SDBFullTextIndexer::closeIndex() {
    if (closing_.exchange(true)) return;
    requestFlush();
    {
        std::unique_lock lock(countMutex_);
        countChanged_.wait(lock, [&] { return pending_ == 0; });
    }
    // Every index request made before closing began has been written; draining both queues in turn runs the
    // removals and searches still on their way before the database goes.
    tokenizerQueue_.drain();
    levelDBQueue_.sync([this] { db_.reset(); });
}

QFError SDBFullTextIndexer::writeFailure() const {
    std::lock_guard lock(failureMutex_);
    return writeFailure_;
}

void SDBFullTextIndexer::noteRefusedWrite(const leveldb::Status& status, std::string_view what) {
    const std::string reason = status.ToString() + " while " + std::string(what);
    plat::logf("SDBFullTextIndexer ERROR: %@", reason);
    std::lock_guard lock(failureMutex_);
    if (!writeFailure_.isSet()) {
        writeFailure_ = QFError("SBDErrorDomain", 1, reason, {{"NSLocalizedFailureReason", plat::Value(reason)}});
    }
}

// ---------------------------------------------------------------------------------------------------- counting

void SDBFullTextIndexer::setProgressBlock(std::function<void(double)> block) {
    std::lock_guard lock(countMutex_);
    progressBlock_ = std::move(block);
}

double SDBFullTextIndexer::progress() const {
    std::lock_guard lock(countMutex_);
    return maxPending_ < 1 ? 1.0 : static_cast<double>(maxPending_ - pending_) / static_cast<double>(maxPending_);
}

bool SDBFullTextIndexer::hasIndexTaskQueued() const {
    std::lock_guard lock(countMutex_);
    return pending_ > 0;
}

void SDBFullTextIndexer::incrementPending() {
    std::lock_guard lock(countMutex_);
    ++pending_;
    maxPending_ = std::max(maxPending_, pending_);
}

void SDBFullTextIndexer::decrementPending() {
    int64_t now = 0;
    std::function<void(double)> block;
    {
        std::lock_guard lock(countMutex_);
        now = --pending_;
        block = progressBlock_;
    }
    countChanged_.notify_all();
    if (block && (now == 0 || now % 20 == 0)) block(progress());
}

// ---------------------------------------------------------------------------------------------------- indexing

void SDBFullTextIndexer::indexString(const std::string& text, const std::string& sourceIdentifier) {
    if (!accepting()) return;
    incrementPending();
    enqueue({Request::Kind::kIndex, text, sourceIdentifier, {}, {}});
}

void SDBFullTextIndexer::removeIndexedStringForSourceIndentifier(const std::string& sourceIdentifier) {
    if (!accepting()) return;
    enqueue({Request::Kind::kRemove, {}, sourceIdentifier, {}, {}});
}

void SDBFullTextIndexer::enqueue(Request request) {
    const bool urgent = request.kind == Request::Kind::kSearch;
    bool post = false;
    bool wake = false;
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(request));
        if (!drainQueued_) post = drainQueued_ = true;
        if ((urgent || inbox_.size() >= kGatherRequests) && !flushRequested_) wake = flushRequested_ = true;
    }
    if (post) tokenizerQueue_.async([this] { drainInbox(); });
    if (wake) inboxFilled_.notify_one();
}

void SDBFullTextIndexer::requestFlush() {
    bool wake = false;
    {
        std::lock_guard lock(inboxMutex_);
        if (drainQueued_ && !flushRequested_) wake = flushRequested_ = true;
    }
    if (wake) inboxFilled_.notify_one();
}

void SDBFullTextIndexer::drainInbox() {
    std::vector<Request> requests;
    {
        std::unique_lock lock(inboxMutex_);
        inboxFilled_.wait_for(lock, kGatherTime, [&] { return flushRequested_; });
        requests.swap(inbox_);
        drainQueued_ = false;
        flushRequested_ = false;
    }
    // Each index request counts once more while it is tokenised, so the count never drops in between.
    size_t tokenised = 0;
    for (Request& request : requests) {
        if (request.kind == Request::Kind::kIndex) {
            incrementPending();
            ++tokenised;
            request.words = wordsForIndexing(request.text);
        } else if (request.kind == Request::Kind::kSearch) {
            request.words = wordsForSearching(request.text);
        }
        request.text = std::string();
    }
    auto batch = std::make_shared<std::vector<Request>>(std::move(requests));
    levelDBQueue_.async([this, batch] { applyRequests(*batch); });
    for (size_t i = 0; i < tokenised; ++i) decrementPending();
}

void SDBFullTextIndexer::applyRequests(std::vector<Request>& requests) {
    // The entries, markers and word lists of consecutive index requests go in one write, in the order they would
    // be put one by one; it is written before anything reads the database (a removal, a search).
    // The write batch is kept from one batch of requests to the next, so its buffer is not grown anew each time.
    if (!writes_) writes_ = std::make_unique<leveldb::WriteBatch>();
    leveldb::WriteBatch& batch = *writes_;
    bool batched = false;
    size_t sources = 0;
    auto write = [&] {
        if (batched && db_) {
            const leveldb::Status status = db_->Write(leveldb::WriteOptions(), &batch);
            if (!status.ok()) {
                noteRefusedWrite(status, "writing the words of " + std::to_string(sources) +
                                                     (sources == 1 ? " source" : " sources"));
                for (const std::string& word : wordsMarkedInWrite_) existingWords_.erase(word);
            }
        }
        wordsMarkedInWrite_.clear();
        batch.Clear();
        batched = false;
        sources = 0;
    };
    size_t written = 0;
    for (Request& request : requests) {
        switch (request.kind) {
            case Request::Kind::kIndex:
                addWords(request.words, request.sourceIdentifier, batch);
                batched = true;
                ++sources;
                ++written;
                if (batch.ApproximateSize() >= kMaxWriteBytes) write();
                break;
            case Request::Kind::kRemove:
                if (!db_ || !writtenKeys_.mayContain(request.sourceIdentifier)) break;
                write();
                removeSource(request.sourceIdentifier);
                break;
            case Request::Kind::kSearch:
                write();
                request.search(request.words);
                break;
        }
    }
    write();
    requests.clear();
    for (size_t i = 0; i < written; ++i) decrementPending();
}

void SDBFullTextIndexer::addWords(const std::vector<std::string>& words, const std::string& sourceIdentifier,
                                  leveldb::WriteBatch& batch) {
    if (!db_) return;
    std::string list;
    std::string key;
    for (const std::string& word : words) {
        key.assign(kWordPrefix).append(word).append(sourceIdentifier);
        batch.Put(key, "1");
        addExistenceMarkerForWord(word, batch);
        list.append(word).append(";");
    }
    batch.Put(sourceIdentifier, list);
    writtenKeys_.add(sourceIdentifier);
}

void SDBFullTextIndexer::addExistenceMarkerForWord(const std::string& word, leveldb::WriteBatch& batch) {
    if (existingWords_.contains(word)) return;
    batch.Put(std::string(kMarkerPrefix) + word, "1");
    existingWords_.insert(word);
    wordsMarkedInWrite_.push_back(word);
}

void SDBFullTextIndexer::removeSource(const std::string& sourceIdentifier) {
    if (!db_) return;
    std::string list;
    if (const leveldb::Status status = db_->Get(leveldb::ReadOptions(), sourceIdentifier, &list); !status.ok()) {
        // A source never indexed has no list; one that cannot be read keeps its words.
        if (!status.IsNotFound()) noteRefusedWrite(status, "reading the word list of " + sourceIdentifier);
        return;
    }
    // The source's entries go in one write; each word's marker is then checked against what is left.
    leveldb::WriteBatch batch;
    batch.Delete(sourceIdentifier);
    std::vector<std::string> words;
    size_t begin = 0;
    for (size_t end = list.find(';'); end != std::string::npos; begin = end + 1, end = list.find(';', begin)) {
        words.push_back(list.substr(begin, end - begin));
        batch.Delete(std::string(kWordPrefix) + words.back() + sourceIdentifier);
    }
    if (const leveldb::Status status = db_->Write(leveldb::WriteOptions(), &batch); !status.ok()) {
        noteRefusedWrite(status, "removing the words of " + sourceIdentifier);
        return;  // its entries, and with them the markers of its words, stay
    }
    // Removed one by one, a word's marker was checked while the entries of the words after it were still there: a
    // later word of this source that begins with it kept it. Kept the same way here, for the same stored result
    // (a source's words are distinct: addWords is given them so).
    std::set<std::string_view> later(words.begin(), words.end());
    for (const std::string& word : words) {
        later.erase(word);
        const auto next = later.lower_bound(word);
        if (next == later.end() || !next->starts_with(word)) validateExistenceMarkerForWord(word);
    }
}

void SDBFullTextIndexer::validateExistenceMarkerForWord(const std::string& word) {
    const std::string prefix = std::string(kWordPrefix) + word;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    it->Seek(prefix);
    if (it->Valid() && it->key().starts_with(prefix)) return;
    if (const leveldb::Status status = db_->Delete(leveldb::WriteOptions(), std::string(kMarkerPrefix) + word);
        !status.ok()) {
        noteRefusedWrite(status, "removing the marker of a word no source uses");
        return;
    }
    existingWords_.erase(word);
}

void SDBFullTextIndexer::createExistingWordList() {
    if (!db_) return;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(slice(kWordPrefix)); it->Valid() && it->key().starts_with(slice(kWordPrefix)); it->Next()) {
        std::string_view rest(it->key().data() + kWordPrefix.size(), it->key().size() - kWordPrefix.size());
        const std::string word(rest.substr(0, rest.find('/')));
        if (const leveldb::Status status = db_->Put(leveldb::WriteOptions(), std::string(kMarkerPrefix) + word, "1");
            !status.ok()) {
            noteRefusedWrite(status, "writing the marker of a word");
        }
    }
}

// ---------------------------------------------------------------------------------------------------- written keys

namespace {

// 2^21 bits (256 KB), six probes: under 0.1 % false "maybe" at 100,000 keys; past a million keys nearly every answer
// is "maybe", which costs only the read every removal made before.
constexpr size_t kFilterBitsLog2 = 21;
constexpr int kFilterProbes = 6;

template <typename Visit>
void forEachFilterBit(std::string_view key, Visit visit) {
    const uint64_t hash = std::hash<std::string_view>{}(key);
    const uint64_t step = (hash >> 32) | 1;
    for (int i = 0; i < kFilterProbes; ++i) {
        visit((hash + static_cast<uint64_t>(i) * step) & ((uint64_t{1} << kFilterBitsLog2) - 1));
    }
}

}  // namespace

void SDBFullTextIndexer::WrittenKeyFilter::enable() {
    std::lock_guard lock(mutex_);
    bits_.assign((size_t{1} << kFilterBitsLog2) / 64, 0);
}

void SDBFullTextIndexer::WrittenKeyFilter::add(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (bits_.empty()) return;
    forEachFilterBit(key, [&](uint64_t bit) { bits_[bit / 64] |= uint64_t{1} << (bit % 64); });
}

bool SDBFullTextIndexer::WrittenKeyFilter::mayContain(std::string_view key) const {
    // Word and marker keys are never noted: a source named like one may be stored.
    if (key.starts_with(kWordPrefix) || key.starts_with(kMarkerPrefix)) return true;
    std::lock_guard lock(mutex_);
    if (bits_.empty()) return true;
    bool all = true;
    forEachFilterBit(key, [&](uint64_t bit) { all = all && (bits_[bit / 64] >> (bit % 64) & 1) != 0; });
    return all;
}

// ---------------------------------------------------------------------------------------------------- searching

std::vector<std::string> SDBFullTextIndexer::runSearch(const std::vector<std::string>& tokens, int64_t searchType,
                                                       int64_t matchType, const SDBFullTextIndexerProgress* progress) {
    if (!db_) return {};
    // For each source: the distinct query tokens that hit it.
    std::vector<std::string> found;
    std::unordered_map<std::string, size_t> hits;
    std::string prefix;
    for (const std::string& token : tokens) {
        std::unordered_set<std::string> hitByToken;
        // The vocabulary is sorted: a prefix search visits only the words that begin with the token.
        auto first = searchType == kBeginsWith ? existingWords_.lower_bound(token) : existingWords_.begin();
        for (auto word_it = first; word_it != existingWords_.end(); ++word_it) {
            const std::string& word = *word_it;
            if (searchType == kBeginsWith && !word.starts_with(token)) break;
            if (!wordMatchesSearchString(word, token, searchType)) continue;
            prefix.assign(kWordPrefix).append(word);
            std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
            for (it->Seek(prefix);
                 it->Valid() && !(progress && progress->isCanceled()) && it->key().starts_with(prefix); it->Next()) {
                std::string_view rest(it->key().data() + kWordPrefix.size(), it->key().size() - kWordPrefix.size());
                const size_t slash = rest.find('/');
                if (slash == std::string_view::npos) continue;
                std::string source(rest.substr(slash));
                if (!hitByToken.insert(source).second) continue;
                if (hits[source]++ == 0) found.push_back(std::move(source));
            }
        }
    }
    if (matchType == kAnyToken) return found;
    if (matchType != kAllTokens) return {};
    std::erase_if(found, [&](const std::string& s) { return hits[s] != tokens.size(); });
    return found;
}

std::vector<std::string> SDBFullTextIndexer::searchForString(const std::string& query, int64_t searchType,
                                                             int64_t matchType) {
    if (!accepting()) return {};
    std::promise<std::vector<std::string>> result;
    auto future = result.get_future();
    enqueue({Request::Kind::kSearch, query, {}, {}, [this, searchType, matchType, &result](const auto& words) {
                 result.set_value(runSearch(words, searchType, matchType, nullptr));
             }});
    return future.get();
}

std::vector<std::string> SDBFullTextIndexer::searchForString(const std::string& query) {
    return searchForString(query, searchType(), matchType());
}

std::shared_ptr<SDBFullTextIndexerProgress> SDBFullTextIndexer::searchForString(const std::string& query,
                                                                                int64_t searchType, int64_t matchType,
                                                                                SearchResultBlock resultBlock) {
    if (!resultBlock) return nullptr;
    auto progress = std::make_shared<SDBFullTextIndexerProgress>();
    auto deliver = [block = std::move(resultBlock), query](std::vector<std::string> found) {
        plat::RunLoop::main().post([block, found = std::move(found), query] { block(found, query); });
    };
    if (!accepting()) {
        deliver({});
        return progress;
    }
    enqueue({Request::Kind::kSearch, query, {}, {}, [this, searchType, matchType, progress, deliver](const auto& words) {
                 deliver(runSearch(words, searchType, matchType, progress.get()));
             }});
    return progress;
}

// ---------------------------------------------------------------------------------------------------- raw access

void SDBFullTextIndexer::enumerateDatabaseEntriesWithStartKey(
    std::string_view startKey,
    const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block) {
    if (!db_) return;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    bool stop = false;
    for (it->Seek(slice(startKey)); it->Valid() && !stop && it->key().starts_with(slice(startKey)); it->Next()) {
        if (block) {
            block(std::string_view(it->key().data(), it->key().size()),
                  std::string_view(it->value().data(), it->value().size()), &stop);
        }
    }
}

void SDBFullTextIndexer::writeKey(std::string_view key, std::string_view value) {
    if (!db_) return;
    writtenKeys_.add(key);
    if (const leveldb::Status status = db_->Put(leveldb::WriteOptions(), slice(key), slice(value)); !status.ok()) {
        noteRefusedWrite(status, "writing " + std::string(key));
    }
}

void SDBFullTextIndexer::deleteKey(std::string_view key) {
    if (!db_) return;
    if (const leveldb::Status status = db_->Delete(leveldb::WriteOptions(), slice(key)); !status.ok()) {
        noteRefusedWrite(status, "deleting " + std::string(key));
    }
}
