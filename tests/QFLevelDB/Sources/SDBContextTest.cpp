/*
 * Exercises a leveldb-backed context through its public calls, from opening, repair and closing to
 * key building and batched writes. Most tests write through a fixture's context and then close or
 * reopen it, so that the assertions see what reached the disk and not what was still in memory.
 * The tests on corruption and deletion create their own contexts on a temporary path, because they
 * need control of the folder between one open and the next. Some tests also look at the database
 * files directly, since sizes and empty logs cannot be seen through the context.
 */
#include "QFLevelDB/Sources/SDBContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QFLevelDB/Sources/SDBErrorDelegateProtocol.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace {

using lktest::StoreFixture;
using lktest::TempDir;

struct RecordingDelegate : SDBErrorDelegateProtocol {
    std::vector<QFError> errors;
    void handleError(const QFError& error, SDBContext&) override { errors.push_back(error); }
};

// Only closeIndex() is counted; the two indexing calls do nothing, so writes made by a test cannot
// disturb the counter.
struct CountingIndexer : SDBFullTextIndexerProtocol {
    int closes = 0;
    void indexString(const std::string&, const std::string&) override {}
    void removeIndexedStringForSourceIndentifier(const std::string&) override {}
    void closeIndex() override { ++closes; }
};

// Adds up the .ldb files directly in the folder. Data that is still in the write-ahead log counts
// as 0, so callers must first get it into a table.
uint64_t tableBytes(const std::string& path) {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.path().extension() == ".ldb") total += entry.file_size();
    }
    return total;
}

TEST(SDBContextTest, CreatesThenReopensWithTheSameKeys) {
    StoreFixture store;
    EXPECT_FALSE(store.context()->databaseClosed());
    EXPECT_EQ(store.context()->dbPath(), store.path());
    ASSERT_TRUE(store.context()->writeKey("/obj/C/u1", "value"));
    // The value starts with a zero byte, so it survives only if its length is stored and not found
    // by looking for a terminator.
    ASSERT_TRUE(store.context()->putNSStringKey("raw", plat::Data{0, 1, 2}));
    store.reopen();
    std::string value;
    ASSERT_TRUE(store.context()->getKey("/obj/C/u1", &value));
    EXPECT_EQ(value, "value");
    EXPECT_EQ(store.context()->dataForStorageKey("raw"), (plat::Data{0, 1, 2}));
    EXPECT_TRUE(store.context()->deleteKey("raw"));
    // Deleting an absent key counts as success, as it does in leveldb itself.
    EXPECT_TRUE(store.context()->deleteKey("never-there"));
    EXPECT_FALSE(store.context()->dataForStorageKey("raw").has_value());
}

TEST(SDBContextTest, MissingKeyReadFailsAndTellsTheDelegate) {
    StoreFixture store;
    auto delegate = std::make_shared<RecordingDelegate>();
    store.context()->setErrorHandlingDelegate(delegate);
    std::string value;
    EXPECT_FALSE(store.context()->getKey("/obj/C/missing", &value));
    // One failed read gives exactly one report. The assertion is fatal because the lines below
    // index the first element.
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].domain, "SBDErrorDomain");
    EXPECT_EQ(delegate->errors[0].code, 1);
    EXPECT_NE(delegate->errors[0].description.find(" while reading from /obj/C/missing"), std::string::npos)
        << delegate->errors[0].description;
}

TEST(SDBContextTest, SecondOpenOfTheSameFolderFailsWithAnError) {
    StoreFixture store;
    // leveldb locks a folder for the one database that has it open, also within a process. Neither
    // option value may get past that lock.
    for (int64_t options : {0, 1}) {
        QFError error;
        auto second = SDBContext::create(store.path(), options, &error);
        EXPECT_FALSE(second);
        EXPECT_EQ(error.domain, "SBDErrorDomain");
        EXPECT_EQ(error.code, 1);
        EXPECT_FALSE(error.userInfo["NSLocalizedFailureReason"].stringValue().empty());
    }
    // The first context is unharmed.
    EXPECT_TRUE(store.context()->writeKey("k", "v"));
}

TEST(SDBContextTest, CorruptDatabaseOpensOnlyWithRepair) {
    TempDir dir;
    const std::string path = dir.file("db");
    {
        auto context = SDBContext::create(path);
        ASSERT_TRUE(context);
        context->writeKey("/obj/C/u1", "v");
        // Closing gives up the lock, so that the opens below succeed or fail by the state of
        // CURRENT alone.
        context->closeDatabase();
    }
    // A CURRENT file naming a manifest that does not exist is reported as corruption.
    {
        std::ofstream current(path + "/CURRENT", std::ios::trunc);
        // The newline is needed: leveldb also reports a CURRENT without one as corruption, and the
        // missing manifest would then go untested.
        current << "MANIFEST-999999\n";
    }
    QFError error;
    EXPECT_FALSE(SDBContext::create(path, 0, &error));
    EXPECT_EQ(error.domain, "SBDErrorDomain");
    const std::string reason = error.userInfo["NSLocalizedFailureReason"].stringValue();
    EXPECT_NE(reason.find("Corruption"), std::string::npos) << reason;

    // Repair rebuilds the manifest from the table and log files that are still there, so the
    // record written before the damage can be read again.
    auto repaired = SDBContext::create(path, SDBContext::kRepairOnCorruption, &error);
    ASSERT_TRUE(repaired) << error.text();
    std::string value;
    EXPECT_TRUE(repaired->getKey("/obj/C/u1", &value));
    EXPECT_EQ(value, "v");
}

TEST(SDBContextTest, CompressesOnlyWhenAsked) {
    const std::string big(200000, 'a');
    uint64_t sizes[2];
    for (int64_t options : {0, 2}) {
        StoreFixture store(options);
        ASSERT_TRUE(store.context()->writeKey("/obj/C/big", big));
        store.close();
        store.reopen();  // recovery writes the log into a table file
        store.close();
        sizes[options ? 1 : 0] = tableBytes(store.path());
    }
    // Uncompressed, the table holds all 200000 bytes of the value plus its key and block data.
    // Compressed, it must stay under 200000 / 10 = 20000, which a run of one letter does easily.
    EXPECT_GT(sizes[0], big.size());
    EXPECT_LT(sizes[1], big.size() / 10);
}

TEST(SDBContextTest, EncodingFollowsOptionBitFour) {
    // 4 and 12 contain bit 4 and must give JSON; 0, 1, 2 and 8 must not. 12 is 8 + 4, which shows
    // that a second bit does not hide the first.
    for (int64_t options : {0, 1, 2, 4, 8, 12}) {
        SCOPED_TRACE(options);
        StoreFixture store(options);
        const bool json = (options & 4) != 0;
        EXPECT_EQ(store.context()->databaseUsesJSONEncoding(), json);
        EXPECT_NE(store.context()->databaseUsesFlexBuffersEncoding(), store.context()->databaseUsesJSONEncoding());
    }
}

TEST(SDBContextTest, RebuildOptionDropsIndexKeysOnly) {
    StoreFixture store;
    for (const char* key : {"/obj/C/u", "/class/C", "/refCount/u", "/sindex/C/p/x/u", "/dindex/C/p/1/u",
                            "/findex/C/p/1.5/u", "/metadata/C/indexedkeys/p"}) {
        ASSERT_TRUE(store.context()->writeKey(key, "1"));
    }
    store.reopen(SDBContext::kRebuildIndexes);
    // The empty prefix matches every key, so this also proves that the context adds no keys of its
    // own. The expected list is in leveldb's byte order, not in the order of writing.
    EXPECT_EQ(store.context()->allKeysWithPrefix(""),
              (std::vector<std::string>{"/class/C", "/obj/C/u", "/refCount/u"}));
}

TEST(SDBContextTest, CloseIsRepeatableAndDeleteRemovesFiles) {
    TempDir dir;
    const std::string path = dir.file("db");
    auto indexer = std::make_shared<CountingIndexer>();
    auto context = SDBContext::create(path, 0, indexer);
    ASSERT_TRUE(context);
    context->writeKey("k", "v");
    context->closeDatabase();
    EXPECT_TRUE(context->databaseClosed());
    context->closeDatabase();
    // The second close reaches the indexer as well, so closeIndex() has to tolerate being called
    // again.
    EXPECT_EQ(indexer->closes, 2);
    EXPECT_FALSE(context->writeKey("k", "v"));  // a closed context fails raw writes plainly

    // The first context object still exists here, so it is closeDatabase() and not destruction
    // that frees the folder.
    auto other = SDBContext::create(path);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->dataForStorageKey("k").has_value());
    other->deleteDatabaseFiles();
    EXPECT_TRUE(other->databaseClosed());
    other->deleteDatabaseFiles();  // nothing on a closed context
    // Opening the path again creates a new store; finding it empty shows that the old files went.
    auto fresh = SDBContext::create(path);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->allKeysWithPrefix("").empty());
}

// Closing moves the memory table into table files, also while leveldb is moving an earlier one out: the log is left
// empty, and no table file is written twice (a flush cut short by the close would leave one unused and the log full).
TEST(SDBContextTest, CloseLeavesEverythingInTableFilesOnce) {
    const std::string big(5 << 20, 'a');  // more than leveldb's memory table holds: each write starts a flush
    StoreFixture store;
    ASSERT_TRUE(store.context()->writeKey("/obj/C/one", big));
    ASSERT_TRUE(store.context()->writeKey("/obj/C/two", big));
    store.close();
    for (const auto& entry : std::filesystem::directory_iterator(store.path())) {
        if (entry.path().extension() == ".log") {
            EXPECT_EQ(entry.file_size(), 0u) << entry.path();
        }
    }
    // Two values of 5242880 bytes need at least 10485760 bytes of tables. A value written twice
    // would bring the total to 15728640 or more. The lower bound holds only for a store without
    // compression.
    EXPECT_GE(tableBytes(store.path()), 2 * big.size());
    EXPECT_LT(tableBytes(store.path()), 3 * big.size());
    store.reopen();
    std::string value;
    EXPECT_TRUE(store.context()->getKey("/obj/C/two", &value));
    EXPECT_EQ(value.size(), big.size());
}

TEST(SDBContextTest, KeysAreBuiltAndSplit) {
    const std::string key = SDBContext::storageKeyForClassName("LKEbayListing", "A1B2");
    EXPECT_EQ(key, "/obj/LKEbayListing/A1B2");
    EXPECT_EQ(SDBContext::classNameFromStorageKey("/obj/C/u1"), "C");
    // The class name is the second path component and needs no uuid after it; with "/obj" alone
    // there is none to return.
    EXPECT_EQ(SDBContext::classNameFromStorageKey("/obj/C"), "C");
    EXPECT_EQ(SDBContext::classNameFromStorageKey("/obj"), std::nullopt);
    EXPECT_EQ(SDBContext::uuidFromStorageKey("/obj/C/u1"), "u1");
    EXPECT_EQ(SDBContext::uuidFromStorageKey("/obj/C/u1/"), "u1");
    EXPECT_TRUE(SDBContext::stringIsStorageKey(key));
    EXPECT_FALSE(SDBContext::stringIsStorageKey("obj/C/u1"));
    const std::string encoded = SDBContext::encodedKeyForStorageKey(key);
    EXPECT_EQ(encoded, "@@sdb-encode/obj/LKEbayListing/A1B2");
    EXPECT_TRUE(SDBContext::stringIsEncodedStorageKey(encoded));
    EXPECT_FALSE(SDBContext::stringIsEncodedStorageKey(key));
    EXPECT_EQ(SDBContext::storageKeyFromEncodedKey(encoded), key);
    // The class name is dropped, so reference counts are filed by uuid alone.
    EXPECT_EQ(SDBContext::refCountKeyStringForStorageKey(key), "/refCount/A1B2");
    const std::string uuid = SDBContext::UUID();
    EXPECT_EQ(uuid.size(), 36u);
    // Upper-casing a copy must change nothing, which proves that the uuid has no lower-case
    // letters. The cast matters because std::toupper is undefined for negative char values.
    EXPECT_EQ(uuid, [&] {
        std::string upper = uuid;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    EXPECT_THROW(SDBContext::storageKeyForClassName("", "u"), qf::InternalInconsistency);
    // The message is compared as well, which EXPECT_THROW cannot do. It contains the parameter's
    // name, so renaming that parameter changes the expected text.
    try {
        SDBContext::refCountKeyStringForStorageKey("");
        FAIL();
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: inStorageKey");
    }
}

TEST(SDBContextTest, WriteBatchScopeCommitsTogetherAndReadsItsOwnWrites) {
    StoreFixture store;
    auto& context = *store.context();
    {
        // The batch ends with this block, and the store must not be reopened before that.
        SDBContext::WriteBatchScope batch(context);
        context.writeKey("a", "1");
        context.deleteKey("a");
        context.writeKey("b", "2");
        // Reads inside the scope see the pending operations in order: "a" was written and then
        // deleted, so it is already gone.
        EXPECT_FALSE(context.dataForStorageKey("a").has_value());
        EXPECT_EQ(context.dataForStorageKey("b"), (plat::Data{'2'}));
    }
    store.reopen();
    EXPECT_EQ(store.context()->allKeysWithPrefix(""), (std::vector<std::string>{"b"}));
}

}  // namespace
