// The table of live records: finding, replacing and removing entries when many keys share home slots and runs of
// entries wrap around the end of the table. The records' own key strings are never built here, so keys are compared
// with the records' class names and uuids.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "QFLevelDB/Sources/RecordRegistry.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"

namespace {

using storetest::Empty;

std::shared_ptr<SDBObject> recordWithUuid(const std::string& uuid) {
    auto record = Empty::makeEmptyRecord();
    record->setUuid(uuid);
    return record;
}

std::string keyOf(const SDBObject& record) { return "/obj/" + record.className() + "/" + record.uuid(); }

// Hashes that crowd a few home slots at the end of the smallest table (64 slots), so runs wrap past its end, and
// that keep crowding the same few slots as the table grows.
size_t crowdedHash(std::mt19937& random) {
    static constexpr size_t kHomes[] = {61, 62, 63, 0, 1};
    return kHomes[random() % 5] + 64 * (random() % 4);
}

TEST(RecordRegistryTest, EntriesStayFoundThroughInsertsAndRemovalsInCrowdedRuns) {
    std::mt19937 random(7);
    std::vector<std::shared_ptr<SDBObject>> records;
    std::vector<size_t> hashes;
    std::vector<std::string> keys;
    for (int i = 0; i < 120; ++i) {
        records.push_back(recordWithUuid("uuid-" + std::to_string(i)));
        hashes.push_back(crowdedHash(random));
        keys.push_back(keyOf(*records.back()));
    }
    sdb::RecordRegistry registry;
    std::map<size_t, bool> registered;  // by record index
    for (int step = 0; step < 3000; ++step) {
        const size_t i = random() % records.size();
        SCOPED_TRACE("step " + std::to_string(step) + ", record " + std::to_string(i));
        if (registered[i]) {
            ASSERT_TRUE(registry.erase(*records[i], hashes[i]));
            ASSERT_FALSE(registry.erase(*records[i], hashes[i]));
        } else {
            ASSERT_EQ(registry.insert(*records[i], keys[i], hashes[i]), nullptr);
        }
        registered[i] = !registered[i];
        size_t count = 0;
        for (size_t j = 0; j < records.size(); ++j) {
            SDBObject* found = registry.find(keys[j], hashes[j]);
            ASSERT_EQ(found, registered[j] ? records[j].get() : nullptr) << "record " << j;
            count += registered[j];
        }
        ASSERT_EQ(registry.size(), count);
    }
}

TEST(RecordRegistryTest, ASecondRecordOfAKeyReplacesTheFirstWhoseRemovalLeavesIt) {
    auto first = recordWithUuid("same");
    auto second = recordWithUuid("same");
    auto other = recordWithUuid("other");
    sdb::RecordRegistry registry;
    const size_t hash = 5;
    const std::string key = keyOf(*first);
    EXPECT_EQ(registry.insert(*first, key, hash), nullptr);
    EXPECT_EQ(registry.insert(*other, keyOf(*other), hash), nullptr);  // same home slot, different key
    EXPECT_EQ(registry.insert(*second, key, hash), first.get());
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_FALSE(registry.erase(*first, hash));  // the replaced record no longer owns the entry
    EXPECT_EQ(registry.find(key, hash), second.get());
    EXPECT_TRUE(registry.erase(*second, hash));
    EXPECT_EQ(registry.find(key, hash), nullptr);
    EXPECT_EQ(registry.find(keyOf(*other), hash), other.get());
}

TEST(RecordRegistryTest, AKeyIsFoundOnlyWhenItNamesTheRecordWholly) {
    auto record = recordWithUuid("1234");
    const std::string key = keyOf(*record);  // "/obj/TestEmpty/1234"
    sdb::RecordRegistry registry;
    registry.insert(*record, key, 9);
    std::string otherClass = key;
    otherClass[6] ^= 1;
    std::string noSlash = key;
    noSlash[5 + record->className().size()] = '_';
    for (const std::string& probe : {std::string("/obj/") + record->className() + "/123",
                                     std::string("/obj/") + record->className() + "/12345", otherClass, noSlash,
                                     std::string("/jbo/") + key.substr(5), key + "/"}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(registry.find(probe, 9), nullptr);
    }
    EXPECT_EQ(registry.find(key, 9), record.get());
    EXPECT_EQ(record->storageKey(), key);  // built when asked for, and the same
}

}  // namespace
