// qf::OperationQueue.
#include "QFKit/OperationQueue.h"

#include <algorithm>

namespace qf {

// Hands queued operations to worker threads that are started on demand, when none is idle and the
// limit allows another. One mutex guards the pending and running lists, the idle count and the
// stop flag, and it is released while an operation runs. A limit of 0 is raised to 1, as otherwise
// no worker would ever start.
OperationQueue::OperationQueue(std::string name, size_t maxConcurrentOperationCount)
    : name_(std::move(name)), maxConcurrent_(std::max<size_t>(1, maxConcurrentOperationCount)) {}

OperationQueue::~OperationQueue() {
    waitUntilAllOperationsAreFinished();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Joining happens without the lock, because a worker needs the mutex to see the stop flag and
    // return.
    for (auto& worker : workers_) worker.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(operation));
        if (idleWorkers_ == 0 && workers_.size() < maxConcurrent_) workers_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
}

void OperationQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        --idleWorkers_;
        if (pending_.empty()) return;  // stopping
        std::shared_ptr<Operation> operation = std::move(pending_.front());
        pending_.pop_front();
        // The move from pending to running happens under one lock, so waiters and cancellation
        // never find the operation in neither list.
        running_.push_back(operation);
        lock.unlock();
        operation->start();
        lock.lock();
        std::erase(running_, operation);
        if (pending_.empty() && running_.empty()) idleCv_.notify_all();
    }
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    // Cancelled operations stay queued; a worker still starts them, which finishes them without
    // running their work.
    for (auto& operation : pending_) operation->cancel();
    for (auto& operation : running_) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    idleCv_.wait(lock, [this] { return pending_.empty() && running_.empty(); });
}

size_t OperationQueue::operationCount() {
    std::lock_guard lock(mutex_);
    return pending_.size() + running_.size();
}

}  // namespace qf
