// Queues, run loops and notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

using namespace plat;

TEST(DispatchTest, SerialQueueRunsInOrderAndSyncWaits) {
    SerialQueue q("test");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) q.async([&, i] { seen.push_back(i); });
    q.sync([&] { seen.push_back(100); });
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    bool nested = false;
    q.sync([&] { q.sync([&] { nested = q.isCurrent(); }); });
    EXPECT_TRUE(nested);
}

TEST(DispatchTest, RunLoopRunsDelayedTasksInDueOrderAndCancels) {
    RunLoop loop;
    std::vector<int> seen;
    loop.postDelayed(0.02, [&] { seen.push_back(2); });
    loop.postDelayed(0.01, [&] { seen.push_back(1); });
    auto id = loop.postDelayed(0.015, [&] { seen.push_back(99); });
    loop.cancel(id);
    loop.post([&] { seen.push_back(0); });
    EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 3; }, 5.0));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

// A service whose worker thread is the first to ask for its run loop: that thread must not be taken for the main
// one, or what it posts for itself runs on the main thread beside it. The check runs in a new process, where no
// thread has asked yet.
TEST(DispatchDeathTest, OnlyTheProcessFirstThreadGetsTheMainRunLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool workerGotMain = true;
            std::thread([&] { workerGotMain = &RunLoop::current() == &RunLoop::main(); }).join();
            std::exit(!workerGotMain && &RunLoop::current() == &RunLoop::main() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A worker thread's own run loop goes with the thread, and with it whatever the loop still held.
TEST(DispatchTest, AThreadsOwnRunLoopGoesWithTheThread) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::thread([held = std::move(held)]() mutable {
        RunLoop::current().postDelayed(3600, [kept = std::move(held)] { (void)kept; });
    }).join();
    EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenterTest, DeliversToMatchingObserversUntilTokenGoes) {
    NotificationCenter center;
    int sender = 0, other = 0;
    int any = 0, fromSender = 0;
    {
        auto t1 = center.addObserver("N", nullptr, [&](const Notification&) { ++any; });
        auto t2 = center.addObserver("N", &sender, [&](const Notification& n) {
            ++fromSender;
            EXPECT_EQ(n.userInfo.at("k"), Value(1));
        });
        center.post("N", &sender, {{"k", 1}});
        center.post("N", &other, {{"k", 1}});
        center.post("M", &sender);
    }
    center.post("N", &sender, {{"k", 1}});
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromSender, 1);
}

// hasObservers answers whether a post would reach anyone, by the same matching as delivery.
TEST(NotificationCenterTest, HasObserversMatchesAsDeliveryDoes) {
    NotificationCenter center;
    int sender = 0, other = 0;
    EXPECT_FALSE(center.hasObservers("N", &sender));
    auto fromSender = center.addObserver("N", &sender, [](const Notification&) {});
    EXPECT_TRUE(center.hasObservers("N", &sender));
    EXPECT_FALSE(center.hasObservers("N", &other));
    EXPECT_FALSE(center.hasObservers("M", &sender));
    {
        auto everyName = center.addObserver("", &other, [](const Notification&) {});
        EXPECT_TRUE(center.hasObservers("M", &other));
        EXPECT_FALSE(center.hasObservers("M", &sender));
    }
    EXPECT_FALSE(center.hasObservers("M", &other));
    fromSender.remove();
    EXPECT_FALSE(center.hasObservers("N", &sender));
    auto everySender = center.addObserver("N", nullptr, [](const Notification&) {});
    EXPECT_TRUE(center.hasObservers("N", &other));
}
