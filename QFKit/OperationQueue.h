// qf::OperationQueue: runs operations on worker threads of its own, at most a given number at a time, in the order
// they were added.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QFKit/Operation.h"

namespace qf {

/// Thread-safe. Destroying the queue waits for every operation added to it.
class OperationQueue {
public:
    explicit OperationQueue(std::string name = {}, size_t maxConcurrentOperationCount = 1);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    /// Queues the operation; it runs (or, when cancelled first, just finishes) on a worker thread.
    void addOperation(std::shared_ptr<Operation> operation);
    /// Cancels every operation not yet finished.
    void cancelAllOperations();
    /// Blocks until every operation added so far has finished.
    void waitUntilAllOperationsAreFinished();
    /// Operations added and not yet finished.
    size_t operationCount();
    const std::string& name() const { return name_; }

private:
    void work();
    std::string name_;
    size_t maxConcurrent_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<std::shared_ptr<Operation>> pending_;
    std::vector<std::shared_ptr<Operation>> running_;
    std::vector<std::thread> workers_;
    size_t idleWorkers_ = 0;
    bool stopping_ = false;
};

}  // namespace qf
