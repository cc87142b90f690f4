// QFNSOperationEnvelope: starts related operations on one queue, announces when the first is started and, after each
// end, when all of them are finished or cancelled.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QFKit/OperationQueue.h"
#include "platform/NotificationCenter.h"

/// Object: the envelope; user info "envelope" and "operation" (the first one). Posted on the starting thread.
extern const char* const kQFNSOperationEnvelopeQueueEnvelope_added;
/// Object: the envelope; user info "operation" (the one that ended last) and "envelope". Posted on the main thread.
extern const char* const kQFNSOperationEnvelopeQueueEnvelope_finished;
/// User-info key "operation".
extern const char* const kQFNSUserInfoKeyOperation;
/// User-info key "envelope".
extern const char* const kQFNSUserInfoKeyEnvelope;

/// Owned by a shared_ptr (it observes notifications through a weak reference to itself). Thread-safe.
class QFNSOperationEnvelope : public plat::Object {
public:
    using OperationPtr = std::shared_ptr<qf::Operation>;

    /// initWithQeue:
    explicit QFNSOperationEnvelope(std::shared_ptr<qf::OperationQueue> queue) : queue_(std::move(queue)) {}
    static std::shared_ptr<QFNSOperationEnvelope> create(std::shared_ptr<qf::OperationQueue> queue) {
        return std::make_shared<QFNSOperationEnvelope>(std::move(queue));
    }
    std::string className() const override { return "QFNSOperationEnvelope"; }

    /// Announces the first operation, watches for the operation's end, then queues it. startOperation:
    void startOperation(const OperationPtr& operation);
    /// One operation's end: stops watching it, post-processes it, and announces the envelope's end when every
    /// operation of allOperations() is finished or cancelled. operationEnded:
    void operationEnded(const plat::Notification& notification);
    /// Every operation started through the envelope, in order. startedOperations
    std::vector<OperationPtr> startedOperations() const;
    const std::shared_ptr<qf::OperationQueue>& queue() const { return queue_; }

    // Hooks for subclasses.
    /// The operations that belong to the envelope; nil in the base. allOperations
    virtual std::optional<std::vector<OperationPtr>> allOperations() const { return std::nullopt; }
    /// operationCount
    virtual size_t operationCount() const;
    /// YES when every operation of allOperations() is finished or cancelled (so also when there are none).
    /// allOperationsFinishedOrCanceled
    virtual bool allOperationsFinishedOrCanceled() const;
    /// startProcessing
    virtual void startProcessing() {}
    /// willStartOperation:
    virtual void willStartOperation(const OperationPtr&) {}
    /// postprocessOperation:
    virtual void postprocessOperation(const OperationPtr&) {}

private:
    std::shared_ptr<qf::OperationQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<OperationPtr> startedOperationsInternal_;
    std::map<const void*, plat::ObserverToken> endObservers_;
};
