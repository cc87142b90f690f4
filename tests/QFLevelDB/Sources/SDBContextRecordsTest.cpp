// The record side of the context: registry, change handling, saving, loading, deleting, notifications,
// reference counts and proxies.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/SDBProxyHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;

// Records every store notification of one context as "<short name> <detail>".
class NotificationLog {
public:
    // Observes a single context, so records of other stores do not mix in. The four blocks write
    // to one list in order of arrival, which lets tests compare sequences. They capture this, so
    // the log has to stay where it was created while it observes.
    explicit NotificationLog(const SDBContext* context) {
        auto& center = plat::NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserver(kSDBContextObjectSavedNotifcation, context, [this](const auto& n) {
            entries.push_back("saved " + n.userInfo.at(kSDBSavedObjectStorageKeyKey).stringValue());
        }));
        tokens_.push_back(center.addObserver(kSDBContextObjectChangedNotifcation, context, [this](const auto& n) {
            entries.push_back("changed " + n.userInfo.at(kSDBChangedKeyPathKey).stringValue());
            // The copied dictionary contains the changed record itself and so keeps it alive. A
            // test that wants the record to go away must clear this member first.
            last = n.userInfo;
        }));
        tokens_.push_back(center.addObserver(kSDBContextObjectDeletedNotifcation, context, [this](const auto& n) {
            entries.push_back("deleted " + n.userInfo.at(kSDBDeletedObjectStorageKeyKey).stringValue());
        }));
        tokens_.push_back(
            center.addObserver(kSDBContextObjectRefCountChangedNotification, context, [this](const auto& n) {
                entries.push_back("count " + n.userInfo.at(kSDBChangedObjectStorageKey).stringValue());
            }));
    }
    std::vector<std::string> entries;
    plat::Dictionary last;

private:
    // Declared last and therefore destroyed first, before the lists that the observer blocks write
    // to.
    std::vector<plat::ObserverToken> tokens_;
};

// Notes the calls as texts in order and indexes nothing. Tests can thus check exactly what the
// context asks for, including removals that would leave no trace in a real index.
struct RecordingIndexer : SDBFullTextIndexerProtocol {
    std::vector<std::string> calls;
    void indexString(const std::string& text, const std::string& id) override { calls.push_back("index " + text + " " + id); }
    void removeIndexedStringForSourceIndentifier(const std::string& id) override { calls.push_back("remove " + id); }
    void closeIndex() override {}
};

// Each test gets its own store through the fixture member. The tests compare three views of a
// record: the live object, the registry of the context and the stored bytes.
class SDBContextRecordsTest : public testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        // The test classes are registered by name before a test loads records, as the context
        // finds a class through the name in the storage key.
        registerTestRecords();
    }
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    std::string refCountText(const std::string& storageKey) {
        auto data = context()->dataForStorageKey(SDBContext::refCountKeyStringForStorageKey(storageKey));
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }
    lktest::StoreFixture store;
};

TEST_F(SDBContextRecordsTest, ChangeIsTrackedNotifiedAndSaved) {
    auto item = Item::create(context());
    // Created after the record, because creating one already posts a "saved" that would come first
    // in the list.
    NotificationLog log(context().get());
    item->setTitle("first");
    EXPECT_TRUE(item->isDirty());
    ASSERT_EQ(log.entries, (std::vector<std::string>{"changed title"}));
    EXPECT_EQ(log.last.at(NSKeyValueChangeNewKey), plat::Value("first"));
    // The old value is present as a null, not left out: at() would throw on a missing key.
    EXPECT_TRUE(log.last.at(NSKeyValueChangeOldKey).isNull());
    EXPECT_EQ(log.last.at(kSDBChangedObjectKey), plat::Value(item));
    EXPECT_TRUE(item->save());
    EXPECT_FALSE(item->isDirty());
    EXPECT_EQ(log.entries.back(), "saved " + item->storageKey());
    item->setNote("memory only");  // transient: not tracked
    EXPECT_FALSE(item->isDirty());
    // The new title is set, but inside the block the context does not react to it. The record
    // stays clean and the log stays at two entries.
    context()->executeBlockIgnoringKVONotifications([&] { item->setTitle("quiet"); });
    EXPECT_FALSE(item->isDirty());
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST_F(SDBContextRecordsTest, RegistryKeepsOneLiveObjectPerKey) {
    std::string key;
    {
        auto item = Item::create(context());
        // A count above zero keeps the stored record when the last object reference goes. At zero
        // the release would delete it, and the loads below would find nothing.
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
        // While the object lives, a lookup by key must return this very object. A second copy
        // could hold different unsaved values.
        EXPECT_EQ(context()->objectForStorageKey(key), item);
        EXPECT_EQ(context()->allocationCountDictionary().at("TestItem"), 1);
    }
    EXPECT_FALSE(context()->registeredObjectWithStorageKey(key));
    // The class keeps its place in the dictionary with a count of 0; at() would throw if it had
    // been removed.
    EXPECT_EQ(context()->allocationCountDictionary().at("TestItem"), 0);
    // With this switch on, reading a record from the store throws. The same call succeeds once it
    // is off, so the exception comes from the load and not from a missing record.
    context()->setAssertOnLoads(true);
    EXPECT_THROW(context()->objectWithUUID(SDBContext::uuidFromStorageKey(key), Item::classInfo()),
                 qf::InternalInconsistency);
    context()->setAssertOnLoads(false);
    EXPECT_TRUE(context()->objectWithUUID(SDBContext::uuidFromStorageKey(key), Item::classInfo()));
}

// A loaded record makes its own copy of its key only when asked; a uuid set while it is registered does not move it
// to another key.
TEST_F(SDBContextRecordsTest, LoadedRecordStaysUnderItsKeyUntilReleased) {
    std::string key;
    {
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
    }
    {
        auto loaded = context()->objectForStorageKey(key);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(context()->objectForStorageKey(key), loaded);
        // Changes the uuid without tracking. The key the object was loaded under must stay as it
        // is, or the registry would no longer find the object.
        context()->executeBlockIgnoringKVONotifications([&] { loaded->setUuid("another"); });
        EXPECT_EQ(loaded->storageKey(), key);
        EXPECT_EQ(context()->registeredObjectWithStorageKey(key), loaded);
        EXPECT_FALSE(context()->registeredObjectWithStorageKey("/obj/TestItem/another"));
    }
    // Shows that the object left the registry under its original key. Had it looked for the
    // changed uuid on release, an entry for a dead object would remain.
    EXPECT_FALSE(context()->registeredObjectWithStorageKey(key));
    EXPECT_EQ(context()->allocationCountDictionary().at("TestItem"), 0);
}

TEST_F(SDBContextRecordsTest, RegisteringATakenKeyFailsAndWritesNothing) {
    auto item = Item::create(context());
    // An empty record belongs to no context yet, so it can be given the uuid of a registered one.
    auto twin = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    twin->setUuid(item->uuid());
    EXPECT_THROW(context()->registerNewObject(*twin), qf::InternalInconsistency);
    std::string storedKey;
    {
        auto stored = Item::create(context());
        stored->setPersistentReferenceCount(1);
        storedKey = stored->storageKey();
    }
    auto second = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    second->setUuid(SDBContext::uuidFromStorageKey(storedKey));
    try {
        context()->registerNewObject(*second);
        FAIL();
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "tried to register already object in database");
    }
    // The twins are destroyed before the data is checked. Releasing a record without references
    // can delete its stored data, and these two carry keys that belong to other records.
    twin.reset();
    second.reset();
    // The failed twins left the stored records alone.
    EXPECT_TRUE(context()->dataForStorageKey(item->storageKey()).has_value());
    EXPECT_TRUE(context()->dataForStorageKey(storedKey).has_value());
}

TEST_F(SDBContextRecordsTest, LoadingFailuresLogAndReturnNothing) {
    struct Case {
        std::string key;
        const char* line;
    } cases[] = {{"/obj/TestItem/missing", "could not get data for storage key /obj/TestItem/missing"},
                 {"/obj/NoSuchClass/u", "could not load class for name NoSuchClass"},
                 {"/obj", "could not extract class name from storageKey /obj"}};
    // These keys get some bytes so that the lookup gets past the missing data and reaches the
    // later steps, where the class name or the class itself cannot be found.
    ASSERT_TRUE(context()->writeKey("/obj/NoSuchClass/u", "x"));
    ASSERT_TRUE(context()->writeKey("/obj", "x"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(context()->objectForStorageKey(c.key));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.line), std::string::npos);
    }
    testing::internal::CaptureStderr();
    // This variant returns the same empty result for a missing record but writes no line.
    EXPECT_FALSE(context()->objectForStorageKeyNoLog("/obj/TestItem/missing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // An unknown class does not prevent a proxy here. It has no target class and answers no to
    // class tests, even for the common base class.
    auto proxy = context()->proxyObjectForStorageKey("/obj/NoSuchClass/u", true);
    EXPECT_FALSE(proxy->targetClass());
    EXPECT_FALSE(proxy->isKindOfClass(SDBObject::classInfo()));
    context()->closeDatabase();
    testing::internal::CaptureStderr();
    // After closing, the message names the closed database, not missing data, although this key
    // was missing before as well.
    EXPECT_FALSE(context()->objectForStorageKey("/obj/TestItem/missing"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("database already closed"), std::string::npos);
}

TEST_F(SDBContextRecordsTest, ProxyAnswersItsKeyAndIdentityWithoutLoading) {
    auto item = Item::create(context());
    item->save();
    const std::string key = item->storageKey();
    // The two ways to get a proxy, by key from the context and from the record itself, must behave
    // alike.
    for (const auto& proxy : {context()->proxyObjectForStorageKey(key, false), item->proxyCopy()}) {
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->storageKeyView(), key);
        const std::string& text = proxy->storageKey();
        EXPECT_EQ(text, key);
        // Repeated calls return the same string object, so a reference taken earlier stays usable.
        EXPECT_EQ(&proxy->storageKey(), &text);
        EXPECT_EQ(proxy->proxy(), proxy);
        EXPECT_EQ(proxy->uuid(), item->uuid());
        EXPECT_EQ(proxy->className(), "TestItem");
        EXPECT_EQ(proxy->hash(), item->hash());
        // Equality has to hold from both sides, and with it the equal hashes above, for records
        // and proxies to be mixed in one collection.
        EXPECT_TRUE(proxy->isEqualTo(*item));
        EXPECT_TRUE(item->isEqualTo(*proxy));
        // Has to come before the next line, which asks for the target and so loads it.
        EXPECT_FALSE(proxy->targetLoaded());
        EXPECT_EQ(proxy->targetObject(), item);
    }
}

TEST_F(SDBContextRecordsTest, FullTextPropertiesAreFedAtEachChange) {
    auto indexer = std::make_shared<RecordingIndexer>();
    context()->setFullTextIndexer(indexer);
    auto item = Item::create(context());
    const std::string id = item->storageKey() + "/title";
    item->setTitle("one");
    item->setTitle("two");
    item->setTitle(std::nullopt);
    // A new text is preceded by the removal of the old one, even the first time, when there is
    // none. Setting no value leaves just the removal.
    EXPECT_EQ(indexer->calls, (std::vector<std::string>{"remove " + id, "index one " + id, "remove " + id,
                                                          "remove " + id, "index two " + id, "remove " + id}));
}

// A copy whose caller sets some texts anew leaves them out, so the texts they replace are never indexed for it.
TEST_F(SDBContextRecordsTest, ACopyIndexesNoTextItLeavesOut) {
    auto item = Item::create(context());
    item->setTitle("template");
    item->setCount(7);
    // Attached after the template has its title, so the calls recorded below come from the copies
    // alone.
    auto indexer = std::make_shared<RecordingIndexer>();
    context()->setFullTextIndexer(indexer);
    static constexpr std::string_view kTitle[] = {"title"};
    auto copy = std::dynamic_pointer_cast<Item>(item->copy(kTitle));
    ASSERT_TRUE(copy);
    // A property named in the list stays unset in the copy, while the count of 7 is taken over.
    EXPECT_EQ(copy->title(), std::nullopt);
    EXPECT_EQ(copy->count(), 7);
    copy->setTitle("own");
    const std::string id = copy->storageKey() + "/title";
    // There are exactly two calls, both from setting the new title. The copying itself added none,
    // and the text "template" does not occur.
    EXPECT_EQ(indexer->calls, (std::vector<std::string>{"remove " + id, "index own " + id}));
    auto whole = std::dynamic_pointer_cast<Item>(item->copy());
    ASSERT_TRUE(whole);
    EXPECT_EQ(indexer->calls.back(), "index template " + whole->storageKey() + "/title");
}

TEST_F(SDBContextRecordsTest, ReferencesAreCountedAsTheyChange) {
    auto a = Item::create(context());
    auto b = Item::create(context());
    auto holder = Item::create(context());
    auto other = Item::create(context());
    holder->setChild(a);
    // The same record twice in an array counts twice. With the child before it and the dictionary
    // entry after it the sum is 1 + 2 + 1 = 4.
    holder->setChildren(plat::Array{plat::Value(a), plat::Value(a)});
    other->setInfo(plat::Dictionary{{"x", plat::Value(a)}});
    EXPECT_EQ(a->persistentReferenceCount(), 4);
    // Replacing a reference releases the old record and counts the new one in the same step: a
    // goes from 4 to 3, b from 0 to 1.
    holder->setChild(b);
    EXPECT_EQ(a->persistentReferenceCount(), 3);
    EXPECT_EQ(b->persistentReferenceCount(), 1);
    holder->setChild(nullptr);
    EXPECT_EQ(b->persistentReferenceCount(), 0);
    context()->setIgnoreRefCountChanges(true);
    holder->setChild(b);
    EXPECT_EQ(b->persistentReferenceCount(), 0);
    // Undone while counting is still off. Otherwise b, which was not counted when it was set,
    // would be counted down when the holder lets go of it.
    holder->setChild(nullptr);
    context()->setIgnoreRefCountChanges(false);
    // Deleting the holder releases what it referred to.
    context()->deleteObjectFromDatabase(*holder);
    // The holder's array held two of the three remaining references; the one in the dictionary of
    // the other record is left.
    EXPECT_EQ(a->persistentReferenceCount(), 1);
    EXPECT_EQ(refCountText(a->storageKey()), "1");
    EXPECT_EQ(refCountText(holder->storageKey()), "<none>");
    EXPECT_EQ(context()->referenceCountForStorageKey(holder->storageKey()), 0);
    // No lower bound.
    b->decrementPersistentReferenceCount();
    // Counting down from 0 stores -1. The count is not held at zero.
    EXPECT_EQ(refCountText(b->storageKey()), "-1");
}

TEST_F(SDBContextRecordsTest, BatchedCountsWaitForCloseAndPostNothingBefore) {
    context()->setUseRefCountBatching(true);
    NotificationLog log(context().get());
    std::string aKey, bKey, lonelyKey;
    {
        auto a = Item::create(context());
        auto b = Item::create(context());
        // Nothing refers to this record and its count is not set here. It shows that closing
        // writes a 0 for such a record too.
        auto lonely = Keeper::create(context());
        aKey = a->storageKey();
        bKey = b->storageKey();
        lonelyKey = lonely->storageKey();
        a->setChild(b);
        a->setPersistentReferenceCount(2);
        // The count in memory is already right, while the store has no entry yet. Code that reads
        // stored counts during batching would miss the change.
        EXPECT_EQ(b->persistentReferenceCount(), 1);
        EXPECT_EQ(refCountText(bKey), "<none>");
        for (const auto& e : log.entries) EXPECT_NE(e.rfind("count ", 0), 0u) << e;
        // Closed while the three records are still alive, so their counts are written by the close
        // and not by their release.
        store.close();
        // One post for each of the three records, however often its count changed before.
        EXPECT_EQ(std::count_if(log.entries.begin(), log.entries.end(),
                                [](const std::string& e) { return e.rfind("count ", 0) == 0; }),
                  3);
    }
    store.reopen();
    EXPECT_EQ(refCountText(aKey), "2");
    EXPECT_EQ(refCountText(bKey), "1");
    EXPECT_EQ(refCountText(lonelyKey), "0");
}

TEST_F(SDBContextRecordsTest, UnbatchedCountPostsOncePerSet) {
    auto item = Item::create(context());
    NotificationLog log(context().get());
    // Without batching, each call posts and stores at once, even two in a row on the same record:
    // 3, then 4.
    item->setPersistentReferenceCount(3);
    item->incrementPersistentReferenceCount();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"count " + item->storageKey(), "count " + item->storageKey()}));
    EXPECT_EQ(refCountText(item->storageKey()), "4");
}

TEST_F(SDBContextRecordsTest, NotificationsComeInTheirOrder) {
    NotificationLog log(context().get());
    std::string key;
    {
        auto item = Item::create(context());
        key = item->storageKey();
        item->setCount(2);
        log.last.clear();  // let the record go
    }
    // Creating saves the record at once, which explains the first entry. On release it has no
    // references and is deleted, so the unsaved count is dropped and no second "saved" appears.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"saved " + key, "changed count", "deleted " + key}));
}

TEST_F(SDBContextRecordsTest, RecursiveSaveWalksLoadedRecordsOnce) {
    auto a = Item::create(context());
    auto b = Item::create(context());
    // The records refer to each other, so a walk without a memory of visited records would not
    // end. Each must be saved once, starting with the one asked.
    a->setChild(b);
    b->setChild(a);  // a cycle
    a->setTitle("a");
    b->setTitle("b");
    NotificationLog log(context().get());
    EXPECT_TRUE(a->saveRecursively());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"saved " + a->storageKey(), "saved " + b->storageKey()}));
    EXPECT_FALSE(a->isDirty());
    EXPECT_FALSE(b->isDirty());
    b->setChild(nullptr);  // loaded records that hold each other stay alive together: let go of the cycle
}

TEST_F(SDBContextRecordsTest, CloseSavesDirtyRecords) {
    auto item = Item::create(context());
    item->setPersistentReferenceCount(1);
    item->setTitle("late");
    const std::string key = item->storageKey();
    // The title was set and not saved. Closing has to write it, as the test makes no save call.
    store.close();
    store.reopen();
    auto loaded = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title(), "late");
}

TEST_F(SDBContextRecordsTest, ProxiesAnswerWithoutLoading) {
    std::string key;
    {
        // The record is saved and released within this block, so what follows has only the stored
        // bytes to answer from.
        auto listing = SpecialListing::create(context());
        listing->setPersistentReferenceCount(1);
        listing->setExtra("stored");
        listing->save();
        key = listing->storageKey();
    }
    auto proxy = context()->proxyObjectForStorageKey(key);
    ASSERT_TRUE(proxy);
    // The class comes from the name in the key. A subclass counts as a kind of its base class but
    // not as a member of it.
    EXPECT_TRUE(proxy->isKindOfClass(Listing::classInfo()));
    EXPECT_TRUE(proxy->isKindOfClass(SDBObject::classInfo()));
    EXPECT_FALSE(proxy->isMemberOfClass(Listing::classInfo()));
    EXPECT_TRUE(proxy->conformsToProtocol("SDBSynchContainer"));
    EXPECT_EQ(proxy->className(), "TestSpecialListing");
    EXPECT_EQ(proxy->uuid(), SDBContext::uuidFromStorageKey(key));
    EXPECT_EQ(proxy->persistentReferenceCount(), 1);
    EXPECT_EQ(proxy->valueForKeyWithoutLoadingObject("extra"), plat::Value("stored"));
    // With this suffix the value is read through the proxy from the stored data, where a plain key
    // would go to the record.
    EXPECT_EQ(proxy->valueForKeyPath("extra#sdbProxy"), plat::Value("stored"));
    // The quantity was not set above, so the stored 1 is what the record had from its creation.
    EXPECT_EQ(proxy->valuesForKeysWithoutLoadingObject({"extra", "quantity"}),
              (plat::Dictionary{{"extra", plat::Value("stored")}, {"quantity", plat::Value(1)}}));
    auto second = context()->proxyObjectForStorageKey(key);
    EXPECT_TRUE(proxy->isEqualTo(*second));
    EXPECT_EQ(proxy->hash(), second->hash());
    EXPECT_EQ(proxy->proxy(), proxy);
    // Confirms that none of the questions above, values included, brought the record into memory.
    EXPECT_FALSE(proxy->targetLoaded());
    EXPECT_FALSE(context()->registeredObjectWithStorageKey(key));

    // A helper-less "#sdbProxyHelper" read logs and loads.
    testing::internal::CaptureStderr();
    EXPECT_EQ(proxy->valueForKeyPath("extra#sdbProxyHelper"), plat::Value("stored"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no proxy helper for class TestSpecialListing"),
              std::string::npos);
    EXPECT_TRUE(proxy->targetLoaded());
    auto record = sdb::Ref<SpecialListing>(std::static_pointer_cast<sdb::Referable>(proxy));
    EXPECT_EQ(record->extra(), "stored");
    // The live record with unsaved changes answers instead of the stored bytes.
    record->setExtra("live");
    EXPECT_EQ(second->valueForKeyPath("extra#sdbProxy"), plat::Value("live"));
    proxy->releaseTarget();
    EXPECT_FALSE(proxy->targetLoaded());
}

TEST_F(SDBContextRecordsTest, DeadProxiesAnswerNothingAndRetry) {
    // By default a missing record gives no proxy. The second argument asks for one all the same,
    // which then has no target.
    EXPECT_FALSE(context()->proxyObjectForStorageKey("/obj/TestItem/later"));
    auto dead = context()->proxyObjectForStorageKey("/obj/TestItem/later", true);
    ASSERT_TRUE(dead);
    sdb::Ref<Item> ref(std::static_pointer_cast<sdb::Referable>(dead));
    EXPECT_FALSE(ref.get());
    // Reading from a proxy without a record gives nil and does not throw.
    EXPECT_TRUE(dead->valueForKey("title").isNil());
    auto copy = dead->proxyCopy();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isCopiedProxy());
    // Once the record exists, the same proxy loads it.
    auto item = Item::createWithUUID(context(), "later");
    ASSERT_TRUE(item);
    // The earlier failure to load is not remembered. The proxy looks again and reaches the new
    // record under the same key.
    EXPECT_EQ(ref.get(), item);
}

TEST_F(SDBContextRecordsTest, ProxyDroppingToZeroLoadsSoReleaseDeletes) {
    std::string key;
    {
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
    }
    {
        auto proxy = context()->proxyObjectForStorageKey(key);
        // Takes the count from 1 to 0. Deletion happens when a record object without references is
        // released, so the proxy loads the record to have one that can be released at the end of
        // the block.
        proxy->decrementPersistentReferenceCount();
        EXPECT_TRUE(proxy->targetLoaded());
    }
    EXPECT_FALSE(context()->dataForStorageKey(key).has_value());

    context()->setUseRefCountBatching(true);
    {
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
    }
    {
        auto proxy = context()->proxyObjectForStorageKey(key);
        proxy->decrementPersistentReferenceCount();
        // With batching the count is not final until it is written, so reaching zero does not load
        // the record, and its data is still there after the proxy has gone.
        EXPECT_FALSE(proxy->targetLoaded());
    }
    EXPECT_TRUE(context()->dataForStorageKey(key).has_value());
}

TEST_F(SDBContextRecordsTest, AllObjectsOfClassLeavesSubclassesOut) {
    EXPECT_TRUE(context()->allObjectsOfClass(Listing::classInfo()).empty());
    auto listing = Listing::create(context());
    // Held in a variable so that the record still exists for the checks. Without references it
    // would be deleted as soon as it was released.
    auto special = SpecialListing::create(context());
    auto proxies = context()->allObjectsOfClass(Listing::classInfo());
    // The subclass record is also a kind of Listing, but its key carries its own class name, and
    // the listing goes by that name.
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0]->storageKey(), listing->storageKey());
    EXPECT_EQ(context()->storageKeysForObjectsOfClass(SpecialListing::classInfo()),
              (std::vector<std::string>{special->storageKey()}));
    store.close();
    // A closed context answers with an empty list. It is reached through the record, which still
    // knows its context after the close.
    EXPECT_TRUE(listing->context()->allObjectsOfClass(Listing::classInfo()).empty());
}

}  // namespace
