// The full-text indexer: indexing listing-sized texts and a prefix search over a large vocabulary, each beside a
// raw-leveldb twin that writes or scans the same keys.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "platform/Paths.h"

namespace {

// Times building an index and querying it, with all data generated from fixed seeds so that both
// sides of a pair draw the same words. The indexing pair prepares its texts before the timed loop
// and opens a new database in each iteration, so creating and removing the folder is part of the
// time. The search pair fills one database first and times only the query. A Folder must be
// declared before the database inside it: locals are destroyed in reverse order, so the database
// closes before its files are removed.
struct Folder {
    std::string path = *plat::makePrivateFolder();
    ~Folder() { std::filesystem::remove_all(path); }
};

// Keeps leveldb's default bytewise key order, which puts all keys with a common prefix next to
// each other; the raw prefix scan depends on that.
std::unique_ptr<leveldb::DB> rawDatabase(const std::string& path) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 250;
    options.compression = leveldb::kNoCompression;
    leveldb::DB* db = nullptr;
    leveldb::DB::Open(options, path, &db);
    return std::unique_ptr<leveldb::DB>(db);
}

/// A seeded word: five to nine letters.
std::string word(std::mt19937& random) {
    std::string w;
    const int length = 5 + static_cast<int>(random() % 5);
    for (int i = 0; i < length; ++i) w += static_cast<char>('a' + random() % 26);
    return w;
}

/// A listing-sized text: a title and a description of about 120 words with some markup.
std::vector<std::string> listingTexts(int count) {
    // The fixed seed gives both indexing benchmarks identical texts. With 100 texts, 12,000 draws
    // from 2,000 entries use each entry about six times, so most words recur across texts.
    std::mt19937 random(42);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 2000; ++i) vocabulary.push_back(word(random));
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text = "<p>";
        // Breaks the paragraph after every 15th word. The last one (w = 119, and 119 % 15 is 14)
        // also opens a paragraph, so a text ends in an empty "<p></p>".
        for (int w = 0; w < 120; ++w)
            text += vocabulary[random() % vocabulary.size()] + (w % 15 == 14 ? "</p><p>" : " ");
        texts.push_back(text + "</p>");
    }
    return texts;
}

void BM_FullText_IndexListings(benchmark::State& state) {
    const auto texts = listingTexts(static_cast<int>(state.range(0)));
    int64_t wordsPerRun = 0;
    for (const auto& t : texts) wordsPerRun += static_cast<int64_t>(SDBFullTextIndexer::wordsForIndexing(t).size());
    for (auto _ : state) {
        Folder folder;
        auto indexer = SDBFullTextIndexer::create(folder.path + "/fts.leveldb");
        for (size_t i = 0; i < texts.size(); ++i) indexer->indexString(texts[i], "/obj/L/" + std::to_string(i) + "/d");
        indexer->closeIndex();
    }
    state.SetItemsProcessed(wordsPerRun * state.iterations());
}

// The same keys and values written straight, from words split beforehand.
void BM_Raw_FullText_IndexListings(benchmark::State& state) {
    const auto texts = listingTexts(static_cast<int>(state.range(0)));
    std::vector<std::vector<std::string>> split;
    for (const auto& t : texts) split.push_back(SDBFullTextIndexer::wordsForIndexing(t));
    int64_t words = 0;
    for (auto _ : state) {
        Folder folder;
        auto db = rawDatabase(folder.path + "/raw.leveldb");
        // Words whose "/w/" key this iteration has already put. It starts empty each time because
        // the database is new too.
        std::set<std::string> known;
        for (size_t i = 0; i < split.size(); ++i) {
            const std::string id = "/obj/L/" + std::to_string(i) + "/d";
            std::string list;
            for (const auto& w : split[i]) {
                // The identifier brings its own leading slash, giving keys such as
                // "/word/brass/obj/L/0/d".
                db->Put(leveldb::WriteOptions(), "/word/" + w + id, "1");
                if (known.insert(w).second) db->Put(leveldb::WriteOptions(), "/w/" + w, "1");
                list += w + ";";
            }
            db->Put(leveldb::WriteOptions(), id, list);
            // Summed across iterations, so the total is not multiplied by the iteration count at
            // the end as wordsPerRun is.
            words += static_cast<int64_t>(split[i].size());
        }
    }
    state.SetItemsProcessed(words);
}

// A vocabulary of n words, one source each; the search is a two-letter prefix.
void BM_FullText_PrefixSearch(benchmark::State& state) {
    Folder folder;
    auto indexer = SDBFullTextIndexer::create(folder.path + "/fts.leveldb");
    std::mt19937 random(7);
    for (int64_t i = 0; i < state.range(0); ++i)
        indexer->indexString(word(random), "/obj/W/" + std::to_string(i) + "/t");
    indexer->searchForString("", 0, 0);  // every queued word written before timing
    size_t found = 0;
    for (auto _ : state) found = indexer->searchForString("qu", SDBFullTextIndexer::kBeginsWith, 0).size();
    // The size of one result, not a sum over iterations. Two fixed letters match about 1 word in
    // 676, so 10,000 words should give roughly 15.
    state.counters["found"] = static_cast<double>(found);
}

void BM_Raw_FullText_PrefixSearch(benchmark::State& state) {
    Folder folder;
    auto db = rawDatabase(folder.path + "/raw.leveldb");
    std::mt19937 random(7);
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string w = word(random);
        db->Put(leveldb::WriteOptions(), "/word/" + w + "/obj/W/" + std::to_string(i) + "/t", "1");
        db->Put(leveldb::WriteOptions(), "/w/" + w, "1");
    }
    size_t found = 0;
    for (auto _ : state) {
        // One scan over the keys of every word with the prefix, collecting the source identifiers.
        std::vector<std::string> ids;
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        // The "/w/" keys sort before "/word/", so the scan never meets them and ends at the first
        // key past the prefix.
        for (it->Seek("/word/qu"); it->Valid() && it->key().starts_with("/word/qu"); it->Next()) {
            // Skips the 6 characters of "/word/": "/word/quilt/obj/W/5/t" leaves
            // "quilt/obj/W/5/t", and the identifier starts at the first slash. The view is valid
            // only until the iterator moves, so the identifier is copied into ids.
            std::string_view rest(it->key().data() + 6, it->key().size() - 6);
            ids.emplace_back(rest.substr(rest.find('/')));
        }
        found = ids.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

}  // namespace

// The argument is the number of texts. Wall-clock time, not the benchmark thread's CPU time, sets
// the iteration count and the rate.
BENCHMARK(BM_FullText_IndexListings)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw_FullText_IndexListings)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullText_PrefixSearch)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Raw_FullText_PrefixSearch)->Arg(10000)->Unit(benchmark::kMicrosecond);
