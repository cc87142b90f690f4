// The server protocol against a real HTTP server on 127.0.0.1: paging, bodies, header fields, retries and the
// checks of what the server sends.
#include <gtest/gtest.h>

#include <regex>

#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "platform/UserDefaults.h"
#include "tests/support/SyncTestSupport.h"

using namespace synctest;

namespace {

// Each test gets its own fake server, delegate and adapter, and talks to the server over real
// HTTP. A test calls the adapter, lets `settle` turn the main run loop until the promise has an
// outcome, then compares that outcome with the requests the server recorded. Settled covers both
// success and failure, so tests check `isFulfilled` or `hasFailed` separately.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shrinks delays ten-thousandfold, so tests that provoke retries stay quick. The scale
        // isn't held by the fixture, which is why `TearDown` must put it back to 1.0 for later
        // tests.
        plat::setDelayScale(0.0001);
        delegate = std::make_shared<TestDelegate>();
        adapter = SDBSynchServerAdapter::create(server.url(), "USER-TOKEN", delegate, std::nullopt);
    }
    void TearDown() override { plat::setDelayScale(1.0); }

    /// Waits for the promise on the main run loop.
    static bool settle(const synch::Promise& p) { return runUntil([&] { return p.isSettled(); }); }

    // Declared first so that it is destroyed last: the fixture lets go of its adapter and delegate
    // before the server goes away.
    FakeSyncServer server;
    std::shared_ptr<TestDelegate> delegate;
    std::shared_ptr<SDBSynchServerAdapter> adapter;
};

}  // namespace

TEST_F(AdapterTest, ChangeLogPagesUntilNotFoundWithTheSessionOnEveryPage) {
    for (int i = 0; i < 5; ++i) server.putRecord("/obj/SyncChild/K" + std::to_string(i), "x", "D", "1");
    // Five records plus this repeat make six entries, as duplicates are not merged. At two entries
    // a page that gives pages 0 to 2, and page 3 gets the 404 that ends the loop.
    server.putRecord("/obj/SyncChild/K0", "x", "D", "1");  // changed again: listed twice
    auto p = adapter->getChangeLogSinceSession(0);
    ASSERT_TRUE(settle(p));
    ASSERT_TRUE(p.isFulfilled());
    EXPECT_EQ(p.value().array()->size(), 6u);
    auto pages = server.requestsTo("GET", "/changeLog");
    ASSERT_EQ(pages.size(), 4u);  // three pages of two, then 404
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].header("X-Page-Index"), std::to_string(i));
        EXPECT_EQ(pages[i].header("X-Last-Known-Sync-Session"), "0");
        EXPECT_EQ(pages[i].header("Authorization"), "Bearer USER-TOKEN");
    }

    // When nothing follows the given session the result is an empty array, not nil, so callers can
    // iterate without a check.
    auto empty = adapter->getChangeLogSinceSession(100);
    ASSERT_TRUE(settle(empty));
    EXPECT_EQ(empty.value(), plat::Value(plat::Array{}));
}

TEST_F(AdapterTest, ChangeLogEntriesThatAreNoPlainStorageKeysFailTheRequest) {
    // In order: a path outside the object tree, parent directory steps, an empty class segment,
    // and a space within a segment.
    for (const char* bad : {"/syncToken/", "/obj/SyncChild/../../etc", "/obj//X", "/obj/Sync Child/X"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(synch::isSafeStorageKey(bad));
    }
    EXPECT_TRUE(synch::isSafeStorageKey("/obj/SyncChild/0A1B-2C"));
    // The server itself lists this key, so a single bad entry fails the whole change log rather
    // than being dropped from it.
    server.putRecord("/obj/SyncChild/..", "x", "D", "1");
    auto p = adapter->getChangeLogSinceSession(0);
    ASSERT_TRUE(settle(p));
    EXPECT_TRUE(p.hasFailed());
}

TEST_F(AdapterTest, AnEmptyKeyListStillAsksForRecords) {
    auto p = adapter->getDataForStorageKeys({});
    ASSERT_TRUE(settle(p));
    EXPECT_TRUE(p.isFulfilled());
    auto requests = server.requestsTo("POST", "/bulk/get");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "[]");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(AdapterTest, RecordRequestsAreRetriedThreeTimesAndUploadsStopAt406) {
    // One first attempt plus three retries use up all four forced answers, and the error then
    // carries the status 500.
    server.force("POST /bulk/get", {500, 500, 500, 500});
    auto download = adapter->getDataForStorageKeys({"/obj/SyncChild/A"});
    ASSERT_TRUE(settle(download));
    EXPECT_TRUE(download.hasFailed());
    EXPECT_EQ(synch::httpStatusOfError(*download.error()), 500);
    EXPECT_EQ(server.requestsTo("POST", "/bulk/get").size(), 4u);

    auto upload = [&] {
        return adapter->pushDataAndImagesForObjectsByConstructingBodyWithBlock([](synch::MultipartBody& body) {
            body.appendPart({{"X-Storage-Key", "/obj/SyncChild/A"}, {"X-Client-Hash", "D"},
                             {"X-Last-Known-Revision", "3"}, {"X-Ref-Count", "1"}},
                            plat::Data{'D'});
        });
    };
    // A 406 is final: one request and no retry. The count of 1 also relies on `requestsTo`
    // matching the whole path, since four requests to /bulk/get came before.
    server.force("POST /bulk", {406});
    auto refused = upload();
    ASSERT_TRUE(settle(refused));
    EXPECT_EQ(synch::httpStatusOfError(*refused.error()), 406);
    EXPECT_EQ(server.requestsTo("POST", "/bulk").size(), 1u);

    // Two forced failures, then the server's normal answer: three requests, which with the refused
    // one above make the four counted below.
    server.force("POST /bulk", {503, 503});
    auto retried = upload();
    ASSERT_TRUE(settle(retried));
    ASSERT_TRUE(retried.isFulfilled());
    auto bulk = server.requestsTo("POST", "/bulk");
    EXPECT_EQ(bulk.size(), 4u);
    // `rfind` with position 0 is a prefix test, which leaves the boundary text itself open.
    EXPECT_EQ(bulk.back().header("Content-Type").rfind("multipart/mixed; boundary=", 0), 0u);
    EXPECT_EQ(retried.value()["/obj/SyncChild/A"].int64Value(), 1);
}

TEST_F(AdapterTest, AttachmentsGoUpBeforeTheirRecordsAndEmptyOnesAreSkipped) {
    delegate->attachments["/obj/SyncChild/AB-CD"] = plat::Data{0xFF, 0xD8, 0xFF};
    delegate->attachments["/obj/SyncChild/EMPTY"] = plat::Data{};
    auto p = adapter->pushDataAndImagesForObjectsByConstructingBodyWithBlock([&](synch::MultipartBody& body) {
        // Keys are registered while the body is being built, so the adapter can only know which
        // attachments to send once this block has run.
        adapter->addStorageKeyWaitingForAttachmentUpload("/obj/SyncChild/AB-CD");
        adapter->addStorageKeyWaitingForAttachmentUpload("/obj/SyncChild/EMPTY");
        body.appendPart({{"X-Storage-Key", "/obj/SyncChild/AB-CD"}, {"X-Client-Hash", "D"},
                         {"X-Last-Known-Revision", "0"}, {"X-Ref-Count", "1"}},
                        plat::Data{'D'});
    });
    ASSERT_TRUE(settle(p));
    ASSERT_TRUE(p.isFulfilled());
    auto puts = server.requestsTo("PUT", "/attachment");
    // Two keys were waiting, but the one whose data is empty causes no PUT.
    ASSERT_EQ(puts.size(), 1u);
    // The identifier is the last part of the storage key in lower case: /obj/SyncChild/AB-CD
    // becomes ab-cd.
    EXPECT_EQ(puts[0].header("X-Attachment-UUID"), "ab-cd");
    EXPECT_EQ(puts[0].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(puts[0].body, "\xFF\xD8\xFF");
    EXPECT_EQ(server.requestsTo("POST", "/bulk").size(), 1u);

    auto download = synch::Promise();
    adapter->downloadImageDataForStorageKey("/obj/SyncChild/AB-CD", download, 0);
    ASSERT_TRUE(settle(download));
    EXPECT_EQ(download.value(), plat::Value(plat::Data{0xFF, 0xD8, 0xFF}));
    // An attachment the server doesn't have is no error: the promise is fulfilled with nil, so
    // callers must test the value before using it.
    auto missing = synch::Promise();
    adapter->downloadImageDataForStorageKey("/obj/SyncChild/NONE", missing, 0);
    ASSERT_TRUE(settle(missing));
    EXPECT_TRUE(missing.isFulfilled());
    EXPECT_TRUE(missing.value().isNil());
}

TEST_F(AdapterTest, SessionFieldsReachTheServerOnlyOnTheRequestThatSetsThem) {
    auto open = adapter->createSyncSessionTokenOnServerWithSessionIndexForPush(4, true);
    ASSERT_TRUE(settle(open));
    EXPECT_EQ(open.value(), plat::Value("TOKEN-1"));
    EXPECT_EQ(adapter->syncSessionToken(), "TOKEN-1");
    // Has to run before the bulk get: it sets the session and page fields whose presence or
    // absence is checked on that later request.
    auto log = adapter->getChangeLogSinceSession(9);
    ASSERT_TRUE(settle(log));
    auto get = adapter->getDataForStorageKeys({});
    ASSERT_TRUE(settle(get));
    // Takes no token argument; the adapter uses the one it kept from opening the session, which
    // ends up in the DELETE path.
    auto close = adapter->deleteCurrentSyncToken();
    ASSERT_TRUE(settle(close));

    const auto tokens = server.requestsTo("POST", "/syncTokens");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].header("X-Last-Known-Sync-Session-For-Push"), "4");
    EXPECT_EQ(tokens[0].header("X-Allow-Schema-Update"), "1");
    EXPECT_EQ(tokens[0].header("X-Schema-Version"), "7");
    const auto bulkGet = server.requestsTo("POST", "/bulk/get")[0];
    EXPECT_EQ(bulkGet.header("X-Last-Known-Sync-Session-For-Push"), "<none>");
    EXPECT_EQ(bulkGet.header("X-Last-Known-Sync-Session"), "<none>");
    EXPECT_EQ(bulkGet.header("X-Page-Index"), "0");  // stays from the change log
    EXPECT_EQ(bulkGet.header("X-Sync-Token"), "TOKEN-1");
    EXPECT_EQ(bulkGet.header("X-Schema-Version"), "7");
    EXPECT_EQ(bulkGet.header("X-Host-Hash"), SDBSynchServerAdapter::hashedComputerSerial());
    EXPECT_EQ(server.requestsTo("DELETE", "/syncTokens/TOKEN-1").size(), 1u);
}

TEST_F(AdapterTest, VerifySendsTheUserAndHostAsJSON) {
    auto p = adapter->verifyUserWithEmail("a@example.com");
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(p.value()["libraryIdentifier"], plat::Value("LIB-1"));
    const std::string sent = server.requestsTo("POST", "/users/verify")[0].body;
    // Parsed rather than compared as text, so key order and spacing in the JSON don't matter.
    auto body = SDBSynchContainerPropagator::dictionaryFromJSONData(plat::Data(sent.begin(), sent.end()));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["email"], plat::Value("a@example.com"));
    EXPECT_EQ((*body)["token"], plat::Value("USER-TOKEN"));
    EXPECT_EQ((*body)["hostUUID"], plat::Value(SDBSynchServerAdapter::hashedComputerSerial()));
    // The whole string must match: an optional prefs_ prefix, a part without underscores, one
    // underscore, then 64 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(SDBSynchServerAdapter::hashedComputerSerial(),
                                 std::regex("(prefs_)?[^_]*_[0-9a-f]{64}")));
}
