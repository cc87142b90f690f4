// Operations, block operations, envelopes and the queue monitor: notifications in order on the main thread,
// progress, cancellation before and during a run.
#include "QFKit/QFNSOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "QFKit/QFNSBlockOperation.h"
#include "QFKit/QFNSOperationEnvelope.h"
#include "QFKit/QFNSOperationQueueMonitor.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

namespace {

/// Records notifications and main-thread events in the order the main thread sees them.
class EventLog {
public:
    explicit EventLog(std::vector<std::string> names) {
        for (const auto& name : names) {
            // The null object subscribes to every sender, so a log also hears operations that its
            // test did not create.
            tokens_.push_back(plat::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const plat::Notification& n) {
                    // add() takes and releases the mutex on its own. It has to run before the
                    // guard below, because std::mutex is not recursive and calling it with the
                    // lock held would deadlock.
                    add(n.name);
                    std::lock_guard lock(mutex_);
                    notifications_.push_back(n);
                }));
        }
    }
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Hands out a copy, so callers can compare or iterate without holding the lock.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<plat::Notification> notifications() {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    size_t count(const std::string& name) {
        auto all = events();
        return std::count(all.begin(), all.end(), name);
    }
    /// Pumps the main run loop until the event has been seen `times` times (at most ten seconds).
    bool waitFor(const std::string& name, size_t times = 1) {
        // Notifications arrive on the main thread, so the test must pump its run loop and not
        // simply block. Callers assert the result, which makes a timeout end the test.
        return plat::RunLoop::main().runUntil([&] { return count(name) >= times; }, 10);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<plat::Notification> notifications_;
    // Declared last and so destroyed first, while the mutex and the vectors used by the callbacks
    // still exist.
    std::vector<plat::ObserverToken> tokens_;
};

const std::vector<std::string> kOperationNames = {QFNSNotificationOperation_started,
                                                  QFNSNotificationOperation_progressChanged,
                                                  QFNSNotificationOperation_ended};

// Reports progress three times and ends at 1.0, so a complete run shows exactly three progress
// notifications.
class Counting : public QFNSOperation {
public:
    void internalMain() override {
        for (float p : {0.25f, 0.5f, 1.0f}) setProgress(p);
    }
};

// Its exception leaves internalMain uncaught, so the base class has to deal with it.
class Throwing : public QFNSOperation {
public:
    std::string className() const override { return "Throwing"; }
    void internalMain() override { throw std::runtime_error("boom"); }
};

// A subclass that does not name itself.
class Unnamed : public QFNSOperation {};

class QFNSOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        plat::RunLoop::current();  // this thread runs the main run loop
    }
    // Shared ownership, because the envelopes are created from this same queue.
    std::shared_ptr<qf::OperationQueue> queue = std::make_shared<qf::OperationQueue>("test");
};

TEST_F(QFNSOperationTest, NotificationsAndBlocksComeInOrderOnTheMainThread) {
    EventLog log(kOperationNames);
    auto operation = std::make_shared<Counting>();
    operation->setUserInfo({{"job", "export"}});
    auto mainThread = std::this_thread::get_id();
    // The block captures the operation by reference. Capturing the shared pointer by value would
    // make the operation own itself through its block.
    operation->setMainThreadPreparationBlock([&](QFNSOperation& op) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        EXPECT_EQ(&op, operation.get());
        log.add("prepare");
    });
    operation->setMainThreadCompletionBlock([&](QFNSOperation&) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        log.add("complete");
    });
    queue->addOperation(operation);
    // The end is the last event of a run, so once it has been seen the whole sequence below is
    // recorded.
    ASSERT_TRUE(log.waitFor(QFNSNotificationOperation_ended));

    // The started notification comes before the preparation block, and the completion block before
    // the ended notification. The three progress reports lie between the two blocks.
    std::vector<std::string> expected = {QFNSNotificationOperation_started,
                                         "prepare",
                                         QFNSNotificationOperation_progressChanged,
                                         QFNSNotificationOperation_progressChanged,
                                         QFNSNotificationOperation_progressChanged,
                                         "complete",
                                         QFNSNotificationOperation_ended};
    EXPECT_EQ(log.events(), expected);
    for (const auto& n : log.notifications()) {
        EXPECT_EQ(n.object, operation.get());
        // The user info set on the operation travels unchanged with every one of its
        // notifications.
        EXPECT_EQ(n.userInfo, (plat::Dictionary{{"job", "export"}}));
    }
    EXPECT_FLOAT_EQ(operation->progress(), 1.0f);
    EXPECT_TRUE(operation->isFinished());
}

TEST_F(QFNSOperationTest, CancelledBeforeRunningPostsOnlyItsEnd) {
    EventLog log(kOperationNames);
    auto monitor = QFNSOperationQueueMonitor::create();
    auto envelope = QFNSOperationEnvelope::create(queue);
    auto operation = std::make_shared<Counting>();
    bool blockRan = false;
    operation->setMainThreadPreparationBlock([&](QFNSOperation&) { blockRan = true; });
    operation->setMainThreadCompletionBlock([&](QFNSOperation&) { blockRan = true; });
    // Cancelled before it reaches the queue, so internalMain must not run and neither block may be
    // called.
    operation->cancel();
    EventLog envelopeLog({kQFNSOperationEnvelopeQueueEnvelope_finished});
    envelope->startOperation(operation);
    // Checked before the run loop is pumped, so the monitor must have learnt of the operation
    // while startOperation was running.
    EXPECT_TRUE(monitor->hasRunningOperations());  // learnt through the envelope's added notification

    ASSERT_TRUE(envelopeLog.waitFor(kQFNSOperationEnvelopeQueueEnvelope_finished));
    // Even an operation that never ran posts its end. Without it the envelope and the monitor
    // would go on waiting for it.
    EXPECT_EQ(log.events(), std::vector<std::string>{QFNSNotificationOperation_ended});
    EXPECT_FALSE(blockRan);
    EXPECT_FALSE(monitor->hasRunningOperations());
    // Still 0, which shows that the work of Counting, ending at 1.0, was not run.
    EXPECT_FLOAT_EQ(operation->progress(), 0.0f);
}

TEST_F(QFNSOperationTest, BlockOperationRunsEachBlockOnceAndStopsWhenCancelled) {
    EventLog log(kOperationNames);
    std::vector<std::string> ran;
    auto operation = std::make_shared<QFNSBlockOperation>();
    auto twice = operation->addExecutionBlock([&] { ran.push_back("twice"); });
    // Adding the returned block again does not make it run twice: "twice" appears only once in the
    // result.
    operation->addExecutionBlock(twice);
    operation->addExecutionBlock([&] {
        ran.push_back("adds");
        // Added during the run, so it goes to the end of the list, behind "never", and the
        // cancellation is reached first.
        operation->addExecutionBlock([&] { ran.push_back("added"); });
    });
    operation->addExecutionBlock([&] {
        ran.push_back("cancels");
        // Cancelling takes effect between blocks: this one finishes, and the next is not started.
        operation->cancel();
    });
    operation->addExecutionBlock([&] { ran.push_back("never"); });
    bool completed = false;
    operation->setMainThreadCompletionBlock([&](QFNSOperation&) { completed = true; });
    queue->addOperation(operation);
    ASSERT_TRUE(log.waitFor(QFNSNotificationOperation_ended));

    EXPECT_EQ(ran, (std::vector<std::string>{"twice", "adds", "cancels"}));
    EXPECT_TRUE(completed);  // cancelled during the run: its end still runs the completion block
    // Blocks leave the list as they run. Of five distinct blocks three have run, which leaves two.
    EXPECT_EQ(operation->executionBlocks().size(), 2u);  // "never" and "added" remain
    EXPECT_EQ(log.count(QFNSNotificationOperation_started), 1u);
}

TEST_F(QFNSOperationTest, BlocksAddedWhileRunningAreRun) {
    EventLog log(kOperationNames);
    std::vector<int> ran;
    // Declared before it is assigned because the block below refers to it. The capture is by
    // reference, so the block sees the finished pointer when it runs.
    std::shared_ptr<QFNSBlockOperation> operation;
    operation = QFNSBlockOperation::blockOperationWithBlock([&] {
        ran.push_back(1);
        // The list is looked at again after each block, so this one still runs within the same
        // run, and the list ends up empty.
        operation->addExecutionBlock([&] { ran.push_back(2); });
    });
    queue->addOperation(operation);
    ASSERT_TRUE(log.waitFor(QFNSNotificationOperation_ended));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(operation->executionBlocks().empty());
}

TEST_F(QFNSOperationTest, ExceptionInTheWorkIsLoggedAndTheOperationEnds) {
    EventLog log(kOperationNames);
    auto operation = std::make_shared<Throwing>();
    // The capture must start before the operation is queued, since the message is written while
    // the operation runs.
    testing::internal::CaptureStderr();
    queue->addOperation(operation);
    ASSERT_TRUE(log.waitFor(QFNSNotificationOperation_ended));
    std::string err = testing::internal::GetCapturedStderr();
    // The line names the operation's class, the type of the exception and its text, which is
    // enough to trace a failure that does not reach the caller.
    EXPECT_NE(err.find("QFOperation [Throwing]: received exception [std::runtime_error - NSGenericException] while "
                       "executing: boom"),
              std::string::npos)
        << err;
}

TEST_F(QFNSOperationTest, EnvelopeAndMonitorFollowEveryOperation) {
    auto monitor = QFNSOperationQueueMonitor::create();
    EventLog log({kQFNSOperationEnvelopeQueueEnvelope_added, kQFNSOperationEnvelopeQueueEnvelope_finished,
                  QFNSOperationQueueMonitor_changed, QFNSNotificationOperation_ended});
    auto envelope = QFNSOperationEnvelope::create(queue);
    auto first = std::make_shared<Counting>();
    auto second = std::make_shared<Counting>();
    // Held until both are started, so the monitor sees the first listed while the second is added.
    std::promise<void> go;
    // A shared future can be copied into the block, whereas a plain one can only be moved.
    auto gate = go.get_future().share();
    first->setMainThreadCompletionBlock([](QFNSOperation&) {});
    auto blocker = QFNSBlockOperation::blockOperationWithBlock([gate] { gate.wait(); });
    envelope->startOperation(blocker);
    envelope->startOperation(first);
    envelope->startOperation(second);
    // The run loop has not been pumped yet. Three operations have been started, but only one added
    // notification has been posted and the monitor lists the blocker alone.
    EXPECT_EQ(log.count(kQFNSOperationEnvelopeQueueEnvelope_added), 1u);
    EXPECT_EQ(monitor->monitoredOperations(), std::vector<plat::Value>{plat::Value(blocker)});
    go.set_value();

    ASSERT_TRUE(log.waitFor(kQFNSOperationEnvelopeQueueEnvelope_finished, 3));
    // The envelope goes on listing what it started after the work has ended, while the monitor
    // drops finished operations.
    EXPECT_EQ(envelope->startedOperations().size(), 3u);
    EXPECT_FALSE(monitor->hasRunningOperations());
    // The blocker was known from the added notification; its start listed it no second time but told again.
    size_t blockerChanges = 0;
    for (const auto& n : log.notifications()) {
        // The monitor also reports changes for the two Counting operations, so the count is
        // narrowed to the blocker.
        if (n.name == QFNSOperationQueueMonitor_changed && n.userInfo.at("operation") == plat::Value(blocker)) {
            ++blockerChanges;
        }
        if (n.name == kQFNSOperationEnvelopeQueueEnvelope_finished) {
            EXPECT_EQ(n.userInfo.at("envelope"), plat::Value(envelope));
            EXPECT_EQ(n.object, envelope.get());
        }
    }
    EXPECT_EQ(blockerChanges, 3u);  // added, started, ended
}

}  // namespace

TEST_F(QFNSOperationTest, TheClassNameIsThatOfTheRunningClass) {
    EXPECT_EQ(std::make_shared<QFNSOperation>()->className(), "QFNSOperation");
    // Unnamed overrides nothing, so the base class must work the name out from the type of the
    // object itself.
    EXPECT_EQ(std::make_shared<Unnamed>()->className(), "Unnamed");
    EXPECT_EQ(std::make_shared<Throwing>()->className(), "Throwing");
    // Asked through a base pointer, the name must still be that of the derived class.
    const std::shared_ptr<QFNSOperation> asBase = std::make_shared<QFNSBlockOperation>();
    EXPECT_EQ(asBase->className(), "QFNSBlockOperation");
}
