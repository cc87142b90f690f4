// The two repairs of reference counts, run on small stores whose counts were damaged on purpose.
#include <gtest/gtest.h>

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBContextRepair.h"
#include "QFLevelDB/Sources/SDBRefCountFixer.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using storetest::Item;
using storetest::Keeper;

class RefCountRepairTest : public ::testing::Test {
protected:
    void SetUp() override { storetest::registerTestRecords(); }

    // The stored count text of a record; "missing" without one.
    std::string storedCount(const std::string& storageKey) {
        auto data = store.context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(storageKey));
        return data ? std::string(data->begin(), data->end()) : "missing";
    }

    lktest::StoreFixture store;
};

TEST_F(RefCountRepairTest, ObjectRepairAddsOnePerPathAndEndsOnCycles) {
    auto context = store.context();
    auto root = Item::create(context);
    auto a = Item::create(context);
    auto b = Item::create(context);
    auto c = Item::create(context);
    root->setChild(a);
    root->setChildren(plat::Array{plat::Value(a), plat::Value(b), plat::Value("not a record")});
    root->setInfo(plat::Dictionary{{"inside a dictionary", plat::Value(c)}});
    a->setChild(c);
    b->setChild(root);  // a cycle back to the start
    for (const auto& r : {root, a, b, c}) r->setPersistentReferenceCount(0);  // the damage

    SDBContextRepair::fixRefCountsInObject(*root);
    // root: once through b (not walked again); a: through child and through children, walked twice; b: once;
    // c: once per walk of a; the dictionary is not entered.
    EXPECT_EQ(root->persistentReferenceCount(), 1);
    EXPECT_EQ(a->persistentReferenceCount(), 2);
    EXPECT_EQ(b->persistentReferenceCount(), 1);
    EXPECT_EQ(c->persistentReferenceCount(), 2);
    EXPECT_EQ(storedCount(a->storageKey()), "2");

    // After reopening, the references are proxies: repaired through the proxy and walked all the same.
    b->setChild(nullptr);
    root->setPersistentReferenceCount(1);  // kept when released
    const std::string rootKey = root->storageKey(), aKey = a->storageKey(), cKey = c->storageKey();
    root = a = b = c = nullptr;
    auto context2 = store.reopen();
    for (const auto& key : {rootKey, aKey, cKey}) context2->setReferenceCountForStorageKey(key, 0);
    auto loaded = std::dynamic_pointer_cast<Item>(context2->objectForStorageKey(rootKey));
    ASSERT_TRUE(loaded);
    SDBContextRepair::fixRefCountsInObject(*loaded);
    EXPECT_EQ(storedCount(aKey), "2");
    EXPECT_EQ(storedCount(cKey), "2");
    EXPECT_EQ(storedCount(rootKey), "0");
}

TEST_F(RefCountRepairTest, ContextRepairGivesMissingCountsOneAndLeavesOthers) {
    std::vector<std::string> keys;
    {
        auto context = store.context();
        for (int i = 0; i < 3; ++i) keys.push_back(Keeper::create(context)->storageKey());
        context->setReferenceCountForStorageKey(keys[0], 3);
        context->setReferenceCountForStorageKey(keys[1], 0);
        context->deleteReferenceCountForStorageKey(keys[2]);  // the damage
    }
    auto context = store.reopen();
    context->setUseRefCountBatching(true);
    const std::string fresh = Keeper::create(context)->storageKey();  // count 0, cached, not yet written
    std::vector<std::string> seen;
    SDBRefCountFixer::fixRefCountsInContext(*context, [&](const std::string& key) { seen.push_back(key); });
    EXPECT_EQ(context->referenceCountForStorageKey(keys[0]), 3);
    EXPECT_EQ(context->referenceCountForStorageKey(keys[1]), 0);
    EXPECT_EQ(context->referenceCountForStorageKey(keys[2]), 1);
    EXPECT_EQ(context->referenceCountForStorageKey(fresh), 0);
    std::vector<std::string> all = keys;
    all.push_back(fresh);
    std::sort(all.begin(), all.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, all);

    store.close();
    context = store.reopen();
    EXPECT_EQ(storedCount(keys[2]), "1");
    EXPECT_EQ(storedCount(fresh), "0");
    SDBRefCountFixer::fixRefCountsInContext(*context, nullptr);  // nothing left to mend
    EXPECT_EQ(storedCount(keys[2]), "1");
    EXPECT_EQ(storedCount(keys[1]), "0");
}

}  // namespace
