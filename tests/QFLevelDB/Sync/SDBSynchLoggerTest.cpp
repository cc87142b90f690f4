// The sync log: dated lines, trimming to the last 64 MiB at open, the shared logger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "QFLevelDB/Sync/SDBSynchLogger.h"
#include "tests/support/TempDir.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file of `size` bytes made of lines "x...x\n" of 100 bytes, the first line starting with `first`.
void writeLines(const std::string& path, uint64_t size, char first) {
    std::ofstream out(path, std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    line[0] = first;
    out.write(line.data(), line.size());
    line[0] = 'x';
    for (uint64_t written = line.size(); written < size; written += line.size()) {
        const uint64_t n = std::min<uint64_t>(line.size(), size - written);
        out.write(line.data(), static_cast<std::streamsize>(n));
    }
}

}  // namespace

TEST(SDBSynchLoggerTest, WritesDatedLinesToTheLastLoggerMade) {
    lktest::TempDir dir;
    SDBSynchLog("before any logger %d", 1);  // no logger yet: dropped
    auto first = SDBSynchLogger::create(dir.file("a.txt"));
    SDBSynchLog("Synch timer %@", plat::Value("fired"));
    auto second = SDBSynchLogger::create(dir.file("b.txt"));
    SDBSynchLog("to the second %ld", 42L);

    const std::string a = readFile(dir.file("a.txt"));
    const std::string b = readFile(dir.file("b.txt"));
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\d{3,}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}: Synch timer fired\n)")))
        << a;
    EXPECT_TRUE(std::regex_match(b, std::regex(R"(\d{3,}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}: to the second 42\n)")))
        << b;
    EXPECT_EQ(SDBSynchLogger::shared(), second);
}

TEST(SDBSynchLoggerTest, OpeningTrimsLargeFilesToWholeLinesOfTheLast64MiB) {
    lktest::TempDir dir;
    const uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        uint64_t size;
        bool trimmed;
    } cases[] = {{"small.txt", 63 * kMiB, false}, {"exact.txt", 64 * kMiB, true}, {"large.txt", 70 * kMiB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLines(dir.file(c.name), c.size, 'F');
        auto logger = SDBSynchLogger::create(dir.file(c.name));
        const uint64_t size = std::filesystem::file_size(dir.file(c.name));
        if (!c.trimmed) {
            EXPECT_EQ(size, c.size);
            continue;
        }
        EXPECT_LE(size, 64 * kMiB);
        EXPECT_GE(size, 64 * kMiB - 100);
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(c.name) + ".new")));
        std::ifstream in(dir.file(c.name), std::ios::binary);
        char start[100];
        in.read(start, 100);
        EXPECT_EQ(std::string(start, 100), std::string(99, 'x') + "\n");  // starts at a whole line, first line gone
    }
    // Each trimming line went to the logger shared before the trimmed one ("small.txt" for "exact.txt", "exact.txt"
    // for "large.txt"), never into the trimmed file itself.
    for (const char* name : {"small.txt", "exact.txt"}) {
        const std::string log = readFile(dir.file(name));
        EXPECT_EQ(log.substr(log.size() - 25), ": Truncated file to 64MB\n") << name;
    }
    const std::string large = readFile(dir.file("large.txt"));
    EXPECT_EQ(large.find("Truncated"), std::string::npos);
}

TEST(SDBSynchLoggerTest, AFileThatCannotBeOpenedDropsEveryLine) {
    lktest::TempDir dir;
    auto logger = SDBSynchLogger::create(dir.file("missing/folder/log.txt"));
    EXPECT_FALSE(logger->isOpen());
    SDBSynchLog("dropped");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}
