// QFURLSession: one synchronous HTTP run (a data or a download task) with a time limit, a redirect switch and a
// caching switch, on the platform's HTTP transport. The calling thread blocks inside the transport for the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/HttpTransport.h"
#include "platform/QFError.h"
#include "platform/Value.h"

/// "com.quillforge.qfurlsession": the session's own errors (code 0).
extern const char* const kQFURLSessionErrorDomain;

class QFURLSession;

/// Receives what a caller may want to see of a run. Called on the thread that runs it.
class QFURLSessionDelegate {
public:
    virtual ~QFURLSessionDelegate() = default;
    /// Upload progress of the request body.
    /// URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:
    virtual void didSendBodyData(QFURLSession& session, int64_t bytesSent, int64_t totalBytesSent,
                                 int64_t totalBytesExpectedToSend) {}
};

/// One object serves one run at a time (and may serve several in turn). `cancelTaskWithState` may be called from
/// any thread to end a run early.
class QFURLSession : public std::enable_shared_from_this<QFURLSession> {
public:
    /// 0 before the first run and after a successful one, 1 while a run is under way, 2 after a failure, a
    /// cancellation or a time-out.
    enum State : int64_t { kStateIdle = 0, kStateRunning = 1, kStateFailed = 2 };

    /// Runs a data task with redirects refused. Any HTTP status is a success of the session: the body and the
    /// response are handed out. Nil with an error for a transport failure or a time-out.
    /// sendSynchronousRequest:returningResponse:delegate:timeoutInterval:disableCaching:error:
    static std::optional<plat::Data> sendSynchronousRequest(const plat::HttpRequest& request,
                                                            std::optional<plat::HttpResponse>* response,
                                                            std::weak_ptr<QFURLSessionDelegate> delegate,
                                                            double timeoutInterval, bool disableCaching,
                                                            QFError* error = nullptr);
    /// sendSynchronousRequest:returningResponse:delegate:timeoutInterval:disableCaching:allowRedirect:error:
    static std::optional<plat::Data> sendSynchronousRequest(const plat::HttpRequest& request,
                                                            std::optional<plat::HttpResponse>* response,
                                                            std::weak_ptr<QFURLSessionDelegate> delegate,
                                                            double timeoutInterval, bool disableCaching,
                                                            bool allowRedirect, QFError* error = nullptr);
    /// Runs a download task. Answers the path of the downloaded file, which belongs to the caller from then on
    /// (the caller removes it); nil with an error on failure, when no file is left behind.
    /// downloadRequestSynchronously:returningResponse:delegate:timeoutInterval:disableCaching:allowRedirect:error:
    static std::optional<std::string> downloadRequestSynchronously(const plat::HttpRequest& request,
                                                                   std::optional<plat::HttpResponse>* response,
                                                                   std::weak_ptr<QFURLSessionDelegate> delegate,
                                                                   double timeoutInterval, bool disableCaching,
                                                                   bool allowRedirect, QFError* error = nullptr);

    /// initWithRequest:delegate:timeoutInterval:allowRedirect:disableCaching:
    static std::shared_ptr<QFURLSession> create(plat::HttpRequest request,
                                                std::weak_ptr<QFURLSessionDelegate> delegate,
                                                double timeoutInterval, bool allowRedirect, bool disableCaching);

    /// synchronouslyDownloadDataWithResponse:error:
    std::optional<plat::Data> synchronouslyDownloadDataWithResponse(std::optional<plat::HttpResponse>* response,
                                                                    QFError* error = nullptr);
    /// synchronouslyDownloadToFileWithResponse:error:
    std::optional<std::string> synchronouslyDownloadToFileWithResponse(std::optional<plat::HttpResponse>* response,
                                                                       QFError* error = nullptr);
    /// One run, then the result: the data (a Data value) or the file path (a string value) in state 0; nil in
    /// any other state, with the received error or "Unknown error while downloading data.".
    /// synchronouslyDownloadDataToFile:withResponse:error:
    plat::Value synchronouslyDownloadDataToFile(bool toFile, std::optional<plat::HttpResponse>* response,
                                                QFError* error = nullptr);
    /// One run; the results are left in the properties.
    /// synchronouslyDownloadRequestToFile:
    void synchronouslyDownloadRequestToFile(bool toFile);
    /// Ends the run under way (if any) and sets the state last, after storing the error.
    /// cancelTaskWithState:downloadError:
    void cancelTaskWithState(int64_t state, std::optional<QFError> downloadError);

    bool disableCaching() const { return disableCaching_; }
    void setDisableCaching(bool v) { disableCaching_ = v; }
    bool allowRedirect() const { return allowRedirect_; }
    void setAllowRedirect(bool v) { allowRedirect_ = v; }
    std::weak_ptr<QFURLSessionDelegate> forwardDelegate() const;
    void setForwardDelegate(std::weak_ptr<QFURLSessionDelegate> delegate);
    std::optional<QFError> receivedError() const;
    std::optional<plat::Data> receivedData() const;
    /// The downloaded file of the last successful download run.
    std::optional<std::string> receivedFileURL() const;
    plat::HttpRequest request() const;
    void setRequest(plat::HttpRequest request);
    std::optional<plat::HttpResponse> response() const;
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    int64_t state() const { return state_; }

    /// The transport used by every session (tests may put another in place).
    static void setTransport(std::shared_ptr<plat::HttpTransport> transport);

protected:
    QFURLSession() = default;

private:
    std::atomic<bool> disableCaching_ = false;
    std::atomic<bool> allowRedirect_ = false;
    std::atomic<double> timeoutInterval_ = 0;
    std::atomic<int64_t> state_ = kStateIdle;
    std::atomic<bool> cancelRequested_ = false;
    mutable std::mutex mutex_;
    std::weak_ptr<QFURLSessionDelegate> forwardDelegate_;
    std::optional<QFError> receivedError_;
    std::optional<plat::Data> receivedData_;
    std::optional<std::string> receivedFileURL_;
    plat::HttpRequest request_;
    std::optional<plat::HttpResponse> response_;
};
