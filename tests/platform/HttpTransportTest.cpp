// The HTTP transport's limits against a local server: only http and https, bounded bodies, no header injection,
// headers of the final answer, streamed uploads.
#include "platform/HttpTransport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

// Each test sends its requests through the shared transport to a local server whose routes are set
// up here. Limits such as the body size and the following of redirects are set on the single
// request, so one test's settings do not carry over to the next.
class HttpTransportTest : public ::testing::Test {
protected:
    lktest::LocalHttpServer server{[](httplib::Server& s) {
        // The 5000 bytes exceed the 4096 that the refusal test allows.
        s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(5000, 'x'), "text/plain");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Location", "file:///etc/passwd");
        });
        // X-Hop is set on the redirect alone, so seeing it in a result would mean that headers of
        // an intermediate answer were kept.
        s.Get("/hop", [](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("X-Hop", "first");
            r.set_header("Location", "/headers");
        });
        // Echoes the request's X-Custom header as the body, which shows what really arrived after
        // a redirect.
        s.Get("/headers", [](const httplib::Request& req, httplib::Response& r) {
            r.set_header("X-Final", "yes");
            r.set_content(req.get_header_value("X-Custom"), "text/plain");
        });
        // Answers with the body's length and first five bytes, enough to prove a large upload
        // without sending it back.
        s.Put("/upload", [](const httplib::Request& req, httplib::Response& r) {
            r.set_content(std::to_string(req.body.size()) + ":" + req.body.substr(0, 5), "text/plain");
        });
    }};
    std::shared_ptr<plat::HttpTransport> transport = plat::HttpTransport::shared();

    plat::HttpRequest get(const std::string& url) {
        plat::HttpRequest request;
        request.url = url;
        return request;
    }
};

TEST_F(HttpTransportTest, RefusesWhatItMustNotFetch) {
    struct Case {
        const char* name;
        plat::HttpRequest request;
        plat::URLErrorCode code;
    };
    plat::HttpRequest redirectToFile = get(server.url("/to-file"));
    // Without this the 302 itself would be the answer and the file address in its Location would
    // never be tried.
    redirectToFile.followRedirects = true;
    plat::HttpRequest tooBig = get(server.url("/big"));
    tooBig.maxBodyBytes = 4096;
    plat::HttpRequest injected = get(server.url("/headers"));
    // If the value were sent as it stands, the line break would end X-Custom and the rest would
    // become a header of its own.
    injected.headers = {{"X-Custom", "a\r\nX-Evil: 1"}};
    // The code tells where a request fails: a bad address or header given by the caller is BadURL,
    // while a redirect to a scheme that may not be followed is UnsupportedURL.
    const Case cases[] = {
        {"file URL", get("file:///etc/passwd"), plat::URLErrorCode::BadURL},
        {"other scheme", get("ftp://127.0.0.1/x"), plat::URLErrorCode::BadURL},
        {"not a URL", get("http://127.0.0.1:1/a b"), plat::URLErrorCode::BadURL},
        {"redirect to a file", redirectToFile, plat::URLErrorCode::UnsupportedURL},
        {"body over the limit", tooBig, plat::URLErrorCode::DataLengthExceedsMaximum},
        {"line break in a header", injected, plat::URLErrorCode::BadURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError error;
        EXPECT_FALSE(transport->perform(c.request, {}, &error));
        EXPECT_EQ(error.domain, "NSURLErrorDomain");
        EXPECT_EQ(error.code, static_cast<int64_t>(c.code)) << error.text();
        // The error names the address the caller asked for; in the redirect case that is the
        // /to-file address, not the file it pointed to.
        EXPECT_EQ(error.userInfo.at("NSErrorFailingURLStringKey"), plat::Value(c.request.url));
    }
}

TEST_F(HttpTransportTest, FollowedRedirectAnswersWithTheFinalHeaders) {
    plat::HttpRequest request = get(server.url("/hop"));
    request.followRedirects = true;
    request.headers = {{"X-Custom", "kept"}};
    auto response = transport->perform(request);
    ASSERT_TRUE(response);
    // The body "kept" shows that the custom header was sent again to the redirect's target.
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "kept");
    // The server sets "X-Final", so this lookup also needs header names to match regardless of
    // case.
    EXPECT_EQ(response->header("x-final"), "yes");
    EXPECT_FALSE(response->header("X-Hop"));
}

TEST_F(HttpTransportTest, UploadsAFileAsTheBody) {
    lktest::TempDir temp;
    std::string path = temp.file("body.bin");
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the request reads it.
    std::ofstream(path) << std::string(100000, 'y');
    plat::HttpRequest request = get(server.url("/upload"));
    request.method = "PUT";
    request.bodyFilePath = path;
    auto response = transport->perform(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "100000:yyyyy");
}

}  // namespace
