// QFAppEngineConnector: a small synchronous REST client (GET, PUT, POST, DELETE of a path below a base URL) on
// QFURLSession, reporting the HTTP status and turning a status outside 2xx into an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/HttpTransport.h"
#include "platform/QFError.h"
#include "platform/Value.h"

/// The time limit in seconds of every connector request.
extern const double kQFDefaultAppEngineConnectorTimeout;
/// A limit on the length of string properties that callers send (not enforced by the connector).
extern const int64_t kQFAppEngineConnectorMaxStringPropertyLength;
/// "QFAppEngineConnectorErrorDomain": the error of an answer outside 2xx, with the HTTP status as its code.
extern const char* const kQFAppEngineConnectorErrorDomain;

/// Not thread-safe: one thread configures a connector and sends through it at a time; requests block that thread.
class QFAppEngineConnector {
public:
    /// A new connector on each call.
    /// defaultConnector
    static std::shared_ptr<QFAppEngineConnector> defaultConnector();

    QFAppEngineConnector() = default;

    /// Sends `method` to the base URL's text followed directly by `path` (nothing added, nothing escaped). The path
    /// must keep the request on the base URL's scheme, host and port: a path that would lead elsewhere is refused
    /// with a bad-URL error before anything is sent. Header fields, when given (even empty), go with the "API
    /// version" header; the body is sent as UTF-8. Answers the response body, also for an error status; nil for a
    /// transport failure or a time-out (30 s), with that error. A status outside 200-299 sets an error of
    /// kQFAppEngineConnectorErrorDomain whose code is the status; a 2xx status clears the out-error.
    /// sendRequestForPath:method:headerFields:bodyString:statusCode:error:
    std::optional<plat::Data> sendRequestForPath(const std::string& path, const std::string& method,
                                                 const std::optional<plat::Dictionary>& headerFields,
                                                 const std::optional<std::string>& bodyString, int64_t* statusCode,
                                                 QFError* error);

    /// Adds each field (text values; other values by their description), then the "API version" header when
    /// `apiVersion` is not -1. A field already present gets a further value.
    /// addHeaderFields:toRequest:
    void addHeaderFields(const plat::Dictionary& headerFields, plat::HttpRequest& request) const;

    /// sendGetRequestForPath:error:
    std::optional<plat::Data> sendGetRequestForPath(const std::string& path, QFError* error = nullptr);
    /// sendPutRequestForPath:bodyString:error:
    std::optional<plat::Data> sendPutRequestForPath(const std::string& path, const std::optional<std::string>& body,
                                                    QFError* error = nullptr);
    /// sendDeleteRequestForPath:error:
    std::optional<plat::Data> sendDeleteRequestForPath(const std::string& path, QFError* error = nullptr);
    /// sendGetRequestForPath:headerFields:statusCode:error:
    std::optional<plat::Data> sendGetRequestForPath(const std::string& path,
                                                    const std::optional<plat::Dictionary>& headerFields,
                                                    int64_t* statusCode, QFError* error = nullptr);
    /// sendPutRequestForPath:headerFields:bodyString:statusCode:error:
    std::optional<plat::Data> sendPutRequestForPath(const std::string& path,
                                                    const std::optional<plat::Dictionary>& headerFields,
                                                    const std::optional<std::string>& body, int64_t* statusCode,
                                                    QFError* error = nullptr);
    /// sendPostRequestForPath:headerFields:bodyString:statusCode:error:
    std::optional<plat::Data> sendPostRequestForPath(const std::string& path,
                                                     const std::optional<plat::Dictionary>& headerFields,
                                                     const std::optional<std::string>& body, int64_t* statusCode,
                                                     QFError* error = nullptr);
    /// sendDeleteRequestForPath:headerFields:statusCode:error:
    std::optional<plat::Data> sendDeleteRequestForPath(const std::string& path,
                                                       const std::optional<plat::Dictionary>& headerFields,
                                                       int64_t* statusCode, QFError* error = nullptr);

    const std::optional<std::string>& baseURL() const { return baseURL_; }
    void setBaseURL(std::optional<std::string> url) { baseURL_ = std::move(url); }
    bool loggingEnabled() const { return loggingEnabled_; }
    void setLoggingEnabled(bool enabled) { loggingEnabled_ = enabled; }
    /// -1 (the default) sends no "API version" header.
    int64_t apiVersion() const { return apiVersion_; }
    void setApiVersion(int64_t version) { apiVersion_ = version; }

    /// The text logged for a path or a body: values of fields whose names suggest a secret (password, token,
    /// secret, key, auth, signature, session) are replaced by "<redacted>" in query strings, form bodies and JSON.
    static std::string redactedForLog(const std::string& text);

private:
    bool loggingEnabled_ = false;
    std::optional<std::string> baseURL_;
    int64_t apiVersion_ = -1;
};
