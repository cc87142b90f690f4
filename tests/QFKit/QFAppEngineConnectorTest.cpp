// QFAppEngineConnector against a real HTTP server on 127.0.0.1.
#include "QFKit/QFAppEngineConnector.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using lktest::LocalHttpServer;

// Runs the connector against a live local server and checks what goes over the wire, what comes
// back and what gets logged. For each fixture test, SetUp moves the user defaults to a temporary
// file and points the connector at the server. The routes then echo the request or answer with a
// fixed status, and each handler raises a shared counter, so a test can also prove that nothing
// was sent. Answers are compared through this helper, which turns a missing result into a visible
// marker and so keeps it apart from an empty body.
std::string text(const std::optional<plat::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<nil>");
}

class QFAppEngineConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages still reach stderr with this off, and that is where the log test captures them.
        plat::setSyslogEnabled(false);
        // The old path has to be read before setPath replaces it, or TearDown would put back the
        // temporary file.
        savedDefaultsPath = plat::UserDefaults::standardUserDefaults().path();
        plat::UserDefaults::standardUserDefaults().setPath(temp.file("defaults.plist"));
        connector = QFAppEngineConnector::defaultConnector();
        // The base URL carries a path of its own, so a request for "/echo" arrives at the route
        // "/api/echo".
        connector->setBaseURL(server.url("/api"));
    }
    void TearDown() override { plat::UserDefaults::standardUserDefaults().setPath(savedDefaultsPath); }

    // The counter comes in by reference because the handlers run later, on the server's threads,
    // long after this function has returned.
    static void routes(httplib::Server& s, std::atomic<int>& hits) {
        // Echoes the method, the "API version" header (or "-") and the body.
        auto echo = [&hits](const httplib::Request& req, httplib::Response& r) {
            ++hits;
            std::string version = req.has_header("API version") ? req.get_header_value("API version") : "-";
            r.set_content(req.method + " " + version + " " + req.body, "text/plain");
        };
        s.Get("/api/echo", echo);
        s.Put("/api/echo", echo);
        s.Post("/api/echo", echo);
        s.Delete("/api/echo", echo);
        s.Post("/api/created", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.status = 201;
            r.set_content("made", "text/plain");
        });
        s.Delete("/api/gone", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            // No body is set here, yet the status table expects an empty text for this route and
            // not the "<nil>" marker: a bodiless success still yields data.
            r.status = 204;
        });
        s.Get("/api/broken", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.status = 500;
            r.set_content("{\"reason\":\"database\"}", "application/json");
        });
        s.Get("/api/moved", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            // The target is a working route, so a client that followed the redirect would report
            // 200 with an echo. The status table expects 301 and an empty body instead.
            r.status = 301;
            r.set_header("Location", "/api/echo");
        });
        s.Post("/api/login", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.set_content("{\"user\":\"anna\",\"token\":\"abc123\"}", "application/json");
        });
        // httplib tries handlers in the order of registration, so this catch-all must stay behind
        // the other GET routes or it would answer for them.
        s.Get(".*", [&hits](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.status = 404;
            r.set_content("not here", "text/plain");
        });
    }

    lktest::TempDir temp;
    std::string savedDefaultsPath;
    // Declared before the server, whose handlers use it. Members are destroyed in reverse order,
    // so the server goes first and the counter outlives it.
    std::atomic<int> hits = 0;
    LocalHttpServer server{[this](httplib::Server& s) { routes(s, hits); }};
    std::shared_ptr<QFAppEngineConnector> connector;
};

TEST_F(QFAppEngineConnectorTest, SendsEachMethodWithBodyAndAnswersTheBody) {
    connector->setApiVersion(3);
    int64_t status = 0;
    // Starts out set, so the check below proves that a successful request clears an old error.
    QFError error("stale", 1);
    // The echo joins method, version and body with spaces, hence the trailing space when the body
    // is empty.
    EXPECT_EQ(text(connector->sendGetRequestForPath("/echo", plat::Dictionary{}, &status, &error)), "GET 3 ");
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(error.isSet());
    EXPECT_EQ(text(connector->sendPutRequestForPath("/echo", plat::Dictionary{{"X-A", "1"}}, "p", &status)),
              "PUT 3 p");
    EXPECT_EQ(text(connector->sendPostRequestForPath("/echo", plat::Dictionary{}, "{\"a\":1}", &status)),
              "POST 3 {\"a\":1}");
    EXPECT_EQ(text(connector->sendDeleteRequestForPath("/echo", plat::Dictionary{}, &status)), "DELETE 3 ");
    // Without header fields no "API version" header goes out.
    EXPECT_EQ(text(connector->sendGetRequestForPath("/echo")), "GET - ");
    EXPECT_EQ(text(connector->sendPutRequestForPath("/echo", "body")), "PUT - body");
    EXPECT_EQ(text(connector->sendDeleteRequestForPath("/echo")), "DELETE - ");
}

TEST_F(QFAppEngineConnectorTest, StatusDecidesTheError) {
    struct Case {
        const char* method;
        const char* path;
        int64_t status;
        bool failed;
        const char* body;
    } cases[] = {
        {"POST", "/created", 201, false, "made"},      {"DELETE", "/gone", 204, false, ""},
        {"GET", "/missing", 404, true, "not here"},     {"GET", "/broken", 500, true, "{\"reason\":\"database\"}"},
        {"GET", "/moved", 301, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int64_t status = 0;
        QFError error;
        // The general form takes path and method separately, and here neither header fields nor a
        // body are given.
        auto data = connector->sendRequestForPath(c.path, c.method, std::nullopt, std::nullopt, &status, &error);
        // The body is handed back for failures too, so a caller can read the reason a server gives
        // along with a 500.
        EXPECT_EQ(text(data), c.body);
        EXPECT_EQ(status, c.status);
        if (c.failed) {
            EXPECT_EQ(error.domain, "QFAppEngineConnectorErrorDomain");
            EXPECT_EQ(error.code, c.status);
            // The message names the path as the caller passed it, without the "/api" of the base
            // URL.
            EXPECT_EQ(error.description, "Got status code " + std::to_string(c.status) + " for path " + c.path);
        } else {
            EXPECT_FALSE(error.isSet());
        }
    }
}

TEST_F(QFAppEngineConnectorTest, PathThatLeavesTheHostIsRefusedBeforeSending) {
    connector->setBaseURL(server.url());  // no path of its own: the path follows the port directly
    // Glued directly to the port, the first path would turn host and port into user information
    // and name another host, and the next two would alter the port part. The last two hold a space
    // and a line break, which a request line cannot carry.
    const char* paths[] = {"@example.com/steal", ".example.com/x", ":1/x", "/a b", "/x\r\nHost: other"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        QFError error;
        EXPECT_FALSE(connector->sendGetRequestForPath(path, &error));
        EXPECT_EQ(error.domain, "NSURLErrorDomain");
        EXPECT_EQ(error.code, static_cast<int64_t>(plat::URLErrorCode::BadURL));
    }
    // The counter covers the whole loop: none of the five paths reached a handler.
    EXPECT_EQ(hits, 0);
}

TEST_F(QFAppEngineConnectorTest, NoBaseURLIsAnError) {
    // With no base there is nothing to resolve the path against, and the result is the same code
    // as for a malformed path.
    connector->setBaseURL(std::nullopt);
    QFError error;
    EXPECT_FALSE(connector->sendGetRequestForPath("/echo", &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(plat::URLErrorCode::BadURL));
}

TEST_F(QFAppEngineConnectorTest, HeaderFieldsKeepRepeatedNamesAndVersion) {
    connector->setApiVersion(12);
    plat::HttpRequest request;
    request.headers.emplace_back("X-Token", "a");
    connector->addHeaderFields(plat::Dictionary{{"X-Token", "b"}, {"X-Count", 5}}, request);
    // Fields already in the request stay in front, the dictionary's follow in key order with the
    // number 5 written as text, and the version comes last. A repeated name is appended and does
    // not replace the earlier value.
    plat::HttpHeaders expected = {{"X-Token", "a"}, {"X-Count", "5"}, {"X-Token", "b"}, {"API version", "12"}};
    EXPECT_EQ(request.headers, expected);
}

// Covers query strings, form bodies and JSON. JSON is written out again with sorted keys, a
// matching key loses its whole value even when that is an object, and matching reaches into arrays
// and ignores case. An equals sign in ordinary prose changes nothing.
TEST(QFAppEngineConnectorLogTest, SecretsAreRedacted) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/users/verify?token=abc&page=2", "/users/verify?token=<redacted>&page=2"},
        {"/x?apiKey=k#frag", "/x?apiKey=<redacted>#frag"},
        {"user=anna&password=hunter2", "user=anna&password=<redacted>"},
        {"{\"name\":\"n\",\"auth\":{\"t\":1},\"list\":[{\"Secret\":\"s\"}]}",
         "{\"auth\":\"<redacted>\",\"list\":[{\"Secret\":\"<redacted>\"}],\"name\":\"n\"}"},
        {"/plain/path", "/plain/path"},
        {"just some words = fine", "just some words = fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QFAppEngineConnector::redactedForLog(c.in), c.out);
    }
}

TEST_F(QFAppEngineConnectorTest, LogLevelNineLogsRequestsWithoutSecrets) {
    // The level is read from the user defaults, which SetUp has redirected, so the setting does
    // not leak into the real ones.
    plat::UserDefaults::standardUserDefaults().setInteger(9, "logLevel");
    testing::internal::CaptureStderr();
    connector->sendPostRequestForPath("/login?session=s3cr3t", plat::Dictionary{}, "{\"password\":\"hunter2\"}",
                                      nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("POST /login?session=<redacted>"), std::string::npos) << log;
    EXPECT_NE(log.find("<<{\"password\":\"<redacted>\"}"), std::string::npos) << log;
    // The server sends "user" first; the log shows "token" first because redacted JSON is
    // rewritten in key order.
    EXPECT_NE(log.find(">>{\"token\":\"<redacted>\",\"user\":\"anna\"}"), std::string::npos) << log;
    // Searches the complete log, so a secret printed in some other line would fail the test as
    // well.
    for (const char* secret : {"s3cr3t", "hunter2", "abc123"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

}  // namespace
