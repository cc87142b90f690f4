// qf::Operation.
#include "QFKit/Operation.h"

namespace qf {

// Runs the work at most once, guarded by an atomic exchange, and sets the finished flag under the
// mutex so that a waiter cannot miss the notification.
void Operation::start() {
    if (started_.exchange(true)) return;
    if (!cancelled_) {
        executing_ = true;
        main();
        executing_ = false;
    }
    {
        std::lock_guard lock(finishMutex_);
        finished_ = true;
    }
    finishCv_.notify_all();
    didBecomeFinished();
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(finishMutex_);
    finishCv_.wait(lock, [this] { return finished_.load(); });
}

}  // namespace qf
