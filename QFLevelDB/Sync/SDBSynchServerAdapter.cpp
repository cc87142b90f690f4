// The sync server's HTTP protocol.
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "QFKit/NSData+Base64.h"
#include "QFKit/QFSystemInformation.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSynchEngineDelegate.h"
#include "QFLevelDB/Sync/SDBSynchLogger.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

namespace synch {

// Gives 0 for an error without a status, such as one made by badReply, so callers can compare with
// a real status without checking first.
int64_t httpStatusOfError(const QFError& error) {
    auto it = error.userInfo.find(kSDBHTTPStatusCodeKey);
    return it == error.userInfo.end() ? 0 : it->second.int64Value();
}

// Accepts "/obj/", a class part, a slash and an id part, at most 256 bytes in total. In
// "/obj/Note/AB-1" the search from index 5 finds the slash at 9, leaving "Note" and "AB-1". Both
// parts must be non-empty; a hyphen is allowed in the id alone. A further slash fails because it
// is not a plain character.
bool isSafeStorageKey(const std::string& text) {
    if (text.rfind("/obj/", 0) != 0) return false;
    const size_t slash = text.find('/', 5);
    if (slash == std::string::npos || slash == 5 || slash + 1 >= text.size() || text.size() > 256) return false;
    auto plain = [](std::string_view s, bool hyphen) {
        return std::all_of(s.begin(), s.end(), [hyphen](char c) {
            // The cast is needed because isalnum is undefined for negative char values, which
            // bytes above 127 can be.
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (hyphen && c == '-');
        });
    };
    return plain(std::string_view(text).substr(5, slash - 5), false) &&
           plain(std::string_view(text).substr(slash + 1), true);
}

// A new UUID for each body makes it very unlikely that the boundary also occurs inside a part.
MultipartBody::MultipartBody() : boundary_("Boundary+" + plat::newUUIDString()) {}

// Writes the delimiter line, the headers, an empty line and then the raw bytes. Header names and
// values go in as given, so they must not contain line breaks.
void MultipartBody::appendPart(const std::vector<std::pair<std::string, std::string>>& headers,
                               const plat::Data& body) {
    std::string head = "--" + boundary_ + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    // This line break belongs to the delimiter that follows, not to the part's content; without it
    // the next boundary would not start on its own line.
    bytes_.push_back('\r');
    bytes_.push_back('\n');
    ++parts_;
}

// Adds the closing delimiter to a copy, so the body itself stays open and further parts could
// still be appended.
plat::Data MultipartBody::finish() const {
    plat::Data out = bytes_;
    const std::string tail = "--" + boundary_ + "--\r\n";
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace synch

namespace {
// The pause before another try at fetching records, pushing records or downloading an attachment.
// Attachment uploads repeat without it.
constexpr double kRetryDelaySeconds = 10.0;

// Puts the status into userInfo, where httpStatusOfError finds it again; the bulk upload relies on
// this to recognise a refusal that is not worth repeating.
QFError httpError(int64_t status) {
    return QFError(kSDBSynchHTTPErrorDomain, -1011,
                   "Request failed: " + std::to_string(status),
                   {{kSDBHTTPStatusCodeKey, plat::Value(plat::Number::fromInt64(status))}});
}

QFError badReply(const std::string& what) {
    return QFError(kSDBSynchHTTPErrorDomain, -1017, "The server's reply is not usable: " + what);
}

// An empty body is a valid reply and becomes a null value, distinct from no value, which means
// that the text could not be parsed. Callers that need a map or an array must therefore check the
// type themselves.
std::optional<plat::Value> parseJSON(const plat::Data& body) {
    if (body.empty()) return plat::Value();
    return SDBSynchContainerPropagator::dictionaryFromJSONData(body);
}

// A value that cannot be encoded is sent as the JSON text null.
std::string jsonText(const plat::Value& value) {
    auto data = SDBSynchContainerPropagator::jsonDataFromDictionary(value);
    return data ? std::string(data->begin(), data->end()) : std::string("null");
}
}  // namespace

// The object has to be owned by a shared_ptr from the start, because the asynchronous methods call
// weak_from_this().
std::shared_ptr<SDBSynchServerAdapter> SDBSynchServerAdapter::create(std::string baseURL, std::string userToken,
                                                                     std::weak_ptr<SDBSynchEngineDelegate> delegate,
                                                                     std::optional<std::string> libraryIdentifier) {
    std::shared_ptr<SDBSynchServerAdapter> adapter(new SDBSynchServerAdapter());
    adapter->baseURL_ = std::move(baseURL);
    adapter->userToken_ = std::move(userToken);
    adapter->delegate_ = std::move(delegate);
    adapter->libraryIdentifier_ = std::move(libraryIdentifier);
    adapter->transport_ = plat::HttpTransport::shared();
    return adapter;
}

// Requests already started keep the transport they copied; the new one serves later sends.
void SDBSynchServerAdapter::setTransport(std::shared_ptr<plat::HttpTransport> transport) {
    std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
}

std::optional<std::string> SDBSynchServerAdapter::computerName() {
    char name[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if a long name is cut
    // off.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return std::nullopt;
    return std::string(name);
}

// Builds a stable name for this machine and account: the login, an underscore and the digest of
// the serial, so the serial itself is not sent. The login part is empty if the account cannot be
// looked up.
std::string SDBSynchServerAdapter::hashedComputerSerial() {
    std::string login;
    if (const passwd* pw = getpwuid(getuid())) login = pw->pw_name;
    std::string prefix;
    std::optional<std::string> source = QFCopySerial();
    if (!source) {
        // Without a serial, a random identifier takes its place and is kept in the user defaults,
        // so later calls give the same result. The prefix keeps such names apart from those based
        // on a serial.
        prefix = "prefs_";
        auto& defaults = plat::UserDefaults::standardUserDefaults();
        source = defaults.stringForKey("syncingHostUUID");
        if (!source) {
            source = plat::newUUIDString();
            defaults.setObject(plat::Value(*source), "syncingHostUUID");
        }
    }
    return prefix + login + "_" + sha256DigestString(plat::Data(source->begin(), source->end()));
}

// Puts exactly one slash between parts whether or not the base ends in one: "base" and "base/"
// with {"users", "verify"} both give "base/users/verify". Components are not percent-encoded, so
// they must already fit in a URL.
std::string SDBSynchServerAdapter::apiURLForPathComponents(const std::vector<std::string>& components) const {
    std::string url = baseURL_;
    for (const std::string& component : components) {
        if (url.empty() || url.back() != '/') url += '/';
        url += component;
    }
    return url;
}

// ------------------------------------------------------------------------------------------------ connections

SDBSynchServerAdapter::Connection& SDBSynchServerAdapter::sessionManager() {
    // Several callers enter here, or call send(), while they already hold mutex_ on the same
    // thread, so the mutex has to be a recursive one.
    std::lock_guard lock(mutex_);
    // The fixed headers are filled in on first use. Later token changes arrive through
    // setHeaderOnBothConnections, not by filling them in again.
    if (!main_.made) {
        main_.made = true;
        main_.headers["Authorization"] = "Bearer " + userToken_;
        if (syncSessionToken_) main_.headers["X-Sync-Token"] = *syncSessionToken_;
        if (auto name = computerName()) main_.headers["X-Machine-Name"] = *name;
    }
    // The connection is shared by successive requests, so headers that belong to one kind of
    // request are dropped on each access. A caller that needs one must set it after this call, not
    // before.
    main_.headers.erase("X-Last-Known-Sync-Session-For-Push");
    main_.headers.erase("X-Last-Known-Sync-Session");
    return main_;
}

// Kept apart from the main connection so that downloads do not pick up the headers and body
// prepared there for other requests.
SDBSynchServerAdapter::Connection& SDBSynchServerAdapter::attachmentDownloadSessionManager() {
    std::lock_guard lock(mutex_);
    if (!attachments_.made) {
        attachments_.made = true;
        attachments_.headers["Authorization"] = "Bearer " + userToken_;
        if (syncSessionToken_) attachments_.headers["X-Sync-Token"] = *syncSessionToken_;
    }
    return attachments_;
}

// No value removes the header. Both accessors create their connection if needed, so the header is
// in place even before the first request.
void SDBSynchServerAdapter::setHeaderOnBothConnections(const std::string& name,
                                                       const std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    for (Connection* c : {&sessionManager(), &attachmentDownloadSessionManager()}) {
        if (value) {
            c->headers[name] = *value;
        } else {
            c->headers.erase(name);
        }
    }
}

std::optional<std::string> SDBSynchServerAdapter::syncSessionToken() const {
    std::lock_guard lock(mutex_);
    return syncSessionToken_;
}

void SDBSynchServerAdapter::setSyncSessionToken(const std::optional<std::string>& token) {
    std::lock_guard lock(mutex_);
    // An unchanged token leaves the headers alone. The stored copy must be set before the headers,
    // because a connection created during that call reads it.
    if (token == syncSessionToken_) return;
    syncSessionToken_ = token;
    setHeaderOnBothConnections("X-Sync-Token", token);
}

std::string SDBSynchServerAdapter::userToken() const {
    std::lock_guard lock(mutex_);
    return userToken_;
}

void SDBSynchServerAdapter::setUserToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (token == userToken_) return;
    userToken_ = token;
    setHeaderOnBothConnections("Authorization", "Bearer " + token);
}

std::optional<std::string> SDBSynchServerAdapter::libraryIdentifier() const {
    std::lock_guard lock(mutex_);
    return libraryIdentifier_;
}

// Touches no headers; the value is read when the next sync token is requested.
void SDBSynchServerAdapter::setLibraryIdentifier(const std::optional<std::string>& identifier) {
    std::lock_guard lock(mutex_);
    libraryIdentifier_ = identifier;
}

// ------------------------------------------------------------------------------------------------ sending

void SDBSynchServerAdapter::send(Connection& connection, const std::string& method, const std::string& url,
                                 Completion completion, const plat::HttpHeaders& extraHeaders, size_t maxBodyBytes) {
    auto request = std::make_shared<plat::HttpRequest>();
    std::shared_ptr<plat::HttpTransport> transport;
    {
        // Headers and body are copied under the lock, so the connection may be refilled for
        // another request as soon as this method returns.
        std::lock_guard lock(mutex_);
        request->url = url;
        request->method = method;
        for (const auto& [name, value] : connection.headers) request->headers.emplace_back(name, value);
        // Extra headers are appended, not merged: a name that the connection already has would
        // appear twice.
        for (const auto& header : extraHeaders) request->headers.push_back(header);
        request->body = connection.bodyData;
        request->maxBodyBytes = maxBodyBytes;
        request->timeoutSeconds = 300;
        transport = transport_;
    }
    plat::globalQueue().async([request, transport, completion = std::move(completion)] {
        QFError error;
        std::optional<plat::HttpResponse> response = transport->perform(*request, {}, &error);
        plat::RunLoop::main().post([response = std::move(response), error, completion] { completion(response, error); });
    });
}

// Settles the promise in one of four ways: the transport's error, an error carrying the status if
// it lies outside 200 to 299, an error for unreadable JSON, or the parsed value. An empty body
// fulfils it with null.
void SDBSynchServerAdapter::sendJSON(Connection& connection, const std::string& method, const std::string& url,
                                     synch::Promise promise) {
    send(connection, method, url, [promise](const std::optional<plat::HttpResponse>& response, const QFError& error) {
        if (!response) return promise.fail(error);
        if (response->statusCode < 200 || response->statusCode > 299) return promise.fail(httpError(response->statusCode));
        auto json = parseJSON(response->body);
        if (!json) return promise.fail(badReply("no JSON"));
        promise.fulfil(*json);
    });
}

// ------------------------------------------------------------------------------------------------ user and session

synch::Promise SDBSynchServerAdapter::verifyUserWithEmail(const std::string& email) {
    synch::Promise promise;
    plat::Dictionary body{{"email", plat::Value(email)},
                          {"token", plat::Value(userToken())},
                          {"hostUUID", plat::Value(hashedComputerSerial())}};
    if (auto name = computerName()) body["hostname"] = plat::Value(*name);
    const std::string text = jsonText(plat::Value(body));
    Connection& c = sessionManager();
    {
        // The lock spans filling the connection and sending, so another thread cannot swap the
        // headers or body before send() has copied them.
        std::lock_guard lock(mutex_);
        c.headers["Content-Type"] = "application/json";
        c.bodyData.assign(text.begin(), text.end());
        sendJSON(c, "POST", apiURLForPathComponents({"users", "verify"}), promise);
    }
    // A success status is not enough: an empty reply arrives as null, and this turns anything but
    // a map into a failure.
    return promise.then([](const plat::Value& reply) {
        return reply.isDictionary() ? synch::Promise::fulfilled(reply) : synch::Promise::failed(badReply("users/verify"));
    });
}

synch::Promise SDBSynchServerAdapter::resetUserDataOnServerDeletingUserRecord(bool deleteUser) {
    SDBSynchLog("Resetting user on server with DELETE flag %c", deleteUser ? 1 : 0);
    synch::Promise promise;
    Connection& c = sessionManager();
    std::lock_guard lock(mutex_);
    c.bodyData.clear();
    std::string url = apiURLForPathComponents({"users", "reset"});
    if (deleteUser) url += "?delete=true";
    sendJSON(c, "GET", url, promise);
    return promise;
}

// Asks for the user record to be deleted and then verifies again. The outcome of the reset is
// ignored: the result depends on the verification alone.
synch::Promise SDBSynchServerAdapter::resetCurrentUserAndVerifyAgainWithEmail(const std::string& email) {
    synch::Promise result;
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    // The parameter is generic because the same handler receives a value after success and an
    // error after failure.
    auto verify = [weak, email, result](const auto&) {
        auto self = weak.lock();
        if (!self) return result.fail(badReply("adapter released"));
        self->verifyUserWithEmail(email)
            .onFulfilled([result](const plat::Value&) { result.fulfil("1"); })
            .onFailed([result](const QFError& e) { result.fail(e); });
    };
    resetUserDataOnServerDeletingUserRecord(true).onFulfilled(verify).onFailed(verify);
    return result;
}

// A negative index means that no earlier session is known, and the header for it is then left out;
// 0 counts as a real index. If the delegate is gone, schema version 0 is sent.
synch::Promise SDBSynchServerAdapter::createSyncSessionTokenOnServerWithSessionIndexForPush(int64_t sessionIndex,
                                                                                          bool allowSchemaUpgrade) {
    if (sessionIndex >= 0) {
        SDBSynchLog("Creating sync session token with index %ld", sessionIndex);
    } else {
        SDBSynchLog("Creating sync session without sync index");
    }
    if (allowSchemaUpgrade) SDBSynchLog("Creating sync session token with schema upgrade enabled");
    auto delegate = delegate_.lock();
    const int64_t schemaVersion = delegate ? delegate->currentSchemaVersion() : 0;
    synch::Promise promise;
    Connection& c = sessionManager();
    {
        std::lock_guard lock(mutex_);
        // These values stay on the shared connection after this request, so later requests on it
        // carry them as well.
        c.headers["X-Schema-Version"] = std::to_string(schemaVersion);
        c.headers["X-Host-Hash"] = hashedComputerSerial();
        if (libraryIdentifier_) c.headers["X-Library-Identifier"] = *libraryIdentifier_;
        if (sessionIndex >= 0) {
            c.headers["X-Last-Known-Sync-Session-For-Push"] = std::to_string(sessionIndex);
        } else {
            c.headers.erase("X-Last-Known-Sync-Session-For-Push");
        }
        if (allowSchemaUpgrade) {
            c.headers["X-Allow-Schema-Update"] = "1";
        } else {
            // Has to be removed explicitly: sessionManager() does not clear it, and a permission
            // from an earlier call would otherwise apply to this one too.
            c.headers.erase("X-Allow-Schema-Update");
        }
        c.bodyData.clear();
        sendJSON(c, "POST", apiURLForPathComponents({"syncTokens"}), promise);
    }
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    return promise.then([weak](const plat::Value& reply) {
        const std::string* token = reply["uuid"].string();
        if (!token || token->empty()) return synch::Promise::failed(badReply("syncTokens without a token"));
        // The token is stored before the returned promise is fulfilled, so whoever waits for it
        // can send further requests at once under the new session.
        if (auto self = weak.lock()) self->setSyncSessionToken(*token);
        return synch::Promise::fulfilled(*token);
    });
}

// Leaves the stored token and its header in place; replacing or clearing them is up to
// setSyncSessionToken.
synch::Promise SDBSynchServerAdapter::deleteCurrentSyncToken() {
    SDBSynchLog("deleting synch token on server");
    synch::Promise promise;
    Connection& c = sessionManager();
    std::lock_guard lock(mutex_);
    c.headers["X-Host-Hash"] = hashedComputerSerial();
    c.bodyData.clear();
    sendJSON(c, "DELETE", apiURLForPathComponents({"syncTokens", syncSessionToken_.value_or("")}), promise);
    return promise;
}

// ------------------------------------------------------------------------------------------------ change log

synch::Promise SDBSynchServerAdapter::getChangeLogSinceSession(int64_t sessionIndex) {
    synch::Promise promise;
    getChangeLogSinceSession(sessionIndex, 0, promise, {});
    return promise;
}

// Fetches one page and calls itself for the next, handing on the keys collected so far. The
// promise is settled once, at the end or at the first error. If pages 0 and 1 bring two keys and
// one key and page 2 answers 404, the result is three keys.
void SDBSynchServerAdapter::getChangeLogSinceSession(int64_t sessionIndex, int64_t page, synch::Promise promise,
                                                     plat::Array keys) {
    Connection& c = sessionManager();
    std::lock_guard lock(mutex_);
    c.headers["X-Last-Known-Sync-Session"] = std::to_string(sessionIndex);
    c.headers["X-Page-Index"] = std::to_string(page);
    c.bodyData.clear();
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    send(c, "GET", apiURLForPathComponents({"changeLog"}),
         [weak, sessionIndex, page, promise, keys = std::move(keys)](const std::optional<plat::HttpResponse>& response,
                                                                     const QFError& error) mutable {
             if (!response) return promise.fail(error);
             // The normal end of the log, not an error. On page 0 it means that nothing has
             // changed, and the result is an empty array. An empty page does not end the loop.
             if (response->statusCode == 404) return promise.fulfil(plat::Value(std::move(keys)));
             if (response->statusCode < 200 || response->statusCode > 299) {
                 return promise.fail(httpError(response->statusCode));
             }
             auto json = parseJSON(response->body);
             const plat::Array* changed = json ? (*json)["changedUUIDs"].array() : nullptr;
             if (!changed) return promise.fail(badReply("changeLog without changedUUIDs"));
             for (const plat::Value& key : *changed) {
                 // One malformed key rejects the whole log, so what reaches the caller consists of
                 // well-formed keys alone.
                 if (!key.string() || !synch::isSafeStorageKey(*key.string())) {
                     return promise.fail(badReply("changeLog entry " + key.description()));
                 }
                 keys.push_back(key);
             }
             auto self = weak.lock();
             if (!self) return promise.fail(badReply("adapter released"));
             self->getChangeLogSinceSession(sessionIndex, page + 1, promise, std::move(keys));
         });
}

// ------------------------------------------------------------------------------------------------ records

synch::Promise SDBSynchServerAdapter::getDataForStorageKeys(const std::vector<std::string>& storageKeys) {
    synch::Promise promise;
    getDataForStorageKeys(storageKeys, promise, 0);
    return promise;
}

// Tries up to four times, with retryCount running from 0 to 3 and a pause between tries. Unlike
// the bulk push, it repeats after any HTTP status outside the success range.
void SDBSynchServerAdapter::getDataForStorageKeys(const std::vector<std::string>& keys, synch::Promise promise,
                                                  int64_t retryCount) {
    plat::Array array;
    for (const auto& key : keys) array.emplace_back(key);
    const std::string text = jsonText(plat::Value(array));
    Connection& c = sessionManager();
    std::lock_guard lock(mutex_);
    c.headers["Content-Type"] = "application/json";
    c.bodyData.assign(text.begin(), text.end());
    // Each try gets its own promise, so a failed one can be repeated while the caller's promise
    // stays open.
    synch::Promise attempt;
    sendJSON(c, "POST", apiURLForPathComponents({"bulk", "get"}), attempt);
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    attempt.onFulfilled([promise](const plat::Value& reply) {
        // A reply of the wrong type is final: it arrives as a success, so the retry path below
        // does not see it.
        if (!reply.isArray()) return promise.fail(badReply("bulk/get is no array"));
        promise.fulfil(reply);
    });
    attempt.onFailed([weak, keys, promise, retryCount](const QFError& error) {
        SDBSynchLog("getDataForStorageKeys: failed with error: %@", plat::Value(error.localizedDescription()));
        if (retryCount > 2) {
            SDBSynchLog("getDataForStorageKeys: max retry count reached, giving up");
            return promise.fail(error);
        }
        // Holding the adapter weakly means that a waiting retry does not keep it alive.
        plat::RunLoop::main().postDelayed(kRetryDelaySeconds, [weak, keys, promise, retryCount] {
            if (auto self = weak.lock()) self->getDataForStorageKeys(keys, promise, retryCount + 1);
        });
    });
}

// Builds the body once, uploads the queued attachments and sends the records only after those
// uploads succeeded. If an attachment fails, no record is sent, so the server does not receive
// records ahead of their pictures.
synch::Promise SDBSynchServerAdapter::pushDataAndImagesForObjectsByConstructingBodyWithBlock(
    const std::function<void(synch::MultipartBody&)>& block) {
    synch::MultipartBody body;
    block(body);
    auto request = std::make_shared<plat::HttpRequest>();
    {
        Connection& c = sessionManager();
        std::lock_guard lock(mutex_);
        c.bodyData.clear();
        request->url = apiURLForPathComponents({"bulk"});
        request->method = "POST";
        // Takes a snapshot of the headers now, because the attachment uploads that follow
        // overwrite the connection's headers and body. A leftover Content-Type is skipped, since
        // the multipart type with its boundary has to be the one sent.
        for (const auto& [name, value] : c.headers) {
            if (name != "Content-Type") request->headers.emplace_back(name, value);
        }
        request->headers.emplace_back("Content-Type", "multipart/mixed; boundary=" + body.boundary());
        request->body = body.finish();
        // Limits the reply, not the upload, to 64 MiB.
        request->maxBodyBytes = 64u * 1024 * 1024;
        request->timeoutSeconds = 300;
    }
    synch::Promise result;
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    startUploadingImagesForQueuedStorageKeys()
        .onFulfilled([weak, request, result](const plat::Value&) {
            auto self = weak.lock();
            if (!self) return result.fail(badReply("adapter released"));
            self->uploadObjectDataBulkRequest(request, result, 0);
        })
        .onFailed([result](const QFError& e) { result.fail(e); });
    return result;
}

// Sends the same prepared request on each try, so repeats carry identical bytes and headers. It
// uses the transport directly, since send() would build a request from the connection instead.
void SDBSynchServerAdapter::uploadObjectDataBulkRequest(std::shared_ptr<plat::HttpRequest> request,
                                                        synch::Promise promise, int64_t retryCount) {
    std::shared_ptr<plat::HttpTransport> transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    auto retryOrFail = [weak, request, promise, retryCount](const QFError& error) {
        // Status 406 is final at once. Other failures are repeated until retryCount is 3, which
        // makes four tries with three pauses of ten seconds.
        if (synch::httpStatusOfError(error) == 406 || retryCount >= 3) {
            SDBSynchLog("uploadObjectDataBulkRequest: received error %@, giving up", error);
            return promise.fail(error);
        }
        SDBSynchLog("uploadObjectDataBulkRequest: received error %@, retrying in %.1lf seconds", error,
                    kRetryDelaySeconds);
        plat::RunLoop::main().postDelayed(kRetryDelaySeconds, [weak, request, promise, retryCount] {
            if (auto self = weak.lock()) self->uploadObjectDataBulkRequest(request, promise, retryCount + 1);
        });
    };
    plat::globalQueue().async([request, transport, promise, retryOrFail] {
        QFError error;
        std::optional<plat::HttpResponse> response = transport->perform(*request, {}, &error);
        plat::RunLoop::main().post([response = std::move(response), error, promise, retryOrFail] {
            if (!response) return retryOrFail(error);
            if (response->statusCode < 200 || response->statusCode > 299) return retryOrFail(httpError(response->statusCode));
            auto json = parseJSON(response->body);
            // The server has answered with success, so an unusable body fails the push without
            // sending the records a second time.
            if (!json || !json->isDictionary()) return promise.fail(badReply("bulk reply is no map"));
            promise.fulfil(*json);
        });
    });
}

// ------------------------------------------------------------------------------------------------ attachments

void SDBSynchServerAdapter::addStorageKeyWaitingForAttachmentUpload(const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    attachmentQueue_.push_back(storageKey);
}

void SDBSynchServerAdapter::removeStorageKeysWaitingForAttachmentUpload() {
    std::lock_guard lock(mutex_);
    attachmentQueue_.clear();
}

std::vector<std::string> SDBSynchServerAdapter::storageKeysWaitingForAttachmentUpload() const {
    std::lock_guard lock(mutex_);
    return attachmentQueue_;
}

// Starts the uploads without waiting for one another and joins them in one promise. Keys whose
// attachment is missing or empty are skipped, as are all keys if the delegate is gone.
synch::Promise SDBSynchServerAdapter::startUploadingImagesForQueuedStorageKeys() {
    std::vector<synch::Promise> uploads;
    auto delegate = delegate_.lock();
    // Loops over a copy, so the delegate is called without the lock and may change the queue
    // meanwhile.
    for (const std::string& key : storageKeysWaitingForAttachmentUpload()) {
        std::optional<plat::Data> data = delegate ? delegate->attachmentDataForStorageKey(key) : std::nullopt;
        if (!data || data->empty()) continue;
        uploads.push_back(uploadImageData(*data, key));
    }
    return synch::Promise::all(uploads);
}

synch::Promise SDBSynchServerAdapter::uploadImageData(const plat::Data& data, const std::string& storageKey) {
    synch::Promise promise;
    uploadImageData(data, storageKey, promise, 0);
    return promise;
}

namespace {
// Lower-cases the id so that uploads and downloads name an attachment alike, however the storage
// key is written.
std::string attachmentUUID(const std::string& storageKey) {
    std::string uuid = SDBContext::uuidFromStorageKey(storageKey);
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
    return uuid;
}

// An attachment is a picture: JPEG, PNG or GIF, whatever parameters follow the media type.
bool isAcceptedAttachmentType(const std::optional<std::string>& contentType) {
    // A reply without a type is refused. Otherwise the part before the first semicolon is compared
    // without regard to case or surrounding blanks: " Image/PNG ; q=1" becomes "image/png" and is
    // accepted.
    if (!contentType) return false;
    std::string type = contentType->substr(0, contentType->find(';'));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(type.begin());
    return type == "image/jpeg" || type == "image/png" || type == "image/gif";
}

QFError unacceptableAttachment(const std::optional<std::string>& contentType) {
    return QFError(kSDBSynchHTTPErrorDomain, -1016,
                   "Request failed: unacceptable content-type: " + contentType.value_or("(none)"));
}
}  // namespace

// Succeeds on any status from 200 to 299 and ignores the reply's body. Any other outcome is
// repeated at once, up to four tries in total, and the last error is the one reported.
void SDBSynchServerAdapter::uploadImageData(const plat::Data& data, const std::string& storageKey,
                                            synch::Promise promise, int64_t errorCount) {
    Connection& c = sessionManager();
    std::lock_guard lock(mutex_);
    c.bodyData = data;
    c.headers["X-Attachment-UUID"] = attachmentUUID(storageKey);
    c.headers["Content-Type"] = "image/jpeg";
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    // The data is captured by value because the connection's body is cleared below, before the
    // reply arrives, and a repeat has to fill it again.
    send(c, "PUT", apiURLForPathComponents({"attachment"}),
         [weak, data, storageKey, promise, errorCount](const std::optional<plat::HttpResponse>& response,
                                                       const QFError& transportError) {
             QFError error = transportError;
             if (response && response->statusCode >= 200 && response->statusCode <= 299) return promise.fulfil();
             if (response) error = httpError(response->statusCode);
             if (errorCount >= 3) return promise.fail(error);
             if (auto self = weak.lock()) self->uploadImageData(data, storageKey, promise, errorCount + 1);
         });
    // send() has already copied the bytes, so the shared connection need not hold on to the
    // picture.
    c.bodyData.clear();
}

// Fulfils with the bytes if the status is a success and the type is accepted. A success with
// another type counts as a failure and is repeated like one, up to four tries in total.
void SDBSynchServerAdapter::downloadImageDataForStorageKey(const std::string& storageKey, synch::Promise deferred,
                                                           int64_t retryCount) {
    Connection& c = attachmentDownloadSessionManager();
    std::weak_ptr<SDBSynchServerAdapter> weak = weak_from_this();
    auto completion = [weak, storageKey, deferred, retryCount](const std::optional<plat::HttpResponse>& response,
                                                              const QFError& transportError) {
        const bool success = response && response->statusCode >= 200 && response->statusCode <= 299;
        if (success && isAcceptedAttachmentType(response->header("Content-Type"))) {
            return deferred.fulfil(plat::Value(response->body));
        }
        // The server has no such attachment. That is an answer, not an error, so the promise is
        // fulfilled without data and nothing is repeated.
        if (response && response->statusCode == 404) return deferred.fulfil();
        // The type is named only if the status was fine; otherwise the status decides, and without
        // a response the transport's own error is used.
        const QFError error = success ? unacceptableAttachment(response->header("Content-Type"))
                                      : response ? httpError(response->statusCode) : transportError;
        if (retryCount > 2) {
            SDBSynchLog("downloadImageDataForStorageKey: received error %@, giving up", error);
            return deferred.fail(error);
        }
        SDBSynchLog("downloadImageDataForStorageKey: received error %@, retrying in %.1lf seconds", error,
                    kRetryDelaySeconds);
        plat::RunLoop::main().postDelayed(kRetryDelaySeconds, [weak, storageKey, deferred, retryCount] {
            if (auto self = weak.lock()) self->downloadImageDataForStorageKey(storageKey, deferred, retryCount + 1);
        });
    };
    std::lock_guard lock(mutex_);
    c.bodyData.clear();
    // The id travels with this request instead of being stored on the connection, so downloads
    // running at the same time do not overwrite each other's. The reply is limited to 32 MiB.
    send(c, "GET", apiURLForPathComponents({"attachment"}), completion,
         {{"X-Attachment-UUID", attachmentUUID(storageKey)}}, 32u * 1024 * 1024);
}
