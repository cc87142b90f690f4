// QFNSOperation: an operation that runs a block on the main thread before its work and another after it, keeps a
// progress value, and announces its start, each progress change and its end by notifications posted on the main
// thread (the main run loop).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QFKit/Operation.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

/// Object: the operation; user info: its userInfo. Posted on the main thread as its work begins.
extern const char* const QFNSNotificationOperation_started;
/// Posted on the main thread for each change of progress (once the operation runs).
extern const char* const QFNSNotificationOperation_progressChanged;
/// Posted on the main thread once the operation has finished, also when it was cancelled before it ran.
extern const char* const QFNSNotificationOperation_ended;
/// Posted by no class of the kit; the queue monitor listens to it.
extern const char* const QFNSNotificationOperation_canceled;

/// Thread-safe. The preparation and completion blocks run on the main thread while the operation's thread waits
/// for them; started directly on the main thread they run in place.
class QFNSOperation : public qf::Operation {
public:
    using MainThreadBlock = std::function<void(QFNSOperation& operation)>;

    /// The name of the running class, a subclass that does not name itself included (without namespaces).
    std::string className() const override;

    /// Hands the notification to the main run loop and returns at once. postNotificationToMainThread:object:userInfo:
    static void postNotificationToMainThread(const std::string& name, const plat::ObjectPtr& object,
                                             plat::Dictionary userInfo);
    /// The same with this operation as object and its userInfo. postNotificationToMainThread:
    void postNotificationToMainThread(const std::string& name);

    /// Runs the operation: nothing when cancelled; otherwise the started notification, the preparation block,
    /// and internalMain() unless cancelled meanwhile. An exception of the work is logged, not passed on. main
    void main() override;
    /// The work; subclasses override it. internalMain
    virtual void internalMain() {}
    /// The completion block on the main thread (waited for), then the ended notification. didFinish
    void didFinish();

    bool indeterminate() const { return indeterminate_; }
    void setIndeterminate(bool v) { indeterminate_ = v; }
    bool registeredForKVO() const { return registeredForKVO_; }
    float progress() const { return progress_; }
    /// Each call, once the operation runs, posts QFNSNotificationOperation_progressChanged.
    void setProgress(float progress);
    plat::Dictionary userInfo() const;
    void setUserInfo(plat::Dictionary userInfo);
    MainThreadBlock mainThreadPreparationBlock() const;
    void setMainThreadPreparationBlock(MainThreadBlock block);
    MainThreadBlock mainThreadCompletionBlock() const;
    void setMainThreadCompletionBlock(MainThreadBlock block);

protected:
    void didBecomeFinished() override;

private:
    /// Runs the block on the main thread and waits for it.
    void runOnMainThread(const MainThreadBlock& block);

    std::atomic<bool> indeterminate_ = false;
    std::atomic<bool> registeredForKVO_ = false;
    std::atomic<float> progress_ = 0;
    mutable std::mutex mutex_;
    plat::Dictionary userInfo_;
    MainThreadBlock preparationBlock_;
    MainThreadBlock completionBlock_;
};
