// QFURLSession on the platform's HTTP transport.
#include "QFKit/QFURLSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/Paths.h"
#include "platform/SystemLog.h"

// Runs blocking HTTP requests and turns each outcome into a body or file path, a response and an
// error. The static entry points make a session per call, which goes through
// synchronouslyDownloadDataToFile into synchronouslyDownloadRequestToFile; there the request is
// copied, its time limit settled and the transport called on the caller's thread. Results land in
// members guarded by mutex_, and state_ then decides whether the result or the error is handed
// out. Another thread ends a run through cancelTaskWithState, which raises a flag that the
// transport can read through isCancelled. The transport slot is common to all sessions and has its
// own mutex.
const char* const kQFURLSessionErrorDomain = "com.quillforge.qfurlsession";

namespace {

// A function-local static is built on first use, so static initialisers elsewhere can already call
// setTransport.
std::mutex& transportMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<plat::HttpTransport>& transportSlot() {
    static std::shared_ptr<plat::HttpTransport> transport;
    return transport;
}

std::shared_ptr<plat::HttpTransport> currentTransport() {
    std::lock_guard lock(transportMutex());
    auto& slot = transportSlot();
    // An empty slot falls back to the platform's shared transport. The caller gets its own
    // shared_ptr, so a run in progress keeps its transport alive while setTransport swaps the
    // slot.
    return slot ? slot : plat::HttpTransport::shared();
}

/// A new empty file of the caller's in the temporary directory, mode 0600; nil when none can be made.
std::optional<std::string> makeDownloadFile() {
    std::string pattern = plat::appendPathComponent(plat::temporaryDirectory(), "QFURLSession-download-XXXXXX");
    // mkstemp overwrites the X's in place, so the pattern must be writable and holds the real path
    // afterwards. The file already exists from here on, and whoever gives up the download has to
    // unlink it.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return pattern;
}

}  // namespace

void QFURLSession::setTransport(std::shared_ptr<plat::HttpTransport> transport) {
    std::lock_guard lock(transportMutex());
    // Passing null brings back the shared transport; runs already started are not affected.
    transportSlot() = std::move(transport);
}

std::optional<plat::Data> QFURLSession::sendSynchronousRequest(const plat::HttpRequest& request,
                                                               std::optional<plat::HttpResponse>* response,
                                                               std::weak_ptr<QFURLSessionDelegate> delegate,
                                                               double timeoutInterval, bool disableCaching,
                                                               QFError* error) {
    return sendSynchronousRequest(request, response, std::move(delegate), timeoutInterval, disableCaching, false,
                                  error);
}

std::optional<plat::Data> QFURLSession::sendSynchronousRequest(const plat::HttpRequest& request,
                                                               std::optional<plat::HttpResponse>* response,
                                                               std::weak_ptr<QFURLSessionDelegate> delegate,
                                                               double timeoutInterval, bool disableCaching,
                                                               bool allowRedirect, QFError* error) {
    // The session lives for this call alone: body, response and error are copied out before it is
    // destroyed.
    auto session = create(request, std::move(delegate), timeoutInterval, allowRedirect, disableCaching);
    return session->synchronouslyDownloadDataWithResponse(response, error);
}

std::optional<std::string> QFURLSession::downloadRequestSynchronously(const plat::HttpRequest& request,
                                                                      std::optional<plat::HttpResponse>* response,
                                                                      std::weak_ptr<QFURLSessionDelegate> delegate,
                                                                      double timeoutInterval, bool disableCaching,
                                                                      bool allowRedirect, QFError* error) {
    auto session = create(request, std::move(delegate), timeoutInterval, allowRedirect, disableCaching);
    return session->synchronouslyDownloadToFileWithResponse(response, error);
}

std::shared_ptr<QFURLSession> QFURLSession::create(plat::HttpRequest request,
                                                   std::weak_ptr<QFURLSessionDelegate> delegate,
                                                   double timeoutInterval, bool allowRedirect, bool disableCaching) {
    // The constructor is protected, which rules out make_shared. The fields are then filled
    // without mutex_, as no other thread can know the object yet.
    std::shared_ptr<QFURLSession> session(new QFURLSession());
    session->request_ = std::move(request);
    session->forwardDelegate_ = std::move(delegate);
    session->timeoutInterval_ = timeoutInterval;
    session->allowRedirect_ = allowRedirect;
    session->disableCaching_ = disableCaching;
    return session;
}

std::optional<plat::Data> QFURLSession::synchronouslyDownloadDataWithResponse(
    std::optional<plat::HttpResponse>* response, QFError* error) {
    plat::Value result = synchronouslyDownloadDataToFile(false, response, error);
    // A failed run gives a nil Value and so nullopt, while a successful run with an empty body
    // gives an empty Data.
    if (const plat::Data* data = result.data()) return *data;
    return std::nullopt;
}

std::optional<std::string> QFURLSession::synchronouslyDownloadToFileWithResponse(
    std::optional<plat::HttpResponse>* response, QFError* error) {
    plat::Value result = synchronouslyDownloadDataToFile(true, response, error);
    if (const std::string* path = result.string()) return *path;
    return std::nullopt;
}

plat::Value QFURLSession::synchronouslyDownloadDataToFile(bool toFile, std::optional<plat::HttpResponse>* response,
                                                          QFError* error) {
    synchronouslyDownloadRequestToFile(toFile);
    // Taken after the run, because the run locks mutex_ itself and std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    // Written on failure too: the run starts by resetting response_, so a failed one overwrites
    // the caller's old response with nullopt.
    if (response) *response = response_;
    if (state_ == kStateIdle) {
        if (toFile) return receivedFileURL_ ? plat::Value(*receivedFileURL_) : plat::Value();
        return plat::Value(receivedData_ ? *receivedData_ : plat::Data{});
    }
    // receivedError_ is still empty here when cancelTaskWithState was given no error; the generic
    // message covers that case.
    if (error) {
        *error = receivedError_ ? *receivedError_
                                : QFError(kQFURLSessionErrorDomain, 0, "Unknown error while downloading data.");
    }
    return {};
}

void QFURLSession::synchronouslyDownloadRequestToFile(bool toFile) {
    double timeout = timeoutInterval_;
    plat::HttpRequest request;
    {
        std::lock_guard lock(mutex_);
        // The run works on a copy, so the lock need not be held while the transport blocks, and a
        // setRequest during the run takes effect with the next one.
        request = request_;
        receivedError_.reset();
        receivedData_.reset();
        receivedFileURL_.reset();
        response_.reset();
    }
    // Cleared before the state becomes running: cancelTaskWithState raises the flag in that state,
    // and the opposite order could wipe out a cancellation that had just arrived.
    cancelRequested_ = false;
    state_ = kStateRunning;

    // The session's limit is added to the request's own: the shorter one of the two that are set holds.
    const double ownLimit = request.timeoutSeconds > 0 ? request.timeoutSeconds : 0;
    // Zero or less means "not set". Session 30 and request 60 give 30, and the session limit
    // holds; session 60 and request 20 give 20, and it does not; session 0 leaves the request's
    // own limit. The flag later decides whose time-out message is reported.
    const bool sessionLimitHolds = timeout > 0 && (ownLimit == 0 || timeout <= ownLimit);
    request.timeoutSeconds = sessionLimitHolds ? timeout : ownLimit;
    request.followRedirects = allowRedirect_;
    // The transport keeps no response cache, so `disableCaching` has nothing to switch off.

    plat::HttpTransferControl control;
    control.isCancelled = [this] { return cancelRequested_.load(); };
    int64_t lastSent = 0;
    // The transport reports running totals and the delegate also wants the step: totals of 1000
    // and then 2500 are passed on as steps of 1000 and 1500. lastSent is captured by reference,
    // which holds because perform returns before this function does. forwardDelegate() has
    // released mutex_ by the time the delegate runs, so the delegate may call the session's
    // accessors.
    control.uploadProgress = [this, &lastSent](int64_t sent, int64_t total) {
        if (auto delegate = forwardDelegate().lock()) delegate->didSendBodyData(*this, sent - lastSent, sent, total);
        lastSent = sent;
    };
    if (toFile) {
        auto path = makeDownloadFile();
        if (!path) {
            cancelTaskWithState(kStateFailed, QFError(plat::kURLErrorDomain,
                                                      static_cast<int64_t>(plat::URLErrorCode::CannotCreateFile),
                                                      "Cannot create a file for the download."));
            return;
        }
        control.downloadFilePath = *path;
    }

    QFError transportError;
    std::optional<plat::HttpResponse> result =
        currentTransport()->perform(request, control, &transportError);

    // Tested before the result, so a response that arrived in spite of the cancellation is dropped
    // and its file removed.
    if (cancelRequested_) {  // ended from outside: its state and error stand
        if (toFile) ::unlink(control.downloadFilePath.c_str());
        return;
    }
    if (!result) {
        // makeDownloadFile created the file before the transfer, so it exists even if nothing was
        // received.
        if (toFile) ::unlink(control.downloadFilePath.c_str());
        // Reworded just when the session's limit was the one in force; a time-out under the
        // request's own limit keeps the transport's error.
        if (sessionLimitHolds && transportError.domain == plat::kURLErrorDomain &&
            transportError.code == static_cast<int64_t>(plat::URLErrorCode::TimedOut)) {
            plat::logf("Request timed out while downloading from %@", request.url);
            transportError = QFError(kQFURLSessionErrorDomain, 0, "Timeout while downloading data.");
        }
        cancelTaskWithState(kStateFailed, transportError);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (toFile) {
            receivedFileURL_ = control.downloadFilePath;
        } else {
            receivedData_ = std::move(result->body);
        }
        // The stored response carries status and headers without the body, which is handed out
        // separately through receivedData_ or the file.
        result->body.clear();
        response_ = std::move(*result);
    }
    // Set last, so that a thread which sees the idle state after a run finds the results already
    // stored.
    state_ = kStateIdle;
}

void QFURLSession::cancelTaskWithState(int64_t state, std::optional<QFError> downloadError) {
    {
        std::lock_guard lock(mutex_);
        // Without a new error, one stored earlier in the run stays in place.
        if (downloadError) receivedError_ = std::move(downloadError);
    }
    // The flag must be raised before the state changes, since the test depends on the old state.
    // Outside a run it stays down; when the run itself reports a failure this way, the leftover
    // flag is cleared at the start of the next run.
    if (state_ == kStateRunning) cancelRequested_ = true;
    state_ = state;
}

std::weak_ptr<QFURLSessionDelegate> QFURLSession::forwardDelegate() const {
    std::lock_guard lock(mutex_);
    return forwardDelegate_;
}

void QFURLSession::setForwardDelegate(std::weak_ptr<QFURLSessionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    forwardDelegate_ = std::move(delegate);
}

std::optional<QFError> QFURLSession::receivedError() const {
    std::lock_guard lock(mutex_);
    return receivedError_;
}

std::optional<plat::Data> QFURLSession::receivedData() const {
    std::lock_guard lock(mutex_);
    return receivedData_;
}

std::optional<std::string> QFURLSession::receivedFileURL() const {
    std::lock_guard lock(mutex_);
    return receivedFileURL_;
}

plat::HttpRequest QFURLSession::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void QFURLSession::setRequest(plat::HttpRequest request) {
    std::lock_guard lock(mutex_);
    request_ = std::move(request);
}

std::optional<plat::HttpResponse> QFURLSession::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}
