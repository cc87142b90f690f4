// QFNSOperationEnvelope.
#include "QFKit/QFNSOperationEnvelope.h"

#include <algorithm>

#include "QFKit/QFNSOperation.h"

// Groups operations that run on one queue and reports the group's beginning and end.
// startOperation() observes an operation's end and queues it; the ended notification then leads to
// operationEnded(), which drops the observer and asks allOperationsFinishedOrCanceled(). mutex_
// guards the started list and the observer map, and is released around posts, hooks and the queue,
// since these may call back into the envelope. Subclasses decide through allOperations() what
// belongs to the group.
const char* const kQFNSOperationEnvelopeQueueEnvelope_added = "QFNSOperationEnvelopeQueueEnvelope_added";
const char* const kQFNSOperationEnvelopeQueueEnvelope_finished = "QFNSOperationEnvelopeQueueEnvelope_finished";
const char* const kQFNSUserInfoKeyOperation = "operation";
const char* const kQFNSUserInfoKeyEnvelope = "envelope";

void QFNSOperationEnvelope::startOperation(const OperationPtr& operation) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = startedOperationsInternal_.empty();
    }
    auto self = shared_from_this();
    if (first) {
        plat::NotificationCenter::defaultCenter().post(
            kQFNSOperationEnvelopeQueueEnvelope_added, self.get(),
            plat::Dictionary{{kQFNSUserInfoKeyEnvelope, plat::Value(self)},
                             {kQFNSUserInfoKeyOperation, plat::Value(operation)}},
            plat::Value(self));
    }
    // A strong capture would tie the envelope's lifetime to an observation that the envelope
    // itself owns.
    std::weak_ptr<plat::Object> weakSelf = self;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        QFNSNotificationOperation_ended, operation.get(), [weakSelf](const plat::Notification& n) {
            if (auto envelope = std::static_pointer_cast<QFNSOperationEnvelope>(weakSelf.lock())) {
                envelope->operationEnded(n);
            }
        });
    {
        std::lock_guard lock(mutex_);
        endObservers_[operation.get()] = std::move(token);
    }
    willStartOperation(operation);
    {
        std::lock_guard lock(mutex_);
        startedOperationsInternal_.push_back(operation);
    }
    // Queued last, because the operation may end at once on another thread: its observer and its
    // list entry must be in place by then.
    queue_->addOperation(operation);
}

void QFNSOperationEnvelope::operationEnded(const plat::Notification& notification) {
    auto operation = notification.objectValue.objectAs<qf::Operation>();
    plat::ObserverToken token;  // removed when this scope ends, outside the lock
    {
        std::lock_guard lock(mutex_);
        // The key is the sender's address, the same pointer that startOperation() used.
        auto it = endObservers_.find(notification.object);
        if (it != endObservers_.end()) {
            token = std::move(it->second);
            endObservers_.erase(it);
        }
    }
    token.remove();
    postprocessOperation(operation);
    // Cancelled operations count even before they have ended: when two are both cancelled, the end
    // of each finds all done and posts. With the base class's nil list, every end posts.
    if (allOperationsFinishedOrCanceled()) {
        auto self = shared_from_this();
        QFNSOperation::postNotificationToMainThread(
            kQFNSOperationEnvelopeQueueEnvelope_finished, self,
            plat::Dictionary{{kQFNSUserInfoKeyOperation, plat::Value(operation)},
                             {kQFNSUserInfoKeyEnvelope, plat::Value(self)}});
    }
}

std::vector<QFNSOperationEnvelope::OperationPtr> QFNSOperationEnvelope::startedOperations() const {
    std::lock_guard lock(mutex_);
    return startedOperationsInternal_;
}

size_t QFNSOperationEnvelope::operationCount() const {
    auto all = allOperations();
    return all ? all->size() : 0;
}

bool QFNSOperationEnvelope::allOperationsFinishedOrCanceled() const {
    auto all = allOperations();
    if (!all) return true;
    return std::all_of(all->begin(), all->end(),
                       [](const OperationPtr& op) { return op->isFinished() || op->isCancelled(); });
}
