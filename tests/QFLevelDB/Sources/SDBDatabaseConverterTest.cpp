// Converting a JSON-record store into a FlexBuffers-record store: the value table, records that load the same,
// progress every 1000 entries, the filter, replacing a destination, and the inputs it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include <flatbuffers/flexbuffers.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBDatabaseConverter.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using lktest::StoreFixture;
using storetest::Item;

// Has the form /obj/class/uuid. Values under such keys are parsed as JSON records, while the
// /refCount/ and /class/ values in these tests are copied as they are.
constexpr const char* kRecordKey = "/obj/TestItem/00000000-0000-0000-0000-000000000001";

// Each test fills the JSON store, runs convert() and inspects the destination. The two stores live
// in separate temporary folders, and each is closed before something else opens it, because
// leveldb allows one open database per folder.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        storetest::registerTestRecords();
        // Progress notifications are queued on this shared run loop. Draining it first keeps those
        // of an earlier test from being counted in a later one.
        plat::RunLoop::main().pump();
    }

    /// Writes raw entries into the JSON store and closes it.
    void putRaw(const std::vector<std::pair<std::string, std::string>>& entries) {
        // A fatal assertion returns from this helper only; the calling test carries on.
        for (const auto& [key, value] : entries) ASSERT_TRUE(json.context()->putKey(key, value));
    }

    // Closes the source first, since the converter has to open that folder itself. A test that
    // wants the source afterwards must reopen it.
    bool convert(QFError* error = nullptr, const SDBDatabaseConverter::Filter& filter = nullptr) {
        json.close();
        return SDBDatabaseConverter::convertJSONDBAtPath(json.path(), destination, error, filter);
    }

    /// The stored bytes of a key in the converted store.
    std::optional<std::string> converted(const std::string& key) {
        // A destination that cannot be opened and a key that is absent both give nullopt. The
        // context is closed before returning, so that calls can follow one another on the same
        // folder.
        auto context = SDBContext::create(destination);
        if (!context) return std::nullopt;
        std::string value;
        bool found = context->getKey(key, &value);
        context->closeDatabase();
        return found ? std::optional(value) : std::nullopt;
    }

    StoreFixture json{SDBContext::kUseJSONEncoding};
    lktest::TempDir dir;
    // Must stay declared after dir, as members are initialised in order of declaration and this
    // one uses dir.
    std::string destination = dir.file("converted.leveldb");
};

TEST_F(ConverterTest, RecordsBecomeFlexBuffersMapsByTheValueTable) {
    putRaw({{kRecordKey, R"({"n":42})"}});
    QFError error;
    ASSERT_TRUE(convert(&error)) << error.text();
    // Key "n" (6E 00), keys vector [1: -3], values [len 1, keys at -1 width 1], 42, type INT/8-bit, root.
    EXPECT_EQ(converted(kRecordKey), std::string("\x6e\x00\x01\x03\x01\x01\x01\x2a\x04\x02\x24\x01", 12));
}

TEST_F(ConverterTest, EveryJSONKindMapsToItsFlexBuffersType) {
    putRaw({{kRecordKey,
             R"({"yes":true,"no":false,"half":3.5,"n":42,"big":-7000000000,"blob#data":"AAEC","w#date":"2001-01-01",)"
             R"("list":["a","YQ=="],"nested":{"x":1},"gone":null,"ref#storageKey":"@@sdb-encode/obj/A/1"})"},
            {"/refCount/00000000-0000-0000-0000-000000000001", std::string("\x01\x00\xff", 3)},
            {"/class/TestItem", "1"}});
    QFError error;
    ASSERT_TRUE(convert(&error)) << error.text();
    // These bytes are neither JSON nor valid UTF-8, so they come through only if the value is
    // copied untouched.
    EXPECT_EQ(converted("/refCount/00000000-0000-0000-0000-000000000001"), std::string("\x01\x00\xff", 3));
    EXPECT_EQ(converted("/class/TestItem"), "1");

    // The FlexBuffers map reads from this buffer in place, so the string has to outlive map, blob
    // and list.
    const std::string bytes = *converted(kRecordKey);
    const auto map = flexbuffers::GetRoot(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).AsMap();
    EXPECT_EQ(map.size(), 10u) << "the null is left out";
    // Looking up an absent key also yields a null reference, so this line alone could not tell a
    // stored null from a missing one. The size above does: 11 members went in and 10 came out.
    EXPECT_TRUE(map["gone"].IsNull());
    struct Case {
        const char* key;
        flexbuffers::Type type;
    };
    // Booleans become integers 1 and 0. The key's suffix steers the strings: under "#data" the
    // base64 text turns into a blob, while "#date" and "#storageKey" values stay strings.
    for (const Case& c : {Case{"yes", flexbuffers::FBT_INT}, Case{"no", flexbuffers::FBT_INT},
                          Case{"half", flexbuffers::FBT_FLOAT}, Case{"n", flexbuffers::FBT_INT},
                          Case{"big", flexbuffers::FBT_INT}, Case{"blob#data", flexbuffers::FBT_BLOB},
                          Case{"w#date", flexbuffers::FBT_STRING}, Case{"list", flexbuffers::FBT_VECTOR},
                          Case{"nested", flexbuffers::FBT_MAP}, Case{"ref#storageKey", flexbuffers::FBT_STRING}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(map[c.key].GetType(), c.type);
    }
    EXPECT_EQ(map["yes"].AsInt64(), 1);
    EXPECT_EQ(map["no"].AsInt64(), 0);
    EXPECT_EQ(map["half"].AsDouble(), 3.5);
    // Lies below the 32-bit minimum of -2147483648, so it is kept only if the whole path is 64
    // bits wide.
    EXPECT_EQ(map["big"].AsInt64(), -7000000000);
    const auto blob = map["blob#data"].AsBlob();
    // "AAEC" is base64 for the three bytes 0, 1 and 2.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data()), blob.size()), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(map["w#date"].AsString().str(), "2001-01-01");
    const auto list = map["list"].AsVector();
    ASSERT_EQ(list.size(), 2u);
    // "YQ==" would decode to "a", but an array element has no key whose suffix could ask for that.
    EXPECT_EQ(list[1].GetType(), flexbuffers::FBT_STRING) << "strings in arrays stay text";
    EXPECT_EQ(list[1].AsString().str(), "YQ==");
    EXPECT_EQ(map["nested"].AsMap()["x"].AsInt64(), 1);
}

TEST_F(ConverterTest, ConvertedStoreLoadsTheSameRecords) {
    std::string parentKey, childUUID;
    {
        // The block lets go of both objects before the conversion closes their context; only the
        // copied key and uuid are used afterwards.
        auto child = Item::create(json.context());
        child->setTitle(std::string("child"));
        auto parent = Item::create(json.context());
        parent->setCount(7);
        parent->setAmount(2.25);
        parent->setFlag(true);
        parent->setTitle(std::string("Caf\xc3\xa9"));
        parent->setWhen(plat::Date(123456.5));
        parent->setBlob(plat::Data{0, 1, 2, 255});
        parent->setChild(sdb::Ref<Item>(child));
        parent->setChildren({plat::Value("a"), plat::Value(int64_t{3})});
        parent->setInfo({{"k", plat::Value("v")}});
        parent->incrementPersistentReferenceCount();  // kept after the test lets it go
        parent->save();
        child->save();
        parentKey = parent->storageKey();
        childUUID = child->uuid();
    }
    QFError error;
    ASSERT_TRUE(convert(&error)) << error.text();

    // Opened without the JSON option, so the records are decoded as FlexBuffers.
    auto flex = SDBContext::create(destination);
    ASSERT_NE(flex, nullptr);
    // The cast gives null if the loaded object is not an Item, so the check below covers the class
    // as well as the presence of the record.
    auto parent = std::dynamic_pointer_cast<Item>(flex->objectForStorageKey(parentKey));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->count(), 7);
    // 2.25, like the date's 123456.5, is exact in binary, so comparing with == is sound.
    EXPECT_EQ(parent->amount(), 2.25);
    EXPECT_TRUE(parent->flag());
    EXPECT_EQ(parent->title(), "Caf\xc3\xa9");
    EXPECT_EQ(parent->when(), plat::Date(123456.5));
    EXPECT_EQ(parent->blob(), (plat::Data{0, 1, 2, 255}));
    ASSERT_NE(parent->child().get(), nullptr);
    EXPECT_EQ(parent->child().get()->uuid(), childUUID);
    EXPECT_EQ(parent->child().get()->title(), "child");
    ASSERT_EQ(parent->children().size(), 2u);
    EXPECT_EQ(*parent->children()[0].string(), "a");
    EXPECT_EQ(parent->info().at("k"), plat::Value("v"));
    // The test raised only the parent's count. The child's 1 stems from the parent's reference and
    // has come through the conversion.
    EXPECT_EQ(flex->referenceCountForStorageKey(parent->child().get()->storageKey()), 1);
    flex->closeDatabase();
}

TEST_F(ConverterTest, ProgressIsQueuedEveryThousandEntries) {
    // 2500 entries pass the 1000 and 2000 marks; the remaining 500 reach no further mark and are
    // not reported.
    for (int i = 0; i < 2500; ++i) ASSERT_TRUE(json.context()->putKey("/sindex/k/" + std::to_string(i), "1"));
    std::vector<std::pair<std::string, int64_t>> seen;
    auto record = [&](const plat::Notification& n) {
        EXPECT_EQ(n.object, SDBDatabaseConverter::notificationObject());
        seen.emplace_back(n.name, n.userInfo.at(kSDBDatabaseConverterKeyCount).number()->int64Value());
    };
    auto& center = plat::NotificationCenter::defaultCenter();
    auto a = center.addObserver(kSDBDatabaseConverterReadKeys, nullptr, record);
    auto b = center.addObserver(kSDBDatabaseConverterWroteKeys, nullptr, record);
    ASSERT_TRUE(convert());
    EXPECT_TRUE(seen.empty()) << "queued on the main run loop, not posted during the conversion";
    plat::RunLoop::main().pump();
    using P = std::pair<std::string, int64_t>;
    // Both read marks come before the first write mark, because the entries are gathered in full
    // before writing starts.
    EXPECT_EQ(seen, (std::vector<P>{P{kSDBDatabaseConverterReadKeys, 1000}, P{kSDBDatabaseConverterReadKeys, 2000},
                                    P{kSDBDatabaseConverterWroteKeys, 1000}, P{kSDBDatabaseConverterWroteKeys, 2000}}));
}

TEST_F(ConverterTest, FilterDecidesWhatIsWritten) {
    putRaw({{"/sindex/TestItem/title/a/1", "1"}, {"/dindex/TestItem/count/1/1", "1"}, {"/class/TestItem", "1"}});
    // The filter gets the whole working set by reference, before it is written, and may remove
    // entries as well as add them.
    ASSERT_TRUE(convert(nullptr, [](SDBDatabaseConverter::WorkingSet& entries) {
        std::erase_if(entries, [](const auto& e) { return e.first.starts_with("/sindex/"); });
        entries["/added"] = "x";
    }));
    EXPECT_EQ(converted("/sindex/TestItem/title/a/1"), std::nullopt);
    EXPECT_EQ(converted("/dindex/TestItem/count/1/1"), "1");
    EXPECT_EQ(converted("/added"), "x");
}

TEST_F(ConverterTest, ReplacesAnExistingDestination) {
    {
        auto old = SDBContext::create(destination);
        ASSERT_TRUE(old->putKey("/stale", "1"));
        old->closeDatabase();
    }
    putRaw({{"/fresh", "1"}});
    ASSERT_TRUE(convert());
    // The old entry is gone, so the destination is replaced and not merged into.
    EXPECT_EQ(converted("/stale"), std::nullopt);
    EXPECT_EQ(converted("/fresh"), "1");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "converted.leveldb") << "no working copy is left behind";
    }
}

TEST_F(ConverterTest, RefusedInputsLeaveSourceAndDestinationAlone) {
    {
        auto old = SDBContext::create(destination);
        ASSERT_TRUE(old->putKey("/previous", "1"));
        old->closeDatabase();
    }
    // The raw write skips record encoding, which is how text that is not JSON gets into the store.
    // One such record is enough to refuse the whole conversion.
    putRaw({{kRecordKey, "{not json"}, {"/class/TestItem", "1"}});
    json.close();
    struct Case {
        std::string name, source, destination, message;
    };
    // The trailing slash in "same path" shows that locations are compared and not spellings.
    // Nesting is refused both ways, as replacing a folder would also destroy a source inside it.
    const std::vector<Case> cases = {
        {"bad record", json.path(), destination, "not valid JSON objects, the first at key " + std::string(kRecordKey)},
        {"same path", json.path(), json.path() + "/", "would overwrite the source"},
        {"destination inside source", json.path(), json.path() + "/sub", "would overwrite the source"},
        {"source inside destination", json.path(), json.folder().path(), "would overwrite the source"},
        {"missing source", dir.file("missing"), destination, "Failed to open source database at path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFError error;
        EXPECT_FALSE(SDBDatabaseConverter::convertJSONDBAtPath(c.source, c.destination, &error));
        // Every refusal has the same domain and code, so only the message tells the causes apart.
        EXPECT_EQ(error.domain, "SDBDatabaseConverter");
        EXPECT_EQ(error.code, 1);
        EXPECT_NE(error.text().find(c.message), std::string::npos) << error.text();
    }
    // The earlier destination still has its entry after all five refusals, so it is not cleared
    // before the input has been accepted.
    EXPECT_EQ(converted("/previous"), "1");
    // Opening a database can create its folder; a mistyped source path must not leave an empty
    // store behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    auto source = json.reopen();
    std::string value;
    EXPECT_TRUE(source->getKey(kRecordKey, &value));
    EXPECT_EQ(value, "{not json");
}

}  // namespace
