// The context's full-text side: texts indexed as they change, metadata in the index database with re-indexing at
// open, filters by class and key, exact matches, and fetch requests answered from the index.
#include <gtest/gtest.h>

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/QFLevelDB/Sources/IndexedRecords.h"
#include "tests/support/TempDir.h"

namespace {

using indextest::Note;
using ProxyList = std::vector<std::shared_ptr<SDBProxy>>;

// The index and the store are two databases in one temporary directory. A test writes notes
// through the context, which feeds the indexer, and reads them back by search or fetch. Calling
// close() and then open() inside a test brings back the same two files, which is how the
// re-indexing at open is reached.
class ContextFullTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        indextest::registerIndexedRecords();
        open();
    }
    void TearDown() override { close(); }

    void open() {
        // The indexer has to exist first because the context takes it at creation, and the
        // metadata check runs during that creation. A failed assertion here returns from open()
        // itself, so a test body that calls open() would carry on with a null context.
        indexer = SDBFullTextIndexer::create(dir.file("fts.leveldb"));
        ASSERT_TRUE(indexer);
        context = SDBContext::create(dir.file("store.leveldb"), 0, indexer);
        ASSERT_TRUE(context);
    }
    void close() {
        // Tests may close before TearDown does, so a second call finds a null context and skips
        // it. The database is closed explicitly because a test can still hold records or a queued
        // search at this point.
        if (context) context->closeDatabase();
        context.reset();
        indexer.reset();
    }

    std::shared_ptr<Note> note(const char* title, const char* subtitle = nullptr) {
        auto n = Note::create(context);
        n->setTitle(std::string(title));
        // Without a subtitle the property stays unset, which differs from setting an empty text.
        if (subtitle) n->setSubtitle(std::string(subtitle));
        n->save();
        // Callers may drop the result. The record object then goes away, but its saved data and
        // index entries stay, so later searches must find it from the databases alone.
        return n;
    }

    static std::vector<std::string> titles(const ProxyList& proxies) {
        std::vector<std::string> out;
        for (const auto& p : proxies) out.push_back(p->valueForKey("title").stringValue("?"));
        // Sorting makes the comparison independent of the order of hits. The order is by bytes, so
        // capitals come first: "Blue Cart", "Red car", "a red car".
        std::sort(out.begin(), out.end());
        return out;
    }

    ProxyList fetch(const char* format, const char* value, bool exact = false) {
        auto request = context->fetchRequestForClass(Note::classInfo());
        request->setPredicate(SDBPredicate::predicateWithFormat(format, value));
        request->setRequireExactMatch(exact);
        return request->fetchedObjects();
    }

    // Declared before the two database handles, so it is destroyed after them and the directory
    // outlives whatever still uses its files.
    lktest::TempDir dir;
    std::shared_ptr<SDBFullTextIndexer> indexer;
    std::shared_ptr<SDBContext> context;
};

using V = std::vector<std::string>;

TEST_F(ContextFullTextTest, FetchRequestsAreAnsweredFromTheIndexAsTextsChange) {
    auto a = note("Red car", "fast");
    note("a red car");
    auto c = note("Blue Cart");
    // Contains works on words: "car" is inside "cart" too.
    EXPECT_EQ(titles(fetch("title CONTAINS %@", "car")), (V{"Blue Cart", "Red car", "a red car"}));
    // Case is folded for word searches: "RED" finds both "Red car" and "a red car".
    EXPECT_EQ(titles(fetch("title CONTAINS %@", "RED")), (V{"Red car", "a red car"}));
    EXPECT_EQ(titles(fetch("title BEGINSWITH %@", "Red")), (V{"Red car"}));  // a prefix of the whole value
    EXPECT_EQ(titles(fetch("title ENDSWITH %@", "Cart")), (V{"Blue Cart"}));
    EXPECT_EQ(titles(fetch("subtitle CONTAINS %@", "fast")), (V{"Red car"}));
    EXPECT_EQ(titles(fetch("title CONTAINS %@", "fast")), V{});  // the key filter is exact

    // There is no save between this change and the fetch. The setter itself must replace the index
    // entry, otherwise the old "Red car" text would still bring this record up.
    a->setTitle(std::string("Green van"));
    EXPECT_EQ(titles(fetch("title CONTAINS %@", "car")), (V{"Blue Cart", "a red car"}));
    context->deleteObjectFromDatabase(*c);
    EXPECT_EQ(titles(fetch("title CONTAINS %@", "blue")), V{});
}

TEST_F(ContextFullTextTest, ExactMatchComparesTheFirstFoundValueAsTyped) {
    note("Red car");
    note("a red car");
    note("red and car");
    // The three titles contain both words. The exact flag keeps those where the words stand side
    // by side as in the query, so "red and car" drops out, while the capital in "Red car" makes no
    // difference.
    EXPECT_EQ(titles(context->searchForString("red car", &Note::classInfo(), "title", 0, true)),
              (V{"Red car", "a red car"}));
    EXPECT_EQ(titles(context->searchForString("red car", &Note::classInfo(), "title", 0, false)),
              (V{"Red car", "a red car", "red and car"}));
    // Passing 1 instead of 0 leaves out "a red car", whose title starts with another word,
    // although the word occurs in it.
    EXPECT_EQ(titles(context->searchForString("Red", &Note::classInfo(), "title", 1, true)),
              (V{"Red car", "red and car"}));
    // An empty query gives an empty list, not every indexed record, even with no class or key
    // filter.
    EXPECT_TRUE(context->searchForString("", nullptr, "").empty());
}

TEST_F(ContextFullTextTest, AsynchronousSearchesAnswerOnceOnTheMainRunLoopWithTheirOwnSettings) {
    note("Red car");
    note("a red car", "blue");
    note("red and car");
    note("Blue Cart");
    struct Answer {
        int calls = 0;
        V titles;
        std::vector<V> keyPaths;
        std::string query;
    };
    // The returned block refers to the caller's Answer, which therefore has to live until the
    // reply has come or can no longer come. Each call overwrites the lists but adds to the
    // counter, so a doubled reply shows in the count.
    auto collect = [](Answer& answer) {
        return [&answer](const ProxyList& objects, const std::vector<V>& keyPaths, const std::string& query) {
            ++answer.calls;
            answer.titles = titles(objects);
            answer.keyPaths = keyPaths;
            answer.query = query;
        };
    };
    // Overlapping searches with different types and filters each keep their own.
    Answer exact, prefix, anyKey;
    ASSERT_NE(context->searchForString("red car", &Note::classInfo(), "title", 0, 1, true, collect(exact)), nullptr);
    ASSERT_NE(context->searchForString("blu", &Note::classInfo(), "title", 1, false, collect(prefix)), nullptr);
    // This search has no class or key filter, so it also finds "a red car" through its subtitle
    // "blue". The one before it looks for "blu" in titles alone and finds just "Blue Cart".
    context->searchForString("blue", 0, 0, collect(anyKey));
    EXPECT_EQ(exact.calls + prefix.calls + anyKey.calls, 0) << "answered on the main run loop";
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return exact.calls && prefix.calls && anyKey.calls; }, 10.0));
    // The loop above stops as soon as the three have answered once. One more pump gives a queued
    // second reply the chance to run before the counts are compared with 1.
    plat::RunLoop::main().pump();
    EXPECT_EQ(exact.calls, 1);
    EXPECT_EQ(exact.titles, (V{"Red car", "a red car"}));
    // The key path lists run parallel to the objects, with one list per record found.
    EXPECT_EQ(exact.keyPaths, (std::vector<V>{{"title"}, {"title"}}));
    EXPECT_EQ(exact.query, "red car");
    EXPECT_EQ(prefix.titles, (V{"Blue Cart"}));
    EXPECT_EQ(anyKey.titles, (V{"Blue Cart", "a red car"}));

    // No query or no block: nothing is queued.
    Answer never;
    EXPECT_EQ(context->searchForString("", &Note::classInfo(), "title", 0, false, collect(never)), nullptr);
    EXPECT_EQ(context->searchForString("red", &Note::classInfo(), "title", 0, false, nullptr), nullptr);

    // A context closed before the answer arrives answers no records, still once.
    Answer closed;
    context->searchForString("red", nullptr, "", 0, false, collect(closed));
    // Drops the context and the indexer while the search is still under way. The block must still
    // be called, so a caller waiting for it is not left hanging.
    close();
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return closed.calls > 0; }, 10.0));
    plat::RunLoop::main().pump();
    EXPECT_EQ(closed.calls, 1);
    EXPECT_TRUE(closed.titles.empty());
    EXPECT_EQ(never.calls, 0);
}

TEST_F(ContextFullTextTest, FiltersTestTheClassAndKeyComponentsExactly) {
    const V ids = {"/obj/IdxNote/1/title", "/obj/IdxNoteImage/2/title", "/obj/IdxNote/3/subtitle",
                   "/obj/IdxNote/4/title"};
    // Both near misses matter: "IdxNoteImage" begins with "IdxNote" and "subtitle" ends with
    // "title". A plain prefix or suffix test on the identifier would let them through.
    EXPECT_EQ(SDBContext::filterFoundSourceIDs(ids, &Note::classInfo(), "title"),
              (V{"/obj/IdxNote/1/title", "/obj/IdxNote/4/title"}));
    // A null class and an empty key switch their filters off, and the list comes back in its old
    // order.
    EXPECT_EQ(SDBContext::filterFoundSourceIDs(ids, nullptr, ""), ids);
}

TEST_F(ContextFullTextTest, RecordFoundThroughTwoPropertiesIsListedOnce) {
    auto n = note("red", "red too");
    // The middle identifier names a record that does not exist and is dropped. The other two name
    // the same record, so they merge into one object whose key paths keep the order of the
    // identifiers.
    auto result = context->createLevelDBObjectsFromSourceIdentifierList(
        {n->storageKey() + "/title", "/obj/IdxNote/gone/title", n->storageKey() + "/subtitle"});
    ASSERT_EQ(result.objects.size(), 1u);
    EXPECT_EQ(result.keyPaths[0], (V{"title", "subtitle"}));
}

TEST_F(ContextFullTextTest, ChangedDeclarationsReindexOnceAtOpen) {
    auto n = note("alpha", "beta");
    const std::string key = n->storageKey();
    n.reset();
    // Metadata is written at the first registration, in the index database.
    V metadata;
    indexer->enumerateDatabaseEntriesWithStartKey("/metadata/", [&](auto k, auto, bool*) { metadata.emplace_back(k); });
    EXPECT_EQ(metadata, (V{"/metadata/IdxNote/indexedkeys/subtitle", "/metadata/IdxNote/indexedkeys/title"}));
    // As if "subtitle" had just become a full-text property and "gone" had stopped being one.
    indexer->removeIndexedStringForSourceIndentifier(key + "/subtitle");
    indexer->deleteKey("/metadata/IdxNote/indexedkeys/subtitle");
    indexer->writeKey("/metadata/IdxNote/indexedkeys/gone", "1");
    indexer->indexString("stale words", key + "/gone");
    // The check runs at open, so the edits made directly in the index database take effect with
    // the next open().
    close();

    int started = 0;
    int finished = 0;
    auto& center = plat::NotificationCenter::defaultCenter();
    // The null sender accepts a notification from whichever context posts it. The one that will
    // post does not exist yet, as open() creates it below.
    auto s =
        center.addObserver(kSDBFullTextIndexerMetadataUpdateStartedNotification, nullptr, [&](auto&) { ++started; });
    auto f =
        center.addObserver(kSDBFullTextIndexerMetadataUpdateFinishedNotification, nullptr, [&](auto&) { ++finished; });
    open();
    EXPECT_EQ(std::make_pair(started, finished), std::make_pair(1, 1));
    // "beta" had been removed from the index, so finding it shows that the text was read again
    // from the stored record.
    EXPECT_EQ(context->searchForString("beta", nullptr, "").size(), 1u);
    EXPECT_TRUE(context->searchForString("stale", nullptr, "").empty());
    EXPECT_EQ(context->savedFTIndexedPropertyNamesForClass(Note::classInfo()),
              (std::set<std::string>{"subtitle", "title"}));
    close();
    open();
    // The counters were not reset, so staying at one each means that the second open found
    // matching metadata and did no work.
    EXPECT_EQ(std::make_pair(started, finished), std::make_pair(1, 1));
}

}  // namespace
