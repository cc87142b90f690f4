// The full-text indexer: normalisation, word and marker keys, removal, searches by word, prefix and suffix,
// progress, and closing after every queued request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <leveldb/env.h>

#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/UnmappedReadEnvironment.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/TempDir.h"

namespace {

using Keys = std::map<std::string, std::string>;

class FullTextIndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        indexer = SDBFullTextIndexer::create(dir.file("fts.leveldb"));
        ASSERT_TRUE(indexer);
    }

    /// Every key and value of the index database once all queued work is written.
    Keys contents() {
        indexer->searchForString("", 0, 0);  // waits for both queues
        Keys all;
        indexer->enumerateDatabaseEntriesWithStartKey(
            "", [&](std::string_view k, std::string_view v, bool*) { all.emplace(k, v); });
        return all;
    }

    std::vector<std::string> search(const std::string& query, int64_t type = 0, int64_t match = 0) {
        auto found = indexer->searchForString(query, type, match);
        std::sort(found.begin(), found.end());
        return found;
    }

    lktest::TempDir dir;
    std::shared_ptr<SDBFullTextIndexer> indexer;
};

TEST(FullTextNormalisationTest, TagsAccentsCaseAndSeparators) {
    EXPECT_EQ(SDBFullTextIndexer::stringByRemovingHTMLTagsFromString("red<br>car <<b>i>x</i> <> a<b"),
              "redcar x <> a<b");
    EXPECT_EQ(SDBFullTextIndexer::asciiStringFromString("Crème Brûlée ☃"), "Creme Brulee ?");
    EXPECT_EQ(SDBFullTextIndexer::wordsForIndexing("Red red RED, <b>Crème</b> Brûlée!"),
              (std::vector<std::string>{"red", "creme", "brulee"}));
    // A token with ";" inside ("1;2" is one word to the break rules) is filed as its pieces.
    EXPECT_EQ(SDBFullTextIndexer::wordsForIndexing("size 1;2"), (std::vector<std::string>{"size", "1", "2"}));
    EXPECT_TRUE(SDBFullTextIndexer::wordsForIndexing("<b></b>").empty());
    EXPECT_EQ(SDBFullTextIndexer::numberOfTokensInSearchString("red  car, red"), 3);
    struct Match {
        const char* word;
        const char* token;
        int64_t type;
        bool expected;
    };
    for (const Match& m :
         {Match{"carpet", "car", 0, true}, Match{"carpet", "pet", 0, true}, Match{"carpet", "", 0, true},
          Match{"carpet", "car", 1, true}, Match{"carpet", "pet", 1, false}, Match{"carpet", "pet", 2, true},
          Match{"carpet", "", 2, true}, Match{"carpet", "car", 2, false}, Match{"carpet", "car", 3, false}}) {
        SCOPED_TRACE(std::string(m.word) + " " + m.token + " " + std::to_string(m.type));
        EXPECT_EQ(SDBFullTextIndexer::wordMatchesSearchString(m.word, m.token, m.type), m.expected);
    }
}

TEST(FullTextNormalisationTest, LongWordsAreFiledUnderTheirFirstKilobyteCutToWholeCharacters) {
    const std::string x1021(1021, 'x'), x1022(1022, 'x'), x1023(1023, 'x'), x1024(1024, 'x');
    struct Case {
        const char* name;
        std::string word;
        std::string indexed;
    };
    for (const Case& c : {
             Case{"at the limit", x1024, x1024},
             Case{"longer", std::string(2000, 'x'), x1024},
             Case{"two-byte character across the cut", x1023 + "\xC3\xA9yy", x1023},
             Case{"two-byte character ending at the cut", x1022 + "\xC3\xA9yy", x1022 + "\xC3\xA9"},
             Case{"three-byte character across the cut", x1022 + "\xE2\x82\xACyy", x1022},
             Case{"four-byte character across the cut", x1021 + "\xF0\x9F\x98\x80yy", x1021},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SDBFullTextIndexer::indexedFormOfWord(c.word), c.indexed);
    }
    // The cut applies to the normalised word: "é" is folded to "e" first, so it ends the kilobyte whole.
    EXPECT_EQ(SDBFullTextIndexer::wordsForIndexing(x1023 + "\xC3\xA9yy short"),
              (std::vector<std::string>{x1023 + "e", "short"}));
    EXPECT_EQ(SDBFullTextIndexer::wordsForSearching("short " + x1023 + "\xC3\xA9yy"),
              (std::vector<std::string>{"short", x1023 + "e"}));
    // Two long words sharing their first kilobyte are one indexed word.
    EXPECT_EQ(SDBFullTextIndexer::wordsForIndexing(x1024 + "a " + x1024 + "b"), std::vector<std::string>{x1024});
}

TEST_F(FullTextIndexerTest, ALongWordIsFoundWholeAndByPrefixAndRemovedWithoutATrace) {
    const std::string word = std::string(1500, 'a') + std::string(500, 'b');  // 2,000 bytes
    const std::string filed(1024, 'a');
    indexer->indexString("red " + word, "/obj/C/1/title");
    indexer->indexString("red", "/obj/C/2/title");
    EXPECT_EQ(contents(), (Keys{{"/obj/C/1/title", "red;" + filed + ";"},
                                {"/obj/C/2/title", "red;"},
                                {"/w/" + filed, "1"},
                                {"/w/red", "1"},
                                {"/word/" + filed + "/obj/C/1/title", "1"},
                                {"/word/red/obj/C/1/title", "1"},
                                {"/word/red/obj/C/2/title", "1"}}));
    using V = std::vector<std::string>;
    for (int64_t type : {SDBFullTextIndexer::kContains, SDBFullTextIndexer::kBeginsWith, SDBFullTextIndexer::kEndsWith}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(search(word, type), V{"/obj/C/1/title"});
        EXPECT_EQ(search("RED " + word, type, SDBFullTextIndexer::kAllTokens), V{"/obj/C/1/title"});
    }
    EXPECT_EQ(search("aaaa", SDBFullTextIndexer::kBeginsWith), V{"/obj/C/1/title"});
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/1/title");
    EXPECT_EQ(contents(), (Keys{{"/obj/C/2/title", "red;"}, {"/w/red", "1"}, {"/word/red/obj/C/2/title", "1"}}));
}

TEST_F(FullTextIndexerTest, AWordFiledWholeByAnOlderIndexIsStillFoundAndRemoved) {
    // An index written before words were cut holds the whole word in its entry, marker and word list.
    const std::string word(2000, 'a');
    indexer->writeKey("/obj/C/1/title", word + ";");
    indexer->writeKey("/w/" + word, "1");
    indexer->writeKey("/word/" + word + "/obj/C/1/title", "1");
    indexer.reset();
    indexer = SDBFullTextIndexer::create(dir.file("fts.leveldb"));
    ASSERT_TRUE(indexer);
    EXPECT_EQ(search(word), std::vector<std::string>{"/obj/C/1/title"});
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/1/title");
    EXPECT_EQ(contents(), Keys{});
}

TEST_F(FullTextIndexerTest, IndexingWritesWordMarkerAndWordListKeys) {
    indexer->indexString("Red red RED car", "/obj/C/1/title");
    indexer->indexString("<b></b>", "/obj/C/2/title");
    Keys expected = {
        {"/obj/C/1/title", "red;car;"},   {"/obj/C/2/title", ""},           {"/w/car", "1"}, {"/w/red", "1"},
        {"/word/car/obj/C/1/title", "1"}, {"/word/red/obj/C/1/title", "1"},
    };
    EXPECT_EQ(contents(), expected);
}

// A write the index database refuses is never taken for success: writeFailure names it (the owner tells its user
// that the index is incomplete), and later writes land whole, the markers of words the refused write carried first
// among them, so that an index opened again still knows those words.
TEST_F(FullTextIndexerTest, RefusedWritesAreReportedAndLaterWritesCarryTheirMarkers) {
    struct Case {
        const char* name;
        std::function<void(SDBFullTextIndexer&)> refused;
        const char* reason;
    };
    const Case cases[] = {
        {"indexing", [](SDBFullTextIndexer& i) { i.indexString("blue car", "/obj/C/2/title"); },
         "while writing the words of 1 source"},
        {"removal", [](SDBFullTextIndexer& i) { i.removeIndexedStringForSourceIndentifier("/obj/C/1/title"); },
         "while removing the words of /obj/C/1/title"},
        {"raw write", [](SDBFullTextIndexer& i) { i.writeKey("/metadata/C/indexedkeys/title", "1"); },
         "while writing /metadata/C/indexedkeys/title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lktest::TempDir folder;
        lktest::FaultInjectingEnv env;
        SDBFullTextIndexer::setDatabaseEnvironment(&env);
        indexer = SDBFullTextIndexer::create(folder.file("fts.leveldb"));
        SDBFullTextIndexer::setDatabaseEnvironment(nullptr);
        ASSERT_TRUE(indexer);
        indexer->indexString("red car", "/obj/C/1/title");
        contents();
        EXPECT_FALSE(indexer->writeFailure().isSet());

        env.failAfter(lktest::FaultInjectingEnv::Fault::kWrite, 0);
        c.refused(*indexer);
        contents();
        env.clear();
        EXPECT_GT(env.failures(), 0);
        EXPECT_NE(indexer->writeFailure().description.find(c.reason), std::string::npos)
            << indexer->writeFailure().description;

        indexer->indexString("blue sky", "/obj/C/3/title");
        const Keys after = contents();
        EXPECT_TRUE(after.contains("/w/blue"));
        EXPECT_TRUE(after.contains("/w/sky"));
        EXPECT_TRUE(after.contains("/word/blue/obj/C/3/title"));
        indexer->closeIndex();
        EXPECT_TRUE(indexer->writeFailure().isSet());
        indexer.reset();
    }
}

TEST_F(FullTextIndexerTest, RemovalKeepsWordsOtherSourcesStillUse) {
    indexer->indexString("red car", "/obj/C/1/title");
    indexer->indexString("red cart", "/obj/C/2/title");
    indexer->indexString("size 1;2", "/obj/C/3/title");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/1/title");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/never/title");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/3/title");
    Keys expected = {
        {"/obj/C/2/title", "red;cart;"},
        {"/w/car", "1"},  // kept: "/word/cart…" still begins with "/word/car"
        {"/w/cart", "1"},
        {"/w/red", "1"},
        {"/word/cart/obj/C/2/title", "1"},
        {"/word/red/obj/C/2/title", "1"},
    };
    EXPECT_EQ(contents(), expected);
    // The marker of "car" was last checked while "cart" still had keys; nothing checks it again.
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/2/title");
    EXPECT_EQ(contents(), (Keys{{"/w/car", "1"}}));
}

TEST_F(FullTextIndexerTest, RemovingOneSourceChecksEachMarkerAgainstTheWordsListedAfterIt) {
    // A source's words are checked in list order, each while the entries of the words after it are still counted:
    // a later word that begins with an earlier one keeps that one's marker, an earlier one keeps none.
    struct Case {
        const char* text;
        Keys left;
    };
    for (const Case& c : {Case{"car cart", Keys{{"/w/car", "1"}}}, Case{"cart car", Keys{}},
                          Case{"car cart carton", Keys{{"/w/car", "1"}, {"/w/cart", "1"}}},
                          Case{"red car", Keys{}}}) {
        SCOPED_TRACE(c.text);
        lktest::TempDir own;
        indexer = SDBFullTextIndexer::create(own.file("fts.leveldb"));
        ASSERT_TRUE(indexer);
        indexer->indexString(c.text, "/obj/C/1/title");
        indexer->removeIndexedStringForSourceIndentifier("/obj/C/1/title");
        EXPECT_EQ(contents(), c.left);
        indexer->closeIndex();
    }
}

TEST_F(FullTextIndexerTest, ANewIndexRemovesWordListsWrittenByRawAccessAndUnderWordLikeNames) {
    // The index was empty when opened, so removals of sources it never wrote are skipped; a word list put by raw
    // access is still found and removed, and so is a "source" named like a word or marker key (its value "1" is a
    // word list without words).
    indexer->writeKey("/obj/C/1/title", "red;");
    indexer->writeKey("/word/red/obj/C/1/title", "1");
    indexer->indexString("blue", "/obj/C/2/title");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/1/title");
    indexer->removeIndexedStringForSourceIndentifier("/word/blue/obj/C/2/title");
    indexer->removeIndexedStringForSourceIndentifier("/w/blue");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/never/title");
    EXPECT_EQ(contents(), (Keys{{"/obj/C/2/title", "blue;"}}));
}

TEST_F(FullTextIndexerTest, RequestsTakeEffectInTheOrderTheyWereMadeAcrossManyBatches) {
    // Far more requests than one batch gathers, replacing and removing the same sources, with searches between
    // them: each search and the final contents match the requests applied one by one.
    std::map<std::string, std::string> lists;  // source -> its last text's word list
    std::map<std::string, std::set<std::string>> sourcesOfWord;
    auto apply = [&](int i) {
        const std::string source = "/obj/C/" + std::to_string(i % 7) + "/t";
        if (i % 5 == 4) {
            indexer->removeIndexedStringForSourceIndentifier(source);
            if (auto it = lists.find(source); it != lists.end()) {
                for (auto& [word, sources] : sourcesOfWord) {
                    if (it->second.find(word + ";") != std::string::npos) sources.erase(source);
                }
                lists.erase(it);
            }
            return;
        }
        const std::string word = "w" + std::to_string(i % 11);
        indexer->indexString(word, source);
        lists[source] = word + ";";
        sourcesOfWord[word].insert(source);
    };
    // One text whose entries alone pass the size at which a write of gathered requests is cut.
    std::string big;
    for (int i = 0; i < 12000; ++i) big += "x" + std::to_string(i) + " ";
    for (int i = 0; i < 2000; ++i) {
        if (i == 300) indexer->indexString(big, "/obj/D/big/t");
        apply(i);
        if (i % 97 == 0) {
            SCOPED_TRACE(i);
            EXPECT_EQ(search("w3", SDBFullTextIndexer::kEndsWith),
                      std::vector<std::string>(sourcesOfWord["w3"].begin(), sourcesOfWord["w3"].end()));
        }
    }
    Keys expected;
    for (const auto& [source, list] : lists) expected.emplace(source, list);
    std::string bigList;
    for (int i = 0; i < 12000; ++i) {
        bigList += "x" + std::to_string(i) + ";";
        expected.emplace("/word/x" + std::to_string(i) + "/obj/D/big/t", "1");
    }
    expected.emplace("/obj/D/big/t", bigList);
    for (const auto& [word, sources] : sourcesOfWord) {
        for (const std::string& source : sources) expected.emplace("/word/" + word + source, "1");
    }
    Keys stored = contents();
    std::erase_if(stored, [](const auto& entry) { return entry.first.starts_with("/w/"); });
    EXPECT_EQ(stored, expected);
}

TEST_F(FullTextIndexerTest, AQuietIndexerWritesItsLastRequestsWithoutBeingAsked) {
    // Nothing searches or closes: the gathered requests still go to the database on their own.
    std::atomic<bool> done{false};
    indexer->setProgressBlock([&](double p) { done = done || p == 1.0; });
    indexer->indexString("red", "/obj/C/1/title");
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done);
    EXPECT_FALSE(indexer->hasIndexTaskQueued());
}

TEST_F(FullTextIndexerTest, SearchesByWordPrefixAndSuffixWithAnyOrAllTokens) {
    indexer->indexString("Crème Brûlée", "/obj/C/1/title");
    indexer->indexString("red car", "/obj/C/2/title");
    indexer->indexString("red cart", "/obj/C/3/title");
    indexer->indexString("blue scar", "/obj/C/4/title");
    using V = std::vector<std::string>;
    EXPECT_EQ(search("CREME"), V{"/obj/C/1/title"});
    EXPECT_EQ(search("rul", 0), V{"/obj/C/1/title"});
    EXPECT_EQ(search("car", 1), (V{"/obj/C/2/title", "/obj/C/3/title"}));
    EXPECT_EQ(search("car", 2), (V{"/obj/C/2/title", "/obj/C/3/title", "/obj/C/4/title"}));  // under "car": "cart" too
    EXPECT_EQ(search("art", 2), V{"/obj/C/3/title"});
    EXPECT_EQ(search("red car", 0, 0), (V{"/obj/C/2/title", "/obj/C/3/title", "/obj/C/4/title"}));  // "scar" too
    EXPECT_EQ(search("red car", 1, 1), (V{"/obj/C/2/title", "/obj/C/3/title"}));
    EXPECT_EQ(search("red blue", 0, 1), V{});
    EXPECT_EQ(search("red Red cart", 1, 1), V{"/obj/C/3/title"});
    EXPECT_EQ(search(""), V{});
    EXPECT_EQ(search("...", 0), V{});
}

TEST_F(FullTextIndexerTest, ProgressOfABurstEndsAtOneAndClosingWritesEveryQueuedRequest) {
    std::mutex m;
    std::vector<double> reports;
    indexer->setProgressBlock([&](double p) {
        std::lock_guard lock(m);
        reports.push_back(p);
    });
    for (int i = 0; i < 50; ++i) indexer->indexString("word" + std::to_string(i), "/obj/C/" + std::to_string(i) + "/t");
    indexer->removeIndexedStringForSourceIndentifier("/obj/C/0/t");
    indexer->closeIndex();
    indexer->closeIndex();
    {
        std::lock_guard lock(m);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 1.0);
    }
    EXPECT_FALSE(indexer->hasIndexTaskQueued());
    // Requests after closing do nothing; a new indexer on the same folder finds everything written.
    indexer->indexString("late", "/obj/C/late/t");
    indexer.reset();
    indexer = SDBFullTextIndexer::create(dir.file("fts.leveldb"));
    ASSERT_TRUE(indexer);
    EXPECT_EQ(search("word"), [] {
        std::vector<std::string> v;
        for (int i = 1; i < 50; ++i) v.push_back("/obj/C/" + std::to_string(i) + "/t");
        std::sort(v.begin(), v.end());
        return v;
    }());
    EXPECT_TRUE(search("late").empty());
}

TEST_F(FullTextIndexerTest, AnIndexOpenedAfterAnEnvironmentIsSetReadsItsTableFilesThroughIt) {
    // Counts the table files leveldb opens for reading; reads them as the unmapped environment does.
    struct CountingEnv : leveldb::EnvWrapper {
        CountingEnv() : EnvWrapper(sdb::unmappedReadEnvironment()) {}
        leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** file) override {
            ++opened;
            return EnvWrapper::NewRandomAccessFile(name, file);
        }
        std::atomic<int> opened{0};
    } env;
    for (int i = 0; i < 50; ++i) indexer->indexString("word" + std::to_string(i), "/obj/C/" + std::to_string(i) + "/t");
    indexer.reset();
    SDBFullTextIndexer::setDatabaseEnvironment(&env);
    // Reopened, the index turns its log into a table file and reads the vocabulary and the searches from it.
    indexer = SDBFullTextIndexer::create(dir.file("fts.leveldb"));
    SDBFullTextIndexer::setDatabaseEnvironment(nullptr);
    ASSERT_TRUE(indexer);
    EXPECT_EQ(search("word7"), std::vector<std::string>{"/obj/C/7/t"});
    EXPECT_EQ(search("word", SDBFullTextIndexer::kBeginsWith).size(), 50u);
    EXPECT_GT(env.opened.load(), 0);
    indexer.reset();
}

TEST_F(FullTextIndexerTest, AsynchronousSearchAnswersOnTheMainRunLoop) {
    indexer->indexString("red car", "/obj/C/1/title");
    std::vector<std::string> found;
    bool called = false;
    auto progress =
        indexer->searchForString("red", 0, 0, [&](const std::vector<std::string>& ids, const std::string& q) {
            found = ids;
            called = q == "red";
        });
    ASSERT_TRUE(progress);
    EXPECT_TRUE(plat::RunLoop::main().runUntil([&] { return called; }, 10.0));
    EXPECT_EQ(found, std::vector<std::string>{"/obj/C/1/title"});
    EXPECT_FALSE(indexer->searchForString("red", 0, 0, nullptr));
}

}  // namespace
