// Fetch requests: indexed comparisons answered from keys, compounds as set operations, the in-memory path, sorting
// by index keys, and bad input.
#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "tests/QFLevelDB/Sources/IndexedRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using indextest::Lot;
using indextest::SubLot;
using lktest::StoreFixture;
using ProxyList = SDBFetchRequest::ProxyList;

/// A uuid of the stored form that differs from its neighbours' only in the number it ends with.
std::string uuidOf(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return text;
}

class FetchRequestTest : public ::testing::Test {
protected:
    void SetUp() override { indextest::registerIndexedRecords(); }

    const std::shared_ptr<SDBContext>& context() { return store.context(); }

    /// A saved record named by its title (the name is kept apart from the title so untitled records can exist).
    std::shared_ptr<Lot> add(const std::string& name, std::optional<int64_t> quantity = std::nullopt,
                             std::optional<std::string> title = std::nullopt) {
        auto lot = Lot::create(context());
        lot->setSku(name);
        if (quantity) lot->setQuantity(*quantity);
        if (title) lot->setTitle(title);
        lot->save();
        lots.push_back(lot);
        return lot;
    }

    std::string names(const ProxyList& proxies) {
        std::string out;
        for (const auto& p : proxies) {
            if (!out.empty()) out += ' ';
            out += p->valueForKey("sku").stringValue("?");
        }
        return out;
    }

    std::set<std::string> nameSet(const ProxyList& proxies) {
        std::set<std::string> out;
        for (const auto& p : proxies) out.insert(p->valueForKey("sku").stringValue("?"));
        return out;
    }

    ProxyList fetch(const char* format, std::vector<plat::Value> args = {}, SDBSortDescriptorPtr sort = nullptr) {
        auto request = context()->fetchRequestForClass(Lot::classInfo());
        request->setAllowsSlowPredicateEvaluation(true);
        request->setPredicate(SDBPredicate::predicateWithFormatList(format, args));
        request->setSortDescriptor(std::move(sort));
        return fetchedChecked(*request);
    }

    /// The request's records, after checking that the uuids it answers without proxies, when it does, are theirs.
    static ProxyList fetchedChecked(SDBFetchRequest& request) {
        ProxyList fetched = request.fetchedObjects();
        if (std::optional<sdb::UUIDList> uuids = request.fetchedUUIDs()) {
            std::vector<std::string> expected;
            for (const auto& proxy : fetched) expected.push_back(proxy->uuid());
            const std::vector<std::string_view> views = uuids->views();
            EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), expected) << "uuids without proxies";
        }
        return fetched;
    }

    StoreFixture store;
    std::vector<std::shared_ptr<Lot>> lots;
};

TEST_F(FetchRequestTest, WithoutPredicateEveryRecordOfExactlyTheClassInKeyOrder) {
    add("a", 1);
    add("b", 2);
    auto sub = SubLot::create(context());
    sub->save();
    auto request = context()->fetchRequestForClass(Lot::classInfo());
    ProxyList all = request->fetchedObjects();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_LT(all[0]->storageKey(), all[1]->storageKey());
    for (const auto& p : all) EXPECT_TRUE(p->storageKey().starts_with("/obj/IdxLot/"));
    request->setLimit(1);
    EXPECT_EQ(request->fetchedObjects().size(), 2u);
    EXPECT_THROW(SDBFetchRequest::create()->fetchedObjects(), qf::InternalInconsistency);
}

TEST_F(FetchRequestTest, IndexedComparisonsComeFromKeysInValueOrder) {
    add("twelve", 12);
    add("five", 5);
    add("three", 3);
    add("five2", 5);
    add("none");  // never given a quantity: found by its default 0, as an evaluation in memory would
    // Records of equal value come in uuid order, so the check reads the quantities back in result order.
    auto quantities = [](const ProxyList& proxies) {
        std::string out;
        for (const auto& p : proxies) out += p->valueForKey("quantity").description() + " ";
        return out;
    };
    struct Case {
        const char* format;
        std::vector<plat::Value> args;
        const char* expected;
    };
    const Case cases[] = {
        {"quantity >= %@", {5}, "5 5 12 "},
        {"quantity > %@", {5}, "12 "},
        {"quantity < %@", {5}, "0 3 "},
        {"quantity <= %@", {5}, "0 3 5 5 "},
        {"quantity == %@", {5}, "5 5 "},
        {"quantity BETWEEN %@", {plat::Value(plat::Array{4, 12})}, "5 5 12 "},
        {"quantity BETWEEN %@", {plat::Value(plat::Array{12, 4})}, ""},
        {"quantity == nil", {}, ""},
        {"quantity < %@", {plat::Value()}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(quantities(fetch(c.format, c.args)), c.expected);
    }
    // Not equal: everything else, in storage-key order.
    auto notFive = fetch("quantity != %@", {5});
    EXPECT_EQ(nameSet(notFive), (std::set<std::string>{"twelve", "three", "none"}));
    for (size_t i = 1; i < notFive.size(); ++i) EXPECT_LT(notFive[i - 1]->storageKey(), notFive[i]->storageKey());
    EXPECT_EQ(fetch("quantity != nil").size(), 5u);
}

TEST_F(FetchRequestTest, RangeScansListEachRecordOnceAndDropMissingRecordsUnlessAllowed) {
    auto five = add("five", 5);
    add("nine", 9);
    // A stray second entry of a live record inside the range, and an entry whose record is gone.
    context()->putKey("/dindex/IdxLot/quantity/7/" + five->uuid(), "1");
    const std::string gone = "00000000-0000-0000-0000-0000000000AA";
    context()->putKey("/dindex/IdxLot/quantity/6/" + gone, "1");
    struct Case {
        const char* format;
        std::vector<plat::Value> args;
    };
    const Case cases[] = {{"quantity BETWEEN %@", {plat::Value(plat::Array{4, 10})}}, {"quantity >= %@", {4}}, {"quantity > %@", {4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto request = context()->fetchRequestForClass(Lot::classInfo());
        request->setPredicate(SDBPredicate::predicateWithFormatList(c.format, c.args));
        request->setAllowDeadProxies(false);
        EXPECT_EQ(names(fetchedChecked(*request)), "five nine");
        request->setAllowDeadProxies(true);
        auto withDead = fetchedChecked(*request);
        ASSERT_EQ(withDead.size(), 3u);
        EXPECT_EQ(withDead[0]->uuid(), five->uuid());
        EXPECT_EQ(withDead[1]->storageKey(), "/obj/IdxLot/" + gone);
        EXPECT_EQ(withDead[1]->targetClass(), &Lot::classInfo());
        EXPECT_EQ(withDead[2]->valueForKey("sku").stringValue("?"), "nine");
    }
}

TEST_F(FetchRequestTest, RangeScansKeepRecordsThatExistOnDiskInAnOpenBatchOrInMemory) {
    // Enough records that a narrow range looks its records up one by one while a wide one walks the class.
    for (int i = 0; i < 100; ++i) add("n" + std::to_string(i), i);
    // Index entries on disk for: a record never stored, one stored only in the open batch below, and one whose
    // record the batch deletes; plus a record alive in memory that was never saved.
    for (int n : {1, 2, 3}) context()->putKey("/dindex/IdxLot/quantity/" + std::to_string(97 + n) + "/" + uuidOf(n), "1");
    auto live = Lot::create(context());
    live->setSku("live");
    live->setQuantity(99);
    SDBContext::WriteBatchScope batch(*context());
    context()->putKey("/obj/IdxLot/" + uuidOf(2), "pending");
    context()->putKey("/obj/IdxLot/" + uuidOf(3), "pending");
    context()->putKey("/dindex/IdxLot/quantity/100/" + uuidOf(3), "1");
    context()->deleteKey("/obj/IdxLot/" + uuidOf(3));
    // Deleted in the batch and no longer in memory.
    const std::string deleted = lots[98]->storageKey();
    lots[98].reset();
    context()->deleteKey(deleted);

    for (const char* format : {"quantity >= %@", "quantity BETWEEN %@"}) {
        for (int low : {97, 0}) {
            SCOPED_TRACE(std::string(format) + " from " + std::to_string(low));
            auto request = context()->fetchRequestForClass(Lot::classInfo());
            const plat::Value bound = std::string_view(format).ends_with("BETWEEN %@")
                                          ? plat::Value(plat::Array{low, 200})
                                          : plat::Value(low);
            request->setPredicate(SDBPredicate::predicateWithFormatList(format, {bound}));
            std::set<std::string> keys;
            for (const auto& p : fetchedChecked(*request)) keys.insert(p->storageKey());
            EXPECT_EQ(keys.size(), static_cast<size_t>(100 - low - 1 + 2));
            EXPECT_TRUE(keys.contains(lots[97]->storageKey()));
            EXPECT_FALSE(keys.contains(deleted));
            EXPECT_TRUE(keys.contains(lots[99]->storageKey()));
            EXPECT_TRUE(keys.contains(live->storageKey()));
            EXPECT_FALSE(keys.contains("/obj/IdxLot/" + uuidOf(1)));
            EXPECT_TRUE(keys.contains("/obj/IdxLot/" + uuidOf(2)));
            EXPECT_FALSE(keys.contains("/obj/IdxLot/" + uuidOf(3)));
        }
    }
    batch.discard();
}

TEST_F(FetchRequestTest, RangeScansFollowWritesMadeAfterAnEarlierScan) {
    // A wide range walks the class once; later scans, narrow ones too, must still see every write made since.
    for (int i = 0; i < 200; ++i) add("n" + std::to_string(i), i);
    auto recordKey = [&](int n) { return "/obj/IdxLot/" + uuidOf(n); };
    // Index entries whose records are not stored yet.
    for (int n : {1, 2, 3}) context()->putKey("/dindex/IdxLot/quantity/19" + std::to_string(n) + "/" + uuidOf(n), "1");
    // The records a scan should find, with the quantity their index entry holds.
    std::map<std::string, int64_t> expected;
    for (const auto& lot : lots) expected.emplace(lot->storageKey(), lot->quantity());
    // Gone from memory, so that only what is stored speaks for them.
    auto stored = [&](int i) {
        const std::string key = lots[i]->storageKey();
        lots[i].reset();
        return key;
    };
    const std::string deletedAlone = stored(195), deletedInBatch = stored(196), keptByTakeBack = stored(197);

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first scan", [] {}},
        {"record deleted, index entry left", [&] {
             context()->deleteKey(deletedAlone);
             expected.erase(deletedAlone);
         }},
        {"record stored under an index entry", [&] {
             context()->putKey(recordKey(1), "stored");
             expected.emplace(recordKey(1), 191);
         }},
        {"batch committed", [&] {
             SDBContext::WriteBatchScope batch(*context());
             context()->deleteKey(deletedInBatch);
             context()->putKey(recordKey(2), "stored");
             context()->putKey(recordKey(3), "stored");
             context()->deleteKey(recordKey(3));
             expected.erase(deletedInBatch);
             expected.emplace(recordKey(2), 192);
         }},
        {"batch taken back", [&] {
             SDBContext::WriteBatchScope batch(*context());
             context()->deleteKey(keptByTakeBack);
             context()->putKey(recordKey(3), "stored");
             batch.discard();
         }},
    };
    for (const Step& step : steps) {
        step.change();
        for (int low : {0, 190}) {
            SCOPED_TRACE(std::string(step.what) + ", from " + std::to_string(low));
            std::set<std::string> want;
            for (const auto& [key, quantity] : expected) {
                if (quantity >= low) want.insert(key);
            }
            std::set<std::string> keys;
            for (const auto& p : fetch("quantity >= %@", {low})) keys.insert(p->storageKey());
            EXPECT_EQ(keys, want);
        }
    }
}

TEST_F(FetchRequestTest, ComparisonsAnsweredFromStoredValuesAgreeWithLoadedRecords) {
    add("Red Café", 2)->setRatio(0.5f);
    add("red cafe", 4);
    add("RÉD", 3)->setFlag(true);
    add("Straße", 5);
    add("blue", 6);
    add("RED Apple", 7);
    add("apple red", 9);
    add("");
    auto unnamed = Lot::create(context());
    unnamed->save();
    lots.push_back(unnamed);
    for (auto& lot : lots) lot->save();
    // Out of memory, so that their stored bytes answer.
    lots.clear();
    // Records written by someone else: a number under the text's key, a text that reads as a reference, the key
    // set a second time through a suffix, and bytes that are no record.
    auto putRecord = [&](int n, const std::function<void(flexbuffers::Builder&)>& sku) {
        const std::string uuid = uuidOf(n);
        flexbuffers::Builder b;
        b.Map([&] {
            sku(b);
            b.String("uuid", uuid);
        });
        b.Finish();
        const std::vector<uint8_t>& bytes = b.GetBuffer();
        context()->putKey(std::string("/obj/IdxLot/") + uuid,
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    putRecord(1, [](flexbuffers::Builder& b) { b.Int("sku", 7); });
    putRecord(2, [](flexbuffers::Builder& b) { b.String("sku", "@@sdb-encode/obj/IdxLot/red"); });
    putRecord(3, [](flexbuffers::Builder& b) {
        b.String("sku", "red twice");
        b.String("sku#date", "2001-01-01 00:00:00 +0000");
    });
    putRecord(4, [](flexbuffers::Builder& b) { b.Double("sku", 1.5); });
    context()->putKey("/obj/IdxLot/00000000-0000-0000-0000-000000000005", "no record");
    // A record alive in memory answers with its unsaved value.
    auto live = add("blue live", 8);
    live->setSku("red live");

    struct Case {
        const char* format;
        plat::Value argument;
    };
    const Case cases[] = {
        {"sku BEGINSWITH[cd] %@", plat::Value("red")},   {"sku BEGINSWITH %@", plat::Value("red")},
        {"sku CONTAINS[c] %@", plat::Value("CAF")},      {"sku ENDSWITH[d] %@", plat::Value("e")},
        {"sku ENDSWITH %@", plat::Value("é")},           {"sku ==[c] %@", plat::Value("STRASSE")},
        {"sku != %@", plat::Value("blue")},              {"sku < %@", plat::Value("b")},
        {"sku >=[cd] %@", plat::Value("red")},           {"sku MATCHES %@", plat::Value("r.*")},
        {"sku == %@", plat::Value(7)},                   {"sku == %@", plat::Value("")},
        {"sku IN %@", plat::Value("a red cafe b")},      {"sku IN %@", plat::Value(plat::Array{"blue", 7})},
        {"ANY sku BEGINSWITH %@", plat::Value("r")},     {"ALL sku ENDSWITH %@", plat::Value("e")},
        {"sku BEGINSWITH %@", plat::Value("")},          {"sku BETWEEN %@", plat::Value(plat::Array{"a", "s"})},
        {"sku BEGINSWITH %@", plat::Value()},            {"quantity IN %@", plat::Value(plat::Array{0, 4, 7})},
        {"ratio IN %@", plat::Value(plat::Array{0.5})},  {"flag IN %@", plat::Value(plat::Array{1})},
        {"price IN %@", plat::Value(plat::Array{0})},    {"quantity CONTAINS %@", plat::Value(4)},
        {"sku ENDSWITH[c] %@", plat::Value("Red")},      {"sku CONTAINS[c] %@", plat::Value("D a")},
        {"sku BEGINSWITH %@", plat::Value("RED")},       {"sku CONTAINS %@", plat::Value("e r")},
        {"sku ENDSWITH[c] %@", plat::Value("apple rede")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.argument.description());
        const SDBPredicatePtr predicate = SDBPredicate::predicateWithFormatList(c.format, {c.argument});
        std::vector<std::string> loaded;
        for (const auto& proxy : context()->allObjectsOfClass(Lot::classInfo())) {
            if (proxy->targetObject() && predicate->evaluateWithObject(plat::Value(proxy))) {
                loaded.push_back(proxy->storageKey());
            }
        }
        std::vector<std::string> fetched;
        for (const auto& proxy : fetch(c.format, {c.argument})) fetched.push_back(proxy->storageKey());
        EXPECT_EQ(fetched, loaded);
    }
    EXPECT_EQ(nameSet(fetch("sku BEGINSWITH[cd] %@", {"red"})),
              (std::set<std::string>{"Red Café", "red cafe", "RÉD", "RED Apple", "red live"}));
}

TEST_F(FetchRequestTest, StringEqualityMatchesTheWholeValueOnly) {
    add("plain", 1, "A");
    add("slash", 1, "A/B");
    add("upper", 1, "ABC");
    add("lower", 1, "abc");
    EXPECT_EQ(names(fetch("title == %@", {"A"})), "plain");
    EXPECT_EQ(names(fetch("title == %@", {"A/B"})), "slash");
    // Options play no part on the index path.
    EXPECT_EQ(names(fetch("title ==[c] %@", {"abc"})), "lower");
    // A full-text operator on a property without full text goes through memory.
    EXPECT_EQ(fetch("title BEGINSWITH %@", {"A"}).size(), 3u);
}

TEST_F(FetchRequestTest, EqualityFindsRecordsWhateverTheLengthOfTheirUUID) {
    const char* const uuids[] = {"7", "short-uuid", "A-UUID-LONGER-THAN-THE-THIRTY-SIX-OF-A-GENERATED-ONE"};
    std::set<std::string> earlier;
    for (const char* uuid : uuids) {
        SCOPED_TRACE(uuid);
        auto lot = Lot::createWithUUID(context(), uuid);
        ASSERT_TRUE(lot);
        lot->setSku(uuid);
        lot->setQuantity(17);
        lot->setTitle("A");
        lot->save();
        lots.push_back(lot);
        EXPECT_EQ(names(fetch("quantity == 17")), uuid);
        EXPECT_EQ(names(fetch("title == %@", {"A"})), uuid);
        EXPECT_EQ(nameSet(fetch("quantity != 17")), earlier);
        lot->setQuantity(18);
        lot->setTitle("B");
        earlier.insert(uuid);
    }
    EXPECT_EQ(nameSet(fetch("quantity == 18")), std::set<std::string>(std::begin(uuids), std::end(uuids)));
}

TEST_F(FetchRequestTest, RangeComparisonsTellEqualValuesWhateverTheLengthOfTheirUUID) {
    add("low", 4, "A");
    add("high", 6, "C");
    for (const char* uuid : {"7", "short-uuid", "A-UUID-LONGER-THAN-THE-THIRTY-SIX-OF-A-GENERATED-ONE"}) {
        auto lot = Lot::createWithUUID(context(), uuid);
        ASSERT_TRUE(lot);
        lot->setSku(uuid);
        lot->setQuantity(5);
        lot->setTitle("B");
        lot->save();
        lots.push_back(lot);
    }
    const std::set<std::string> equal{"7", "short-uuid", "A-UUID-LONGER-THAN-THE-THIRTY-SIX-OF-A-GENERATED-ONE"};
    auto with = [&](std::set<std::string> names, std::initializer_list<const char*> more) {
        names.insert(more.begin(), more.end());
        return names;
    };
    const struct {
        const char* format;
        std::set<std::string> expected;
    } cases[] = {
        {"quantity < 5", {"low"}},
        {"quantity <= 5", with(equal, {"low"})},
        {"quantity > 5", {"high"}},
        {"quantity >= 5", with(equal, {"high"})},
        {"title < 'B'", {"low"}},
        {"title <= 'B'", with(equal, {"low"})},
        {"title > 'B'", {"high"}},
        {"title >= 'B'", with(equal, {"high"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(nameSet(fetch(c.format)), c.expected);
    }
}

TEST_F(FetchRequestTest, CompoundsAreSetOperationsWithTheInMemoryPathWhereNoIndexApplies) {
    auto parent = add("parent", 100, "P");
    auto a = add("a", 3);
    auto b = add("b", 7);
    auto c = add("c", 9);
    a->setParent(parent);
    c->setParent(parent);
    a->save();
    c->save();
    // AND keeps the order of its first result: here the index's numeric order.
    EXPECT_EQ(names(fetch("quantity > %@ AND sku != %@", {2, "b"})), "a c parent");
    EXPECT_EQ(names(fetch("quantity BETWEEN {3, 9} AND parent.title == 'P'")), "a c");
    EXPECT_EQ(fetch("parent.title == 'P' AND quantity BETWEEN {3, 9}").size(), 2u);
    EXPECT_EQ(names(fetch("quantity == 3 OR quantity == 9 OR quantity == 3")), "a c");
    EXPECT_EQ(names(fetch("NOT quantity >= 0")), "");
    // Results led by the NOT or the in-memory side follow storage-key order, so these compare as sets.
    EXPECT_EQ(nameSet(fetch("NOT quantity >= 100 AND 5 < quantity")), (std::set<std::string>{"b", "c"}));
    // The callers' own forms: constants on the left go through memory and agree with the index.
    EXPECT_EQ(nameSet(fetch("%@ <= quantity AND quantity < %@", {7, 100})), (std::set<std::string>{"b", "c"}));

    auto request = context()->fetchRequestForClass(Lot::classInfo());
    auto both = SDBFetchRequest::fetchedObjectsForRequest(
        *request,
        {SDBPredicate::predicateWithFormat("quantity > 3"), SDBPredicate::predicateWithFormat("quantity < 100")},
        SDBSortDescriptor::sortDescriptorWithKey("quantity", false));
    EXPECT_EQ(names(both), "c b");
    EXPECT_TRUE(SDBFetchRequest::fetchedObjectsForRequest(*request, {}, nullptr).empty());
}

TEST_F(FetchRequestTest, UnknownKeysAndClassesGiveNothing) {
    add("a", 1);
    EXPECT_TRUE(fetch("noSuchKey == 1").empty());
    EXPECT_TRUE(fetch("NOT noSuchKey == 1 AND quantity == 1").empty());
    EXPECT_TRUE(
        context()->fetchObjectsOfClassNamed("NoSuchClass", SDBPredicate::predicateWithFormat("a == 1")).empty());
    EXPECT_EQ(context()->fetchObjectsOfClassNamed("IdxLot", SDBPredicate::predicateWithFormat("quantity == 1")).size(),
              1u);
}

TEST_F(FetchRequestTest, SortsByIndexKeysInEitherDirection) {
    auto at = [&](const char* name, double seconds) {
        auto lot = add(name, 1, std::string(name));
        lot->setWhen(plat::Date(seconds));
        lot->save();
    };
    at("b", 2.0);
    at("C", 3.0);
    at("a", 1.0);
    auto byWhen = SDBSortDescriptor::sortDescriptorWithKey("when", true);
    EXPECT_EQ(names(fetch("quantity == 1", {}, byWhen)), "a b C");
    EXPECT_EQ(names(fetch("quantity == 1", {}, byWhen->reversedSortDescriptor())), "C b a");
    EXPECT_EQ(names(fetch("quantity == 1", {}, SDBSortDescriptor::sortDescriptorWithKey("title", true))), "C a b");
    EXPECT_EQ(names(fetch("quantity == 1", {},
                          SDBSortDescriptor::sortDescriptorWithKey("title", true, "caseInsensitiveCompare:"))),
              "a b C");
    // A selector strings do not answer leaves the order alone.
    auto unsorted = names(fetch("quantity == 1"));
    EXPECT_EQ(names(fetch("quantity == 1", {}, SDBSortDescriptor::sortDescriptorWithKey("title", true, "dealloc"))),
              unsorted);

    // A record without a value: too few keys for the whole class, so the result comes back unsorted...
    add("untimed", 1);
    EXPECT_EQ(names(fetch("quantity == 1", {}, byWhen)), names(fetch("quantity == 1")));
    // ...but a subset with enough keys sorts, records missing from the index last in both directions.
    auto subset = fetch("quantity == 1 AND (sku == 'untimed' OR sku == 'C' OR sku == 'a')");
    auto sorted = SDBFetchRequest::sortedObjectsFromObjects(subset, *context(), Lot::classInfo(), *byWhen);
    EXPECT_EQ(names(sorted), "a C untimed");
    sorted = SDBFetchRequest::sortedObjectsFromObjects(subset, *context(), Lot::classInfo(),
                                                       *byWhen->reversedSortDescriptor());
    EXPECT_EQ(names(sorted), "C a untimed");
}

}  // namespace
