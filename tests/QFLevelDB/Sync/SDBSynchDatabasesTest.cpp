// The pull and push databases: counters and their text, the record download in batches, attachment lanes, the
// push batches by size and attachments, resuming, and what an upload reply may write.
#include <gtest/gtest.h>

#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "tests/support/SyncTestSupport.h"
#include "tests/support/TempDir.h"

using namespace synctest;

namespace {

// Runs the pull and push databases against an in-memory server, with a delegate and a temporary
// folder that are new for each test. Pull tests put records on the server, download them and read
// the stored keys back. Push tests write records straight into a database, upload them and look at
// the requests the server received. Work is asynchronous, so a test waits with settle() before it
// checks results. Databases of one kind share one path, so a test that opens a second one closes
// or releases the first beforehand.
class DatabasesTest : public ::testing::Test {
protected:
    // The delegate comes first because the adapter is created with it.
    void SetUp() override {
        delegate = setUpSyncTest(dir.path());
        adapter = SDBSynchServerAdapter::create(server.url(), "T", delegate, std::nullopt);
    }
    // The delay scale is not part of the fixture, so it is put back here to keep it from carrying
    // over into later tests.
    void TearDown() override { plat::setDelayScale(1.0); }

    std::shared_ptr<SDBSyncPullDatabase> newPull() {
        return SDBSynchDatabase::newDatabaseAtPath<SDBSyncPullDatabase>(dir.file("Pull.leveldb"), delegate);
    }
    std::shared_ptr<SDBSyncPushDatabase> newPush() {
        return SDBSynchDatabase::newDatabaseAtPath<SDBSyncPushDatabase>(dir.file("Push.leveldb"), delegate);
    }
    // A rejected promise is settled too, so a true result means finished, not succeeded; tests
    // check isFulfilled() or error() separately.
    static bool settle(const synch::Promise& p) { return runUntil([&] { return p.isSettled(); }); }
    // Zero padding makes text order equal number order up to 9999: K0002 sorts before K0010, while
    // K2 would sort after K10. The tests on batches and resuming count on that order.
    static std::string key(int i) {
        char uuid[16];
        std::snprintf(uuid, sizeof uuid, "K%04d", i);
        return std::string("/obj/SyncChild/") + uuid;
    }
    /// The parts of every bulk upload, batch by batch, as storage keys.
    std::vector<std::vector<std::string>> uploadedBatches() {
        std::vector<std::vector<std::string>> batches;
        for (const auto& r : server.requestsTo("POST", "/bulk")) {
            // Skips the nine characters of "boundary=" and takes the rest of the header, so the
            // boundary must be its last parameter and unquoted.
            const std::string type = r.header("Content-Type");
            std::vector<std::string> keys;
            for (auto& part : FakeSyncServer::parts(r.body, type.substr(type.find("boundary=") + 9))) {
                keys.push_back(part.headers["X-Storage-Key"]);
            }
            batches.push_back(keys);
        }
        return batches;
    }
    /// A push database holding `sizes.size()` records of the given byte sizes.
    std::shared_ptr<SDBSyncPushDatabase> pushWith(const std::vector<size_t>& sizes) {
        auto push = newPush();
        // A record is four entries: its data under the storage key, and its hash, revision and
        // reference count under keys made from its uuid. The 40-character hash and the count "1"
        // come back in the reply test.
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string uuid = SDBContext::uuidFromStorageKey(key(static_cast<int>(i)));
            push->writeData(plat::Data(sizes[i], 'x'), key(static_cast<int>(i)));
            push->writeString(std::string(40, 'a'), SDBSynchDatabase::hashKeyForUUID(uuid));
            push->writeString(std::string("0"), SDBSynchDatabase::revisionKeyForUUID(uuid));
            push->writeString(std::string("1"), SDBSynchDatabase::refCountKeyForUUID(uuid));
        }
        push->setObjectCount(static_cast<int64_t>(sizes.size()));
        return push;
    }

    // Members are destroyed in reverse order, so the adapter's pointer goes before the server it
    // talks to, and the folder goes last.
    lktest::TempDir dir;
    FakeSyncServer server;
    std::shared_ptr<TestDelegate> delegate;
    std::shared_ptr<SDBSynchServerAdapter> adapter;
};

}  // namespace

TEST_F(DatabasesTest, CountersReadAsDecimalTextAndProgressStaysWithinOne) {
    auto db = newPull();
    // Leading space and a sign are accepted and reading stops at the first other character, so
    // "7abc" gives 7. Text without digits gives 0, and so does 99999999999, which is beyond 32
    // bits: it is not clamped to the largest value.
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {{"12", 12}, {" -3", -3}, {"7abc", 7}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        db->writeString(std::string(c.text), "/n");
        EXPECT_EQ(db->readIntegerForKey("/n"), c.value);
    }
    EXPECT_EQ(db->readIntegerForKey("/missing"), 0);
    EXPECT_EQ(db->objectsProcessed(), 0);
    // With an object count of 0 the progress is 0.0, not the result of a division by zero.
    EXPECT_EQ(db->currentProgress(), 0.0);
    // 5 processed out of 2 would be 2.5; progress is capped at 1.
    db->setObjectCount(2);
    db->setObjectsProcessed(5);
    EXPECT_EQ(db->currentProgress(), 1.0);
    // Attachments still waiting hold progress back, here from 1.0 down to 0.5, although the object
    // counter is past its total.
    db->setAttachmentsWaitingToDownload(4);
    EXPECT_EQ(db->currentProgress(), 0.5);
    // Marking a key as conflicted must not create a reference count for a record this database
    // does not hold.
    db->markStorageKeysAsConflicted({key(1)});
    EXPECT_FALSE(db->readStringForKey(SDBSynchDatabase::refCountKeyForUUID("K0001")));
}

TEST_F(DatabasesTest, ReopeningKeepsTheCreationTimeAndNewDatabasesStartEmpty) {
    auto db = newPull();
    // The half second shows that fractions survive storage; 1000.5 is exact in binary, so
    // comparing for equality works.
    db->setDatabaseCreationDate(plat::Date(1000.5));
    db->setObjectCount(3);
    // LevelDB locks an open database, so it must be closed before the same path is opened again.
    db->closeDatabase();
    auto reopened = SDBSynchDatabase::existingDatabaseAtPath<SDBSyncPullDatabase>(dir.file("Pull.leveldb"), delegate);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->databaseCreationDate()->timeIntervalSinceReferenceDate(), 1000.5);
    EXPECT_EQ(reopened->objectCount(), 3);
    reopened->closeDatabase();
    // Same path as before, but newDatabaseAtPath starts over: the count of 3 is gone, the
    // processed counter is written as "0" and the creation date is new.
    auto fresh = newPull();
    EXPECT_EQ(fresh->objectCount(), 0);
    EXPECT_EQ(fresh->readStringForKey("/objectsProcessed"), "0");
    EXPECT_NE(fresh->databaseCreationDate()->timeIntervalSinceReferenceDate(), 1000.5);
}

TEST_F(DatabasesTest, RecordsDownloadInBatchesOfAHundredAndOnlyOnce) {
    // Odd records carry the reference count "3" and even ones an empty text, which is stored as
    // "0"; K0007 and K0008 below show both cases.
    for (int i = 0; i < 250; ++i) server.putRecord(key(i), "data" + std::to_string(i), std::string(40, 'b'), i % 2 ? "3" : "");
    auto pull = newPull();
    auto done = pull->downloadFromServerUsingAdapter(adapter, 0);
    ASSERT_TRUE(settle(done));
    ASSERT_TRUE(done.isFulfilled());
    auto gets = server.requestsTo("POST", "/bulk/get");
    ASSERT_EQ(gets.size(), 3u);
    std::vector<size_t> sizes;
    // The request body is a JSON array of storage keys, so its length is the batch size.
    for (const auto& g : gets) sizes.push_back(SDBSynchContainerPropagator::dictionaryFromJSONData(plat::Data(g.body.begin(), g.body.end()))->array()->size());
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(pull->objectCount(), 250);
    EXPECT_EQ(pull->objectsProcessed(), 250);
    EXPECT_EQ(pull->readStringForKey(key(7)), "data7");
    EXPECT_EQ(pull->readStringForKey("/refCount/K0007"), "3");
    EXPECT_EQ(pull->readStringForKey("/refCount/K0008"), "0");
    EXPECT_EQ(pull->receivedRevisionForStorageKey(key(0)), "1");

    // Resuming the same database asks for nothing already here.
    auto again = pull->downloadFromServerUsingAdapter(adapter, 0);
    ASSERT_TRUE(settle(again));
    // 250 records in pages of two make 125 pages, plus the 404 that ends the log: 126. The second
    // run adds none, so a finished change log is not fetched again.
    EXPECT_EQ(server.requestsTo("GET", "/changeLog").size(), 126u);  // pages of two and the final 404, once
    // The second run does post another request, but its key list is empty.
    EXPECT_EQ(server.requestsTo("POST", "/bulk/get").back().body, "[]");
}

TEST_F(DatabasesTest, TheChangeLogCountsRepeatsAndAnEmptyOneEndsAtOnce) {
    auto pull = newPull();
    // key(1) is listed twice and counted twice, so the object count is the number of log entries,
    // not of distinct keys.
    auto saved = pull->saveChangeLog({plat::Value(key(1)), plat::Value(key(2)), plat::Value(key(1))});
    ASSERT_TRUE(settle(saved));
    EXPECT_EQ(pull->objectCount(), 3);
    // Saving the log already puts "1" under the key, before any record data has been downloaded.
    EXPECT_EQ(pull->readStringForKey(key(1)), "1");
    pull->closeDatabase();

    auto empty = newPull();
    auto done = empty->downloadFromServerUsingAdapter(adapter, 0);
    ASSERT_TRUE(settle(done));
    EXPECT_TRUE(done.isFulfilled());
    EXPECT_EQ(empty->objectCount(), 0);
    // The download succeeds, yet progress stays 0.0 because there are no objects to count;
    // completion has to be read from the promise.
    EXPECT_EQ(empty->currentProgress(), 0.0);
    EXPECT_TRUE(server.requestsTo("POST", "/bulk/get").empty());
}

TEST_F(DatabasesTest, ARecordTheServerWasNotAskedForFailsTheDownload) {
    auto pull = newPull();
    // A true result means the reply was refused. OTHER is not in the list of requested keys, and
    // the last check shows that nothing was stored under it.
    EXPECT_TRUE(pull->processReceivedObjectsResponse({plat::Value(plat::Dictionary{
                                                         {"storageKey", plat::Value("/obj/SyncChild/OTHER")},
                                                         {"data", plat::Value("AA==")},
                                                         {"clientHash", plat::Value("D")},
                                                         {"revision", plat::Value(1)}})},
                                                     {key(1)}));
    // This key was requested, so the case turns on the client hash, whose dots and slashes do not
    // belong in a hash.
    EXPECT_TRUE(pull->processReceivedObjectsResponse({plat::Value(plat::Dictionary{
                                                         {"storageKey", plat::Value(key(1))},
                                                         {"data", plat::Value("AA==")},
                                                         {"clientHash", plat::Value("../../x")},
                                                         {"revision", plat::Value(1)}})},
                                                     {key(1)}));
    EXPECT_FALSE(pull->readDataForKey("/obj/SyncChild/OTHER"));
}

TEST_F(DatabasesTest, AttachmentsSplitIntoFourLanesAndMissingOnesStillCount) {
    auto lanes = [](size_t n) {
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) keys.push_back(key(static_cast<int>(i)));
        std::vector<size_t> sizes;
        for (auto& lane : SDBSyncPullDatabase::attachmentLanes(keys)) sizes.push_back(lane.size());
        return sizes;
    };
    // A lane gets the key count divided by four, rounded down, and the last one also takes the
    // remainder: 3 keys give 0, 0, 0 and 3; 10 give 2, 2, 2 and 2 + 2.
    EXPECT_EQ(lanes(3), (std::vector<size_t>{0, 0, 0, 3}));
    EXPECT_EQ(lanes(10), (std::vector<size_t>{2, 2, 2, 4}));

    for (int i = 0; i < 5; ++i) {
        server.putRecord(key(i), "x", std::string(40, 'c'), "1");
        delegate->attachmentKeys.insert(key(i));
    }
    // The server has attachments for records 0 and 1, the disk already has 2, and 3 and 4 exist
    // nowhere. That leaves four requests: 0, 1, 3 and 4. Server names are in lower case, while the
    // files keep the case of the key.
    server.attachments["k0000"] = "JPEG0";
    server.attachments["k0001"] = "JPEG1";
    std::ofstream(dir.file("images/K0002.jpg")) << "already here";
    auto pull = newPull();
    auto done = pull->downloadFromServerUsingAdapter(adapter, 0);
    ASSERT_TRUE(settle(done));
    ASSERT_TRUE(done.isFulfilled());
    // The two 404s also lower the waiting count; otherwise progress could not reach 1.0.
    EXPECT_EQ(pull->attachmentsWaitingToDownload(), 0);
    EXPECT_EQ(pull->currentProgress(), 1.0);
    std::ifstream in(dir.file("images/K0001.jpg"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "JPEG1");
    EXPECT_FALSE(std::filesystem::exists(dir.file("images/K0003.jpg")));  // 404: no file
    EXPECT_EQ(server.requestsTo("GET", "/attachment").size(), 4u);        // the existing file was skipped
}

TEST_F(DatabasesTest, PushBatchesEndAtTheSizeLimitOrTheSecondAttachment) {
    // sizes are bytes per record, batchSizes are records per batch. 60000 bytes leave the batch
    // open; adding 50000 makes 110000, which crosses the limit, and that record still goes along,
    // so the third starts a new batch. With attachments on all three records, the second one
    // closes the batch, giving 2 and 1.
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        std::set<int> withAttachment;
        std::vector<size_t> batchSizes;
    } cases[] = {
        {"small records share a batch", {10, 10, 10}, {}, {3}},
        {"the record crossing the limit ends the batch", {60000, 50000, 10}, {}, {2, 1}},
        {"a single large record goes alone", {200000, 10}, {}, {1, 1}},
        {"three attachments in a row", {10, 10, 10}, {0, 1, 2}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives through all the cases and uploadedBatches() reads every stored request,
        // so earlier uploads must be cleared.
        server.requests.clear();
        delegate->attachmentKeys.clear();
        for (int i : c.withAttachment) {
            delegate->attachmentKeys.insert(key(i));
            // One byte is enough: the attachments stay far from the size limit, so their number
            // alone ends the batch.
            delegate->attachments[key(i)] = plat::Data{1};
        }
        auto push = pushWith(c.sizes);
        auto done = push->uploadToServerUsingAdapter(adapter);
        ASSERT_TRUE(settle(done));
        ASSERT_TRUE(done.isFulfilled());
        std::vector<size_t> sizes;
        for (auto& batch : uploadedBatches()) sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.batchSizes);
        EXPECT_EQ(push->objectsProcessed(), static_cast<int64_t>(c.sizes.size()));
        EXPECT_EQ(push->lastProcessedKey(), key(static_cast<int>(c.sizes.size()) - 1));
    }
}

TEST_F(DatabasesTest, AResumedUploadStartsWithTheLastAcknowledgedRecord) {
    auto push = pushWith({10, 10, 10, 10});
    // The start is inclusive: K0002 is sent again along with K0003, while K0000 and K0001 are left
    // out.
    push->setLastProcessedKey(key(2));
    auto done = push->uploadToServerUsingAdapter(adapter);
    ASSERT_TRUE(settle(done));
    EXPECT_EQ(uploadedBatches(), (std::vector<std::vector<std::string>>{{key(2), key(3)}}));

    // With its files deleted, an upload must settle with error code 1 and not leave the caller
    // waiting.
    push->deleteDatabaseFiles();
    auto gone = push->uploadToServerUsingAdapter(adapter);
    ASSERT_TRUE(settle(gone));
    EXPECT_EQ(gone.error()->domain, "com.quillforge.sdbsync");
    EXPECT_EQ(gone.error()->code, 1);
}

TEST_F(DatabasesTest, AReplyCountsOnlyTheRecordsItAcknowledges) {
    auto push = pushWith({10, 10, 10});
    synch::Promise progress;
    // The reply names two records that were sent, one key that is not a record and one record this
    // database lacks. Just the first two count, and K0002 stays unacknowledged.
    push->processPushResponse({{key(0), plat::Value(5)}, {key(1), plat::Value(6)}, {"/syncToken/", plat::Value(9)},
                               {"/obj/SyncChild/NOT-SENT", plat::Value(7)}},
                              progress);
    EXPECT_EQ(push->objectsProcessed(), 2);
    EXPECT_EQ(push->lastProcessedKey(), key(1));
    EXPECT_EQ(push->receivedRevisionForStorageKey(key(1)), "6");
    EXPECT_FALSE(push->readStringForKey("/receivedRev/NOT-SENT"));
    std::vector<std::string> seen;
    // Visits the records that have a received revision, in key order, so K0002 does not appear. A
    // missing hash or count would show as "-" in the comparison.
    push->iterateReceivedRevisionsWithBlock([&](const std::string& k, int64_t rev, std::optional<plat::Date> created,
                                                const std::optional<std::string>& hash,
                                                const std::optional<std::string>& refCount) {
        seen.push_back(k + " " + std::to_string(rev) + " " + hash.value_or("-") + " " + refCount.value_or("-"));
        EXPECT_TRUE(created);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{key(0) + " 5 " + std::string(40, 'a') + " 1",
                                              key(1) + " 6 " + std::string(40, 'a') + " 1"}));
    // The temporary path puts "-temp" before the extension, in the same folder.
    EXPECT_EQ(push->temporaryPath(), dir.file("Push-temp.leveldb"));
}
