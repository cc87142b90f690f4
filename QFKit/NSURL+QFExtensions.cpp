// URL conveniences.
#include "QFKit/NSURL+QFExtensions.h"

#include <arpa/inet.h>

#include <cstring>

#include <unistd.h>
#include <sys/stat.h>

#include "QFKit/QFURLSession.h"
#include "platform/Bookmark.h"
#include "platform/Format.h"

namespace {

// Converts between URL text and other forms: a query into a dictionary, socket address bytes into
// URL text, paths into bookmark data and back. It also probes whether a URL can be read. One
// splitter does the query parsing, first cutting pairs and then each pair's name and value. The
// socket address text is built in one function, and a second checks the scheme before calling it.
// The functions share no state.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

plat::Dictionary parsedQuery(const std::string& url) {
    plat::Dictionary result;
    // Cutting the fragment first keeps a "?" behind "#" from being taken for the start of the
    // query.
    std::string withoutFragment = url.substr(0, url.find('#'));
    size_t q = withoutFragment.find('?');
    if (q == std::string::npos) return result;
    std::string query = withoutFragment.substr(q + 1);
    for (const auto& piece : split(query, '&')) {
        auto parts = split(piece, '=');
        // The splitter returns at least one part even for an empty piece, so parts[0] exists:
        // "a=1&&b" gives "a" the value "1", and "" and "b" the empty string.
        result[parts[0]] = plat::Value(parts.size() == 1 ? std::string() : parts[1]);
    }
    return result;
}

std::optional<std::string> URLStringFromSockAddrData(const plat::Data& a, const std::optional<std::string>& scheme) {
    if (a.size() < 2) return std::nullopt;
    bool ipv4 = a[1] == 2 || (a[0] == AF_INET && a[1] == 0);
    bool ipv6 = a[1] == 30 || (a[0] == AF_INET6 && a[1] == 0);
    // An IPv4 address fills bytes 4 to 7 and an IPv6 address bytes 8 to 23, so shorter data would
    // be read past its end below.
    if ((!ipv4 && !ipv6) || (ipv4 && a.size() < 8) || (ipv6 && a.size() < 24)) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    // The port is stored high byte first: 0x1F, 0x90 gives 31 * 256 + 144 = 8080.
    uint16_t port = static_cast<uint16_t>(a[2] << 8 | a[3]);
    if (!inet_ntop(ipv4 ? AF_INET : AF_INET6, a.data() + (ipv4 ? 4 : 8), text, sizeof text) || port == 0)
        return std::nullopt;
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    std::string address = plat::format(ipv4 ? "%s:%d" : "[%s]:%d", text, port);
    return scheme ? plat::format("%@://%@", *scheme, address) : address;
}

std::optional<std::string> URLFromSockAddrData(const plat::Data& address, const std::optional<std::string>& scheme) {
    // A scheme is a letter followed by letters, digits, "+", "-" or "."; the rest of the text is an address and a
    // port, which are valid as they are made.
    if (scheme) {
        const std::string& s = *scheme;
        auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (s.empty() || !isAlpha(s[0])) return std::nullopt;
        for (char c : s) {
            if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
    }
    return URLStringFromSockAddrData(address, scheme);
}

std::optional<plat::Data> securityScopedBookmarkDataWithError(const std::string& fileURLPath, QFError* error) {
    return plat::bookmarkDataForPath(fileURLPath, error);
}

std::optional<std::string> URLByResolvingSecurityScopedBookmarkData(const plat::Data& bookmark, QFError* error) {
    return plat::pathByResolvingBookmarkData(bookmark, error);
}

bool isReachable(const std::string& url) {
    constexpr std::string_view kFileScheme = "file://";
    if (url.rfind(kFileScheme, 0) == 0 || url.rfind('/', 0) == 0) {
        std::string path = url.rfind(kFileScheme, 0) == 0 ? url.substr(kFileScheme.size()) : url;
        struct stat st {};
        // A folder fails the regular-file test, so it counts as not reachable even when it can be
        // read.
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
    }
    plat::HttpRequest request;
    request.url = url;
    request.method = "HEAD";
    request.timeoutSeconds = 13;
    std::optional<plat::HttpResponse> response;
    QFError error;
    auto body = QFURLSession::sendSynchronousRequest(request, &response, {}, 0, true, false, &error);
    // Only 200 counts, so an answer such as 204 makes the URL unreachable.
    return body && !error.isSet() && response && response->statusCode == 200;
}
