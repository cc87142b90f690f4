// SDBSynchServerAdapter: the synchronisation engine's only client of the sync server. Each step (verify the user,
// reset, open and close a session, change log, record download and upload, attachments) is an HTTP request under
// the host's base URL, answered through a promise settled on the main run loop; paging, batching and retries live
// here. Requests are built and sent in one step from the calling thread's view of the header fields, and performed
// on the global queue. What the server sends is checked before use: JSON of the expected shape, storage keys of the
// form "/obj/<Class>/<uuid>" with plain names, bounded sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sync/Promise.h"
#include "platform/HttpTransport.h"

class SDBSynchEngineDelegate;

/// The error domain of HTTP answers outside the success range; the status is under kSDBHTTPStatusCodeKey.
inline constexpr const char* kSDBSynchHTTPErrorDomain = "SDBSynchHTTPErrorDomain";
inline constexpr const char* kSDBHTTPStatusCodeKey = "SDBHTTPStatusCode";
// Part header fields of a bulk upload.
inline constexpr const char* SDBSynchServerHeaderNameStorageKey = "X-Storage-Key";
inline constexpr const char* SDBSynchServerHeaderNameClientHash = "X-Client-Hash";
inline constexpr const char* SDBSynchServerHeaderNameLastKnownRevision = "X-Last-Known-Revision";
inline constexpr const char* SDBSynchServerHeaderNameRefCount = "X-Ref-Count";

namespace synch {
/// The HTTP status an error carries; 0 for errors without a response.
int64_t httpStatusOfError(const QFError& error);
/// Whether the text is a storage key whose class and uuid are plain names (letters, digits, "_" and "-").
bool isSafeStorageKey(const std::string& text);

/// The body of a bulk upload: one part per record with header fields of its own.
class MultipartBody {
public:
    MultipartBody();
    void appendPart(const std::vector<std::pair<std::string, std::string>>& headers, const plat::Data& body);
    const std::string& boundary() const { return boundary_; }
    /// The finished body (closing delimiter included).
    plat::Data finish() const;
    size_t partCount() const { return parts_; }

private:
    std::string boundary_;
    plat::Data bytes_;
    size_t parts_ = 0;
};
}  // namespace synch

class SDBSynchServerAdapter : public std::enable_shared_from_this<SDBSynchServerAdapter> {
public:
    /// initWithBaseURL:userToken:synchEngineDelegate:libraryIdentifier:
    static std::shared_ptr<SDBSynchServerAdapter> create(std::string baseURL, std::string userToken,
                                                         std::weak_ptr<SDBSynchEngineDelegate> delegate,
                                                         std::optional<std::string> libraryIdentifier);
    /// The transport requests go through (the process's libcurl transport unless replaced).
    void setTransport(std::shared_ptr<plat::HttpTransport> transport);

    /// verifyUserWithEmail:
    synch::Promise verifyUserWithEmail(const std::string& email);
    /// resetUserDataOnServer
    synch::Promise resetUserDataOnServer() { return resetUserDataOnServerDeletingUserRecord(false); }
    /// resetUserDataOnServerDeletingUserRecord:
    synch::Promise resetUserDataOnServerDeletingUserRecord(bool deleteUser);
    /// Fulfils with "1". resetCurrentUserAndVerifyAgainWithEmail:
    synch::Promise resetCurrentUserAndVerifyAgainWithEmail(const std::string& email);
    /// Fulfils with the new session token. createSyncSessionTokenOnServerWithSessionIndexForPush:allowSchemaUpgrade:
    synch::Promise createSyncSessionTokenOnServerWithSessionIndexForPush(int64_t sessionIndex, bool allowSchemaUpgrade);
    /// createSyncSessionTokenOnServer
    synch::Promise createSyncSessionTokenOnServer() { return createSyncSessionTokenOnServerWithSessionIndexForPush(-1, false); }
    /// deleteCurrentSyncToken
    synch::Promise deleteCurrentSyncToken();
    /// Fulfils with the array of every page's keys. getChangeLogSinceSession:
    synch::Promise getChangeLogSinceSession(int64_t sessionIndex);
    /// Fulfils with the reply array. getDataForStorageKeys:
    synch::Promise getDataForStorageKeys(const std::vector<std::string>& storageKeys);
    /// The block fills the body and queues attachments; they go up first. Fulfils with the reply map.
    /// pushDataAndImagesForObjectsByConstructingBodyWithBlock:
    synch::Promise pushDataAndImagesForObjectsByConstructingBodyWithBlock(
        const std::function<void(synch::MultipartBody&)>& block);
    /// addStorageKeyWaitingForAttachmentUpload:
    void addStorageKeyWaitingForAttachmentUpload(const std::string& storageKey);
    /// removeStorageKeysWaitingForAttachmentUpload
    void removeStorageKeysWaitingForAttachmentUpload();
    std::vector<std::string> storageKeysWaitingForAttachmentUpload() const;
    /// startUploadingImagesForQueuedStorageKeys
    synch::Promise startUploadingImagesForQueuedStorageKeys();
    /// uploadImageData:forStorageKey:
    synch::Promise uploadImageData(const plat::Data& data, const std::string& storageKey);
    /// Settles `deferred` with the bytes, or nil when the server has none. downloadImageDataForStorageKey:promise:retryCount:
    void downloadImageDataForStorageKey(const std::string& storageKey, synch::Promise deferred, int64_t retryCount);
    /// apiURLForPathComponents:
    std::string apiURLForPathComponents(const std::vector<std::string>& components) const;

    std::optional<std::string> syncSessionToken() const;
    /// setSyncSessionToken:
    void setSyncSessionToken(const std::optional<std::string>& token);
    std::string userToken() const;
    /// setUserToken:
    void setUserToken(const std::string& token);
    std::optional<std::string> libraryIdentifier() const;
    void setLibraryIdentifier(const std::optional<std::string>& identifier);
    const std::string& baseURL() const { return baseURL_; }

    /// The host name; nil when unknown. computerName
    static std::optional<std::string> computerName();
    /// Login name, "_" and the SHA-256 of the serial number, or "prefs_" + login name + "_" + SHA-256 of a UUID kept in
    /// the user defaults under "syncingHostUUID". hashedComputerSerial
    static std::string hashedComputerSerial();

private:
    struct Connection {
        bool made = false;
        std::map<std::string, std::string> headers;
        plat::Data bodyData;
    };
    using Completion = std::function<void(const std::optional<plat::HttpResponse>& response, const QFError& error)>;

    SDBSynchServerAdapter() = default;
    Connection& sessionManager();
    Connection& attachmentDownloadSessionManager();
    void setHeaderOnBothConnections(const std::string& name, const std::optional<std::string>& value);
    /// Builds the request from the connection's fields and body now, performs it on the global queue and calls
    /// back on the main run loop with the response (any status) or the transport error.
    void send(Connection& connection, const std::string& method, const std::string& url, Completion completion,
              const plat::HttpHeaders& extraHeaders = {}, size_t maxBodyBytes = 64u * 1024 * 1024);
    /// Settles `promise` with the decoded JSON of a 2xx answer, else with the error.
    void sendJSON(Connection& connection, const std::string& method, const std::string& url, synch::Promise promise);
    void getChangeLogSinceSession(int64_t sessionIndex, int64_t page, synch::Promise promise, plat::Array keys);
    void getDataForStorageKeys(const std::vector<std::string>& keys, synch::Promise promise, int64_t retryCount);
    void uploadObjectDataBulkRequest(std::shared_ptr<plat::HttpRequest> request, synch::Promise promise,
                                     int64_t retryCount);
    void uploadImageData(const plat::Data& data, const std::string& storageKey, synch::Promise promise,
                         int64_t errorCount);

    std::string baseURL_;
    std::weak_ptr<SDBSynchEngineDelegate> delegate_;
    mutable std::recursive_mutex mutex_;
    std::optional<std::string> syncSessionToken_;
    std::string userToken_;
    std::optional<std::string> libraryIdentifier_;
    std::vector<std::string> attachmentQueue_;
    Connection main_, attachments_;
    std::shared_ptr<plat::HttpTransport> transport_;
};
