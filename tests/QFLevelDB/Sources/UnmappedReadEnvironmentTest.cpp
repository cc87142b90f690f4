// Reading table files without mapping them: a database on this environment reads back every key from its table
// files, and none of those files is mapped into the process while it does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>

#include "QFLevelDB/Sources/UnmappedReadEnvironment.h"
#include "tests/support/TempDir.h"

namespace {

/// How many mappings of the process name a file below `folder`.
int mappingsBelow(const std::string& folder) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) count += line.find(folder) != std::string::npos;
    return count;
}

TEST(UnmappedReadEnvironmentTest, ReadsEveryKeyFromTableFilesWithoutMappingThem) {
    lktest::TempDir dir;
    const std::string path = dir.file("db");
    leveldb::Options options;
    options.create_if_missing = true;
    options.write_buffer_size = 64 * 1024;  // many small table files
    options.env = sdb::unmappedReadEnvironment();
    auto value = [](int i) { return std::string(100 + i % 50, static_cast<char>('a' + i % 26)); };
    auto key = [](int i) { return "key" + std::to_string(i); };
    constexpr int kKeys = 5000;
    {
        leveldb::DB* raw = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, path, &raw).ok());
        std::unique_ptr<leveldb::DB> db(raw);
        for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(db->Put({}, key(i), value(i)).ok());
    }
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, path, &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    std::vector<std::string> children;
    ASSERT_TRUE(options.env->GetChildren(path, &children).ok());
    EXPECT_GT(std::count_if(children.begin(), children.end(),
                            [](const std::string& f) { return f.ends_with(".ldb"); }),
              1);
    for (int i = 0; i < kKeys; ++i) {
        std::string found;
        ASSERT_TRUE(db->Get({}, key(i), &found).ok()) << i;
        ASSERT_EQ(found, value(i)) << i;
    }
    std::string missing;
    EXPECT_TRUE(db->Get({}, "key-none", &missing).IsNotFound());
    EXPECT_EQ(mappingsBelow(path), 0);

    leveldb::RandomAccessFile* file = nullptr;
    EXPECT_TRUE(options.env->NewRandomAccessFile(path + "/none.ldb", &file).IsNotFound());
    EXPECT_EQ(file, nullptr);
}

}  // namespace
