// QFAppEngineConnector on QFURLSession.
#include "QFKit/QFAppEngineConnector.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "QFKit/QFURLSession.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

// Sends one blocking HTTP request per call to a path appended to a base URL and returns the
// response body. The GET, PUT, POST and DELETE methods only choose the method name and arguments;
// a single send function does the work. It checks the URL, fills in headers and body, sends, and
// turns the status into a cleared error or one that carries the status as its code. When logging
// is on, paths and bodies first pass through a redaction step that replaces values according to
// their names.
const double kQFDefaultAppEngineConnectorTimeout = 30.0;
const int64_t kQFAppEngineConnectorMaxStringPropertyLength = 500;
const char* const kQFAppEngineConnectorErrorDomain = "QFAppEngineConnectorErrorDomain";

namespace {

constexpr const char* kRedacted = "<redacted>";

bool isSecretName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 10> kMarks = {
        "pass", "pwd", "token", "secret", "key", "auth", "signature", "session", "credential", "cookie"};
    // The marks match anywhere in the lower-cased name, so "X-Api-Key" is hit, but so is "monkey",
    // which contains "key".
    return std::any_of(kMarks.begin(), kMarks.end(),
                       [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

void redactJSON(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretName(it.key())) {
                // The whole value is replaced, whatever its type, so nothing beneath it needs a
                // visit: {"auth":{"user":"a"},"n":1} becomes {"auth":"<redacted>","n":1}.
                it.value() = kRedacted;
            } else {
                redactJSON(it.value());
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) redactJSON(element);
    }
}

/// Redacts the secret-named values of "name=value&..." pairs.
std::string redactPairs(std::string_view pairs) {
    // Separators and pairs without "=" are copied as they are: "token=abc&page=2" becomes
    // "token=<redacted>&page=2".
    std::string out;
    size_t start = 0;
    while (start <= pairs.size()) {
        size_t end = pairs.find('&', start);
        if (end == std::string_view::npos) end = pairs.size();
        std::string_view pair = pairs.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && isSecretName(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1)).append(kRedacted);
        } else {
            out.append(pair);
        }
        if (end == pairs.size()) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

QFError badURLError(const std::string& description, const std::string& url) {
    return QFError(plat::kURLErrorDomain, static_cast<int64_t>(plat::URLErrorCode::BadURL), description,
                   plat::Dictionary{{plat::kURLErrorFailingURLStringKey, plat::Value(url)}});
}

/// Whether the standard user defaults ask for every request to be logged.
bool defaultsAskForLogging() {
    return plat::UserDefaults::standardUserDefaults().integerForKey("logLevel") >= 9;
}

std::string headerText(const plat::Value& value) {
    if (const std::string* s = value.string()) return *s;
    return value.description();
}

}  // namespace

std::shared_ptr<QFAppEngineConnector> QFAppEngineConnector::defaultConnector() {
    // Each call makes a new connector; this is not a shared instance.
    return std::make_shared<QFAppEngineConnector>();
}

std::string QFAppEngineConnector::redactedForLog(const std::string& text) {
    // The forms are tried in order: JSON, a URL with a query, then bare pairs. JSON goes first
    // because its strings may contain "?" or "=" and would otherwise be cut up as a query.
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        // The last argument makes the parser return a discarded value instead of throwing, so text
        // that merely starts like JSON falls through to the checks below.
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_discarded()) {
            redactJSON(json);
            return json.dump();
        }
    }
    size_t query = text.find('?');
    if (query != std::string::npos) {
        size_t fragment = text.find('#', query);
        // The length leaves out both the "?" and the "#": in "/a?b=1#c" they stand at 2 and 6, so
        // 6 - 2 - 1 = 3 characters, "b=1".
        std::string_view pairs = std::string_view(text).substr(query + 1, fragment == std::string::npos
                                                                               ? std::string::npos
                                                                               : fragment - query - 1);
        std::string out = text.substr(0, query + 1) + redactPairs(pairs);
        if (fragment != std::string::npos) out += text.substr(fragment);
        return out;
    }
    // The whitespace test keeps ordinary sentences that contain "=" from being treated as pairs.
    if (text.find('=') != std::string::npos && text.find_first_of(" \r\n\t") == std::string::npos) {
        return redactPairs(text);
    }
    return text;
}

void QFAppEngineConnector::addHeaderFields(const plat::Dictionary& headerFields, plat::HttpRequest& request) const {
    for (const auto& [name, value] : headerFields) request.headers.emplace_back(name, headerText(value));
    // A version of -1 stands for none, and the header is left out.
    if (apiVersion_ != -1) request.headers.emplace_back("API version", plat::format("%lu", apiVersion_));
}

std::optional<plat::Data> QFAppEngineConnector::sendRequestForPath(const std::string& path,
                                                                   const std::string& method,
                                                                   const std::optional<plat::Dictionary>& headerFields,
                                                                   const std::optional<std::string>& bodyString,
                                                                   int64_t* statusCode, QFError* error) {
    // 1. The URL, and the check that the path keeps it on the base URL's host.
    if (!baseURL_) {
        // There is no full URL to report yet, so the error carries the path in its place.
        QFSetError(error, badURLError("The connector has no base URL.", path));
        return std::nullopt;
    }
    // The two texts are joined without adding a slash, so a path that lacks one could run on into
    // the host name. That is why the parsed parts are compared below instead of the texts.
    std::string url = *baseURL_ + path;
    auto base = plat::parseURL(*baseURL_);
    auto full = plat::parseURL(url);
    if (!base || !full) {
        QFSetError(error, badURLError(plat::format("The URL %@ is not valid.", url), url));
        return std::nullopt;
    }
    if (full->scheme != base->scheme || full->host != base->host || full->port != base->port ||
        full->user != base->user) {
        QFSetError(error, badURLError(plat::format("The path %@ leads away from the host of %@.", path, *baseURL_),
                                      url));
        return std::nullopt;
    }
    plat::HttpRequest request;
    request.url = url;

    // 2. Logging, without secrets.
    bool logging = loggingEnabled_ || defaultsAskForLogging();
    if (logging) plat::logf("%@ %@", method, redactedForLog(path));

    // 3.-4. Header fields, method and body.
    if (headerFields) addHeaderFields(*headerFields, request);
    request.method = method;
    if (bodyString) {
        if (logging) plat::logf("<<%@", redactedForLog(*bodyString));
        request.body.assign(bodyString->begin(), bodyString->end());
    }

    // 5.-6. Send.
    std::optional<plat::HttpResponse> response;
    QFError sendError;
    std::optional<plat::Data> data =
        QFURLSession::sendSynchronousRequest(request, &response, {}, kQFDefaultAppEngineConnectorTimeout, true,
                                             false, &sendError);
    // Without data the transport's error is passed on and the status output stays unwritten, as it
    // does after the URL errors above. A caller that reads it must set it beforehand.
    if (!data) {
        QFSetError(error, sendError);
        return std::nullopt;
    }

    // 7. The status: every 2xx is a success; the body is answered in every case.
    int64_t status = response ? response->statusCode : 0;
    // The status is 0 when there is no response object, which the range test below then treats as
    // a failure.
    if (statusCode) *statusCode = status;
    if (status >= 200 && status <= 299) {
        // Clearing the error keeps a failure from an earlier call out of an object that the caller
        // uses again.
        if (error) *error = QFError();
        if (logging) plat::logf(">>%@", redactedForLog(std::string(data->begin(), data->end())));
    } else if (error) {
        // The looked-up text serves as the format, so a translation must keep both placeholders in
        // this order: the number, then the path.
        std::string format = plat::Bundle::mainBundle().localizedStringForKey("Got status code %ld for path %@");
        *error = QFError(kQFAppEngineConnectorErrorDomain, status, plat::format(format, status, path));
    }
    // A 404 returns its body together with an error of code 404, so callers must look at the error
    // or the status, not just at whether data came back.
    return data;
}

std::optional<plat::Data> QFAppEngineConnector::sendGetRequestForPath(const std::string& path, QFError* error) {
    // No status is handed out here; a caller learns of an answer outside 2xx from the error's
    // code, and only if it passes an error object.
    return sendRequestForPath(path, "GET", std::nullopt, std::nullopt, nullptr, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendPutRequestForPath(const std::string& path,
                                                                      const std::optional<std::string>& body,
                                                                      QFError* error) {
    // A nil body still sends the PUT, with the request's body left as it was created.
    return sendRequestForPath(path, "PUT", std::nullopt, body, nullptr, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendDeleteRequestForPath(const std::string& path, QFError* error) {
    return sendRequestForPath(path, "DELETE", std::nullopt, std::nullopt, nullptr, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendGetRequestForPath(
    const std::string& path, const std::optional<plat::Dictionary>& headerFields, int64_t* statusCode,
    QFError* error) {
    return sendRequestForPath(path, "GET", headerFields, std::nullopt, statusCode, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendPutRequestForPath(
    const std::string& path, const std::optional<plat::Dictionary>& headerFields,
    const std::optional<std::string>& body, int64_t* statusCode, QFError* error) {
    return sendRequestForPath(path, "PUT", headerFields, body, statusCode, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendPostRequestForPath(
    const std::string& path, const std::optional<plat::Dictionary>& headerFields,
    const std::optional<std::string>& body, int64_t* statusCode, QFError* error) {
    return sendRequestForPath(path, "POST", headerFields, body, statusCode, error);
}

std::optional<plat::Data> QFAppEngineConnector::sendDeleteRequestForPath(
    const std::string& path, const std::optional<plat::Dictionary>& headerFields, int64_t* statusCode,
    QFError* error) {
    // DELETE passes no body, so whatever the server needs has to be in the path or the header
    // fields.
    return sendRequestForPath(path, "DELETE", headerFields, std::nullopt, statusCode, error);
}
