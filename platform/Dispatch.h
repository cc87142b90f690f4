// Queues and run loops: serial queues with one thread each, a shared pool for background work, and run loops that
// run posted and delayed tasks on the thread that runs them (the process's main thread runs the main run loop).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {

using Task = std::function<void()>;

/// Runs tasks one after another, in the order given, on a thread of its own.
/// Destroying the queue runs the tasks already queued, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(Task task);
    /// Runs the task on the queue and waits for it; runs it in place when called from the queue itself.
    void sync(const Task& task);
    /// Waits until every task queued before this call has run.
    void drain();
    bool isCurrent() const;

private:
    void loop();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

/// A pool of threads for background work in no particular order.
class GlobalQueue {
public:
    void async(Task task);
    ~GlobalQueue();

private:
    friend GlobalQueue& globalQueue();
    GlobalQueue();
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

GlobalQueue& globalQueue();

/// A queue of tasks and timers that runs on whichever thread runs it.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    /// The main run loop (the main queue of the process).
    static RunLoop& main();
    /// The run loop of the calling thread, made on first use: main() on the process's first thread, on any other
    /// thread a loop of its own that only that thread runs.
    static RunLoop& current();

    /// Queues a task to run on the next turn.
    void post(Task task);
    /// Queues a task to run after the delay (scaled by delayScale()); answers an id for cancel().
    uint64_t postDelayed(double seconds, Task task);
    void cancel(uint64_t id);

    /// Runs due tasks until none is left; answers how many ran. Never waits.
    size_t pump();
    /// Runs tasks for the given time, waiting for new ones.
    void runFor(double seconds);
    /// Runs until the predicate holds or the time-out passes; answers whether it held.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    /// Runs until stop() is called.
    void run();
    void stop();
    size_t pendingCount();

private:
    struct Timed {
        uint64_t id;
        Task task;
    };
    bool runOne(Clock::time_point deadline, bool wait);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::multimap<Clock::time_point, Timed> timers_;
    uint64_t nextId_ = 1;
    bool stopped_ = false;
};

/// Factor applied to every delay of the system's timers and retries; tests set it small.
double delayScale();
void setDelayScale(double scale);

}  // namespace plat
