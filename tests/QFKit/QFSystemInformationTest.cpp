// System information: version parsing and comparison, argument parsing, processes and machine identity.
#include "QFKit/QFSystemInformation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "QFKit/QFMacOSXVersion.h"

TEST(QFMacOSXVersionTest, ParsesVersionTexts) {
    // Missing parts count as 0 and a fourth part is dropped. In " 13.x.2beta" the leading space is
    // skipped, "x" counts as 0 and "2beta" as 2.
    const std::pair<const char*, QFSystemVersionTriple> cases[] = {{"10.15.7", {10, 15, 7}},
                                                                   {"11", {11, 0, 0}},
                                                                   {"10.9", {10, 9, 0}},
                                                                   {"12.6.1.5", {12, 6, 1}},
                                                                   {"", {0, 0, 0}},
                                                                   {" 13.x.2beta", {13, 0, 2}}};
    for (const auto& [text, triple] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(QFMacOSXVersion::systemVersionFromString(text), triple);
    }
}

TEST(QFMacOSXVersionTest, ComparesLexicographically) {
    // The first part that differs decides: 11.0.0 is above 10.15.0 although 0 is less than 15, and
    // 9.99.99 is below 10.0.0. Equal versions count as higher or equal.
    struct Case {
        QFSystemVersionTriple version, reference;
        bool higherOrEqual;
    } cases[] = {{{10, 15, 7}, {10, 15, 0}, true}, {{10, 14, 6}, {10, 15, 0}, false}, {{11, 0, 0}, {10, 15, 0}, true},
                 {{10, 10, 3}, {10, 10, 3}, true}, {{10, 10, 2}, {10, 10, 3}, false}, {{9, 99, 99}, {10, 0, 0}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(QFMacOSXVersion::systemVersionIsHigherOrEqualToSystemVsion(c.version, c.reference), c.higherOrEqual);
    }
    EXPECT_EQ(QFMacOSXVersion::architecture(), "Intel 64 Bit");
    EXPECT_FALSE(QFMacOSXVersion::systemVersion().empty());
}

TEST(QFSystemInformationTest, ParsesOptionsWithAndWithoutValues) {
    // An option takes the next argument as its value unless that is an option too, so "-a" before
    // "-b" gets null, as does the final "-c". The program name and the stray "x" are left out.
    plat::Dictionary options = parsedArguments({"prog", "-a", "-b", "value", "x", "-c"});
    EXPECT_EQ(options, (plat::Dictionary{{"-a", plat::Value::null()}, {"-b", "value"}, {"-c", plat::Value::null()}}));
    // For a repeated option the last value wins.
    EXPECT_EQ(parsedArguments({"prog", "-a", "1", "-a", "2"})["-a"], plat::Value("2"));
    EXPECT_FALSE(processArguments().empty());
}

TEST(QFSystemInformationTest, ProcessesAndOtherInstances) {
    plat::Array processes = launchedBSDProcessInformations();
    // Process ids are listed as text, so the own id is converted before comparing.
    std::string ownPid = std::to_string(getpid());
    bool foundSelf = false;
    for (const auto& p : processes) foundSelf = foundSelf || p["id"] == plat::Value(ownPid);
    EXPECT_TRUE(foundSelf);
    // The calling process does not count itself. The check needs no other copy of this test
    // program to be running.
    EXPECT_FALSE(amIAlreadyRunning());

    // A second copy of this very program, parked until we have looked.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child must drop its copy of the write end, or its read would never see the end of
        // the pipe and it would wait forever.
        close(ready[1]);
        char c;
        ssize_t ignored = read(ready[0], &c, 1);  // waits for the parent to close the pipe
        (void)ignored;
        // Leaves without returning to the test runner and without flushing stdio buffers copied
        // from the parent.
        _exit(0);
    }
    close(ready[0]);
    EXPECT_TRUE(amIAlreadyRunning());
    // Closing the last write end releases the child. It must come before waitpid, which would
    // otherwise block for good.
    close(ready[1]);
    waitpid(child, nullptr, 0);
}

TEST(QFSystemInformationTest, MachineIdentity) {
    auto serial = QFCopySerial();
    // A machine without a serial number is accepted, but a serial that is present must not be
    // empty.
    if (serial) {
        EXPECT_FALSE(serial->empty());
    }
    EXPECT_EQ(QFCopyMacAddress().size(), 6u);
}
