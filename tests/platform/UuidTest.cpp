// Random UUID strings: their form, their uniqueness across threads, and across a fork.
#include "platform/Uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Draws UUIDs from newUUIDString and compares them as plain strings, with isUUIDString checking
// their form. Random bytes come from a pool that belongs to a thread, so the later tests go after
// pool state that might be shared or copied: threads drawing side by side, and a child process
// that inherits its parent's unused bytes.
TEST(UuidTest, RandomUUIDsHaveTheVersion4FormInUpperCase) {
    for (int i = 0; i < 300; ++i) {  // more than one refill of the random pool
        const std::string uuid = plat::newUUIDString();
        SCOPED_TRACE(uuid);
        ASSERT_TRUE(plat::isUUIDString(uuid));
        // Index 14 opens the third group (8 + 1 + 4 + 1) and index 19 the fourth.
        EXPECT_EQ(uuid[14], '4') << "version";
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << "variant";
        for (char c : uuid) EXPECT_FALSE(c >= 'a' && c <= 'f');
    }
    // One digit short in the last group, then the right length with an underscore for the last
    // dash. Lower case is accepted, although generated strings are upper case.
    EXPECT_FALSE(plat::isUUIDString("0F8FAD5B-D9CB-469F-A165-70867728950"));
    EXPECT_FALSE(plat::isUUIDString("0F8FAD5B-D9CB-469F-A165_70867728950E"));
    EXPECT_TRUE(plat::isUUIDString("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(UuidTest, NoTwoAlikeAcrossThreads) {
    std::mutex lock;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Collected without the lock, so that the threads really generate at the same time;
            // the set drops duplicates, and any repeat leaves fewer than 4 × 5000 entries.
            std::vector<std::string> mine;
            for (int i = 0; i < 5000; ++i) mine.push_back(plat::newUUIDString());
            std::lock_guard guard(lock);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), 20000u);
}

TEST(UuidTest, AForkedChildDoesNotRepeatItsParent) {
    plat::newUUIDString();  // the pool of this thread holds unused bytes at the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string uuid = plat::newUUIDString();
        const bool written = write(fds[1], uuid.data(), uuid.size()) == static_cast<ssize_t>(uuid.size());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(written ? 0 : 1);
    }
    // While the parent holds a write end, the read loop would never see end of file if the child
    // wrote too little.
    close(fds[1]);
    const std::string mine = plat::newUUIDString();
    char buffer[36];
    ssize_t got = 0;
    while (got < 36) {
        ssize_t n = read(fds[0], buffer + got, static_cast<size_t>(36 - got));
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 36);
    EXPECT_NE(std::string(buffer, 36), mine);
}

}  // namespace
