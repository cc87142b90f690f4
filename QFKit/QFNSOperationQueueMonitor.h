// QFNSOperationQueueMonitor: keeps the set of operations under way, learnt from the operations' and envelopes'
// notifications, and announces each change.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

/// Object: the monitor; user info "operation": the operation concerned. Posted on the thread that saw the change.
extern const char* const QFNSOperationQueueMonitor_changed;

/// Made by create() (it observes through a weak reference to itself); stops observing when released. Thread-safe.
class QFNSOperationQueueMonitor : public plat::Object {
public:
    /// init
    static std::shared_ptr<QFNSOperationQueueMonitor> create();
    std::string className() const override { return "QFNSOperationQueueMonitor"; }

    /// Observes the started, added, cancelled and ended notifications of every sender. registerNotifications
    void registerNotifications();
    /// operationStarted:
    void operationStarted(const plat::Notification& notification);
    /// operationAdded:
    void operationAdded(const plat::Notification& notification);
    /// operationFinishedOrCanceled:
    void operationFinishedOrCanceled(const plat::Notification& notification);
    /// Posts QFNSOperationQueueMonitor_changed at once on this thread.
    /// postOperationQueueMonitorChangedNotificationForOperation:
    void postOperationQueueMonitorChangedNotificationForOperation(const plat::Value& operation);
    /// hasRunningOperations
    bool hasRunningOperations() const;
    /// The operations under way, each once.
    std::vector<plat::Value> monitoredOperations() const;

protected:
    QFNSOperationQueueMonitor() = default;

private:
    void add(const plat::Value& operation);
    mutable std::mutex mutex_;
    std::vector<plat::Value> monitoredOperations_;
    std::vector<plat::ObserverToken> observers_;
};
