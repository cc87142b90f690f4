// QFNSOperationQueueMonitor.
#include "QFKit/QFNSOperationQueueMonitor.h"

#include <algorithm>

#include "QFKit/QFNSOperation.h"
#include "QFKit/QFNSOperationEnvelope.h"

// Keeps a list of operations by listening to notifications, without a reference to any queue.
// Started and added notifications lead to add(), ended and cancelled ones to
// operationFinishedOrCanceled(), and both paths then post the monitor's own change notification.
// An envelope announces just its first operation before it starts, so that one may be listed while
// still queued; others appear when they start. mutex_ guards the list and the tokens and is not
// held while posting.
const char* const QFNSOperationQueueMonitor_changed = "QFNSOperationQueueMonitor_changed";

std::shared_ptr<QFNSOperationQueueMonitor> QFNSOperationQueueMonitor::create() {
    // The constructor is protected, out of reach of std::make_shared, and shared_from_this() needs
    // an existing owner, so registration follows construction.
    std::shared_ptr<QFNSOperationQueueMonitor> monitor(new QFNSOperationQueueMonitor());
    monitor->registerNotifications();
    return monitor;
}

// create() has already called this. A second call would add four more observers, and each
// notification would be handled twice.
void QFNSOperationQueueMonitor::registerNotifications() {
    std::weak_ptr<plat::Object> weakSelf = shared_from_this();
    auto observe = [&](const char* name, void (QFNSOperationQueueMonitor::*handler)(const plat::Notification&)) {
        auto token = plat::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weakSelf, handler](const plat::Notification& n) {
                if (auto self = std::static_pointer_cast<QFNSOperationQueueMonitor>(weakSelf.lock())) {
                    ((*self).*handler)(n);
                }
            });
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(token));
    };
    observe(QFNSNotificationOperation_started, &QFNSOperationQueueMonitor::operationStarted);
    observe(kQFNSOperationEnvelopeQueueEnvelope_added, &QFNSOperationQueueMonitor::operationAdded);
    observe(QFNSNotificationOperation_canceled, &QFNSOperationQueueMonitor::operationFinishedOrCanceled);
    observe(QFNSNotificationOperation_ended, &QFNSOperationQueueMonitor::operationFinishedOrCanceled);
}

void QFNSOperationQueueMonitor::add(const plat::Value& operation) {
    if (operation.isNil()) return;
    {
        std::lock_guard lock(mutex_);
        // An envelope's first operation arrives twice, when added and when started. The search
        // keeps one entry, but the change is posted both times.
        if (std::find(monitoredOperations_.begin(), monitoredOperations_.end(), operation) ==
            monitoredOperations_.end()) {
            monitoredOperations_.push_back(operation);
        }
    }
    // Posted after the lock is released: an observer that calls hasRunningOperations() on this
    // thread would otherwise block on mutex_.
    postOperationQueueMonitorChangedNotificationForOperation(operation);
}

void QFNSOperationQueueMonitor::operationStarted(const plat::Notification& notification) {
    add(notification.objectValue);
}

void QFNSOperationQueueMonitor::operationAdded(const plat::Notification& notification) {
    // Without the key a nil value goes to add(), which ignores it.
    add(notification.userInfo.count(kQFNSUserInfoKeyOperation) ? notification.userInfo.at(kQFNSUserInfoKeyOperation)
                                                                : plat::Value());
}

void QFNSOperationQueueMonitor::operationFinishedOrCanceled(const plat::Notification& notification) {
    const plat::Value& operation = notification.objectValue;
    if (operation.isNil()) return;
    {
        std::lock_guard lock(mutex_);
        // An operation that is not listed erases nothing, yet the change is still posted below.
        std::erase(monitoredOperations_, operation);
    }
    postOperationQueueMonitorChangedNotificationForOperation(operation);
}

void QFNSOperationQueueMonitor::postOperationQueueMonitorChangedNotificationForOperation(
    const plat::Value& operation) {
    plat::NotificationCenter::defaultCenter().post(QFNSOperationQueueMonitor_changed, this,
                                                   plat::Dictionary{{"operation", operation}},
                                                   plat::Value(shared_from_this()));
}

bool QFNSOperationQueueMonitor::hasRunningOperations() const {
    std::lock_guard lock(mutex_);
    return !monitoredOperations_.empty();
}

std::vector<plat::Value> QFNSOperationQueueMonitor::monitoredOperations() const {
    std::lock_guard lock(mutex_);
    return monitoredOperations_;
}
