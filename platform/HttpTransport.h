// The HTTP client layer: one blocking request and its response, with time-outs, redirects, uploads from memory or
// a file, downloads into memory or a file, upload progress and cancellation. The URL session of the kit and the sync
// engine's server adapter stand on it; the libcurl implementation verifies TLS peers and speaks only http and https.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// The error domain of transport failures, with the codes below (the platform's URL-loading codes).
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
/// User-info key of a transport error: the URL that failed, as text.
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

enum class URLErrorCode : int64_t {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    DataLengthExceedsMaximum = -1103,
    CannotCreateFile = -3000,
    CannotWriteToFile = -3003,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The value of the first header of that name (compared without regard to case), or nil.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    /// Sent in this order; a name given twice is sent twice.
    HttpHeaders headers;
    /// The body, unless bodyFilePath is set.
    Data body;
    /// A file streamed as the body (uploads larger than memory).
    std::string bodyFilePath;
    /// Whole-request limit in seconds; 0 or less sets none.
    double timeoutSeconds = 0;
    /// Follow 3xx answers (at most 16); otherwise a redirect answer is the response itself.
    bool followRedirects = false;
    /// Limit on a body held in memory; a larger answer fails with DataLengthExceedsMaximum.
    size_t maxBodyBytes = 256u * 1024 * 1024;
};

struct HttpResponse {
    int64_t statusCode = 0;
    /// The URL that answered (after redirects).
    std::string url;
    /// The headers of the final answer, in order.
    HttpHeaders headers;
    /// The body, unless the request asked for a download to a file.
    Data body;
    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

/// Hooks of one transfer; each is called on the thread that performs it.
struct HttpTransferControl {
    /// Polled during the transfer (at least about once a second); true ends it with URLErrorCode::Cancelled.
    std::function<bool()> isCancelled;
    /// Bytes of the body sent so far and the total (-1 when unknown), once per change.
    std::function<void(int64_t sent, int64_t total)> uploadProgress;
    /// When set, the body of the answer is written to this file (created or truncated, mode 0600) instead of memory.
    std::string downloadFilePath;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    /// Performs the request and blocks until the answer is complete, the time-out passes or the transfer is
    /// cancelled. Any HTTP status is a response; only transport failures answer nil, with an error of
    /// kURLErrorDomain. Thread-safe: concurrent calls run independent transfers.
    virtual std::optional<HttpResponse> perform(const HttpRequest& request, const HttpTransferControl& control = {},
                                                QFError* error = nullptr) = 0;

    /// The process's libcurl transport.
    static std::shared_ptr<HttpTransport> shared();
};

/// The parts of an absolute http or https URL, as the transport would use them.
struct URLParts {
    std::string scheme;
    std::string user;
    std::string host;
    /// The port given or the scheme's default.
    int port = 0;
    std::string path;
    std::string query;
};

/// Parses an absolute URL; nil for text that is not one (spaces and control characters included).
std::optional<URLParts> parseURL(const std::string& url);

}  // namespace plat
