// The libcurl transport: one easy handle per request, blocking in curl_easy_perform.
#include "platform/HttpTransport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace plat {

// Carries out HTTP requests with libcurl, one blocking call each, and gives back either a response
// or an error. perform() checks the URL with parseURL(), opens the files the caller named, sets up
// a fresh handle and then waits in curl_easy_perform(). During that wait libcurl calls the
// callbacks, which share one Transfer on perform()'s stack: they fill in the response, feed the
// upload and note why they broke off. Afterwards perform() closes the files and turns libcurl's
// result and those notes into the answer. Header lookup ignores case and gives the first match.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

namespace {

void initCurlOnce() {
    static std::once_flag once;
    // call_once makes threads that arrive together wait until the global set-up is done. Both
    // perform() and parseURL() come through here, so either may be the first use.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QFError transportError(URLErrorCode code, const std::string& description, const std::string& url) {
    return QFError(kURLErrorDomain, static_cast<int64_t>(code), description,
                   Dictionary{{kURLErrorFailingURLStringKey, Value(url)}});
}

URLErrorCode codeForCurl(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return URLErrorCode::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorCode::CannotFindHost;
        case CURLE_COULDNT_CONNECT: return URLErrorCode::CannotConnectToHost;
        // This is the result when onProgress() returns non-zero.
        case CURLE_ABORTED_BY_CALLBACK: return URLErrorCode::Cancelled;
        case CURLE_URL_MALFORMAT: return URLErrorCode::BadURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorCode::UnsupportedURL;
        case CURLE_TOO_MANY_REDIRECTS: return URLErrorCode::HTTPTooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return URLErrorCode::ServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR: return URLErrorCode::SecureConnectionFailed;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return URLErrorCode::NetworkConnectionLost;
        // A write callback that breaks off also lands here; perform() replaces the code using the
        // flags in Transfer.
        default: return URLErrorCode::Unknown;
    }
}

/// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    const HttpRequest* request = nullptr;
    const HttpTransferControl* control = nullptr;
    HttpResponse response;
    // A descriptor of -1 means the body is held in memory: the answer in response.body, the upload
    // in the request's body.
    int downloadFd = -1;
    int uploadFd = -1;
    bool bodyTooLarge = false;
    bool fileWriteFailed = false;
    // How much of the in-memory body onRead() has handed out; it never passes the body's size.
    size_t uploadOffset = 0;
    int64_t lastSent = -1;
};

// Takes a piece of the answer's body. Returning fewer bytes than were offered makes libcurl end
// the transfer with an error, so the flag set before each return of 0 is what tells perform() the
// real cause.
size_t onBody(char* ptr, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->downloadFd >= 0) {
        size_t done = 0;
        // write() may take only part of the data, so the rest is offered again; an interrupted
        // call is simply repeated.
        while (done < n) {
            ssize_t w = ::write(t->downloadFd, ptr + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                t->fileWriteFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        return n;
    }
    // Checked before the piece is added, so the body never grows past the limit: with a limit of
    // 100 and 90 bytes held, 10 more fit and 20 more end the transfer. Bodies written to a file
    // are not counted.
    if (t->response.body.size() + n > t->request->maxBodyBytes) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->response.body.insert(t->response.body.end(), ptr, ptr + n);
    return n;
}

// Called once for each header line. It returns n even for lines it skips, because a smaller count
// would end the transfer.
size_t onHeader(char* ptr, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(ptr, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new answer (after a redirect or an interim 1xx) starts over
        return n;
    }
    auto colon = line.find(':');
    // The blank line that closes the headers has no colon and is skipped here.
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Repeated names stay separate entries in the order they came, so several Set-Cookie lines all
    // survive.
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->uploadFd >= 0) {
        for (;;) {
            ssize_t r = ::read(t->uploadFd, buffer, n);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return CURL_READFUNC_ABORT;
            // A result of 0 at the end of the file tells libcurl that the upload is complete.
            return static_cast<size_t>(r);
        }
    }
    const Data& body = t->request->body;
    size_t left = body.size() - t->uploadOffset;
    // A 10-byte body read through a 4-byte buffer goes out as 4, 4 and 2 bytes, then 0 marks the
    // end.
    size_t take = std::min(left, n);
    if (take) std::memcpy(buffer, body.data() + t->uploadOffset, take);
    t->uploadOffset += take;
    return take;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this again and again during the transfer, also while no data moves, which is
    // what lets a cancellation take effect during the blocking call.
    if (t->control->isCancelled && t->control->isCancelled()) return 1;
    // Reports only a changed, non-zero count, since many calls come with no new bytes sent. An
    // unknown total is passed on as -1.
    if (t->control->uploadProgress && ulnow != t->lastSent && ulnow > 0) {
        t->lastSent = ulnow;
        t->control->uploadProgress(ulnow, ultotal > 0 ? ultotal : -1);
    }
    return 0;
}

class CurlTransport : public HttpTransport {
public:
    std::optional<HttpResponse> perform(const HttpRequest& request, const HttpTransferControl& control,
                                        QFError* error) override;
};

// Fails with nothing returned and the error set. An HTTP status such as 404 is not a failure: it
// comes back as a normal response with that statusCode.
std::optional<HttpResponse> CurlTransport::perform(const HttpRequest& request, const HttpTransferControl& control,
                                                   QFError* error) {
    initCurlOnce();
    if (!parseURL(request.url)) {
        QFSetError(error, transportError(URLErrorCode::BadURL, "unsupported URL: " + request.url, request.url));
        return std::nullopt;
    }
    Transfer t;
    t.request = &request;
    t.control = &control;

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    // libcurl keeps only a pointer to this list, so it has to stay alive until curl_easy_perform()
    // has returned.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (!curl) {
        QFSetError(error, transportError(URLErrorCode::Unknown, "cannot create a transfer", request.url));
        return std::nullopt;
    }
    if (!control.downloadFilePath.empty()) {
        // An existing file is emptied here, before anything is sent. The mode lets only the owner
        // read and write a newly created file.
        t.downloadFd = ::open(control.downloadFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (t.downloadFd < 0) {
            QFSetError(error, transportError(URLErrorCode::CannotCreateFile,
                                             "cannot create " + control.downloadFilePath + ": " + strerror(errno),
                                             request.url));
            return std::nullopt;
        }
    }
    curl_off_t uploadSize = static_cast<curl_off_t>(request.body.size());
    if (!request.bodyFilePath.empty()) {
        t.uploadFd = ::open(request.bodyFilePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (t.uploadFd < 0) {
            if (t.downloadFd >= 0) ::close(t.downloadFd);
            QFSetError(error, transportError(URLErrorCode::Unknown,
                                             "cannot read " + request.bodyFilePath + ": " + strerror(errno),
                                             request.url));
            return std::nullopt;
        }
        // The offset at the end is the file's size. The seek back to the start matters as much:
        // without it onRead() would find the end of the file at once.
        off_t end = ::lseek(t.uploadFd, 0, SEEK_END);
        ::lseek(t.uploadFd, 0, SEEK_SET);
        uploadSize = end > 0 ? end : 0;
    }

    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which does not work in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a server cannot send the transfer on to
    // another protocol.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 16L);
    if (request.timeoutSeconds > 0) {
        // Rounds to the nearest millisecond: 1.2346 seconds becomes 1235. A time-out of zero or
        // less sets no limit on the whole transfer.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000.0 + 0.5));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default in libcurl; without this line onProgress() would not run
    // and cancelling would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const std::string& method = request.method;
    bool hasBody = !request.body.empty() || t.uploadFd >= 0;
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (hasBody || method == "POST" || method == "PUT" || method == "PATCH") {
        // An upload through the read callback; the method line is set explicitly below.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        // Announces the exact size. A POST, PUT or PATCH with no body also comes this way, with
        // size 0.
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, uploadSize);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
    }
    // An upload goes out as PUT unless told otherwise, so POST, PATCH and the like are named here.
    if (method != "GET" && method != "HEAD") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        // A header line cannot carry a line break: it would start a header of the caller's text.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            // The descriptors are plain numbers that nothing closes automatically, so each early
            // return has to close those already open.
            if (t.downloadFd >= 0) ::close(t.downloadFd);
            if (t.uploadFd >= 0) ::close(t.uploadFd);
            QFSetError(error, transportError(URLErrorCode::BadURL, "invalid header field " + name, request.url));
            return std::nullopt;
        }
        if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
        // To libcurl "Name:" means leave this header out, while "Name;" means send it with an
        // empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Appending answers the head of the list, which is new for the first entry, so ownership
        // is given up and taken back around the call.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // libcurl adds these on uploads unless told not to; the caller's request says all it wants sent.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (!hasContentType) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    if (t.downloadFd >= 0) {
        // Some write errors show up only on closing, so a failed close counts as a failed write
        // even when libcurl reports success.
        if (::close(t.downloadFd) != 0) t.fileWriteFailed = true;
    }
    if (t.uploadFd >= 0) ::close(t.uploadFd);

    if (rc != CURLE_OK) {
        URLErrorCode code = codeForCurl(rc);
        // The buffer holds the more detailed message, but libcurl may leave it empty; the general
        // text for the code then stands in.
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (t.bodyTooLarge) {
            code = URLErrorCode::DataLengthExceedsMaximum;
            text = "the answer is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
        } else if (t.fileWriteFailed) {
            code = URLErrorCode::CannotWriteToFile;
            text = "cannot write " + control.downloadFilePath;
        }
        QFSetError(error, transportError(code, text, request.url));
        return std::nullopt;
    }
    if (t.fileWriteFailed) {
        QFSetError(error, transportError(URLErrorCode::CannotWriteToFile, "cannot write " + control.downloadFilePath,
                                         request.url));
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.statusCode = status;
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // The address after any redirects. The string belongs to the handle, so it is copied before
    // the handle is released.
    t.response.url = effective ? effective : request.url;
    // The response is a member of t, so without the move it would be copied, body included.
    return std::move(t.response);
}

}  // namespace

std::shared_ptr<HttpTransport> HttpTransport::shared() {
    // One object can serve all callers, because each perform() has its own handle and Transfer and
    // CurlTransport adds no fields.
    static std::shared_ptr<HttpTransport> transport = std::make_shared<CurlTransport>();
    return transport;
}

std::optional<URLParts> parseURL(const std::string& url) {
    initCurlOnce();
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    // With no flags libcurl refuses a URL that has no scheme instead of guessing one.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Gives one part as a string, empty when the URL lacks it. libcurl allocates the text, so it
    // is copied and then freed with curl_free().
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::string {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return {};
        std::string s(text);
        curl_free(text);
        return s;
    };
    URLParts parts;
    parts.scheme = part(CURLUPART_SCHEME);
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    parts.user = part(CURLUPART_USER);
    parts.host = part(CURLUPART_HOST);
    if (parts.host.empty()) return std::nullopt;
    // The flag fills in the scheme's own port when the URL names none: 443 for https, 80 for http.
    parts.port = std::atoi(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    parts.path = part(CURLUPART_PATH);
    parts.query = part(CURLUPART_QUERY);
    return parts;
}

}  // namespace plat
