// Property indexes: the keys written for each type, their moves at each change, the metadata check that rebuilds
// changed declarations at open, and the index scans.
#include <gtest/gtest.h>

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/NotificationCenter.h"
#include "tests/QFLevelDB/Sources/IndexedRecords.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace {

using indextest::Lot;
using indextest::SubLot;
using lktest::StoreFixture;
using Keys = std::vector<std::string>;

// Fixed uuids make the keys predictable. They sort in the order of their numbers, so entries with
// the same value come out in a known order.
constexpr const char* kU1 = "00000000-0000-0000-0000-000000000001";
constexpr const char* kU2 = "00000000-0000-0000-0000-000000000002";
constexpr const char* kU3 = "00000000-0000-0000-0000-000000000003";

// The tests look at raw index keys instead of just fetch results, since the key text carries the
// whole entry: family, class, property, value and uuid. The store fixture gives them a context
// that can be closed and reopened on the same data.
class IndexesTest : public ::testing::Test {
protected:
    void SetUp() override { indextest::registerIndexedRecords(); }

    const std::shared_ptr<SDBContext>& context() { return store.context(); }

    Keys indexKeys() {
        Keys keys;
        // The families are read in alphabetical order and the keys within one come in database
        // order, so two results can be compared directly, as the rebuild tests do with a list
        // taken earlier.
        for (const char* family : {"/dindex/", "/findex/", "/sindex/"}) {
            for (auto& k : context()->allKeysWithPrefix(family)) keys.push_back(std::move(k));
        }
        return keys;
    }

    Keys keysOnDiskWithPrefix(std::string_view prefix) {
        Keys keys;
        // Reads what has reached the disk, not what the context answers. The test that uses it
        // closes the store first.
        for (auto& k : store.keysOnDisk()) {
            if (std::string_view(k).starts_with(prefix)) keys.push_back(std::move(k));
        }
        return keys;
    }

    // Counts the rebuild notifications posted while `block` runs.
    std::pair<int, int> rebuildNotifications(const std::function<void()>& block) {
        int started = 0;
        int finished = 0;
        auto& center = plat::NotificationCenter::defaultCenter();
        // The observers take a null sender because the block usually reopens the store, and the
        // notifications then come from a context that did not exist when they were registered.
        auto a = center.addObserver(kSDBMetadataUpdateStartedNotification, nullptr, [&](auto&) { ++started; });
        auto b = center.addObserver(kSDBMetadataUpdateFinishedNotification, nullptr, [&](auto&) { ++finished; });
        block();
        return {started, finished};
    }

    StoreFixture store;
};

TEST_F(IndexesTest, WritesOneKeyPerIndexedValueByTypeBeforeAnySave) {
    auto lot = Lot::create(context());
    ASSERT_TRUE(lot);
    const std::string u = lot->uuid();
    // A slash in a value is written as it is, so this title takes up two components of the key.
    // Code reading a key must cut the uuid off from the end and cannot count slashes from the
    // front.
    lot->setTitle("A/B");
    lot->setQuantity(-3);
    lot->setPrice(2.5);
    // The float is written in its own short form, 0.1. Widened to a double first, it would read
    // 0.10000000149 and a search for 0.1 would miss the key.
    lot->setRatio(0.1f);
    // Dates count seconds from the start of 2001, so 1.5 becomes 00:00:01.5000 on the first of
    // January, written in UTC.
    lot->setWhen(plat::Date(1.5));
    lot->setFlag(true);
    lot->setSku("not indexed");
    EXPECT_TRUE(lot->isDirty());  // nothing saved yet: the keys moved with the changes
    // No setter was called for "total": its value comes from quantity and price, -3 * 2.5 = -7.5.
    // The property "sku" has no index and therefore no key here.
    Keys expected = {
        "/dindex/IdxLot/flag/1/" + u,
        "/dindex/IdxLot/quantity/-3/" + u,
        "/findex/IdxLot/price/2.5/" + u,
        "/findex/IdxLot/ratio/0.1/" + u,
        "/findex/IdxLot/total/-7.5/" + u,
        "/sindex/IdxLot/title/A/B/" + u,
        "/sindex/IdxLot/when/2001-01-01T00:00:01.5000+0000/" + u,
    };
    EXPECT_EQ(indexKeys(), expected);
    std::string value;
    ASSERT_TRUE(context()->getKey("/dindex/IdxLot/quantity/-3/" + u, &value));
    // The stored value is just a marker. What a scan needs is in the key.
    EXPECT_EQ(value, "1");

    lot->save();
    // Closing comes before the disk is read, so that the list shows what was really written.
    store.close();
    Keys onDisk;
    for (const char* family : {"/dindex/", "/findex/", "/sindex/"}) {
        for (auto& k : keysOnDiskWithPrefix(family)) onDisk.push_back(std::move(k));
    }
    EXPECT_EQ(onDisk, expected);
    EXPECT_EQ(keysOnDiskWithPrefix("/class/"), Keys{"/class/IdxLot"});
    EXPECT_EQ(keysOnDiskWithPrefix("/metadata/"),
              (Keys{"/metadata/IdxLot/indexedkeys/flag", "/metadata/IdxLot/indexedkeys/price",
                    "/metadata/IdxLot/indexedkeys/quantity", "/metadata/IdxLot/indexedkeys/ratio",
                    "/metadata/IdxLot/indexedkeys/title", "/metadata/IdxLot/indexedkeys/total",
                    "/metadata/IdxLot/indexedkeys/when"}));
}

TEST_F(IndexesTest, EntriesMoveWithEachChangeAndFollowDerivedValues) {
    auto lot = Lot::create(context());
    auto sub = SubLot::create(context());
    const std::string u = lot->uuid();
    lot->setTitle("x");
    // Setting an equal value again must leave exactly one entry, neither a duplicate nor none.
    lot->setTitle("x");
    EXPECT_EQ(context()->allKeysWithPrefix("/sindex/IdxLot/title/"), Keys{"/sindex/IdxLot/title/x/" + u});
    // A property without a value has no entry, so the old one is removed and nothing takes its
    // place.
    lot->setTitle(std::nullopt);
    EXPECT_TRUE(context()->allKeysWithPrefix("/sindex/IdxLot/title/").empty());

    lot->setQuantity(5);
    lot->setQuantity(7);
    // The total follows from two properties, so a change of either has to move its entry: 7 * 1.5
    // = 10.5. A setter that looked at its own property alone would leave the total out of date.
    lot->setPrice(1.5);
    EXPECT_EQ(context()->allKeysWithPrefix("/dindex/IdxLot/quantity/"), Keys{"/dindex/IdxLot/quantity/7/" + u});
    EXPECT_EQ(context()->allKeysWithPrefix("/findex/IdxLot/total/"), Keys{"/findex/IdxLot/total/10.5/" + u});

    // The inherited property is indexed under the class of the record itself, so a scan of the
    // base class's keys does not meet entries of the subclass.
    sub->setQuantity(2);
    EXPECT_EQ(context()->allKeysWithPrefix("/dindex/IdxSubLot/quantity/"),
              Keys{"/dindex/IdxSubLot/quantity/2/" + sub->uuid()});
    EXPECT_EQ(context()->allKeysWithPrefix("/dindex/IdxLot/quantity/").size(), 1u);

    // Deleting a record takes its entries with it.
    context()->deleteObjectFromDatabase(*lot);
    EXPECT_TRUE(context()->allKeysWithPrefix("/dindex/IdxLot/").empty());
    EXPECT_TRUE(context()->allKeysWithPrefix("/findex/IdxLot/").empty());
}

TEST_F(IndexesTest, ChangedDeclarationRebuildsOnceAtOpenAndNotAgain) {
    // Every indexed value set, so that a rebuild from the records' values gives back exactly these keys.
    auto a = Lot::create(context());
    auto b = Lot::create(context());
    int n = 0;
    for (const auto& lot : {a, b}) {
        // The counter makes the two records differ: the first gets t1, quantity 4 and price 1.5,
        // the second t2, quantity 8 and price 3. Their totals are 6 and 24.
        lot->setTitle("t" + std::to_string(++n));
        lot->setQuantity(n * 4);
        lot->setPrice(n * 1.5);
        lot->setRatio(0.5f);
        lot->setWhen(plat::Date(n * 10.0));
        lot->setFlag(n == 1);
        lot->save();
    }
    const Keys before = indexKeys();
    // As if "flag" had just become indexed and a property "gone" had stopped being indexed.
    context()->deleteKey("/metadata/IdxLot/indexedkeys/flag");
    for (const auto& k : context()->allKeysWithPrefix("/dindex/IdxLot/flag/")) context()->deleteKey(k);
    context()->putKey("/metadata/IdxLot/indexedkeys/gone", "1");
    context()->putKey("/sindex/IdxLot/gone/old/" + a->uuid(), "1");
    // The records are released before the reopen, so the rebuild has to work from stored data and
    // not from these objects.
    a.reset();
    b.reset();

    EXPECT_EQ(rebuildNotifications([&] { store.reopen(); }), std::make_pair(1, 1));
    // Equality covers both directions at once: the "flag" entries are back, and the entry under
    // "gone" is no longer there.
    EXPECT_EQ(indexKeys(), before);
    EXPECT_EQ(context()->savedIndexedPropertyNamesForClass(Lot::classInfo()),
              (std::set<std::string>{"flag", "price", "quantity", "ratio", "title", "total", "when"}));
    // The first reopen brought the metadata in line with the declarations, so this one finds no
    // difference and posts nothing.
    EXPECT_EQ(rebuildNotifications([&] { store.reopen(); }), std::make_pair(0, 0));

    // The rebuild option drops every index and metadata key and rebuilds them; the class list stays.
    EXPECT_EQ(rebuildNotifications([&] { store.reopen(SDBContext::kRebuildIndexes); }), std::make_pair(1, 1));
    EXPECT_EQ(indexKeys(), before);
    EXPECT_EQ(context()->allKeysWithPrefix("/class/"), Keys{"/class/IdxLot"});
}

TEST_F(IndexesTest, ClassWithoutIndexedPropertiesIsCurrent) {
    // A class that declares no indexed property needs no metadata, so its absence must not count
    // as a change.
    EXPECT_TRUE(context()->metadataIsCurrentForClass(SDBObject::classInfo()));
    // A stored class name may have no class in the running program. The check at open has to pass
    // over it without a rebuild, as there are no declarations to compare with.
    context()->putKey("/class/NoSuchClassInThisProgram", "1");
    EXPECT_EQ(rebuildNotifications([&] { store.reopen(); }), std::make_pair(0, 0));
}

TEST_F(IndexesTest, IndexKeysTurnIntoOneProxyPerRecord) {
    auto a = Lot::create(context());
    const std::string ua = a->uuid();
    // Four cases in one list: two keys of the same record from different families, the second with
    // a slash in its value; a key whose record does not exist; and a bare prefix without class or
    // uuid.
    Keys keys = {"/dindex/IdxLot/quantity/1/" + ua, "/sindex/IdxLot/title/A/B/" + ua,
                 std::string("/dindex/IdxLot/quantity/2/") + kU1, "/dindex/"};
    // With false, keys whose record is missing are left out. With true they get a proxy as well,
    // which is why the second call returns two. The bare prefix yields nothing either way.
    auto live = context()->objectsForIndexKeys(keys, false);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->storageKey(), "/obj/IdxLot/" + ua);
    auto dead = context()->objectsForIndexKeys(keys, true);
    ASSERT_EQ(dead.size(), 2u);
    EXPECT_EQ(dead[1]->storageKey(), std::string("/obj/IdxLot/") + kU1);
}

TEST_F(IndexesTest, RecordsListedOnceInFirstKeyOrderAcrossManyKeys) {
    // Enough records that the table of records already listed grows while repeats keep arriving.
    Keys uuids;
    for (int i = 0; i < 300; ++i) {
        char uuid[37];
        // The factor 7919 shares no divisor with 1000, so the 300 remainders are all different,
        // and they are not in sorted order: 0, 919, 838 and so on. The text is 24 characters plus
        // 12 digits, which with the final zero fills the buffer of 37.
        std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012d", (i * 7919) % 1000);
        uuids.emplace_back(uuid);
    }
    Keys keys;
    for (size_t i = 0; i < uuids.size(); ++i) {
        keys.push_back("/dindex/IdxLot/quantity/" + std::to_string(i) + "/" + uuids[i]);
        // After each third record comes a repeat of one already listed: i = 2 repeats number 1, i
        // = 5 repeats number 2.
        if (i % 3 == 2) keys.push_back("/sindex/IdxLot/title/T/" + uuids[i / 2]);
    }
    // The whole list follows again backwards. A result ordered by last occurrence or by uuid would
    // fail the comparison below.
    for (auto it = uuids.rbegin(); it != uuids.rend(); ++it) keys.push_back("/sindex/IdxLot/title/U/" + *it);
    auto proxies = context()->objectsForIndexKeys(keys, true);
    ASSERT_EQ(proxies.size(), uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(proxies[i]->storageKey(), "/obj/IdxLot/" + uuids[i]);
        EXPECT_EQ(proxies[i]->targetClass(), &Lot::classInfo());
    }
}

TEST_F(IndexesTest, IndexKeysOfSeveralClassesNameTheirOwnClass) {
    // A class name that merely starts like the one before is a class of its own.
    const Keys keys = {
        std::string("/dindex/IdxLot/quantity/1/") + kU1, std::string("/dindex/IdxLotX/quantity/1/") + kU2,
        std::string("/dindex/IdxSubLot/quantity/1/") + kU3, std::string("/dindex/IdxLot/quantity/2/") + kU2};
    auto proxies = context()->objectsForIndexKeys(keys, true);
    // Four keys give three proxies. The last key names kU2, which was already listed under
    // IdxLotX, so it adds nothing although its class is IdxLot: records are told apart by uuid
    // alone.
    ASSERT_EQ(proxies.size(), 3u);
    EXPECT_EQ(proxies[0]->storageKey(), std::string("/obj/IdxLot/") + kU1);
    EXPECT_EQ(proxies[0]->targetClass(), &Lot::classInfo());
    EXPECT_EQ(proxies[1]->storageKey(), std::string("/obj/IdxLotX/") + kU2);
    // No class of that name is registered, so the proxy has its key but no class. It must not
    // inherit the class of the key before it, whose name is a prefix of its own.
    EXPECT_EQ(proxies[1]->targetClass(), nullptr);
    EXPECT_EQ(proxies[2]->storageKey(), std::string("/obj/IdxSubLot/") + kU3);
    EXPECT_EQ(proxies[2]->targetClass(), &SubLot::classInfo());
}

TEST_F(IndexesTest, ValueTextsOfEveryKindAndTheirReadBack) {
    const auto& info = Lot::classInfo();
    EXPECT_EQ(SDBContext::indexKeyForClass(info, "quantity", plat::Value(12), kU1),
              std::string("/dindex/IdxLot/quantity/12/") + kU1);
    // Numbers are written as plain decimals without an exponent, both for 0.00001 and for 1e20. An
    // empty uuid leaves the key ending in a slash, the form that scans use as a starting point.
    EXPECT_EQ(SDBContext::indexKeyForClass(info, "price", plat::Value(0.00001), ""), "/findex/IdxLot/price/0.00001/");
    EXPECT_EQ(SDBContext::indexKeyForClass(info, "price", plat::Value(1e20), ""),
              "/findex/IdxLot/price/100000000000000000000/");
    EXPECT_EQ(SDBContext::indexKeyForClass(info, "flag", plat::Value(false), ""), "/dindex/IdxLot/flag/0/");
    // A property the class does not declare is filed by the type of the value given, here a text.
    EXPECT_EQ(SDBContext::indexKeyForClass(info, "nothing", plat::Value("v"), ""), "/sindex/IdxLot/nothing/v/");
    // A null and an array have no index text. Both throw, so no key with an empty or meaningless
    // value gets written.
    EXPECT_THROW(SDBContext::indexKeyForClass(info, "title", plat::Value(), ""), qf::InternalInconsistency);
    EXPECT_THROW(SDBContext::indexKeyForClass(info, "title", plat::Value(plat::Array{}), ""),
                 qf::InternalInconsistency);

    // The value is what stands between the property name and the uuid at the end, so the inner
    // slash survives.
    EXPECT_EQ(SDBContext::valueFromIndexKey(std::string("/sindex/IdxLot/title/A/B/") + kU1), "A/B");
    EXPECT_EQ(SDBContext::valueFromIndexKey(std::string("/dindex/IdxLot/quantity/12/") + kU1), "12");
    // The key holds a backslash before the slash. Reading it back removes the backslash and gives
    // 1/2.
    EXPECT_EQ(SDBContext::valueFromIndexKey(std::string("/dindex/IdxLot/quantity/1\\/2/") + kU1), "1/2");
    // The last character is raised by one, from slash to zero, which gives an upper bound just
    // behind the keys with that prefix. The next line shows the same for a character of two bytes,
    // where the second goes from A9 to AA and the text stays valid UTF-8.
    EXPECT_EQ(SDBContext::firstKeyStringGreaterThanKeyString("/obj/"), "/obj0");
    EXPECT_EQ(SDBContext::firstKeyStringGreaterThanKeyString("/sindex/C/t/\xC3\xA9"), "/sindex/C/t/\xC3\xAA");
}

TEST_F(IndexesTest, ScansFollowTheNumericKeyOrder) {
    // Writes index keys by hand, with no records behind them. That is enough for the scans, which
    // work on keys alone.
    auto put = [&](const char* value, const char* uuid) {
        context()->putKey(std::string("/dindex/IdxLot/quantity/") + value + "/" + uuid, "1");
    };
    auto values = [&](const Keys& keys) {
        std::string out;
        for (const auto& k : keys) out += SDBContext::valueFromIndexKey(k) + " ";
        return out;
    };
    const std::string prefix = "/dindex/IdxLot/quantity/";
    auto start = [&](const char* v) { return prefix + v + "/"; };
    // Compared as text, "10" would come before "9" and both scans below would come out empty. The
    // database has to order these keys by number.
    put("9", kU1);
    put("10", kU2);
    EXPECT_EQ(values(context()->indexKeysLessThan(start("10"), prefix, false)), "9 ");
    EXPECT_EQ(values(context()->indexKeysGreaterThan(start("9"), prefix, false)), "10 ");
    // Clears the first pair, so that the lists below contain just the values from 4 to 8.
    context()->deleteKey(prefix + "9/" + kU1);
    context()->deleteKey(prefix + "10/" + kU2);

    put("4", kU1);
    put("5", kU1);
    put("5", kU2);
    put("6", kU1);
    put("7", kU1);
    put("7", kU2);
    put("8", kU1);
    context()->putKey("/dindex/IdxLot/zzz/1/" + std::string(kU3), "1");  // another property right after
    // Both ends belong to the range, and the end covers every record with that value: the start
    // key for 7 has no uuid, yet both entries with 7 are returned.
    EXPECT_EQ(values(context()->indexKeysBetweenStartKey(start("5"), start("7"))), "5 5 6 7 7 ");
    // A start behind the end gives an empty list and no error.
    EXPECT_TRUE(context()->indexKeysBetweenStartKey(start("7"), start("5")).empty());
    // The last argument says whether entries equal to the bound count. With true both records with
    // 5 are in, with false the scan stops after 4.
    EXPECT_EQ(values(context()->indexKeysLessThan(start("5"), prefix, true)), "4 5 5 ");
    EXPECT_EQ(values(context()->indexKeysLessThan(start("5"), prefix, false)), "4 ");
    // The scan upwards ends with the prefix. Without that limit it would run on into the keys of
    // "zzz".
    EXPECT_EQ(values(context()->indexKeysGreaterThan(start("7"), prefix, true)), "7 7 8 ");
    EXPECT_EQ(values(context()->indexKeysLessThan(start("100"), prefix, false)), "4 5 5 6 7 7 8 ");
    // Values shared by two records, here 5 and 7, are listed once.
    EXPECT_EQ(context()->allIndexedValuesForClass(Lot::classInfo(), "quantity"), (Keys{"4", "5", "6", "7", "8"}));
    EXPECT_EQ(context()->allObjectsOfClass(Lot::classInfo(), "quantity", "").size(), 0u);  // no such records
}

TEST_F(IndexesTest, PrefixWalksStopWhereAskedAndRunBackwards) {
    for (const char* k : {"/a/1", "/a/2", "/a/3", "/a/4", "/b/1"}) context()->putKey(k, "v");
    Keys seen;
    context()->enumerateDatabaseEntriesWithStartKey("/a/", [&](std::string_view key, std::string_view, bool* stop) {
        seen.emplace_back(key);
        // Setting the flag ends the walk after the current entry, which has already been
        // delivered: three keys are seen and the fourth is not.
        if (seen.size() == 3) *stop = true;
    });
    EXPECT_EQ(seen, (Keys{"/a/1", "/a/2", "/a/3"}));
    seen.clear();
    // The backward walk starts at the last key with the prefix, so "/b/1" behind it must be
    // skipped before the first call.
    context()->reverseEnumerateDatabaseEntriesWithStartKey(
        "/a/", [&](std::string_view key, std::string_view, bool*) { seen.emplace_back(key); });
    EXPECT_EQ(seen, (Keys{"/a/4", "/a/3", "/a/2", "/a/1"}));
    seen.clear();
    // The last keys of the database: the walk starts at the very last one.
    context()->reverseEnumerateDatabaseEntriesWithStartKey(
        "/b/", [&](std::string_view key, std::string_view, bool*) { seen.emplace_back(key); });
    EXPECT_EQ(seen, (Keys{"/b/1"}));
    bool called = false;
    // Nothing has this prefix, and its place lies behind the last key. The walk must not fall back
    // to the key before it.
    context()->reverseEnumerateDatabaseEntriesWithStartKey("/c/", [&](auto, auto, bool*) { called = true; });
    EXPECT_FALSE(called);
    // Without a block a walk calls nothing.
    EXPECT_NO_THROW(context()->enumerateDatabaseEntriesWithStartKey("/a/", nullptr));
    EXPECT_NO_THROW(context()->reverseEnumerateDatabaseEntriesWithStartKey("/a/", nullptr));
    EXPECT_NO_THROW(context()->iterateOverDataStartingAtKey("/a/", nullptr));
}

TEST_F(IndexesTest, DefaultValuesHaveTheirEntriesFromTheStart) {
    // One record keeps every default, the other changes them all: a fetch for a default finds only the first.
    auto kept = indextest::Plain::create(context());
    auto changed = indextest::Plain::create(context());
    changed->setKind("fancy");
    changed->setSince(plat::Date(60.0));
    changed->setLevel(3);
    changed->setActive(true);
    const std::string u = kept->uuid();
    // Zero seconds is the reference date, the default that "since" is expected to have.
    const plat::Date epoch(0.0);
    struct Case {
        const char* property;
        SDBPredicatePtr predicate;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"kind", SDBPredicate::predicateWithFormat("kind == 'plain'"), "/sindex/IdxPlain/kind/plain/" + u},
        {"since", SDBPredicate::predicateWithFormat("since == %@", epoch),
         "/sindex/IdxPlain/since/2001-01-01T00:00:00.0000+0000/" + u},
        {"level", SDBPredicate::predicateWithFormat("level == 0"), "/dindex/IdxPlain/level/0/" + u},
        {"active", SDBPredicate::predicateWithFormat("active == NO"), "/dindex/IdxPlain/active/0/" + u},
    };
    // The same checks run on the fresh records, after a reopen and after a rebuild. They work from
    // stored strings and predicates and use the current context, so they do not depend on the
    // record objects.
    auto check = [&](const char* when) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(when) + ": " + c.property);
            // Cuts the key behind the property name: "/dindex/IdxPlain/level/0/..." becomes
            // "/dindex/IdxPlain/level/". The inner find locates the name, the outer one the slash
            // after it, and the 1 keeps that slash.
            const std::string prefix = c.key.substr(0, c.key.find('/', c.key.find(c.property)) + 1);
            EXPECT_EQ(context()->allKeysWithPrefix(prefix).size(), 2u);  // one entry per record
            std::string value;
            EXPECT_TRUE(context()->getKey(c.key, &value));
            auto found = context()->fetchObjectsOfClass(indextest::Plain::classInfo(), c.predicate);
            // Asserted before the first element is read. It returns from the lambda's current run,
            // not from the test.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]->uuid(), u);
        }
    };
    check("before any save");
    const Keys before = indexKeys();
    // Released before the reopen, so that the fetches afterwards answer from the stored records.
    kept.reset();
    changed.reset();
    store.reopen();
    check("after reopening");
    // A rebuild writes the same entries.
    EXPECT_EQ(rebuildNotifications([&] { store.reopen(SDBContext::kRebuildIndexes); }), std::make_pair(1, 1));
    EXPECT_EQ(indexKeys(), before);
    check("after a rebuild");
}

TEST_F(IndexesTest, RecordsNewInABatchKeepOnlyTheEntriesOfTheirLastValues) {
    // Inside one batch, as an import makes them: records registered and then changed, one back to its default, and
    // one registered under a given uuid whose default entry is already on disk (left there by an earlier writer):
    // moving that one away must still delete it.
    const std::string stale = "/dindex/IdxPlain/level/0/" + std::string(kU1);
    // Written before the batch opens, so the entry is in the database and not among the staged
    // changes. Removing it takes a real delete; dropping a staged write would not be enough.
    ASSERT_TRUE(context()->putKey(stale, "1"));
    std::shared_ptr<indextest::Plain> moved, back, given, gone;
    {
        SDBContext::WriteBatchScope batch(*context());
        moved = indextest::Plain::create(context());
        moved->setLevel(3);
        back = indextest::Plain::create(context());
        back->setLevel(3);
        // Moving back to the default means that the entry for 0, given up one line earlier, must
        // exist again in the end, while the one for 3 must not.
        back->setLevel(0);
        given = indextest::Plain::createWithUUID(context(), kU1);
        ASSERT_TRUE(given);
        given->setLevel(5);
        gone = indextest::Plain::create(context());
        gone->setLevel(4);
        // Gives the record a reference count as well, so the deletion has to undo a staged record,
        // its index entries and its count together.
        gone->setPersistentReferenceCount(1);
        context()->deleteObjectFromDatabase(*gone);
        // Reads inside the batch see the staged entries.
        std::string value;
        EXPECT_TRUE(context()->getKey("/dindex/IdxPlain/level/3/" + moved->uuid(), &value));
        EXPECT_FALSE(context()->getKey("/dindex/IdxPlain/level/0/" + moved->uuid(), &value));
        EXPECT_TRUE(context()->getKey("/dindex/IdxPlain/level/0/" + back->uuid(), &value));
        EXPECT_FALSE(context()->getKey(stale, &value));
        EXPECT_FALSE(context()->getKey(gone->storageKey(), &value));
        EXPECT_FALSE(context()->getKey(SDBContext::refCountKeyStringForStorageKey(gone->storageKey()), &value));
        // The results are checked again after the commit, since staged reads and the written
        // database could differ.
        ASSERT_TRUE(batch.commit());
    }
    // The uuids are copied because the second check runs after the records have been released.
    const std::string backUUID = back->uuid();
    const std::string goneUUID = gone->uuid();
    // The three levels 0, 3 and 5 also stand in key order, so the list compares directly with the
    // scan. The deleted record's level 4 must not appear.
    const Keys expected = {"/dindex/IdxPlain/level/0/" + backUUID, "/dindex/IdxPlain/level/3/" + moved->uuid(),
                           "/dindex/IdxPlain/level/5/" + std::string(kU1)};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(context()->allKeysWithPrefix("/dindex/IdxPlain/level/"), expected);
        auto found = context()->fetchObjectsOfClass(indextest::Plain::classInfo(),
                                                    SDBPredicate::predicateWithFormat("level == 0"));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->uuid(), backUUID);
        // Every other indexed property has exactly one entry per record left, and the deleted record nothing.
        EXPECT_EQ(context()->allKeysWithPrefix("/sindex/IdxPlain/kind/").size(), 3u);
        EXPECT_EQ(context()->allKeysWithPrefix("/obj/IdxPlain/").size(), 3u);
        EXPECT_TRUE(context()->allKeysWithPrefix("/refCount/" + goneUUID).empty());
    };
    check("after the batch");
    moved.reset();
    back.reset();
    given.reset();
    gone.reset();
    store.reopen();
    check("after reopening");
}

TEST_F(IndexesTest, ImportedRecordsIndexTheirCompleteValuesOnly) {
    // A value read through another record of the file is indexed once the whole file is in, without a stale entry
    // for what it was before its child existed.
    lktest::TempDir dir;
    const std::string file = dir.file("shelf.json");
    {
        auto shelf = indextest::Shelf::create(context());
        auto detail = indextest::Detail::create(context());
        detail->setCount(3);
        // The shelf holds its detail in an array, and the total is read through it from the
        // detail's count of 3.
        shelf->setDetails(plat::Array{plat::Value(detail)});
        shelf->saveRecursively();
        ASSERT_TRUE(SDBJSONEncoder::exportObject(*shelf, file));
        // Deleting the original takes its total entry away. The assertion after the block makes
        // sure of that, so the entry found at the end can come from the import alone.
        context()->deleteObjectFromDatabase(*shelf);
    }
    ASSERT_TRUE(context()->allKeysWithPrefix("/dindex/IdxShelf/total/").empty());
    QFError error;
    // The cast gives null both when the import fails and when it returns a record of another
    // class. The assertion then prints the import's error text.
    auto imported = std::dynamic_pointer_cast<indextest::Shelf>(context()->importFromFile(file, &error));
    ASSERT_TRUE(imported) << error.text();
    // The whole prefix is compared, not just the expected key, so a leftover entry with an earlier
    // total would show up as a second element.
    EXPECT_EQ(context()->allKeysWithPrefix("/dindex/IdxShelf/total/"),
              Keys{"/dindex/IdxShelf/total/3/" + imported->uuid()});
}

}  // namespace
