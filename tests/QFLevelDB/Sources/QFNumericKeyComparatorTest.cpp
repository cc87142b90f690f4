#include "QFLevelDB/Sources/QFNumericKeyComparator.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/table.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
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
    // the bytes between the family letter and the class take no part in rule 3
    {"/dxxxxx/C/p/9/u1", "/dindex/C/p/10/u1", -1},
    // one key ends inside the other's class and property: bytewise
    {"/dindex/C/p", "/dindex/C/p/1/u", -1},
    {"/dindex/C/", "/dindex/C/p/1/u", -1},
    // an empty value field: bytewise
    {"/dindex/C/p//u1", "/dindex/C/p/-5/u1", 1},
    // the value ends at the last "/": earlier ones belong to it
    {"/dindex/C/p/1/2/u", "/dindex/C/p/3/u", -1},  // "1/2" is not a number: 0 against 3
    {"/findex/C/p/1/2/u", "/findex/C/p/3/u", 1},  // 12 against 3
    // a prefix of the other class name
    {"/dindex/C/p/9/u1", "/dindex/C/pp/10/u1", -1},
};

class KeyOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrderTest, OrdersPairByTheRules) {
    const OrderCase& c = GetParam();
    QFNumericKeyComparator comparator;
    EXPECT_EQ(sign(comparator.Compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(comparator.Compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Pairs, KeyOrderTest, testing::ValuesIn(kOrderCases));

// The key order spelled out rule by rule, as slowly and plainly as it reads, to hold the comparator to.
int modelOrder(std::string_view a, std::string_view b) {
    constexpr std::string_view kVersion = ".dbversion/";
    if (a.starts_with(kVersion) && b.starts_with(kVersion)) {
        const long long x = std::atoll(std::string(a.substr(kVersion.size())).c_str());
        const long long y = std::atoll(std::string(b.substr(kVersion.size())).c_str());
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() >= 8 && b.size() >= 8 && a[0] == '/' && b[0] == '/' && a[1] == b[1] && (a[1] == 'd' || a[1] == 'f')) {
        const std::string_view ra = a.substr(8), rb = b.substr(8);
        auto secondSlash = [](std::string_view s) {
            const size_t first = s.find('/');
            return first == std::string_view::npos ? first : s.find('/', first + 1);
        };
        const size_t sa = secondSlash(ra), sb = secondSlash(rb);
        if (sa != std::string_view::npos && sa == sb && ra.substr(0, sa) == rb.substr(0, sb)) {
            const size_t la = ra.rfind('/'), lb = rb.rfind('/');
            if (la > sa + 1 && lb > sa + 1) {
                const std::string_view va = ra.substr(sa + 1, la - sa - 1), vb = rb.substr(sa + 1, lb - sa - 1);
                if (a[1] == 'f') {
                    const double x = QFNumericKeyComparator::DoubleFromBytes(va.data(), va.size());
                    const double y = QFNumericKeyComparator::DoubleFromBytes(vb.data(), vb.size());
                    if (x < y) return -1;
                    if (x > y) return 1;
                } else {
                    const int64_t x = QFNumericKeyComparator::LongLongFromBytes(va.data(), va.size());
                    const int64_t y = QFNumericKeyComparator::LongLongFromBytes(vb.data(), vb.size());
                    if (x != y) return x < y ? -1 : 1;
                }
            }
        }
    }
    return sign(a.compare(b));
}

// Random keys built from the parts the rules look at (family prefixes, "/", digits, signs, points, short names),
// every pair ordered as the rules order it. Stored databases are sorted by this order: no pair may move.
TEST(QFNumericKeyComparatorTest, OrdersRandomKeysAsTheRulesDo) {
    const std::vector<std::string> heads = {"/dindex/", "/findex/", "/sindex/", "/dxxxxx/", "/f", "/d", "/obj/",
                                            ".dbversion/", ".dbversion", "/refCount/", ""};
    const std::vector<std::string> parts = {"C", "CC", "p", "q", "/", "/", "/", "0", "5", "10", "-", ".", "+",
                                            "9", "2147483648", "4294967295", "e", " ", "u1", "u2", "00", "1.50"};
    std::mt19937 random(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 600; ++i) {
        std::string key = heads[random() % heads.size()];
        const int n = static_cast<int>(random() % 9);
        for (int j = 0; j < n; ++j) key += parts[random() % parts.size()];
        keys.push_back(std::move(key));
    }
    // Index keys as the store writes them, of one class and property, where rule 3 decides most pairs.
    for (int i = 0; i < 200; ++i) {
        const int family = static_cast<int>(random() % 2);
        std::string value = (random() % 3 == 0 ? "-" : "") + std::to_string(random() % 1000);
        if (family == 1 && random() % 2) value += "." + std::to_string(random() % 100);
        keys.push_back((family ? "/findex/Item/price/" : "/dindex/Item/count/") + value + "/" +
                       std::to_string(random() % 10));
    }
    QFNumericKeyComparator comparator;
    int mismatches = 0;
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            if (sign(comparator.Compare(a, b)) != modelOrder(a, b) && ++mismatches <= 10) {
                ADD_FAILURE() << "\"" << a << "\" vs \"" << b << "\"";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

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
