// qf::Operation: one unit of work that an OperationQueue runs once, can be cancelled, and tells when it has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/Value.h"

namespace qf {

/// Thread-safe. Subclasses override main(); a queue (or a caller) runs start() once.
class Operation : public plat::Object {
public:
    std::string className() const override { return "NSOperation"; }

    /// Runs main() on the calling thread unless the operation is cancelled, then marks it finished. A second call
    /// does nothing.
    void start();
    /// The work; the base does nothing.
    virtual void main() {}
    /// Marks the operation cancelled; work under way decides itself whether to stop.
    void cancel() { cancelled_ = true; }

    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }
    /// Blocks until the operation has finished.
    void waitUntilFinished();

protected:
    /// Called once, on the thread that finished the operation, right after isFinished became true.
    virtual void didBecomeFinished() {}

private:
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> executing_ = false;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> started_ = false;
    std::mutex finishMutex_;
    std::condition_variable finishCv_;
};

}  // namespace qf
