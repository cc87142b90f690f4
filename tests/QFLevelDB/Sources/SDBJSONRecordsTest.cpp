// JSON records, Base64, deep export and import.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "QFLevelDB/Sources/SDBBase64.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;

// Copies the encoder's buffer into a string and frees it with std::free, because the caller owns
// that buffer. The length comes from the out parameter, not from a terminator in the text.
std::string encode(const std::string& bytes, bool lines) {
    size_t length = 0;
    char* text = SDBNewBase64Encode(bytes.data(), bytes.size(), lines, &length);
    std::string out(text, length);
    std::free(text);
    return out;
}

// The decoded bytes are copied by their reported length, so zero bytes among them would survive.
// The buffer is again the caller's to free.
std::string decode(const std::string& text) {
    size_t length = 0;
    void* bytes = SDBNewBase64Decode(text.data(), text.size(), &length);
    std::string out(static_cast<const char*>(bytes), length);
    std::free(bytes);
    return out;
}

TEST(SDBBase64Test, EncodesAndDecodesByTheLineRules) {
    EXPECT_EQ(encode("abc", false), "YWJj");
    EXPECT_EQ(encode("a", false), "YQ==");
    EXPECT_EQ(encode("ab", false), "YWI=");
    // Three bytes become four characters, so 48 bytes fill exactly one line of 64 and get no line
    // break. The 49th byte starts a second line: 64 characters, CR LF, then one padded group of
    // four, 70 in all.
    const std::string b48(48, 'x'), b49(49, 'x');
    EXPECT_EQ(encode(b48, true).size(), 64u);
    const std::string e49 = encode(b49, true);
    ASSERT_EQ(e49.size(), 64u + 2 + 4);
    EXPECT_EQ(e49.substr(64, 2), "\r\n");
    EXPECT_EQ(decode(e49), b49);
    // Line breaks and spaces are skipped even inside a group of four, so "YW", "J" and "j" still
    // join into one group.
    EXPECT_EQ(decode("YW\r\nJ j"), "abc");
    EXPECT_EQ(decode("YWJj\n"), "abc");
    EXPECT_EQ(decode("===="), "");
    // Each character carries 6 bits. Three give 18, enough for two whole bytes without any
    // padding; a single leftover character gives 6, less than one byte, and is dropped.
    EXPECT_EQ(decode("YWI"), "ab");   // three characters: two bytes
    EXPECT_EQ(decode("YWJjZ"), "abc");  // one trailing character: nothing
    size_t length = 0;
    // With SIZE_MAX as the length, decoding has to stop at the end of the literal by itself and
    // still report three bytes.
    void* bytes = SDBNewBase64Decode("YWJj", SIZE_MAX, &length);
    EXPECT_EQ(length, 3u);
    std::free(bytes);
    // One character outside ASCII empties the whole result, even though the four characters before
    // it would decode to "abc" alone.
    EXPECT_TRUE(SDBBase64::dataFromBase64String("YWJj\xc3\xa9").empty());
}

class SDBJSONRecordsTest : public testing::Test {
protected:
    // The record classes have to be registered before a test creates or loads a record of them;
    // the store member already exists by then.
    void SetUp() override {
        plat::setSyslogEnabled(false);
        registerTestRecords();
    }
    // Asks the store on every call instead of keeping a pointer, so a test that reopens the store
    // goes on with the context it holds then.
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    lktest::StoreFixture store;
};

TEST_F(SDBJSONRecordsTest, RecordMembersMirrorTheStoredKeys) {
    auto child = Item::create(context());
    auto item = Item::create(context());
    item->setChild(child->proxy());
    item->setBlob(plat::Data{'a', 'b', 'c'});
    // The fraction .123 is expected below as four digits, "1230", followed by a numeric UTC
    // offset.
    item->setWhen(plat::Date::fromUnixTime(1488722829.123));
    item->setFlag(true);
    const nlohmann::json j = SDBJSONEncoder::flatRepresentationForObject(*item, nullptr);
    // The title was never set, so it has no member at all, not even a null one.
    EXPECT_FALSE(j.contains("title"));
    // Values JSON has no type for carry their kind as a suffix of the member name: a reference is
    // written as a marked storage key, data as Base64 and a date as text. Booleans and strings
    // keep the plain name.
    EXPECT_EQ(j["child#storageKey"], "@@sdb-encode" + child->storageKey());
    EXPECT_EQ(j["blob#data"], "YWJj");
    EXPECT_EQ(j["when#date"], "2017-03-05T14:07:09.1230+0000");
    EXPECT_EQ(j["flag"], true);
    EXPECT_EQ(j["uuid"], item->uuid());
}

TEST_F(SDBJSONRecordsTest, JSONStoreSavesAndLoadsRecords) {
    store.reopen(SDBContext::kUseJSONEncoding);
    std::string key, childKey;
    {
        auto child = Item::create(context());
        child->setPersistentReferenceCount(1);
        childKey = child->storageKey();
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
        item->setTitle("json");
        item->setCount(12);
        // 0.1 has no exact binary form, and the check after loading compares with ==, so the
        // number's text must read back as the very same double.
        item->setAmount(0.1);
        item->setChild(child);
        // A date inside a dictionary has no property type to restore it by, so the stored form
        // itself must tell it from a string.
        item->setInfo(plat::Dictionary{{"when", plat::Value(plat::Date::fromUnixTime(0))}});
    }
    // Parses the raw stored bytes to prove that the record really is JSON, which the loading
    // checks alone would not show.
    const auto stored = context()->dataForStorageKey(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->begin(), stored->end())["title"], "json");
    store.reopen();
    auto item = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), "json");
    EXPECT_EQ(item->count(), 12);
    EXPECT_EQ(item->amount(), 0.1);
    EXPECT_EQ(item->child().storageKey(), childKey);
    EXPECT_TRUE(item->info().at("when").isDate());
}

TEST_F(SDBJSONRecordsTest, DeepImportMakesSeparateTreesCountedByReferences) {
    lktest::TempDir dir;
    const std::string file = dir.file("tree.json");
    auto outsider = Keeper::create(context());
    {
        auto listing = Listing::create(context());
        auto shared = Item::create(context());
        shared->setTitle("shared amount");
        auto a = Item::create(context());
        auto b = Item::create(context());
        // Two parents share one child, which must be exported once and, after import, be one
        // record with a count of 2, not two copies.
        a->setChild(shared);
        b->setChild(shared);
        listing->setOwned(a);
        listing->setParts(plat::Array{plat::Value(b), plat::Value(outsider)});
        listing->setItemID("root");
        listing->saveRecursively();
        const nlohmann::json deep = SDBJSONEncoder::deepRepresentationForObject(*listing);
        ASSERT_EQ(deep.size(), 5u);  // root, a, b, shared and the outsider, each once
        EXPECT_EQ(deep[0]["type"], "TestListing");
        ASSERT_TRUE(SDBJSONEncoder::exportObject(*listing, file));
    }
    QFError error;
    // Importing the same file twice must give two independent trees, so the records get new uuids
    // instead of overwriting or sharing those of the first import.
    auto first = std::dynamic_pointer_cast<Listing>(context()->importFromFile(file, &error));
    auto second = std::dynamic_pointer_cast<Listing>(context()->importFromFile(file, &error));
    ASSERT_TRUE(first) << error.text();
    ASSERT_TRUE(second) << error.text();
    EXPECT_NE(first->uuid(), second->uuid());
    EXPECT_EQ(first->itemID(), "root");
    auto firstShared = first->owned()->child();
    auto secondShared = second->owned()->child();
    ASSERT_TRUE(firstShared.get());
    EXPECT_NE(firstShared.uuid(), secondShared.uuid());
    EXPECT_EQ(firstShared->title(), "shared amount");
    // The counts are rebuilt from the references within the imported tree: the copies of a and b
    // both hold the shared item, the root alone holds its owned item, and nothing holds the root.
    EXPECT_EQ(firstShared->persistentReferenceCount(), 2);
    EXPECT_EQ(first->owned()->persistentReferenceCount(), 1);
    EXPECT_EQ(first->persistentReferenceCount(), 0);
    // The outsider travelled in the file too, so the imported array points to a copy of it, not to
    // the stored original.
    EXPECT_NE(sdb::Ref<Keeper>::fromValue(first->parts()[1]).storageKey(), outsider->storageKey());

    // A file whose tree refers to a stored record it does not carry counts that reference too.
    nlohmann::json deep = nlohmann::json::parse(std::ifstream(file));
    // Drops the outsider's wrapper but leaves the reference to it in the root's parts.
    nlohmann::json without = nlohmann::json::array();
    for (const auto& wrapper : deep) {
        if (wrapper["type"] != "TestKeeper") without.push_back(wrapper);
    }
    const std::string text = without.dump();
    // Read just before the import, since earlier steps may have changed the count; only the
    // difference of one matters.
    const int64_t outsiderBefore = outsider->persistentReferenceCount();
    auto third = std::dynamic_pointer_cast<Listing>(context()->importFromData(plat::Data(text.begin(), text.end()), &error));
    ASSERT_TRUE(third) << error.text();
    EXPECT_EQ(sdb::Ref<Keeper>::fromValue(third->parts()[1]).storageKey(), outsider->storageKey());
    EXPECT_EQ(outsider->persistentReferenceCount(), outsiderBefore + 1);
}

TEST_F(SDBJSONRecordsTest, DanglingReferencesOfAnExportedTreeImportAsDeadProxies) {
    lktest::TempDir dir;
    const std::string file = dir.file("tree.json");
    const std::string gone = "/obj/TestItem/gone";
    {
        auto listing = Listing::create(context());
        auto owned = Item::create(context());
        // The same missing key is referred to twice, here from a property and below from an array
        // element.
        owned->setChild(sdb::Ref<Item>(context()->proxyObjectForStorageKey(gone, true)));
        listing->setOwned(owned);
        listing->setParts(plat::Array{plat::Value(context()->proxyObjectForStorageKey(gone, true))});
        listing->saveRecursively();
        // Only the listing and its owned item are exported.
        EXPECT_EQ(SDBJSONEncoder::deepRepresentationForObject(*listing).size(), 2u) << "the lost record has no wrapper";
        ASSERT_TRUE(SDBJSONEncoder::exportObject(*listing, file));
    }
    const int64_t countBefore = context()->referenceCountForStorageKey(gone);
    QFError error;
    auto imported = std::dynamic_pointer_cast<Listing>(context()->importFromFile(file, &error));
    ASSERT_TRUE(imported) << error.text();
    // Both forms of the reference, a property and an array element, come back as dead proxies of the same key. The
    // imported child record has gone to disk already: it is read back with dead proxies allowed, as the store
    // otherwise drops a reference to a missing record when it loads one.
    context()->setAllowReferenceToNonExistantObjects(true);
    const sdb::Ref<Item> child = imported->owned()->child();
    ASSERT_TRUE(child.isProxy());
    EXPECT_EQ(child.storageKey(), gone);
    ASSERT_EQ(imported->parts().size(), 1u);
    auto element = imported->parts()[0].objectAs<SDBProxy>();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->storageKey(), gone);
    EXPECT_FALSE(element->targetObject());
    // References to a missing record leave its count as it was, and the import creates no record
    // under that key.
    EXPECT_EQ(context()->referenceCountForStorageKey(gone), countBefore);
    EXPECT_FALSE(context()->hasObjectWithStorageKeyOnDisk(gone));
}

TEST_F(SDBJSONRecordsTest, BadFilesImportNothing) {
    // The first wrapper is a valid root and only the second names an unknown class, so a failure
    // midway must not leave the first record behind.
    const std::string unknownType =
        nlohmann::json::array({{{"type", "TestItem"}, {"rootObject", {{"uuid", "R"}}}},
                               {{"type", "NoSuchClass"}, {"referencedObject", {{"uuid", "X"}}}}}).dump();
    const std::string noRecord = nlohmann::json::array({{{"type", "TestItem"}}}).dump();
    // The wrapper holds a usable record, but only as a referenced one, so the tree has nothing to
    // return as its root.
    const std::string noRoot = nlohmann::json::array({{{"type", "TestItem"}, {"referencedObject", {{"uuid", "X"}}}}}).dump();
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {{"malformed", "[{\"type\": ", "not valid JSON"},
                 {"empty", "[]", "no record tree"},
                 {"unknown type", unknownType, "Is not a subclass of SDBObject: NoSuchClass"},
                 {"no record", noRecord, "Could not get representation from wrapper (no value for key rootObject nor referencedObject)"},
                 {"no root", noRoot, "no root record"},
                 {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'), "nests its values too deeply"}};
    // One snapshot serves all the cases: a key left behind by any of them makes its comparison
    // fail, and those of the cases after it.
    const auto before = context()->allKeysWithPrefix("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new error for each case, so a message left from the one before cannot satisfy the
        // check.
        QFError error;
        EXPECT_FALSE(context()->importFromData(plat::Data(c.text.begin(), c.text.end()), &error));
        EXPECT_NE(error.description.find(c.message), std::string::npos) << error.description;
        EXPECT_EQ(context()->allKeysWithPrefix(""), before);
    }
}

}  // namespace
