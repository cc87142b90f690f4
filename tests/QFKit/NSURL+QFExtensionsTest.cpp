// URL helpers: query parsing, socket addresses and bookmarks of folders.
#include "QFKit/NSURL+QFExtensions.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Bookmark.h"
#include "platform/PropertyList.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempDir.h"

using lktest::TempDir;
using plat::Data;
using plat::Dictionary;
using plat::Value;

TEST(NSURLTest, ParsedQuerySplitsWithoutDecoding) {
    // A repeated name keeps its last value, a name without an equals sign gets an empty string,
    // and "c=2=3" keeps just the part between the two equals signs.
    EXPECT_EQ(parsedQuery("http://h/p?a=1&b&c=2=3&a=4"), (Dictionary{{"a", "4"}, {"b", ""}, {"c", "2"}}));
    EXPECT_EQ(parsedQuery("http://h/p?x=a%20b#frag"), (Dictionary{{"x", "a%20b"}}));
    EXPECT_TRUE(parsedQuery("http://h/p").empty());
    // The fragment ends the part that is searched, so a question mark behind it does not start a
    // query.
    EXPECT_TRUE(parsedQuery("http://h/p#frag?x=1").empty());
}

TEST(NSURLTest, SocketAddressesBecomeURLText) {
    struct Case {
        const char* name;
        Data address;
        std::optional<std::string> scheme;
        std::optional<std::string> expected;
    };
    // This layout has the length in byte 0 and the family in byte 1. The port follows with its
    // high byte first: 0x1F * 256 + 0x90 = 8080.
    Data v4{16, 2, 0x1F, 0x90, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The 16 address bytes are at positions 8 to 23, so setting the last one gives ::1. Family 30
    // is the number used with the length-first layout.
    Data v6(28, 0);
    v6[0] = 28;
    v6[1] = 30;
    v6[3] = 80;
    v6[23] = 1;
    // Here the family fills the first two bytes, low byte first, and no length is stored. Both
    // layouts have to be told apart from these two bytes alone.
    Data linuxV4{2, 0, 0x1F, 0x90, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    Data port0 = v4;
    port0[2] = port0[3] = 0;
    Data unix{110, 1, 0, 80, 1, 2, 3, 4};
    // The short samples stop one byte before the end of the address: IPv4 needs 8 bytes and gets
    // 7, IPv6 needs 24 and gets 23. They, a zero port and an unsupported family give no text at
    // all.
    const Case cases[] = {{"ipv4", v4, std::nullopt, "127.0.0.1:8080"},
                          {"ipv4Scheme", v4, "http", "http://127.0.0.1:8080"},
                          {"ipv6", v6, std::nullopt, "[::1]:80"},
                          {"linuxLayout", linuxV4, std::nullopt, "10.0.0.7:8080"},
                          {"port0", port0, std::nullopt, std::nullopt},
                          {"otherFamily", unix, std::nullopt, std::nullopt},
                          {"short", Data(v4.begin(), v4.begin() + 7), std::nullopt, std::nullopt},
                          {"ipv6Short", Data(v6.begin(), v6.begin() + 23), std::nullopt, std::nullopt},
                          {"empty", {}, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(URLStringFromSockAddrData(c.address, c.scheme), c.expected);
    }
}

TEST(NSURLTest, SocketAddressesBecomeURLsOnlyWithAValidScheme) {
    const Data v4{16, 2, 0x1F, 0x90, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // A scheme has to start with a letter and may go on with digits, plus, minus and dot. An empty
    // scheme is not the same as none: without one the bare host and port come back, with an empty
    // one nothing does.
    const struct {
        const char* name;
        Data address;
        std::optional<std::string> scheme;
        std::optional<std::string> expected;
    } cases[] = {{"noScheme", v4, std::nullopt, "127.0.0.1:8080"},
                 {"http", v4, "http", "http://127.0.0.1:8080"},
                 {"schemeWithPlusAndDot", v4, "svn+ssh.x-y", "svn+ssh.x-y://127.0.0.1:8080"},
                 {"schemeStartingWithADigit", v4, "1http", std::nullopt},
                 {"schemeWithASpace", v4, "ht tp", std::nullopt},
                 {"emptyScheme", v4, "", std::nullopt},
                 {"noAddress", Data{}, "http", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(URLFromSockAddrData(c.address, c.scheme), c.expected);
    }
}

TEST(NSURLTest, AServerThatAcceptsButNeverAnswersIsUnreachable) {
    // A listening socket that is never read: the kernel completes the connection, nobody answers.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // The port was left at zero for the kernel to choose, so it has to be read back before the
    // address can be built.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_FALSE(isReachable(url));  // gives up after its own time limit instead of waiting for ever
    close(listener);
}

TEST(NSURLTest, BookmarkResolvesToItsFolderUntilTheFolderIsGone) {
    TempDir dir;
    std::string folder = dir.file("store");
    std::filesystem::create_directory(folder);
    QFError error;
    // The folder "other" doesn't exist, so the path must be tidied as text; the file system could
    // not walk through it. The dot and the trailing slash go too, leaving the plain folder path.
    auto bookmark = securityScopedBookmarkDataWithError(dir.path() + "/./other/../store/", &error);
    ASSERT_TRUE(bookmark) << error.text();
    EXPECT_EQ(URLByResolvingSecurityScopedBookmarkData(*bookmark), folder);

    std::filesystem::remove(folder);
    // The bookmark data itself is still well formed; resolving also checks that the folder exists.
    // This gives code 4, while making a bookmark for a missing folder gives 260 below.
    EXPECT_FALSE(URLByResolvingSecurityScopedBookmarkData(*bookmark, &error));
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error.code, 4);

    EXPECT_FALSE(securityScopedBookmarkDataWithError(folder, &error));
    EXPECT_EQ(error.code, 260);
    EXPECT_FALSE(securityScopedBookmarkDataWithError("relative/path", &error));
}

TEST(NSURLTest, MalformedBookmarkDataIsRefused) {
    TempDir dir;
    // The samples are written in the binary property list form so that a single detail is wrong in
    // many of them. The result is dereferenced directly, so the dictionary has to be one that can
    // be written.
    auto plist = [](Dictionary d) { return *plat::dataFromPropertyList(Value(std::move(d)), plat::PropertyListFormat::Binary); };
    // The content is acceptable and just the form is not, which shows that bookmarks are read in
    // the binary form alone.
    auto xml = plat::dataFromPropertyList(Value(Dictionary{{"bookmarkVersion", 1}, {"path", dir.path()}}),
                                          plat::PropertyListFormat::XML);
    // The absolute path with ".." in it is refused rather than tidied up, unlike when a bookmark
    // is made. The last sample is one byte over the size limit.
    const std::pair<const char*, Data> cases[] = {
        {"empty", {}},
        {"garbage", {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF, 0xFF}},
        {"xmlForm", *xml},
        {"notADictionary", *plat::dataFromPropertyList(Value(plat::Array{dir.path()}), plat::PropertyListFormat::Binary)},
        {"noVersion", plist({{"path", dir.path()}})},
        {"otherVersion", plist({{"bookmarkVersion", 2}, {"path", dir.path()}})},
        {"relativePath", plist({{"bookmarkVersion", 1}, {"path", "tmp/x"}})},
        {"unnormalisedPath", plist({{"bookmarkVersion", 1}, {"path", dir.path() + "/../" + dir.path()}})},
        {"pathNotAString", plist({{"bookmarkVersion", 1}, {"path", 5}})},
        {"tooLarge", Data(plat::kMaxBookmarkBytes + 1, 'b')}};
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        // A new error object for each sample keeps a code from an earlier round from passing the
        // check.
        QFError error;
        EXPECT_FALSE(URLByResolvingSecurityScopedBookmarkData(data, &error));
        EXPECT_EQ(error.code, 259);
    }
    // The same helper with version 1 and a plain absolute path is accepted, so the refusals above
    // come from the altered details and not from how the samples are built.
    EXPECT_EQ(URLByResolvingSecurityScopedBookmarkData(plist({{"bookmarkVersion", 1}, {"path", dir.path()}})),
              dir.path());
}

TEST(NSURLTest, ReachableMeansAReadableFileOrStatus200) {
    lktest::LocalHttpServer server([](httplib::Server& s) {
        s.Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
        // The target would answer 200, so following the redirect would make this reachable. The
        // expected false shows that the first answer is the one that counts.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Location", "/ok");
        });
        // Status 204 is a success in HTTP, yet it is not taken as reachable.
        s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    });
    const std::pair<std::string, bool> cases[] = {{server.url("/ok"), true},
                                                  {server.url("/moved"), false},
                                                  {server.url("/empty"), false},
                                                  {server.url("/missing"), false}};
    for (const auto& [url, reachable] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(isReachable(url), reachable);
    }
    TempDir dir;
    std::ofstream(dir.file("f")) << "x";
    EXPECT_TRUE(isReachable("file://" + dir.file("f")));
    EXPECT_FALSE(isReachable("file://" + dir.file("missing")));
    // The directory exists, but a file URL has to name a file.
    EXPECT_FALSE(isReachable("file://" + dir.path()));
}
