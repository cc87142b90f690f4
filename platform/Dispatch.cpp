// Serial queues, the global pool and run loops.
#include "platform/Dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/ThreadName.h"

namespace plat {

namespace {
// Runs queued closures in three ways: in order on a queue's own thread, spread over a shared pool,
// or on whichever thread turns a run loop. Each object adds closures under its mutex, wakes
// waiters through a condition variable and runs a closure only after releasing the mutex, so that
// closure may queue more work on the same object. The two queue types finish what is already
// queued before their threads end. Run loop timers wait in a map sorted by due time, and stopping
// is a flag that run() and runFor() clear on entry.
thread_local const SerialQueue* tCurrentQueue = nullptr;
std::atomic<double> gDelayScale{1.0};
}  // namespace

double delayScale() { return gDelayScale; }
void setDelayScale(double scale) { gDelayScale = scale; }

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::loop() {
    tCurrentQueue = this;
    setCurrentThreadName(label_);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // With the wait over, an empty list means stopping_ was set. While tasks remain they
            // run first, which is how destruction finishes the queued work.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

void SerialQueue::sync(const Task& task) {
    // Waiting on the queue's own thread would block the only thread able to run the task, so it
    // runs in place, ahead of tasks already queued.
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    async([&] {
        task();
        // The flag is set and signalled with the mutex held, so the waiter cannot return and
        // destroy m and done, which live on its stack, before notify_one() is finished.
        std::lock_guard lock(m);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(m);
    done.wait(lock, [&] { return finished; });
}

void SerialQueue::drain() { sync([] {}); }

GlobalQueue::GlobalQueue() {
    // hardware_concurrency() may answer 0 when the number is unknown; at least two threads start
    // either way.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
}

GlobalQueue::~GlobalQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void GlobalQueue::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void GlobalQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

GlobalQueue& globalQueue() {
    static GlobalQueue* queue = new GlobalQueue();  // lives to process end
    return *queue;
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();
    return *loop;
}

RunLoop& RunLoop::current() {
    // The process's first thread (whose thread ID is the process ID) runs the main run loop. Whichever thread asks
    // first, every other thread gets a loop of its own, so that work a thread posts to its own loop never runs on
    // the main thread beside it. A thread's own loop goes with the thread (only that thread ever runs it; the
    // tasks it still holds would never run).
    thread_local std::unique_ptr<RunLoop> own;
    thread_local RunLoop* loop = gettid() == getpid() ? &main() : (own = std::make_unique<RunLoop>()).get();
    return *loop;
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
}

uint64_t RunLoop::postDelayed(double seconds, Task task) {
    // A negative delay counts as 0. The scale is read once, here, so changing it later leaves
    // queued timers alone: 2 seconds at scale 0.1 falls due after 0.2.
    auto delay = std::chrono::duration<double>(std::max(0.0, seconds) * delayScale());
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // The multimap keeps timers with equal due times in the order they were added.
        timers_.emplace(due, Timed{id, std::move(task)});
    }
    cv_.notify_all();
    return id;
}

// Searches by id because the map is sorted by time. An unknown id changes nothing, and a timer
// that runOne() has already taken out still runs.
void RunLoop::cancel(uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

size_t RunLoop::pendingCount() {
    std::lock_guard lock(mutex_);
    return tasks_.size() + timers_.size();
}

// Runs at most one task and answers whether it did. Posted tasks go before due timers, and an
// earlier timer cuts short the sleep towards the deadline.
bool RunLoop::runOne(Clock::time_point deadline, bool wait) {
    Task task;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto now = Clock::now();
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
                break;
            }
            if (!timers_.empty() && timers_.begin()->first <= now) {
                task = std::move(timers_.begin()->second.task);
                timers_.erase(timers_.begin());
                break;
            }
            // stopped_ is looked at only when nothing is due, so ready work is still taken after
            // stop().
            if (!wait || stopped_ || now >= deadline) return false;
            auto until = deadline;
            if (!timers_.empty()) until = std::min(until, timers_.begin()->first);
            cv_.wait_until(lock, until);
        }
    }
    task();
    return true;
}

size_t RunLoop::pump() {
    size_t n = 0;
    while (runOne(Clock::now(), false)) ++n;
    return n;
}

void RunLoop::runFor(double seconds) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    while (Clock::now() < deadline) {
        if (!runOne(deadline, true)) {
            std::lock_guard lock(mutex_);
            if (stopped_) break;
        }
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    while (!done()) {
        if (Clock::now() >= deadline) return done();
        // Waits in slices of at most 10 ms, because done() may turn true through another thread
        // that posts nothing here.
        auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        runOne(slice, true);
    }
    return true;
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    for (;;) {
        // The 24 hours only bound one wait; the loop starts another unless stopped_ is set.
        runOne(Clock::now() + std::chrono::hours(24), true);
        std::lock_guard lock(mutex_);
        if (stopped_) return;
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

}  // namespace plat
