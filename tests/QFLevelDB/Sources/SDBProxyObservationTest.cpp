// Change observation of single records, directly and through proxies that drop and load their records.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;

// Writes each change it hears of as "<key path> <change entries>", e.g. "count kind=1 new=2 old=1".
class RecordingObserver : public sdb::KeyValueObserver {
public:
    // The tests compare whole lines, so the order in which the change dictionary yields its
    // entries is part of what they expect: kind first, then notificationIsPrior or new, then old.
    // A null value is written as "null" instead of being described.
    void observeValueForKeyPath(const std::string& keyPath, SDBObject& object, const plat::Dictionary& change,
                                void* context) override {
        std::string line = keyPath;
        for (const auto& [key, value] : change) {
            line += " " + key + "=" + (value.isNull() ? std::string("null") : value.description());
        }
        heard.push_back(line);
        // The three lists grow together, so one index reads the same call in each. The record is
        // kept as a bare address for comparison; it may be gone by the time a test looks, so it
        // must not be dereferenced.
        objects.push_back(&object);
        contexts.push_back(context);
    }
    std::vector<std::string> heard;
    std::vector<const SDBObject*> objects;
    std::vector<void*> contexts;
};

using Lines = std::vector<std::string>;

class SDBProxyObservationTest : public testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        registerTestRecords();
    }
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    // A saved record held by nothing but the proxy answered (referenced, so that its release keeps it).
    std::shared_ptr<SDBProxy> savedItemProxy() {
        auto item = Item::create(context());
        item->incrementPersistentReferenceCount();
        item->save();
        return context()->proxyObjectForStorageKey(item->storageKey(), false);
    }
    // Goes through targetObject(), so a record the proxy has dropped is loaded again before the
    // change. The assertion leaves this helper alone and not the calling test, which runs on after
    // a failure here.
    void setCount(SDBProxy& proxy, int32_t count) {
        auto record = std::dynamic_pointer_cast<Item>(proxy.targetObject());
        ASSERT_TRUE(record);
        record->setCount(count);
    }
    lktest::StoreFixture store;
    // Just the addresses of these two tags matter: they serve as distinct context pointers, and
    // their values are not read.
    int contextTag = 0;
    int otherTag = 0;
};

TEST_F(SDBProxyObservationTest, ObserverOnProxyOutlivesReleaseAndReloadOfTheRecord) {
    auto proxy = savedItemProxy();
    const std::string key = proxy->storageKey();
    auto observer = std::make_shared<RecordingObserver>();
    proxy->addObserver(observer, "count", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, &contextTag);
    ASSERT_TRUE(proxy->targetLoaded());
    setCount(*proxy, 1);

    // The helper's own reference to the record ended when it returned, so this release lets the
    // record go. The request stays in the proxy's queue, from which the record loaded next gets
    // its observer.
    proxy->releaseTarget();
    EXPECT_FALSE(context()->registeredObjectWithStorageKey(key)) << "only the proxy held the record";
    ASSERT_EQ(proxy->queuedKVORequests().size(), 1u);
    setCount(*proxy, 2);  // a record loaded afresh
    // The second line says old=1 although that record object is new, so the count set before the
    // release must have reached the store. A lost change would read old=0.
    EXPECT_EQ(observer->heard, (Lines{"count kind=1 new=1 old=0", "count kind=1 new=2 old=1"}));
    EXPECT_EQ(observer->objects.back(), proxy->targetObject().get());
    EXPECT_EQ(observer->contexts.back(), &contextTag);

    proxy->removeObserver(observer.get(), "count");
    EXPECT_TRUE(proxy->queuedKVORequests().empty());
    EXPECT_EQ(context()->observationCountOfObject(*proxy->targetObject()), 0u);
    // Changes the count once on the loaded record and once after another release and reload. The
    // second step would bring the observer back if removal had left the request in the queue.
    setCount(*proxy, 3);
    proxy->releaseTarget();
    setCount(*proxy, 4);
    EXPECT_EQ(observer->heard.size(), 2u);
}

TEST_F(SDBProxyObservationTest, RecordKeptAliveElsewhereIsObservedOnlyWhileTheProxyHoldsIt) {
    auto proxy = savedItemProxy();
    // This reference keeps the record alive through releaseTarget(), so the registration cannot
    // simply end with the record; the proxy has to take it off.
    auto record = std::dynamic_pointer_cast<Item>(proxy->targetObject());
    auto observer = std::make_shared<RecordingObserver>();
    proxy->addObserver(observer, "count", NSKeyValueObservingOptionNew, nullptr);
    proxy->releaseTarget();
    record->setCount(1);  // the proxy took its registration off
    EXPECT_TRUE(observer->heard.empty());

    // Asking for the target is also the step that puts the observer back. It must answer the same
    // object, since the changes below are made through record and not through the proxy.
    ASSERT_EQ(proxy->targetObject(), record);
    record->setCount(2);  // put on again, once
    EXPECT_EQ(observer->heard, (Lines{"count kind=1 new=2"}));

    // A proxy that goes takes its registrations off the record that stays.
    proxy.reset();
    EXPECT_EQ(context()->observationCountOfObject(*record), 0u);
    record->setCount(3);
    EXPECT_EQ(observer->heard.size(), 1u);
}

TEST_F(SDBProxyObservationTest, OptionsChooseWhatTheObserverHears) {
    // Each case sees the same two changes: count goes from 0 to 5, then child goes from null to a
    // record whose count is 7. "initial" hears the value 0 while it is being added, before either
    // change. "prior" hears one change twice, before and after, and without a new value because
    // that option is not set.
    const struct {
        const char* name;
        uint64_t options;
        std::string keyPath;
        Lines heard;
    } cases[] = {
        {"none", 0, "count", {"count kind=1"}},
        {"new and old", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, "count",
         {"count kind=1 new=5 old=0"}},
        {"initial", NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew, "count",
         {"count kind=1 new=0", "count kind=1 new=5"}},
        {"prior", NSKeyValueObservingOptionPrior | NSKeyValueObservingOptionOld, "count",
         {"count kind=1 notificationIsPrior=1 old=0", "count kind=1 old=0"}},
        {"another property", NSKeyValueObservingOptionNew, "title", {}},
        // A path through a reference reports the value at its end when the reference changes.
        {"path through a reference", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, "child.count",
         {"child.count kind=1 new=7 old=null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item::create(context());
        auto child = Item::create(context());
        // Set before the observer is added, so the path case hears about the new reference and not
        // about this count.
        child->setCount(7);
        auto observer = std::make_shared<RecordingObserver>();
        item->addObserver(observer, c.keyPath, c.options, nullptr);
        item->setCount(5);
        item->setChild(sdb::Ref<Item>(child));
        EXPECT_EQ(observer->heard, c.heard);
        item->removeObserver(observer.get(), c.keyPath);
    }
}

TEST_F(SDBProxyObservationTest, RemovalWithAContextEndsOnlyThatRegistration) {
    auto proxy = savedItemProxy();
    auto observer = std::make_shared<RecordingObserver>();
    proxy->addObserver(observer, "count", 0, &contextTag);
    proxy->addObserver(observer, "count", 0, &otherTag);
    // Both registrations share the observer and the key path, so the context pointer alone tells
    // them apart. The change below must then be heard once, with the other tag.
    proxy->removeObserver(observer.get(), "count", &contextTag);
    ASSERT_EQ(proxy->queuedKVORequests().size(), 1u);
    EXPECT_EQ(proxy->queuedKVORequests()[0].context(), &otherTag);
    setCount(*proxy, 1);
    EXPECT_EQ(observer->contexts, (std::vector<void*>{&otherTag}));

    // Without a context every registration of the key path goes, from the queue and from the record alike.
    proxy->addObserver(observer, "count", 0, &contextTag);
    // Two registrations stand at this point, the one left with otherTag and the new one with
    // contextTag. One call has to end both.
    proxy->removeObserver(observer.get(), "count");
    EXPECT_TRUE(proxy->queuedKVORequests().empty());
    EXPECT_EQ(context()->observationCountOfObject(*proxy->targetObject()), 0u);
}

TEST_F(SDBProxyObservationTest, DeadProxyQueuesTheObservationAndKeepsTheObserver) {
    // Nothing is stored under this key, yet a proxy is answered. With no record to register on,
    // the queue is the one place where the observation can wait.
    auto proxy = context()->proxyObjectForStorageKey("/obj/TestItem/missing", true);
    ASSERT_TRUE(proxy);
    auto observer = std::make_shared<RecordingObserver>();
    std::weak_ptr<RecordingObserver> watch = observer;
    // Moving the pointer gives away the test's own reference. From here on watch shows whether the
    // queue keeps the observer alive, and after the proxy's reset whether it lets go.
    proxy->addObserver(std::move(observer), "count", NSKeyValueObservingOptionNew, nullptr);
    EXPECT_FALSE(proxy->targetLoaded());
    EXPECT_EQ(proxy->queuedKVORequests().size(), 1u);
    EXPECT_FALSE(watch.expired()) << "the queue holds its observers";
    proxy.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(SDBProxyObservationTest, ChangesWithTrackingOffAndGoneObserversAreNotAnnounced) {
    auto item = Item::create(context());
    auto observer = std::make_shared<RecordingObserver>();
    item->addObserver(observer, "count", NSKeyValueObservingOptionNew, nullptr);
    // The new count is set as usual and just the announcement is held back, so the observer misses
    // this change for good.
    context()->executeBlockIgnoringKVONotifications([&] { item->setCount(1); });
    EXPECT_TRUE(observer->heard.empty());
    // A record holds its observers weakly: one that has gone is skipped.
    observer.reset();
    item->setCount(2);
    EXPECT_EQ(item->count(), 2);
}

}  // namespace
