// Form POST requests: multipart bodies byte for byte, escaped names, URL-encoded bodies, and a real server reading
// the form back.
#include "QFKit/NSURLRequest+QFExtensions.h"

#include <gtest/gtest.h>

#include "platform/Uuid.h"
#include "tests/support/LocalHttpServer.h"

namespace {

// The text is built from the whole range, so zero bytes in the body are kept instead of ending the
// string.
std::string text(const plat::Data& data) { return std::string(data.begin(), data.end()); }

TEST(NSURLRequestTest, MultipartBodyLayout) {
    // Values go into the body unescaped, so the bytes 00 and FF appear as they are. Names are
    // different: quotes and line breaks become %22, %0D and %0A, which keeps a name from closing
    // its quotes or starting a header line. An empty form still has the closing boundary, along
    // with the line break that belongs in front of it.
    struct Case {
        const char* name;
        plat::Dictionary form;
        std::string parts;  // with B for the boundary
    } cases[] = {
        {"single string", {{"field", "value"}},
         "--B\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n--B--\r\n"},
        {"data then string", {{"a", plat::Data{0x00, 0xFF}}, {"b", "text"}},
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string("\x00\xFF", 2) + "\r\n" +
             "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntext\r\n--B--\r\n"},
        {"name cannot break out", {{"x\"; filename=\"evil\r\nX-Injected: 1", "v"}},
         "--B\r\nContent-Disposition: form-data; name=\"x%22; filename=%22evil%0D%0AX-Injected: 1\"\r\n\r\nv\r\n"
         "--B--\r\n"},
        {"empty form", {}, "\r\n--B--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = requestWithURLPostForm("http://127.0.0.1/upload", c.form);
        std::string boundary = multipartBoundary(request);
        ASSERT_EQ(boundary.rfind("x-mime-boundary://", 0), 0u);
        // The fixed prefix is 18 characters long, and what follows must be a UUID.
        EXPECT_TRUE(plat::isUUIDString(boundary.substr(18)));
        std::string expected = c.parts;
        // The search starts at the front again after each replacement. It still ends, because the
        // inserted boundary starts with a small x and has no double hyphen inside, so it can't
        // form a new match.
        for (size_t at; (at = expected.find("--B")) != std::string::npos;) expected.replace(at, 3, "--" + boundary);
        EXPECT_EQ(text(request.body), expected);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.at(0),
                  (std::pair<std::string, std::string>{"Content-Type", "multipart/form-data; boundary=" + boundary}));
        // The length counts the finished body in bytes, after the long boundary has taken the
        // place of the B.
        EXPECT_EQ(request.headers.at(1),
                  (std::pair<std::string, std::string>{"Content-Length", std::to_string(expected.size())}));
    }
    // Each request has a boundary of its own.
    EXPECT_NE(multipartBoundary(requestWithURLPostForm("http://h/", {})),
              multipartBoundary(requestWithURLPostForm("http://h/", {})));
}

TEST(NSURLRequestTest, URLEncodedBodyKeepsEveryPairApart) {
    // Names are escaped like values, and the two UTF-8 bytes of the last letter become two
    // escapes. The pairs are 7, 19 and 13 characters long, which with two separators makes the 41
    // in the length header.
    auto request = requestWithURLStringPostFormURLEncodedValues(
        "http://127.0.0.1/form", {{"a", "a&b"}, {"k&y", "v=1+2 x"}, {"name", "Zo\xC3\xAB"}});
    EXPECT_EQ(text(request.body), "a=a%26b&k%26y=v%3D1%2B2%20x&name=Zo%C3%AB");
    EXPECT_EQ(request.headers, (plat::HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"},
                                                  {"Content-Length", "41"}}));
}

TEST(NSURLRequestTest, ServerReadsBothFormsBack) {
    // The handlers fill these maps before they set their answer, so the contents are complete once
    // perform has returned.
    std::map<std::string, std::string> multipart, encoded;
    lktest::LocalHttpServer server([&](httplib::Server& s) {
        s.Post("/multipart", [&](const httplib::Request& req, httplib::Response& r) {
            // The server library lists multipart fields under files, even without a file name, and
            // URL-encoded ones under params, already decoded.
            for (const auto& [name, file] : req.files) multipart[name] = file.content;
            r.set_content("ok", "text/plain");
        });
        s.Post("/encoded", [&](const httplib::Request& req, httplib::Response& r) {
            for (const auto& [name, value] : req.params) encoded[name] = value;
            r.set_content("ok", "text/plain");
        });
    });
    // The second pair has separators in its name and its value, so a missing escape in the encoded
    // form would come back as different or additional fields.
    plat::Dictionary form{{"title", "Blue vase"}, {"k&y", "a&b=c"}};
    auto sent = plat::HttpTransport::shared()->perform(requestWithURLPostForm(server.url("/multipart"), form));
    // The answer is dereferenced next, so a request that got none has to stop the test here.
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->statusCode, 200);
    sent = plat::HttpTransport::shared()->perform(
        requestWithURLStringPostFormURLEncodedValues(server.url("/encoded"), form));
    ASSERT_TRUE(sent);
    std::map<std::string, std::string> expected{{"title", "Blue vase"}, {"k&y", "a&b=c"}};
    EXPECT_EQ(multipart, expected);
    EXPECT_EQ(encoded, expected);
}

}  // namespace
