// A write never goes missing: changes that throw half-way are taken back whole and leave the store usable, writes
// the disk refuses reach their caller (and stay pending until a later write succeeds), and closing never throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;
using Fault = lktest::FaultInjectingEnv::Fault;

// A record whose derived indexed values cannot be computed for one title and for one child: a change to or from
// those throws in the middle of its index work. (Records are kept alive across reopening in these tests: a new
// record released unreferenced would be deleted.)
class Fragile : public sdb::Record<Fragile, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    static inline std::string poisonedChildKey;

    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&Fragile::setTitle>(title_, std::move(v)); }
    sdb::Ref<Item> child() const { return child_; }
    void setChild(sdb::Ref<Item> v) { assign<&Fragile::setChild>(child_, std::move(v)); }
    int64_t titleLength() const {
        if (title_ == "boom") throw std::runtime_error("no length for this title");
        return title_ ? static_cast<int64_t>(title_->size()) : 0;
    }
    std::string childKey() const {
        const std::string key = child_ ? child_.storageKey() : std::string();
        if (!key.empty() && key == poisonedChildKey) throw std::runtime_error("no key for this child");
        return key;
    }

private:
    std::optional<std::string> title_;
    sdb::Ref<Item> child_;
};

const sdb::ClassInfo& Fragile::classInfo() {
    using C = Fragile;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::child, &C::setChild>("child"),
        sdb::prop<&C::titleLength>("titleLength", sdb::kIndexed),
        sdb::prop<&C::childKey>("childKey", sdb::kIndexed),
    };
    static const sdb::ClassInfo info{"TestFragile", &Super::classInfo(), kProperties,
                                     {.autoDelete = false,
                                      .affects = {{"title", {"titleLength"}}, {"child", {"childKey"}}}}};
    return info;
}

// An amount that stands for no value while it is 0: a record holding it then leaves it out of its stored bytes, and
// the save that does so gives back the amount's count.
class Amount : public sdb::Record<Amount, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    double value() const { return value_; }
    void setValue(double v) { assign<&Amount::setValue>(value_, v); }
    bool representsNilObject() const override { return value_ == 0; }

private:
    double value_ = 0;
};

const sdb::ClassInfo& Amount::classInfo() {
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&Amount::value, &Amount::setValue>("value")};
    static const sdb::ClassInfo info{"TestAmount", &Super::classInfo(), kProperties};
    return info;
}

class Holder : public sdb::Record<Holder, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    sdb::Ref<Amount> amount() const { return amount_; }
    void setAmount(sdb::Ref<Amount> v) { assign<&Holder::setAmount>(amount_, std::move(v)); }

private:
    sdb::Ref<Amount> amount_;
};

const sdb::ClassInfo& Holder::classInfo() {
    static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&Holder::amount, &Holder::setAmount>("amount")};
    static const sdb::ClassInfo info{"TestHolder", &Super::classInfo(), kProperties, {.autoDelete = false}};
    return info;
}

struct RecordingIndexer : SDBFullTextIndexerProtocol {
    std::map<std::string, std::string> texts;
    void indexString(const std::string& text, const std::string& id) override { texts[id] = text; }
    void removeIndexedStringForSourceIndentifier(const std::string& id) override { texts.erase(id); }
    void closeIndex() override {}
};

// A value the encoder refuses: an object of a class it does not know.
plat::Dictionary unencodable() {
    struct Opaque : plat::Object {
        std::string className() const override { return "Opaque"; }
    };
    return plat::Dictionary{{"o", plat::Value(std::make_shared<Opaque>())}};
}

class SavedLog {
public:
    explicit SavedLog(const SDBContext* context) {
        token_ = plat::NotificationCenter::defaultCenter().addObserver(
            kSDBContextObjectSavedNotifcation, context,
            [this](const auto& n) { keys.push_back(n.userInfo.at(kSDBSavedObjectStorageKeyKey).stringValue()); });
    }
    std::vector<std::string> keys;

private:
    plat::ObserverToken token_;
};

class SDBWriteSafetyTest : public testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        registerTestRecords();
        sdb::ClassRegistry::shared().registerClass<Fragile>();
        sdb::ClassRegistry::shared().registerClass<Amount>();
        sdb::ClassRegistry::shared().registerClass<Holder>();
        env.setPathPrefix(store.path());
    }
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    std::vector<std::string> indexed(const sdb::ClassInfo& info, const char* property) {
        return context()->allIndexedValuesForClass(info, property);
    }
    /// The values stored under `key` (pending writes included); nullopt when nothing is.
    std::optional<plat::Dictionary> storedValues(const std::string& key) {
        const std::optional<plat::Data> stored = context()->dataForStorageKey(key);
        plat::Dictionary values;
        if (!stored || !SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*stored, values, nullptr)) {
            return std::nullopt;
        }
        return values;
    }

    lktest::FaultInjectingEnv env;
    lktest::ScopedDatabaseEnvironment useEnv{&env};
    lktest::StoreFixture store;
};

using Texts = std::vector<std::string>;

TEST_F(SDBWriteSafetyTest, ChangeThatThrowsIsTakenBackAndLaterWritesLand) {
    struct Case {
        const char* name;
        const char* before;  // set untracked first
        const char* after;
    };
    const Case cases[] = {{"throws after the value changed", "calm", "boom"},
                          {"throws before the value changed", "boom", "calm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto indexer = std::make_shared<RecordingIndexer>();
        context()->setFullTextIndexer(indexer);
        auto record = Fragile::create(context());
        ASSERT_TRUE(record);
        if (std::string(c.before) == "boom") {
            context()->executeBlockIgnoringKVONotifications([&] { record->setTitle(c.before); });
            ASSERT_TRUE(record->save());
        } else {
            record->setTitle(c.before);
            ASSERT_TRUE(record->save());
        }
        const std::string key = record->storageKey();
        const Texts titlesBefore = indexed(Fragile::classInfo(), "title");
        const Texts lengthsBefore = indexed(Fragile::classInfo(), "titleLength");

        EXPECT_THROW(record->setTitle(c.after), std::runtime_error);
        EXPECT_EQ(record->title(), c.before);
        EXPECT_FALSE(record->isDirty());
        EXPECT_EQ(indexed(Fragile::classInfo(), "title"), titlesBefore);
        EXPECT_EQ(indexed(Fragile::classInfo(), "titleLength"), lengthsBefore);
        // The full-text entry is that of the title the record holds.
        EXPECT_EQ(indexer->texts, (std::map<std::string, std::string>{{key + "/title", c.before}}));

        // The store goes on writing: a new record and a change after the failed one reach the disk.
        auto later = Item::create(context());
        later->setCount(42);
        const std::string laterKey = later->storageKey();
        context()->setFullTextIndexer(nullptr);
        store.reopen();
        auto reloaded = std::static_pointer_cast<Fragile>(context()->objectForStorageKey(key));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->title(), c.before);
        auto reloadedLater = std::static_pointer_cast<Item>(context()->objectForStorageKey(laterKey));
        ASSERT_TRUE(reloadedLater);
        EXPECT_EQ(reloadedLater->count(), 42);
        EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"42"}));
        context()->deleteObjectFromDatabase(*reloadedLater);
        context()->executeBlockIgnoringKVONotifications([&] { reloaded->setTitle("calm"); });
        context()->deleteObjectFromDatabase(*reloaded);
    }
}

TEST_F(SDBWriteSafetyTest, ChangeThatThrowsInsideABatchGivesANewRecordItsEntriesBack) {
    // The record is new in the batch: its entries exist only there, and the change taken back must restore them.
    std::shared_ptr<Fragile> record;
    {
        SDBContext::WriteBatchScope batch(*context());
        record = Fragile::create(context());
        ASSERT_TRUE(record);
        record->setTitle("calm");
        EXPECT_THROW(record->setTitle("boom"), std::runtime_error);
        EXPECT_EQ(record->title(), "calm");
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(indexed(Fragile::classInfo(), "title"), (Texts{"calm"}));
    EXPECT_EQ(indexed(Fragile::classInfo(), "titleLength"), (Texts{"4"}));
    store.reopen();
    EXPECT_EQ(indexed(Fragile::classInfo(), "title"), (Texts{"calm"}));
    EXPECT_EQ(indexed(Fragile::classInfo(), "titleLength"), (Texts{"4"}));
}

TEST_F(SDBWriteSafetyTest, ReferenceChangeThatThrowsLeavesTheCountsAsTheyWere) {
    auto kept = Item::create(context());
    auto poisoned = Item::create(context());
    Fragile::poisonedChildKey = poisoned->storageKey();
    auto record = Fragile::create(context());
    record->setChild(sdb::Ref<Item>(kept));
    record->save();
    ASSERT_EQ(kept->persistentReferenceCount(), 1);

    EXPECT_THROW(record->setChild(sdb::Ref<Item>(poisoned)), std::runtime_error);
    EXPECT_EQ(record->child().storageKey(), kept->storageKey());
    EXPECT_EQ(kept->persistentReferenceCount(), 1);
    EXPECT_EQ(poisoned->persistentReferenceCount(), 0);
    EXPECT_EQ(indexed(Fragile::classInfo(), "childKey"), (Texts{kept->storageKey()}));
    Fragile::poisonedChildKey.clear();

    const std::string keptKey = kept->storageKey(), poisonedKey = poisoned->storageKey();
    store.reopen();
    EXPECT_EQ(context()->referenceCountForStorageKey(keptKey), 1);
    EXPECT_EQ(context()->referenceCountForStorageKey(poisonedKey), 0);
}

// The faults the disk can give: a refused write and a full disk.
struct DiskFault {
    const char* name;
    std::function<void(lktest::FaultInjectingEnv&)> arm;
};
const DiskFault kDiskFaults[] = {
    {"write refused", [](lktest::FaultInjectingEnv& env) { env.failAfter(Fault::kWrite, 0); }},
    {"disk full", [](lktest::FaultInjectingEnv& env) { env.setFreeSpace(0); }},
};

TEST_F(SDBWriteSafetyTest, RefusedSaveAnswersNoKeepsTheRecordDirtyAndALaterSaveLands) {
    for (const DiskFault& fault : kDiskFaults) {
        SCOPED_TRACE(fault.name);
        auto item = Item::create(context());
        item->setCount(7);
        const std::string key = item->storageKey();
        SavedLog saved(context().get());
        fault.arm(env);
        EXPECT_FALSE(item->save());
        EXPECT_TRUE(item->isDirty());
        EXPECT_TRUE(saved.keys.empty());
        EXPECT_TRUE(context()->writeFailure().isSet());
        env.clear();
        EXPECT_TRUE(item->save());
        EXPECT_FALSE(item->isDirty());
        EXPECT_EQ(saved.keys, (Texts{key}));
        store.reopen();
        auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(key));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->count(), 7);
        EXPECT_FALSE(context()->writeFailure().isSet());
        context()->deleteObjectFromDatabase(*reloaded);
    }
}

TEST_F(SDBWriteSafetyTest, ChangeWhoseBatchIsRefusedStaysPendingUntilAWriteSucceeds) {
    auto item = Item::create(context());
    const std::string key = item->storageKey();
    ASSERT_TRUE(item->save());
    env.failAfter(Fault::kWrite, 0);
    item->setCount(9);  // its index entries are refused with the batch
    EXPECT_TRUE(item->isDirty());
    EXPECT_TRUE(context()->hasPendingWrites());
    env.clear();
    EXPECT_TRUE(item->save());
    EXPECT_FALSE(context()->hasPendingWrites());
    store.reopen();
    EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"9"}));
    EXPECT_EQ(indexed(Item::classInfo(), "doubledCount"), (Texts{"18"}));
    auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->count(), 9);
}

TEST_F(SDBWriteSafetyTest, RefusedRegistrationStaysPendingAndLandsWithTheNextWrite) {
    env.failAfter(Fault::kWrite, 0);
    auto refused = Item::create(context());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->isDirty());
    EXPECT_TRUE(context()->hasPendingWrites());
    EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(refused->storageKey()));  // reads see what is pending
    env.clear();
    auto written = Item::create(context());
    ASSERT_TRUE(written);
    EXPECT_FALSE(context()->hasPendingWrites());
    Texts expected{refused->storageKey(), written->storageKey()};
    std::sort(expected.begin(), expected.end());
    store.close();
    Texts records;
    for (const std::string& k : store.keysOnDisk()) {
        if (k.starts_with("/obj/")) records.push_back(k);
    }
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, expected);
}

TEST_F(SDBWriteSafetyTest, SaveInsideARefusedBatchIsNotAnnounced) {
    auto item = Item::create(context());
    item->setCount(3);
    SavedLog saved(context().get());
    {
        SDBContext::WriteBatchScope batch(*context());
        EXPECT_TRUE(item->save());  // only staged
        EXPECT_TRUE(saved.keys.empty());
        env.failAfter(Fault::kWrite, 0);
        EXPECT_FALSE(batch.commit());
    }
    EXPECT_TRUE(saved.keys.empty());
    EXPECT_TRUE(item->isDirty());
    env.clear();
    EXPECT_TRUE(item->save());
    EXPECT_EQ(saved.keys, (Texts{item->storageKey()}));
}

// A record saved again and again in one batch, as recursive saves do with every dirty record they meet, reaches the
// database once with its last bytes: a large record is not written once per save. A save after a change made
// without notifications still stages the new bytes.
TEST_F(SDBWriteSafetyTest, RecordSavedOftenInOneBatchIsWrittenOnceWithItsLastBytes) {
    const plat::Data large(4u << 20, 'b');
    auto item = Item::create(context());
    {
        SDBContext::WriteBatchScope batch(*context());
        item->setBlob(large);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(item->save());
        item->setCount(7);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(item->saveRecursively());
        context()->executeBlockIgnoringKVONotifications([&] { item->setBig(11); });
        EXPECT_TRUE(item->save());
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_FALSE(item->isDirty());
    uintmax_t logged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store.path())) {
        if (entry.path().extension() == ".log") logged += entry.file_size();
    }
    EXPECT_LT(logged, 2 * large.size());

    const std::string key = item->storageKey();
    store.reopen();
    auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->count(), 7);
    EXPECT_EQ(reloaded->big(), 11);
    EXPECT_EQ(reloaded->blob(), large);
}

TEST_F(SDBWriteSafetyTest, RefusedDeleteAndCountAnswerNoAndLandLater) {
    auto item = Item::create(context());
    auto other = Item::create(context());
    const std::string key = item->storageKey();
    env.failAfter(Fault::kWrite, 0);
    EXPECT_FALSE(context()->setReferenceCountForStorageKey(other->storageKey(), 4));
    EXPECT_FALSE(context()->deleteObjectFromDatabase(*item));
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(key));  // reads see what is pending
    env.clear();
    EXPECT_TRUE(other->save());
    const std::string otherKey = other->storageKey();
    store.reopen();
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(key));
    EXPECT_EQ(context()->referenceCountForStorageKey(otherKey), 4);
}

// Batched counts of a long session: once many are cached, those other than zero are written and let go; at close the
// rest reach leveldb in several writes. Each count lands exactly once with its last value (the last of each write
// and of the whole set included), reads between see the same values, and a write refused half-way makes the close
// answer NO.
TEST_F(SDBWriteSafetyTest, ManyBatchedCountsLandExactlyAndARefusedPartIsReported) {
    // Several releases before the close, and more than a write's worth of counts left for it.
    constexpr int kCounts = 6 * static_cast<int>(SDBContext::kCountsHeldBeforeRelease);
    auto keyOf = [](int i) {
        std::string number = std::to_string(i);
        return "/TestItem/00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    };
    auto countOf = [](int i) -> int64_t { return i % 7 - 2; };  // negative, zero and positive
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused halfway" : "written");
        store.reopen();
        context()->setUseRefCountBatching(true);
        std::map<std::string, int> told;
        plat::ObserverToken token = plat::NotificationCenter::defaultCenter().addObserver(
            kSDBContextObjectRefCountChangedNotification, context().get(),
            [&](const auto& n) { ++told[n.userInfo.at(kSDBChangedObjectStorageKey).stringValue()]; });
        for (int i = 0; i < kCounts; ++i) {
            // Set twice, so that a count let go and set again is written with its last value.
            ASSERT_TRUE(context()->setReferenceCountForStorageKey(keyOf(i), countOf(i) + 1));
            ASSERT_TRUE(context()->setReferenceCountForStorageKey(keyOf(i), countOf(i)));
        }
        EXPECT_LT(context()->cachedReferenceCounts().size(), static_cast<size_t>(kCounts));
        for (int i = 0; i < kCounts; i += 997) ASSERT_EQ(context()->referenceCountForStorageKey(keyOf(i)), countOf(i));
        if (refused) {
            // Room for about half of the counts the close still has to write.
            int64_t left = 0;
            for (const auto& entry : context()->cachedReferenceCounts()) left += static_cast<int64_t>(entry.first.size());
            env.setFreeSpace(left / 2);
        }
        EXPECT_EQ(context()->closeDatabase(), !refused);
        env.clear();
        token.remove();
        if (refused) continue;
        store.reopen();
        for (int i = 0; i < kCounts; ++i) {
            ASSERT_EQ(context()->referenceCountForStorageKey(keyOf(i)), countOf(i)) << keyOf(i);
            ASSERT_GE(told[keyOf(i)], 1) << keyOf(i);
        }
    }
}

// A zero count is written and let go with the others, unless the session needs it: only a zero counted in this
// session lets a record of an auto-deleting class (or of a class it does not know) delete itself when released.
// Every count reads the same before the close and is stored the same after it.
TEST_F(SDBWriteSafetyTest, BatchedZeroCountsAreLetGoUnlessTheirRecordCanDeleteItself) {
    struct Case {
        const char* className;
        bool staysCached;
    };
    const Case cases[] = {{"TestKeeper", false}, {"TestItem", true}, {"NoSuchClass", true}};
    auto keyOf = [](const char* className, int i) {
        std::string number = std::to_string(i);
        return std::string("/obj/") + className + "/00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') +
               number;
    };
    // Enough zeros of every case for several releases; those checked were set before the first one.
    constexpr int kEach = static_cast<int>(SDBContext::kCountsHeldBeforeRelease);
    constexpr int kChecked = kEach / 4;
    context()->setUseRefCountBatching(true);
    for (int i = 0; i < kEach; ++i) {
        for (const Case& c : cases) ASSERT_TRUE(context()->setReferenceCountForStorageKey(keyOf(c.className, i), 0));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        for (int i = 0; i < kChecked; i += 97) {
            EXPECT_EQ(context()->persistenReferenceCountIsCachedForStorageKey(keyOf(c.className, i)), c.staysCached);
            EXPECT_EQ(context()->referenceCountForStorageKey(keyOf(c.className, i)), 0);
        }
    }
    ASSERT_TRUE(context()->closeDatabase());
    store.reopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        for (int i = 0; i < kEach; i += 97) {
            const auto stored =
                context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(keyOf(c.className, i)));
            ASSERT_TRUE(stored) << i;
            EXPECT_EQ(std::string(stored->begin(), stored->end()), "0") << i;
        }
    }
}

TEST_F(SDBWriteSafetyTest, ClosingWithARecordThatCannotBeEncodedSavesTheOthersAndDoesNotThrow) {
    auto broken = Item::create(context());
    broken->setInfo(unencodable());
    auto fine = Item::create(context());
    fine->setCount(5);
    const std::string fineKey = fine->storageKey();
    bool closed = true;
    EXPECT_NO_THROW(closed = context()->closeDatabase());
    EXPECT_FALSE(closed);
    store.reopen();
    auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(fineKey));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->count(), 5);
}

// A save inside a batch that leaves out an amount standing for no value gives back the amount's count. When that
// batch is discarded the stored bytes refer to the amount again and its count is back: the holder must again count as
// referring to it, so that a later save (once the amount has a value) or delete of the holder moves the count once.
TEST_F(SDBWriteSafetyTest, DiscardedSaveThatLeftAReferenceOutLeavesTheCountToTheStoredBytes) {
    struct Case {
        const char* name;
        bool deleteHolder;
        int64_t expected;
    };
    const Case cases[] = {{"holder saved again once the amount has a value", false, 1}, {"holder deleted", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto amount = Amount::create(context());
        amount->setValue(4.5);
        auto holder = Holder::create(context());
        holder->setAmount(sdb::Ref<Amount>(amount));
        ASSERT_TRUE(holder->save());
        ASSERT_EQ(amount->persistentReferenceCount(), 1);
        amount->setValue(0);
        {
            SDBContext::WriteBatchScope batch(*context());
            ASSERT_TRUE(holder->save());
            EXPECT_EQ(amount->persistentReferenceCount(), 0);
            batch.discard();
        }
        EXPECT_EQ(amount->persistentReferenceCount(), 1);
        if (c.deleteHolder) {
            EXPECT_TRUE(context()->deleteObjectFromDatabase(*holder));
        } else {
            amount->setValue(2);
            ASSERT_TRUE(holder->save());
        }
        EXPECT_EQ(amount->persistentReferenceCount(), c.expected);
        if (!c.deleteHolder) context()->deleteObjectFromDatabase(*holder);
    }
}

// Runs a block when it hears of a change before it happens.
class BeforeChange : public sdb::KeyValueObserver {
public:
    explicit BeforeChange(std::function<void()> block) : block_(std::move(block)) {}
    void observeValueForKeyPath(const std::string&, SDBObject&, const plat::Dictionary& change, void*) override {
        if (change.contains(NSKeyValueChangeNotificationIsPriorKey)) block_();
    }

private:
    std::function<void()> block_;
};

// A change taken back keeps what was saved during it only together with the counts those bytes give: a record made
// and saved during it leaves nothing, and a holder saved during it without an amount standing for no value keeps
// both those bytes and the count they give back.
TEST_F(SDBWriteSafetyTest, ChangeTakenBackKeepsTheSavesMadeDuringItWithTheirCounts) {
    auto amount = Amount::create(context());
    amount->setValue(4.5);
    auto holder = Holder::create(context());
    holder->setAmount(sdb::Ref<Amount>(amount));
    ASSERT_TRUE(holder->save());
    amount->setValue(0);  // the holder's stored bytes still refer to it
    auto record = Fragile::create(context());
    ASSERT_TRUE(record->save());
    std::shared_ptr<Item> made;
    auto observer = std::make_shared<BeforeChange>([&] {
        made = Item::create(context());
        ASSERT_TRUE(made->save());
        ASSERT_TRUE(holder->save());
    });
    record->addObserver(observer, "title", NSKeyValueObservingOptionPrior, nullptr);

    EXPECT_THROW(record->setTitle("boom"), std::runtime_error);
    record->removeObserver(observer.get(), "title");
    ASSERT_TRUE(made);
    const std::string madeKey = made->storageKey(), amountKey = amount->storageKey();
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(madeKey));
    EXPECT_EQ(amount->persistentReferenceCount(), 0);  // the holder's bytes leave it out
    amount->setValue(3);  // with a value again, the holder is written again with it (at the latest at close)
    EXPECT_TRUE(holder->isDirty());

    const std::string holderKey = holder->storageKey();
    made.reset();
    store.reopen();
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(madeKey));
    EXPECT_FALSE(context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(madeKey)));
    auto reloaded = std::static_pointer_cast<Holder>(context()->objectForStorageKey(holderKey));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->amount().storageKey(), amountKey);
    EXPECT_EQ(context()->referenceCountForStorageKey(amountKey), 1);
}

// A record whose registration a discarded part of a batch took back is not in the store. What still refers to it in
// memory (a folder that filed it, a proxy) may change its count afterwards, as a folder letting go of it does: no
// count is kept or written for it, with counts batched or not.
TEST_F(SDBWriteSafetyTest, CountChangesOfARecordWhoseRegistrationWasTakenBackWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(SDBObject& record, SDBProxy& proxy)> change;
    };
    const Case cases[] = {
        {"let go through a proxy", [](SDBObject&, SDBProxy& proxy) { proxy.decrementPersistentReferenceCount(); }},
        {"taken up by the record", [](SDBObject& record, SDBProxy&) { record.incrementPersistentReferenceCount(); }},
        {"set through a proxy", [](SDBObject&, SDBProxy& proxy) { proxy.setPersistentReferenceCount(2); }},
    };
    for (bool batching : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (batching ? ", counts batched" : ""));
            store.reopen();
            context()->setUseRefCountBatching(batching);
            std::shared_ptr<Item> made;
            std::shared_ptr<SDBProxy> proxy;
            {
                SDBContext::WriteBatchScope batch(*context());
                {
                    SDBContext::WriteBatchScope part(*context());
                    made = Item::create(context());
                    ASSERT_TRUE(made);
                    proxy = made->proxy();
                    part.discard();
                }
                c.change(*made, *proxy);
                EXPECT_FALSE(context()->persistenReferenceCountIsCachedForStorageKey(made->storageKey()));
                ASSERT_TRUE(batch.commit());
            }
            c.change(*made, *proxy);
            EXPECT_EQ(context()->referenceCountForStorageKey(made->storageKey()), 0);
            const std::string uuid = made->uuid();
            proxy.reset();
            made.reset();
            store.close();
            for (const std::string& key : store.keysOnDisk()) EXPECT_EQ(key.find(uuid), std::string::npos) << key;
        }
    }
}

// Discarding part of a batch gives the records changed in it the values they held before it, so that what a reader
// of a record sees afterwards is what is stored: its values, its index entries, the counts of the records it refers
// to and its full-text entries agree, whether the record was stored before the batch or made earlier in it.
TEST_F(SDBWriteSafetyTest, DiscardedPartGivesTheRecordsChangedInItTheirValuesBack) {
    for (bool storedBefore : {true, false}) {
        SCOPED_TRACE(storedBefore ? "stored before the batch" : "made earlier in the batch");
        store.reopen();
        auto indexer = std::make_shared<RecordingIndexer>();
        context()->setFullTextIndexer(indexer);
        auto kept = Item::create(context());
        auto other = Item::create(context());
        std::shared_ptr<Item> item;
        auto make = [&] {
            item = Item::create(context());
            item->setCount(5);
            item->setTitle("calm");
            item->setChild(sdb::Ref<Item>(kept));
            item->setPersistentReferenceCount(1);
        };
        if (storedBefore) make();
        {
            SDBContext::WriteBatchScope batch(*context());
            if (!storedBefore) make();
            {
                SDBContext::WriteBatchScope part(*context());
                item->setCount(7);
                item->setTitle("storm");
                item->setChild(sdb::Ref<Item>(other));
                item->setCount(8);
                part.discard();
            }
            EXPECT_EQ(item->count(), 5);
            EXPECT_EQ(item->title(), "calm");
            EXPECT_EQ(item->child().storageKey(), kept->storageKey());
            ASSERT_TRUE(batch.commit());
        }
        EXPECT_EQ(kept->persistentReferenceCount(), 1);
        EXPECT_EQ(other->persistentReferenceCount(), 0);
        EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"0", "5"}));
        EXPECT_EQ(indexer->texts, (std::map<std::string, std::string>{{item->storageKey() + "/title", "calm"}}));

        const std::string key = item->storageKey(), keptKey = kept->storageKey();
        kept->setPersistentReferenceCount(kept->persistentReferenceCount() + 1);  // kept past the reopening
        item.reset();
        kept.reset();
        other.reset();
        context()->setFullTextIndexer(nullptr);
        store.reopen();
        auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(key));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->count(), 5);
        EXPECT_EQ(reloaded->title(), "calm");
        EXPECT_EQ(reloaded->child().storageKey(), keptKey);
        EXPECT_EQ(context()->referenceCountForStorageKey(keptKey), 2);
        for (const std::string& stored : context()->allKeysWithPrefix("/obj/")) {
            context()->deleteObjectFromDatabase(*context()->objectForStorageKey(stored));
        }
    }
}

TEST_F(SDBWriteSafetyTest, StoreThatCannotBeMadeIsAnErrorNotACrash) {
    lktest::TempDir dir;
    env.setPathPrefix(dir.path());
    env.failAfter(Fault::kRename, 0);  // the new database's CURRENT file
    QFError error;
    EXPECT_FALSE(SDBContext::create(dir.file("new.leveldb"), 0, &error));
    EXPECT_TRUE(error.isSet());
    env.clear();
    EXPECT_TRUE(SDBContext::create(dir.file("new.leveldb"), 0, &error));
}

}  // namespace

// A record made inside an open batch is stored when the batch commits, with the values it then holds, and announced
// once; a read of its key inside the batch finds it with the values it held at the first read.
TEST_F(SDBWriteSafetyTest, RecordMadeInsideABatchIsStoredWithItsFinalValues) {
    SavedLog saved(context().get());
    std::shared_ptr<Item> item, quiet;
    std::string key;
    {
        SDBContext::WriteBatchScope batch(*context());
        item = Item::create(context());
        quiet = Item::create(context());
        ASSERT_TRUE(item && quiet);
        key = item->storageKey();
        item->setCount(5);
        quiet->setCount(3);
        EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(key));
        const std::optional<plat::Dictionary> read = storedValues(key);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->at("count"), plat::Value(5));
        item->setCount(7);
        context()->executeBlockIgnoringKVONotifications([&] { item->setBig(11); });
        quiet->setCount(4);
        EXPECT_TRUE(saved.keys.empty());
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(std::count(saved.keys.begin(), saved.keys.end(), quiet->storageKey()), 1);
    EXPECT_FALSE(item->isDirty());
    EXPECT_FALSE(quiet->isDirty());
    EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"4", "7"}));
    const std::optional<plat::Dictionary> stored = storedValues(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("count"), plat::Value(7));
    EXPECT_EQ(stored->at("big"), plat::Value(11));
}

// What an enclosing batch writes of records registered in it when part of the batch is taken back or the record
// goes: a registration taken back or a record deleted leaves nothing, one made before the part taken back stays
// with the values it held before that part.
TEST_F(SDBWriteSafetyTest, RecordsMadeInsideABatchSurviveOnlyWhatTakesThemBack) {
    enum class Fate { kKept, kRegisteredInDiscardedScope, kRegisteredBeforeDiscardedScope, kDeleted, kReleased };
    struct Case {
        const char* name;
        Fate fate;
        bool stored;
        double ratio;
    };
    const Case cases[] = {
        {"kept", Fate::kKept, true, 2.5},
        {"registered in a scope taken back", Fate::kRegisteredInDiscardedScope, false, 0},
        {"registered before a scope taken back", Fate::kRegisteredBeforeDiscardedScope, true, 0},
        {"deleted in the batch", Fate::kDeleted, false, 0},
        {"released referenced in the batch", Fate::kReleased, true, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto earlier = Small::create(context());  // the class's metadata is stored: a registration stages no write
        ASSERT_TRUE(earlier);
        std::shared_ptr<Small> record;
        std::string key;
        {
            SDBContext::WriteBatchScope batch(*context());
            std::optional<SDBContext::WriteBatchScope> inner;
            if (c.fate == Fate::kRegisteredInDiscardedScope) inner.emplace(*context());
            record = Small::create(context());
            ASSERT_TRUE(record);
            key = record->storageKey();
            if (c.fate == Fate::kRegisteredBeforeDiscardedScope) inner.emplace(*context());
            record->setRatio(2.5);
            if (inner) inner->discard();
            if (c.fate == Fate::kDeleted) context()->deleteObjectFromDatabase(*record);
            if (c.fate == Fate::kReleased) {
                record->setPersistentReferenceCount(1);
                record.reset();
            }
            ASSERT_TRUE(batch.commit());
        }
        const std::optional<plat::Dictionary> stored = storedValues(key);
        EXPECT_EQ(stored.has_value(), c.stored);
        if (stored) {
            EXPECT_EQ(stored->at("ratio"), plat::Value(c.ratio));
            if (record) {
                EXPECT_EQ(record->ratio(), c.ratio);
            }
        }
        if (record && !record->wasDeleted()) context()->deleteObjectFromDatabase(*record);
        context()->deleteObjectFromDatabase(*earlier);
    }
}

// A record made inside an open batch whose values cannot be encoded when the batch commits: the commit says so and
// names it, nothing of that record lands (its record, count and index keys, the counts it held), the batch's other
// writes land whole, and the store goes on writing. A read of its key inside the batch does not throw: it finds the
// bytes of a first read made while the values could still be encoded, or none.
TEST_F(SDBWriteSafetyTest, RecordMadeInsideABatchThatCannotBeEncodedIsLeftOutAndTheCommitSaysSo) {
    struct Case {
        const char* name;
        bool readWhileEncodable;
    };
    const Case cases[] = {{"read before its value goes bad", true}, {"read after its value went bad", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reopen();
        auto kept = Item::create(context());
        ASSERT_TRUE(kept);
        SavedLog saved(context().get());
        std::shared_ptr<Item> fine, broken;
        std::string brokenKey;
        bool committed = true;
        {
            SDBContext::WriteBatchScope batch(*context());
            fine = Item::create(context());
            broken = Item::create(context());
            ASSERT_TRUE(fine && broken);
            brokenKey = broken->storageKey();
            fine->setCount(5);
            broken->setCount(3);
            broken->setChild(sdb::Ref<Item>(kept));
            EXPECT_EQ(kept->persistentReferenceCount(), 1);
            std::optional<plat::Dictionary> read;
            if (c.readWhileEncodable) {
                read = storedValues(brokenKey);
                ASSERT_TRUE(read);
                EXPECT_EQ(read->at("count"), plat::Value(3));
            }
            broken->setInfo(unencodable());
            EXPECT_NO_THROW(read = storedValues(brokenKey));
            EXPECT_EQ(read.has_value(), c.readWhileEncodable);
            committed = batch.commit();
        }
        EXPECT_FALSE(committed);
        ASSERT_TRUE(context()->writeFailure().isSet());
        EXPECT_NE(context()->writeFailure().localizedDescription().find(brokenKey), std::string::npos);
        EXPECT_TRUE(broken->wasDeleted());
        EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(brokenKey));
        EXPECT_EQ(kept->persistentReferenceCount(), 0);
        EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"0", "5"}));
        EXPECT_EQ(std::count(saved.keys.begin(), saved.keys.end(), fine->storageKey()), 1);
        EXPECT_EQ(std::count(saved.keys.begin(), saved.keys.end(), brokenKey), 0);
        EXPECT_FALSE(fine->isDirty());

        // The store goes on: a later batch commits, and what landed is what the store holds after reopening.
        {
            SDBContext::WriteBatchScope batch(*context());
            auto later = Item::create(context());
            later->setCount(9);
            later->setPersistentReferenceCount(1);
            EXPECT_TRUE(batch.commit());
        }
        const std::string fineKey = fine->storageKey();
        fine->setPersistentReferenceCount(1);
        kept->setPersistentReferenceCount(1);
        fine.reset();
        broken.reset();
        kept.reset();
        store.close();
        const std::string brokenUUID = SDBContext::uuidFromStorageKey(brokenKey);
        for (const std::string& key : store.keysOnDisk()) {
            EXPECT_EQ(key.find(brokenUUID), std::string::npos) << key;
        }
        store.reopen();
        EXPECT_EQ(indexed(Item::classInfo(), "count"), (Texts{"0", "5", "9"}));
        auto reloaded = std::static_pointer_cast<Item>(context()->objectForStorageKey(fineKey));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->count(), 5);
        for (const std::string& key : context()->allKeysWithPrefix("/obj/")) {
            context()->deleteObjectFromDatabase(*context()->objectForStorageKey(key));
        }
    }
}

// A delete that throws part-way (refused by a check, or an index value that cannot be computed) is taken back whole:
// the record stays registered, the records it refers to keep their counts, and a later delete goes through.
TEST_F(SDBWriteSafetyTest, DeleteThatThrowsIsTakenBackAndALaterDeleteReleasesItsReferences) {
    struct Case {
        const char* name;
        std::function<void(SDBContext&, const std::string& childKey)> arm;
        std::function<void(SDBContext&)> disarm;
    };
    const Case cases[] = {
        {"deletes refused by a check",
         [](SDBContext& c, const std::string&) { c.setAssertOnSavesAndDeletes(true); },
         [](SDBContext& c) { c.setAssertOnSavesAndDeletes(false); }},
        {"an index value that cannot be computed",
         [](SDBContext&, const std::string& childKey) { Fragile::poisonedChildKey = childKey; },
         [](SDBContext&) { Fragile::poisonedChildKey.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto indexer = std::make_shared<RecordingIndexer>();
        context()->setFullTextIndexer(indexer);
        auto child = Item::create(context());
        auto record = Fragile::create(context());
        record->setTitle("calm");
        record->setChild(sdb::Ref<Item>(child));
        ASSERT_TRUE(record->save());
        const std::string key = record->storageKey(), childKey = child->storageKey();

        c.arm(*context(), childKey);
        EXPECT_ANY_THROW(context()->deleteObjectFromDatabase(*record));
        c.disarm(*context());
        EXPECT_FALSE(record->wasDeleted());
        EXPECT_EQ(context()->registeredObjectWithStorageKey(key), record);
        EXPECT_EQ(child->persistentReferenceCount(), 1);
        EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(key));
        EXPECT_EQ(indexed(Fragile::classInfo(), "childKey"), (Texts{childKey}));
        EXPECT_EQ(indexer->texts, (std::map<std::string, std::string>{{key + "/title", "calm"}}));

        EXPECT_TRUE(context()->deleteObjectFromDatabase(*record));
        EXPECT_TRUE(record->wasDeleted());
        EXPECT_EQ(child->persistentReferenceCount(), 0);
        record.reset();
        child.reset();  // nothing refers to it any more: it goes with its last instance
        context()->setFullTextIndexer(nullptr);
        store.reopen();
        EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(key));
        EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(childKey));
        EXPECT_TRUE(indexed(Fragile::classInfo(), "childKey").empty());
    }
}

// Records registered in a part of a batch that is taken back are not in the store: when they go, nothing of them
// is written (no record, no count), and a record registered before keeps the count their references gave it only
// while they were counted.
TEST_F(SDBWriteSafetyTest, RecordsWhoseRegistrationIsTakenBackLeaveNothingWhenTheyGo) {
    struct Case {
        const char* name;
        bool byException;
    };
    const Case cases[] = {{"part discarded", false}, {"part left by an exception", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = Item::create(context());
        kept->setPersistentReferenceCount(1);
        const std::string keptKey = kept->storageKey();
        std::string madeKey, subKey;
        {
            SDBContext::WriteBatchScope batch(*context());
            try {
                SDBContext::WriteBatchScope part(*context());
                auto made = Listing::create(context());
                auto sub = Item::create(context());
                madeKey = made->storageKey();
                subKey = sub->storageKey();
                made->setOwned(sdb::Ref<Item>(sub));
                made->setShared(sdb::Ref<Item>(kept));
                EXPECT_EQ(kept->persistentReferenceCount(), 2);
                if (c.byException) throw std::runtime_error("conversion failed");
                part.discard();
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(kept->persistentReferenceCount(), 1);
            ASSERT_TRUE(batch.commit());
        }
        kept.reset();
        store.reopen();
        EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(madeKey));
        EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(subKey));
        EXPECT_FALSE(context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(madeKey)));
        EXPECT_FALSE(context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(subKey)));
        EXPECT_EQ(context()->referenceCountForStorageKey(keptKey), 1);
        auto reloaded = context()->objectForStorageKey(keptKey);
        ASSERT_TRUE(reloaded);
        context()->deleteObjectFromDatabase(*reloaded);
    }
}

// Taking back a batch whose commit was refused drops its writes and counts only while they are still waiting: once
// a later write has carried them into the database, or another batch has begun, there is nothing of it to take back.
TEST_F(SDBWriteSafetyTest, RefusedBatchIsTakenBackOnlyWhileItsWritesWait) {
    enum class Then { kNothing, kLaterWriteLands, kAnotherBatchOpens };
    struct Case {
        const char* name;
        Then then;
        int64_t expected;
    };
    const Case cases[] = {{"taken back while waiting", Then::kNothing, 0},
                          {"taken back after a later write carried it", Then::kLaterWriteLands, 3},
                          {"taken back while another batch is open", Then::kAnotherBatchOpens, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item::create(context());
        auto other = Item::create(context());
        const std::string key = item->storageKey();
        std::optional<SDBContext::WriteBatchScope> refused(std::in_place, *context());
        ASSERT_TRUE(context()->setReferenceCountForStorageKey(key, 3));
        env.failAfter(Fault::kWrite, 0);
        EXPECT_FALSE(refused->commit());
        env.clear();
        if (c.then == Then::kLaterWriteLands) {
            EXPECT_TRUE(other->save());
            refused->discard();
        } else if (c.then == Then::kAnotherBatchOpens) {
            SDBContext::WriteBatchScope next(*context());
            ASSERT_TRUE(context()->setReferenceCountForStorageKey(key, 5));
            refused->discard();
            ASSERT_TRUE(next.commit());
        } else {
            refused->discard();
        }
        refused.reset();
        EXPECT_EQ(context()->referenceCountForStorageKey(key), c.expected);
        // What the database holds says the same (no count was written before the refused batch).
        const std::optional<plat::Data> stored = context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(key));
        EXPECT_EQ(stored ? std::string(stored->begin(), stored->end()) : std::string("none"),
                  c.expected ? std::to_string(c.expected) : std::string("none"));
    }
}

// The index entries a batch leaves of a record registered in it are those its tracked changes gave it, however the
// record ends inside the batch: changed again, changed in a scope taken back, released, deleted, or changed without
// notifications (whose value gets no entry: the tracked change after it leaves the earlier entry standing).
TEST_F(SDBWriteSafetyTest, RecordsMadeInsideABatchKeepTheIndexEntriesOfTheirTrackedChanges) {
    enum class Fate { kChangedTwice, kChangeTakenBack, kReleased, kDeleted, kChangedUntracked };
    struct Case {
        const char* name;
        Fate fate;
        Texts counts;
        Texts doubled;
    };
    const Case cases[] = {
        {"changed twice", Fate::kChangedTwice, {"7"}, {"14"}},
        {"change taken back", Fate::kChangeTakenBack, {"5"}, {"10"}},
        {"released referenced", Fate::kReleased, {"5"}, {"10"}},
        {"deleted", Fate::kDeleted, {}, {}},
        {"changed without notifications in between", Fate::kChangedUntracked, {"5", "9"}, {"10", "18"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reopen();
        std::shared_ptr<Item> record;
        std::string key;
        {
            SDBContext::WriteBatchScope batch(*context());
            record = Item::create(context());
            ASSERT_TRUE(record);
            key = record->storageKey();
            record->setCount(5);
            record->setPersistentReferenceCount(1);  // released unreferenced, it would be deleted
            std::string value;
            EXPECT_TRUE(context()->getKey("/dindex/TestItem/count/5/" + record->uuid(), &value));
            EXPECT_FALSE(context()->getKey("/dindex/TestItem/count/0/" + record->uuid(), &value));
            switch (c.fate) {
                case Fate::kChangedTwice: record->setCount(7); break;
                case Fate::kChangeTakenBack: {
                    SDBContext::WriteBatchScope inner(*context());
                    record->setCount(6);
                    inner.discard();
                    break;
                }
                case Fate::kReleased: record.reset(); break;
                case Fate::kDeleted: context()->deleteObjectFromDatabase(*record); break;
                case Fate::kChangedUntracked:
                    context()->executeBlockIgnoringKVONotifications([&] { record->setCount(7); });
                    record->setCount(9);
                    break;
            }
            ASSERT_TRUE(batch.commit());
        }
        record.reset();
        store.reopen();
        EXPECT_EQ(indexed(Item::classInfo(), "count"), c.counts);
        EXPECT_EQ(indexed(Item::classInfo(), "doubledCount"), c.doubled);
        if (auto stored = context()->objectForStorageKey(key)) context()->deleteObjectFromDatabase(*stored);
        for (const std::string& entry : context()->allKeysWithPrefix("/dindex/TestItem/")) context()->deleteKey(entry);
    }
}
