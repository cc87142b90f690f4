// QFURLSession against a real HTTP server on 127.0.0.1.
#include "QFKit/QFURLSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/SystemLog.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using lktest::LocalHttpServer;

/// Blocks a handler until the test releases it (at most five seconds, so a failed test still ends).
struct Gate {
    // Tells the test that a request has reached the handler and is now pending.
    std::atomic<bool> arrived = false;
    std::atomic<bool> released = false;
    // Number of handlers between entry and exit of `wait()`; `open()` needs it to know when the
    // flags may be reset.
    std::atomic<int> inside = 0;
    // The counter goes up before `arrived` is set, so a thread that sees `arrived` and then calls
    // `open()` finds the handler counted. The limit comes from 500 polls of 10 ms each.
    void wait() {
        ++inside;
        arrived = true;
        for (int i = 0; i < 500 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --inside;
    }
    /// Lets every waiting handler go and waits until they have left.
    void open() {
        // Must stay true until the count is back at zero. A waiting handler looks at it only every
        // 10 ms, so an earlier reset could go unnoticed and leave it blocked.
        released = true;
        while (inside > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Both flags return to their first state, so the next case of a loop finds a closed gate.
        arrived = false;
        released = false;
    }
};

class QFURLSessionTest : public ::testing::Test {
protected:
    void SetUp() override { plat::setSyslogEnabled(false); }

    void routes(httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("X-Answer", "42");
            r.set_content("hi there", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("no such thing", "text/plain");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content("it broke", "text/plain");
        });
        // The redirect carries a body of its own, so a test can tell the redirect itself from the
        // page it leads to.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Location", "/hello");
            r.set_content("see /hello", "text/plain");
        });
        // Holds the request open at the gate, which lets time limits and cancellation strike while
        // the answer is still outstanding.
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& r) {
            gate.wait();
            r.set_content("late", "text/plain");
        });
        // Answers with the number of body bytes that arrived, so the client can check that the
        // whole upload got through.
        s.Post("/upload", [](const httplib::Request& req, httplib::Response& r) {
            r.set_content(std::to_string(req.body.size()), "text/plain");
        });
    }

    // Fills in the URL alone; tests that need a method, a body or a time limit set them on the
    // returned request.
    plat::HttpRequest get(const std::string& path) {
        plat::HttpRequest request;
        request.url = server.url(path);
        return request;
    }

    // Declared before the server because members are destroyed in reverse order: the gate must
    // outlive the server whose handlers use it.
    Gate gate;
    LocalHttpServer server{[this](httplib::Server& s) { routes(s); }};
};

// Keeps missing data ("<nil>") apart from data that is present but empty ("").
std::string text(const std::optional<plat::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<nil>");
}

// An HTTP error status is still an answer: 404 and 500 deliver their body and leave the error
// unset, so callers have to look at the status code.
TEST_F(QFURLSessionTest, AnswersBodyAndResponseForEveryStatus) {
    struct Case {
        const char* path;
        int64_t status;
        const char* body;
    } cases[] = {{"/hello", 200, "hi there"}, {"/missing", 404, "no such thing"}, {"/broken", 500, "it broke"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<plat::HttpResponse> response;
        QFError error;
        auto data = QFURLSession::sendSynchronousRequest(get(c.path), &response, {}, 5, true, &error);
        EXPECT_EQ(text(data), c.body);
        EXPECT_FALSE(error.isSet());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode, c.status);
    }
    std::optional<plat::HttpResponse> response;
    QFURLSession::sendSynchronousRequest(get("/hello"), &response, {}, 0, false);
    ASSERT_TRUE(response);
    // The server sent "X-Answer"; the lookup ignores case.
    EXPECT_EQ(response->header("x-answer"), "42");
}

TEST_F(QFURLSessionTest, RedirectIsTheAnswerUnlessAllowed) {
    std::optional<plat::HttpResponse> response;
    // The last argument decides about redirects. With false the 302 comes back with its own body
    // and Location header; with true the call below ends at "/hello".
    auto refused = QFURLSession::sendSynchronousRequest(get("/moved"), &response, {}, 5, true, false);
    EXPECT_EQ(text(refused), "see /hello");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 302);
    EXPECT_EQ(response->header("Location"), "/hello");

    auto followed = QFURLSession::sendSynchronousRequest(get("/moved"), &response, {}, 5, true, true);
    EXPECT_EQ(text(followed), "hi there");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    // After a redirect the response names the final URL, not the requested one.
    EXPECT_EQ(response->url, server.url("/hello"));
}

TEST_F(QFURLSessionTest, TimeLimitEndsTheRunWithTheSessionError) {
    // The handler stays blocked far longer than 0.2 seconds, so the session's limit is what ends
    // the run.
    auto session = QFURLSession::create(get("/slow"), {}, 0.2, false, true);
    QFError error;
    auto data = session->synchronouslyDownloadDataWithResponse(nullptr, &error);
    // Set after the call has returned, so the handler can leave without using up its five seconds.
    // No reset is needed, as each test has its own gate.
    gate.released = true;
    EXPECT_FALSE(data);
    EXPECT_EQ(error.domain, "com.quillforge.qfurlsession");
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.description, "Timeout while downloading data.");
    EXPECT_EQ(session->state(), QFURLSession::kStateFailed);
}

TEST_F(QFURLSessionTest, TheRequestsOwnTimeLimitHoldsBesideTheSessions) {
    // The shorter of the two limits that are set ends the run; the session's own error only when its limit did.
    const struct {
        const char* name;
        // Both limits are in seconds, and 0 means not set. With 0.2 against 60 the request's limit
        // ends the run and the URL error domain is reported; with 60 against 0.2 it is the
        // session's domain.
        double requestLimit;
        double sessionLimit;
        const char* domain;
    } cases[] = {{"requestOnly", 0.2, 0, plat::kURLErrorDomain},
                 {"requestShorter", 0.2, 60, plat::kURLErrorDomain},
                 {"sessionShorter", 60, 0.2, "com.quillforge.qfurlsession"},
                 {"sessionOnly", 0, 0.2, "com.quillforge.qfurlsession"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::HttpRequest request = get("/slow");
        request.timeoutSeconds = c.requestLimit;
        auto session = QFURLSession::create(request, {}, c.sessionLimit, false, true);
        QFError error;
        auto data = session->synchronouslyDownloadDataWithResponse(nullptr, &error);
        // Setting `released` alone would leave the gate open for the next case, whose request
        // would then be answered before its limit.
        gate.open();
        EXPECT_FALSE(data);
        EXPECT_EQ(error.domain, c.domain);
        EXPECT_EQ(session->state(), QFURLSession::kStateFailed);
    }
}

TEST_F(QFURLSessionTest, TransportFailureIsReportedAndSessionIsReusable) {
    int closedPort;
    {
        // Borrows a port from a server that ends with this scope, so that nothing is listening
        // there when the request is made.
        LocalHttpServer gone([](httplib::Server&) {});
        closedPort = gone.port();
    }
    plat::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    auto session = QFURLSession::create(request, {}, 5, false, true);
    QFError error;
    EXPECT_FALSE(session->synchronouslyDownloadDataWithResponse(nullptr, &error));
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, static_cast<int64_t>(plat::URLErrorCode::CannotConnectToHost));
    EXPECT_EQ(session->state(), QFURLSession::kStateFailed);

    // The failed session is used again with another request. Success must take it from the failed
    // state back to idle and clear the stored error.
    session->setRequest(get("/hello"));
    EXPECT_EQ(text(session->synchronouslyDownloadDataWithResponse(nullptr, &error)), "hi there");
    EXPECT_EQ(session->state(), QFURLSession::kStateIdle);
    EXPECT_FALSE(session->receivedError());
}

TEST_F(QFURLSessionTest, CancellingFromAnotherThreadEndsTheRun) {
    // Without a given error the session supplies its own general one. The first row expects domain
    // and code; only the second also has its description compared.
    struct Case {
        std::optional<QFError> given;
        QFError expected;
    } cases[] = {
        {QFError("test", 7, "stopped"), QFError("test", 7)},
        {std::nullopt, QFError("com.quillforge.qfurlsession", 0, "Unknown error while downloading data.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.domain);
        // A session limit of 0 sets no time limit, which leaves the cancellation to end the run.
        auto session = QFURLSession::create(get("/slow"), {}, 0, false, true);
        // Waits for the handler to be entered, so the cancellation meets a request in progress and
        // not one that has yet to start.
        std::thread canceller([&] {
            while (!gate.arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            session->cancelTaskWithState(QFURLSession::kStateFailed, c.given);
        });
        QFError error;
        auto data = session->synchronouslyDownloadDataWithResponse(nullptr, &error);
        // Joined before the gate is opened, because `open()` sets `arrived` back to false and a
        // thread still polling for it would never finish.
        canceller.join();
        gate.open();
        EXPECT_FALSE(data);
        EXPECT_EQ(error, c.expected);
        if (!c.given) {
            EXPECT_EQ(error.description, c.expected.description);
        }
        EXPECT_EQ(session->state(), QFURLSession::kStateFailed);
    }
}

TEST_F(QFURLSessionTest, DownloadedFileBelongsToTheCaller) {
    std::optional<plat::HttpResponse> response;
    QFError error;
    auto path = QFURLSession::downloadRequestSynchronously(get("/hello"), &response, {}, 5, true, false, &error);
    ASSERT_TRUE(path) << error.text();
    // The session is gone; the file stays until the caller removes it.
    std::ifstream in(*path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "hi there");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // Only the owner may read and write the downloaded file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(response->statusCode, 200);
    // Success also shows that the file was still there for the caller to remove.
    EXPECT_EQ(::unlink(path->c_str()), 0);
}

TEST_F(QFURLSessionTest, FailedDownloadLeavesNoFile) {
    lktest::TempDir temp;
    // Points temporary files at a fresh directory, where any leftover of the failed download would
    // show.
    lktest::ScopedEnv tmpdir("TMPDIR", temp.path());
    auto session = QFURLSession::create(get("/slow"), {}, 0.2, false, true);
    QFError error;
    EXPECT_FALSE(session->synchronouslyDownloadToFileWithResponse(nullptr, &error));
    gate.released = true;
    EXPECT_FALSE(session->receivedFileURL());
    // A missing file URL alone would not prove the cleanup, so the directory itself must be empty.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

class ProgressRecorder : public QFURLSessionDelegate {
public:
    // `sent` is the step since the last report and is added up, while the other two are running
    // values of which the last is kept. A sum equal to the final total shows that no step was lost
    // or counted twice.
    void didSendBodyData(QFURLSession&, int64_t sent, int64_t total, int64_t expected) override {
        sum += sent;
        lastTotal = total;
        lastExpected = expected;
    }
    int64_t sum = 0, lastTotal = 0, lastExpected = 0;
};

TEST_F(QFURLSessionTest, UploadProgressReachesTheForwardDelegate) {
    auto recorder = std::make_shared<ProgressRecorder>();
    plat::HttpRequest request = get("/upload");
    request.method = "POST";
    // The same 300000 must come back from the server as text and from each of the recorder's three
    // counters.
    request.body.assign(300000, 'x');
    auto data = QFURLSession::sendSynchronousRequest(request, nullptr, recorder, 5, true);
    EXPECT_EQ(text(data), "300000");
    EXPECT_EQ(recorder->sum, 300000);
    EXPECT_EQ(recorder->lastTotal, 300000);
    EXPECT_EQ(recorder->lastExpected, 300000);
}

}  // namespace
