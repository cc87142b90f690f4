#include "QFLevelDB/Sources/QFNumericKeyComparator.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/table.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "tests/support/TempDir.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

struct OrderCase {
    const char* a;
    const char* b;
    int expected;  // -1: a first, 0: equal, 1: b first
};

// Each pair with its order worked out from the rules of the key order.
const OrderCase kOrderCases[] = {
    // integer index values in numeric order
    {"/dindex/C/p/9/u1", "/dindex/C/p/10/u1", -1},
    {"/dindex/C/p/-3/u1", "/dindex/C/p/2/u1", -1},
    // equal numbers fall back to bytes
    {"/dindex/C/p/5/u1", "/dindex/C/p/5/u2", -1},
    {"/dindex/C/p/05/u2", "/dindex/C/p/5/u1", -1},
    // the 32-bit wrap of the integer parse
    {"/dindex/C/p/2147483648/u1", "/dindex/C/p/0/u1", -1},
    {"/dindex/C/p/4294967296/u1", "/dindex/C/p/0/u1", 1},   // both 0, then bytewise '4' > '0'
    {"/dindex/C/p/4294967295/u1", "/dindex/C/p/0/u1", -1},  // -1 < 0
    // non-numeric integer values are 0
    {"/dindex/C/p/abc/u1", "/dindex/C/p/1/u1", -1},
    {"/dindex/C/p/+5/u1", "/dindex/C/p/-1/u1", 1},
    {"/dindex/C/p/+5/u1", "/dindex/C/p/0/u1", -1},  // equal as 0; '+' (0x2b) < '0' (0x30)
    // floating-point values
    {"/findex/C/p/1.5/u1", "/findex/C/p/10/u1", -1},
    {"/findex/C/p/1e-05/u1", "/findex/C/p/100/u1", 1},  // 105 against 100
    {"/findex/C/p/-0.25/u1", "/findex/C/p/0.1/u1", -1},
    {"/findex/C/p/1,5/u1", "/findex/C/p/9/u1", 1},  // 15 against 9
    {"/findex/C/p/1.50/u1", "/findex/C/p/1.5/u2", 1},  // equal numbers, then bytewise: '0' > '/'
    // different class or property: bytewise
    {"/dindex/A/p/9/u1", "/dindex/B/p/10/u1", -1},
    {"/dindex/C/p/9/u1", "/dindex/CC/p/10/u1", -1},  // second "/" at different offsets; '/' (0x2f) < 'C'
    {"/dindex/C/p/9/u1", "/dindex/C/q/10/u1", -1},
    // scan start keys
    {"/dindex/C/p/", "/dindex/C/p/-5/u1", -1},
    {"/dindex/C/p/", "/dindex/C/p/0/u1", -1},
    {"/dindex/C/p/5/", "/dindex/C/p/4/u1", 1},
    {"/dindex/C/p/5/", "/dindex/C/p/5/u1", -1},
    // families other than the two numeric ones are bytewise
    {"/dindex/C/p/9/u1", "/findex/C/p/10/u1", -1},
    {"/sindex/C/p/10/u1", "/sindex/C/p/9/u1", -1},
    {"/findex/C/p/9/u1", "/dindex/C/p/10/u1", 1},
    // version keys
    {".dbversion/9", ".dbversion/10", -1},
    {".dbversion/-1", ".dbversion/0", -1},
    {".dbversion/007", ".dbversion/7", -1},
    {".dbversion/ 12", ".dbversion/3", 1},  // leading space skipped: 12 > 3
    {".dbversion/x", ".dbversion/0", 1},   // both 0, then bytewise
    // short and empty keys
    {"", "a", -1},
    {"/", "/d", -1},
    {"/d", "/f", -1},
    {"/dindex/", "/dindex/C/p/1/u", -1},
    {"/obj/C/u1", "/obj/C/u1", 0},
    {"/dindex/C/p/7/u1", "/dindex/C/p/7/u1", 0},
};

class KeyOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrderTest, OrdersPairByTheRules) {
    const OrderCase& c = GetParam();
    QFNumericKeyComparator comparator;
    EXPECT_EQ(sign(comparator.Compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(comparator.Compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Pairs, KeyOrderTest, testing::ValuesIn(kOrderCases));

TEST(QFNumericKeyComparatorTest, ParsesIndexValues) {
    struct {
        const char* text;
        int64_t expected;
    } ints[] = {{"0", 0},          {"42", 42},       {"-42", -42},         {"-", 0},
                {"", 0},           {"+5", 0},        {"1.5", 0},           {" 1", 0},
                {"4294967296", 0}, {"4294967295", -1}, {"2147483648", -2147483648LL},
                {"-2147483648", -2147483648LL}, {"2147483647", 2147483647}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QFNumericKeyComparator::LongLongFromBytes(c.text, std::strlen(c.text)), c.expected);
    }
    struct {
        const char* text;
        double expected;
    } doubles[] = {{"1.50", 1.5}, {"-0.25", -0.25}, {"1,5", 15.0}, {"1e-05", 105.0}, {"1.2.3", 1.23}, {"", 0.0}};
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(QFNumericKeyComparator::DoubleFromBytes(c.text, std::strlen(c.text)), c.expected);
    }
}

TEST(QFNumericKeyComparatorTest, ScansKeyParts) {
    size_t prefix = 99;
    EXPECT_TRUE(QFNumericKeyComparator::PrefixLengthFromIndexKey("C/p/5/u", 7, &prefix));
    EXPECT_EQ(prefix, 4u);
    EXPECT_FALSE(QFNumericKeyComparator::PrefixLengthFromIndexKey("C/p", 3, &prefix));
    EXPECT_EQ(prefix, 0u);
    size_t value = 0;
    EXPECT_TRUE(QFNumericKeyComparator::ValueLengthFromIndexKey("C/p/15/u", 8, 4, &value));
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(QFNumericKeyComparator::ValueLengthFromIndexKey("C/p/", 4, 4, &value));
    EXPECT_TRUE(QFNumericKeyComparator::BytesHavePrefix("/dindex/x", 9, "/dindex/", 8));
    EXPECT_FALSE(QFNumericKeyComparator::BytesHavePrefix("/din", 4, "/dindex/", 8));
    QFNumericKeyComparator comparator;
    std::string key = "/dindex/C/p/10/u1";
    comparator.FindShortestSeparator(&key, "/dindex/C/p/9/u1");
    EXPECT_EQ(key, "/dindex/C/p/10/u1");
    comparator.FindShortSuccessor(&key);
    EXPECT_EQ(key, "/dindex/C/p/10/u1");
    EXPECT_STREQ(comparator.Name(), "DBVersionKeyComparator");
}

// The table files hold the keys in the store's order (an iterator could hide keys written out of order).
TEST(QFNumericKeyComparatorTest, TableFilesHoldKeysInNumericOrder) {
    lktest::TempDir dir;
    const std::string path = dir.file("db");
    QFNumericKeyComparator comparator;
    const std::vector<std::string> expected = {
        "/dindex/C/p/2147483648/u", "/dindex/C/p/-7/u", "/dindex/C/p/0/u", "/dindex/C/p/2/u",
        "/dindex/C/p/10/u",         "/dindex/C/p/300/u", "/findex/C/p/0.5/u", "/findex/C/p/2.25/u",
        "/findex/C/p/10/u",         "/obj/C/u"};
    {
        leveldb::Options options;
        options.create_if_missing = true;
        options.comparator = &comparator;
        options.compression = leveldb::kNoCompression;
        leveldb::DB* raw = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, path, &raw).ok());
        std::unique_ptr<leveldb::DB> db(raw);
        std::vector<std::string> shuffled = expected;
        std::reverse(shuffled.begin(), shuffled.end());
        std::swap(shuffled[2], shuffled[7]);
        for (const auto& key : shuffled) ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, "1").ok());
        db->CompactRange(nullptr, nullptr);
    }
    std::vector<std::string> onDisk;
    leveldb::Env* env = leveldb::Env::Default();
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.path().extension() != ".ldb") continue;
        leveldb::RandomAccessFile* file = nullptr;
        ASSERT_TRUE(env->NewRandomAccessFile(entry.path().string(), &file).ok());
        std::unique_ptr<leveldb::RandomAccessFile> fileOwner(file);
        leveldb::Options options;
        leveldb::Table* table = nullptr;
        ASSERT_TRUE(leveldb::Table::Open(options, file, entry.file_size(), &table).ok());
        std::unique_ptr<leveldb::Table> tableOwner(table);
        std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            const leveldb::Slice internal = it->key();
            onDisk.emplace_back(internal.data(), internal.size() - 8);  // less the sequence and type trailer
        }
    }
    EXPECT_EQ(onDisk, expected);
}

TEST(QFNumericKeyComparatorTest, StoreDatabaseRefusesTheDefaultComparator) {
    lktest::TempDir dir;
    const std::string path = dir.file("db");
    {
        auto context = SDBContext::create(path);
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->writeKey("/obj/C/u", "x"));
        context->closeDatabase();
    }
    leveldb::Options options;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, path, &db);
    delete db;
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.ToString().find("DBVersionKeyComparator"), std::string::npos) << status.ToString();
}

}  // namespace
