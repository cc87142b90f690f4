// Probing a lock held by nobody, by this thread and by another thread.
#include "QFKit/NSLock+QFExtensions.h"

#include <gtest/gtest.h>

#include <future>

TEST(QFLockTest, ProbeAnswersWhetherAnyoneHoldsTheLock) {
    QFLock lock;
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.isLocked());  // probing does not keep it
    lock.lock();
    EXPECT_TRUE(lock.isLocked());  // held by the calling thread
    lock.unlock();

    std::promise<void> held, release;
    std::thread holder([&] {
        lock.lock();
        held.set_value();
        release.get_future().wait();
        lock.unlock();
    });
    held.get_future().wait();
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(lock.tryLock());
    release.set_value();
    holder.join();
    EXPECT_FALSE(lock.isLocked());
}
