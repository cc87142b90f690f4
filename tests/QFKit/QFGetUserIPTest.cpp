// The public-address lookup against local endpoints: endpoints asked in turn, answers validated, passes limited.
#include "QFKit/QFGetUserIP.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/UserDefaults.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

// Lets the lookup ask a row of local endpoints, each with a prepared answer, and checks which were
// asked, in what order, and what ended up in the user defaults. A test calls serve first, which
// starts the server and registers its URLs as the endpoint list, then starts the lookup and turns
// the main run loop until it stops retrieving. Endpoint list, defaults path and delay scale are
// process-wide, so SetUp saves them and TearDown puts them back.
class QFGetUserIPTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::RunLoop::current();
        savedDefaults = plat::UserDefaults::standardUserDefaults().path();
        plat::UserDefaults::standardUserDefaults().setPath(temp.file("defaults.plist"));
        savedEndpoints = QFGetUserIP::getUserCGIs();
        savedScale = plat::delayScale();
        // Shrinks delays to a thousandth, so the pauses between passes do not use up the
        // ten-second limit of the tests.
        plat::setDelayScale(0.001);
    }
    void TearDown() override {
        QFGetUserIP::setUserCGIs(savedEndpoints);
        plat::UserDefaults::standardUserDefaults().setPath(savedDefaults);
        plat::setDelayScale(savedScale);
    }

    /// Endpoint i answers answers[i] (status, body); every request is recorded.
    void serve(std::vector<std::pair<int, std::string>> answers) {
        server = std::make_unique<lktest::LocalHttpServer>([this, answers](httplib::Server& s) {
            for (size_t i = 0; i < answers.size(); ++i) {
                // The index in the path tells the endpoints apart. Each handler keeps its own copy
                // of index and answer, because it runs after this function has returned.
                s.Get("/e" + std::to_string(i) + "/cgi-bin/get_ip.cgi",
                      [this, i, answer = answers[i]](const httplib::Request&, httplib::Response& r) {
                          {
                              // Handlers run on server threads while the test reads the list, so
                              // both sides take the mutex.
                              std::lock_guard lock(mutex);
                              asked.push_back(static_cast<int>(i));
                          }
                          r.status = answer.first;
                          r.set_content(answer.second, "text/plain");
                      });
            }
        });
        // Built only now, because the URLs come from the server that was just created.
        std::vector<std::string> endpoints;
        for (size_t i = 0; i < answers.size(); ++i) {
            endpoints.push_back(server->url("/e" + std::to_string(i) + "/cgi-bin/get_ip.cgi"));
        }
        QFGetUserIP::setUserCGIs(endpoints);
    }

    std::vector<int> askedSoFar() {
        std::lock_guard lock(mutex);
        return asked;
    }

    lktest::TempDir temp;
    std::string savedDefaults;
    std::vector<std::string> savedEndpoints;
    double savedScale = 1;
    std::mutex mutex;
    std::vector<int> asked;
    // Declared last and therefore destroyed first, while the mutex and the list its handlers use
    // still exist.
    std::unique_ptr<lktest::LocalHttpServer> server;
};

// A failing status and a page that is no address are both passed over. The third answer is stored
// without its surrounding whitespace, and the fourth endpoint is never asked.
TEST_F(QFGetUserIPTest, StoresTheFirstValidAnswer) {
    serve({{500, "oops"}, {200, "<html>not an address</html>"}, {200, " 203.0.113.7\n"}, {200, "198.51.100.1"}});
    auto lookup = QFGetUserIP::create();
    lookup->startRetrievingUserIPAddress();
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return !lookup->isRetrieving(); }, 10));
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey("lastUserIPAddress"), "203.0.113.7");
    EXPECT_EQ(askedSoFar(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lookup->cgiIndex(), 2u);
}

TEST_F(QFGetUserIPTest, WrapsAroundPausesAndGivesUp) {
    serve({{404, ""}, {503, ""}, {200, "::1::1"}, {200, ""}});
    plat::UserDefaults::standardUserDefaults().setObject(plat::Value("192.0.2.9"), "lastUserIPAddress");
    auto lookup = QFGetUserIP::create();
    lookup->setCgiIndex(3);
    lookup->startRetrievingUserIPAddress();
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return !lookup->isRetrieving(); }, 10));
    // Starting at index 3, the lookup wraps to 0 and makes three passes over four endpoints,
    // twelve requests in all, before it gives up.
    EXPECT_EQ(askedSoFar(), (std::vector<int>{3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}));
    // Nothing found: the last good address stays.
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey("lastUserIPAddress"), "192.0.2.9");
}

TEST(QFGetUserIPAddressTest, OnlyAddressesAreValid) {
    for (const char* good : {"203.0.113.7", "2001:db8::1", "::1"}) EXPECT_TRUE(QFGetUserIP::isValidAddress(good));
    // Surrounding whitespace is refused here, so the lookup has to trim an answer before testing
    // it.
    for (const char* bad : {"", "203.0.113", "203.0.113.7 ", "localhost", "1.2.3.4\n<script>", "::1::1"}) {
        EXPECT_FALSE(QFGetUserIP::isValidAddress(bad)) << bad;
    }
}

}  // namespace
