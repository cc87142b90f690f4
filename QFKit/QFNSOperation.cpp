// QFNSOperation.
#include "QFKit/QFNSOperation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <future>
#include <typeinfo>

#include "QFKit/NSNotificationCenter+QFExtensions.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

// Surrounds an operation's work with blocks on the main thread and notifications sent there.
// main() sets registeredForKVO_ once the operation really begins; setProgress() and
// didBecomeFinished() read that flag to tell a begun operation from one cancelled beforehand. The
// work runs on the thread that called main(), which waits for the preparation and completion
// blocks but not for notifications. mutex_ guards the user info and both blocks, while the flags
// and the progress are atomic.
const char* const QFNSNotificationOperation_started = "QFNSNotificationOperation_started";
const char* const QFNSNotificationOperation_progressChanged = "QFNSNotificationOperation_progressChanged";
const char* const QFNSNotificationOperation_ended = "QFNSNotificationOperation_ended";
const char* const QFNSNotificationOperation_canceled = "QFNSNotificationOperation_canceled";

namespace {

bool onMainThread() { return &plat::RunLoop::current() == &plat::RunLoop::main(); }

std::string demangled(const std::type_info& type) {
    int status = 0;
    // The demangler returns malloc'ed memory or null, hence the copy and std::free, which accepts
    // null.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : type.name();
    std::free(name);
    return result;
}

/// The platform's name of an exception kind, for the log line.
std::string exceptionName(const std::exception& e) {
    if (dynamic_cast<const qf::InternalInconsistency*>(&e)) return "NSInternalInconsistencyException";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "NSInvalidArgumentException";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "NSRangeException";
    return "NSGenericException";
}

}  // namespace

void QFNSOperation::postNotificationToMainThread(const std::string& name, const plat::ObjectPtr& object,
                                                 plat::Dictionary userInfo) {
    postNotificationNameToMainThread(name, object.get(), userInfo, false, 0, plat::Value(object));
}

// userInfo() takes mutex_, so a caller must not hold it.
void QFNSOperation::postNotificationToMainThread(const std::string& name) {
    postNotificationToMainThread(name, shared_from_this(), userInfo());
}

void QFNSOperation::runOnMainThread(const MainThreadBlock& block) {
    // Posting to the thread's own loop and then waiting would never end, so here the block runs in
    // place.
    if (onMainThread()) {
        block(*this);
        return;
    }
    std::promise<void> done;
    // The lambda refers to locals of this frame; the wait below keeps them alive until the block
    // has run. The main run loop must be turning meanwhile.
    plat::RunLoop::main().post([&] {
        block(*this);
        done.set_value();
    });
    done.get_future().wait();
}

void QFNSOperation::main() {
    if (isCancelled()) return;
    registeredForKVO_ = true;
    postNotificationToMainThread(QFNSNotificationOperation_started);
    if (auto preparation = mainThreadPreparationBlock()) runOnMainThread(preparation);
    // The preparation block may have cancelled the operation. registeredForKVO_ is already set, so
    // didBecomeFinished() still takes the path with the completion block.
    if (isCancelled()) return;
    try {
        internalMain();
    } catch (const std::exception& e) {
        plat::logf("QFOperation [%@]: received exception [%@ - %@] while executing: %@", className(),
                   demangled(typeid(e)), exceptionName(e), e.what());
    } catch (...) {
        plat::logf("QFOperation [%@]: received exception [%@ - %@] while executing: %@", className(), "unknown",
                   "NSGenericException", "(unknown)");
    }
}

void QFNSOperation::didBecomeFinished() {
    if (registeredForKVO_) {
        didFinish();
    } else {
        // Cancelled before it ran: no work and no blocks, but observers waiting for its end are told.
        postNotificationToMainThread(QFNSNotificationOperation_ended);
    }
}

void QFNSOperation::didFinish() {
    if (auto completion = mainThreadCompletionBlock()) runOnMainThread(completion);
    postNotificationToMainThread(QFNSNotificationOperation_ended);
}

void QFNSOperation::setProgress(float progress) {
    // Stored before posting, so an observer reads this value or a newer one. Before main() has
    // begun the value is kept without a notification.
    progress_ = progress;
    if (registeredForKVO_) postNotificationToMainThread(QFNSNotificationOperation_progressChanged);
}

plat::Dictionary QFNSOperation::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void QFNSOperation::setUserInfo(plat::Dictionary userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(userInfo);
}

QFNSOperation::MainThreadBlock QFNSOperation::mainThreadPreparationBlock() const {
    // The caller gets a copy and runs it without the lock, so the block may use this operation's
    // setters.
    std::lock_guard lock(mutex_);
    return preparationBlock_;
}

void QFNSOperation::setMainThreadPreparationBlock(MainThreadBlock block) {
    std::lock_guard lock(mutex_);
    preparationBlock_ = std::move(block);
}

QFNSOperation::MainThreadBlock QFNSOperation::mainThreadCompletionBlock() const {
    std::lock_guard lock(mutex_);
    return completionBlock_;
}

void QFNSOperation::setMainThreadCompletionBlock(MainThreadBlock block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

std::string QFNSOperation::className() const {
    // "(anonymous namespace)::Name" and "ns::Name" are reported as "Name"; template arguments stay.
    const std::string name = demangled(typeid(*this));
    // Searching backwards from the first "<" leaves qualified template arguments alone: in
    // "ns::Box<ns::Item>" the "<" is at 7, "::" is found at 2, and "Box<ns::Item>" remains.
    const size_t last = name.rfind("::", name.find('<'));
    return last == std::string::npos ? name : name.substr(last + 2);
}
