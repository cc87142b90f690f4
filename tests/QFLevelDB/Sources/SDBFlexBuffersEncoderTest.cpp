#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/SystemLog.h"
#include "tests/QFLevelDB/Sources/TestRecords.h"
#include "tests/support/BuilderRecordBytes.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace storetest;

// The map {"uuid": "U"}: key "uuid\0" at 0, the string "U" (length 1) at 6, the key vector (length 1, offset 9 back
// to the key) at 8, the value vector at 13 (keys at 13 - 1 - 3, key width 1, length 1, offset 7 back to "U", packed
// type STRING/8 bits = 0x14), then the root offset 2, root type MAP/8 bits = 0x24 and the root width 1.
const plat::Data kEmptyRecordBytes = {0x75, 0x75, 0x69, 0x64, 0x00, 0x01, 0x55, 0x00, 0x01,
                                      0x09, 0x01, 0x01, 0x01, 0x07, 0x14, 0x02, 0x24, 0x01};

// {"flag": INT 1, "ratio": FLOAT 0.5, "uuid": "U"}: keys in case-insensitive name order, then "U"; the key vector
// (3 offsets of 8 bits); the value vector is 32 bits wide because 0.5 is a 32-bit float (one pad byte to align it):
// key-vector offset 4, key width 1, length 3, INT 1, FLOAT 0.5 (0x3f000000), offset 27 back to "U", packed types
// INT/32 = 0x06, FLOAT/32 = 0x0e, STRING/8 = 0x14; root offset 15, MAP/32 = 0x26, root width 1.
const plat::Data kSmallRecordBytes = {
    0x66, 0x6c, 0x61, 0x67, 0x00,                                // "flag"
    0x72, 0x61, 0x74, 0x69, 0x6f, 0x00,                          // "ratio"
    0x75, 0x75, 0x69, 0x64, 0x00,                                // "uuid"
    0x01, 0x55, 0x00,                                            // "U"
    0x03, 0x14, 0x10, 0x0b,                                      // key vector
    0x00,                                                        // padding
    0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // keys, key width, length
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x1b, 0x00, 0x00, 0x00,  // values
    0x06, 0x0e, 0x14,                                            // types
    0x0f, 0x26, 0x01};                                           // root

class SDBFlexBuffersEncoderTest : public testing::Test {
protected:
    void SetUp() override {
        plat::setSyslogEnabled(false);
        registerTestRecords();
    }
    const std::shared_ptr<SDBContext>& context() { return store.context(); }
    lktest::StoreFixture store;
};

flexbuffers::Map rootOf(const plat::Data& data) { return flexbuffers::GetRoot(data.data(), data.size()).AsMap(); }

TEST_F(SDBFlexBuffersEncoderTest, WritesTheExactBytesOfSmallRecords) {
    auto empty = Empty::makeEmptyRecord();
    empty->setUuid("U");
    EXPECT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*empty), kEmptyRecordBytes);

    auto small = std::static_pointer_cast<Small>(Small::makeEmptyRecord());
    small->setUuid("U");
    small->setFlag(true);
    small->setRatio(0.5);
    EXPECT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*small), kSmallRecordBytes);
}

TEST_F(SDBFlexBuffersEncoderTest, ReadsRecordsFromLiteralBytes) {
    ASSERT_TRUE(context()->putNSStringKey("/obj/TestSmall/U", kSmallRecordBytes));
    auto small = std::dynamic_pointer_cast<Small>(context()->objectForStorageKey("/obj/TestSmall/U"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->uuid(), "U");
    EXPECT_TRUE(small->flag());
    EXPECT_EQ(small->ratio(), 0.5);
    EXPECT_TRUE(small->isRegistered());
}

TEST_F(SDBFlexBuffersEncoderTest, NumberWidthsFollowTheTypeCodes) {
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setFlag(true);
    item->setRatio(0.1f);
    item->setAmount(0.1);
    item->setBig(int64_t{1} << 40);
    item->setUbig(std::numeric_limits<uint64_t>::max());
    const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    const auto map = rootOf(data);
    // The map is stored 64 bits wide (the double and 2^40 need it), so inspect the packed element types.
    const auto keys = map.Keys();
    auto typeOf = [&](const char* key) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (std::string(keys[i].AsKey()) == key) {
                return static_cast<int>(map.Values()[i].GetType());
            }
        }
        return -1;
    };
    EXPECT_EQ(typeOf("flag"), flexbuffers::FBT_INT);
    EXPECT_EQ(map["flag"].AsInt64(), 1);
    EXPECT_EQ(typeOf("ratio"), flexbuffers::FBT_FLOAT);
    EXPECT_EQ(map["ratio"].AsFloat(), 0.1f);
    EXPECT_EQ(map["amount"].AsDouble(), 0.1);
    EXPECT_EQ(map["ubig"].AsInt64(), -1);
    EXPECT_EQ(typeOf("count"), flexbuffers::FBT_INT);  // 0 is written too
    EXPECT_EQ(typeOf("title"), -1);                    // nil is not
    // 0.1 as a float needs only 32 bits, as a double 64: check through a map holding one value each.
    for (const auto& [value, width] : std::vector<std::pair<plat::Value, int>>{{plat::Value(0.1f), 4}, {plat::Value(0.1), 8}, {plat::Value(0.5), 4}}) {
        flexbuffers::Builder b(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
        const size_t m = b.StartMap();
        const std::string key = "v";
        SDBFlexBuffersEncoder::addProperty(value, &key, b);
        b.EndMap(m);
        b.Finish();
        const auto& buffer = b.GetBuffer();
        EXPECT_EQ(buffer[buffer.size() - 2] & 3, width == 4 ? 2 : 3) << value.description();
    }
}

// Numbers of every width and kind, at values that need each width: 8, 16, 32 and 64 bits, unsigned all ones, a
// 32-bit float and a double that does not fit 32 bits.
void setEveryNumber(Item& item) {
    item.setFlag(true);
    item.setTiny(-5);
    item.setSmall(300);
    item.setCount(70000);
    item.setBig(-(int64_t{1} << 40));
    item.setUbig(std::numeric_limits<uint64_t>::max());
    item.setRatio(0.1f);
    item.setAmount(0.1);
}

TEST_F(SDBFlexBuffersEncoderTest, EveryValueKindSurvivesSaveReopenAndLoad) {
    const plat::Date when = plat::Date::fromUnixTime(1488722829.123);
    std::string key, childKey, emptyKey;
    {
        auto child = Item::create(context());
        child->setTitle("child");
        child->setPersistentReferenceCount(5);
        childKey = child->storageKey();
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        key = item->storageKey();
        setEveryNumber(*item);
        item->setTitle("hello");
        item->setWhen(when);
        item->setBlob(plat::Data{1, 2, 3});
        item->setChild(child);
        item->setChildren(plat::Array{plat::Value(child), plat::Value("text"), plat::Value(5), plat::Value(1.5),
                                      plat::Value(plat::Array{plat::Value("x")}),
                                      plat::Value(plat::Dictionary{{"n", plat::Value(3)}})});
        item->setInfo(plat::Dictionary{{"when", plat::Value(when)}, {"n", plat::Value(3)}, {"ref", plat::Value(child)}});
        auto empty = Item::create(context());
        empty->setPersistentReferenceCount(1);
        emptyKey = empty->storageKey();
        item->save();
    }
    store.reopen();
    auto item = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(key));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->flag());
    EXPECT_EQ(item->tiny(), -5);
    EXPECT_EQ(item->small(), 300);
    EXPECT_EQ(item->count(), 70000);
    EXPECT_EQ(item->big(), -(int64_t{1} << 40));
    EXPECT_EQ(item->ubig(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(item->ratio(), 0.1f);
    EXPECT_EQ(item->amount(), 0.1);
    EXPECT_EQ(item->title(), "hello");
    ASSERT_TRUE(item->when());
    EXPECT_NEAR(item->when()->timeIntervalSince1970(), 1488722829.123, 1e-6);
    EXPECT_EQ(item->blob(), (plat::Data{1, 2, 3}));
    EXPECT_TRUE(item->child().isProxy());
    EXPECT_EQ(item->child().storageKey(), childKey);
    EXPECT_EQ(item->child()->title(), "child");
    const plat::Array children = item->children();
    ASSERT_EQ(children.size(), 6u);
    EXPECT_EQ(sdb::Ref<Item>::fromValue(children[0]).storageKey(), childKey);
    EXPECT_EQ(children[1], plat::Value("text"));
    EXPECT_EQ(children[2], plat::Value(5));
    EXPECT_EQ(children[3], plat::Value(1.5));
    EXPECT_EQ(children[4], plat::Value(plat::Array{plat::Value("x")}));
    EXPECT_EQ(children[5], plat::Value(plat::Dictionary{{"n", plat::Value(3)}}));
    const plat::Dictionary info = item->info();
    EXPECT_EQ(info.at("n"), plat::Value(3));
    ASSERT_TRUE(info.at("when").isDate());
    EXPECT_NEAR(info.at("when").date()->timeIntervalSince1970(), 1488722829.123, 1e-6);
    EXPECT_EQ(sdb::Ref<Item>::fromValue(info.at("ref")).storageKey(), childKey);

    auto empty = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(emptyKey));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->title());
    EXPECT_FALSE(empty->when());
    EXPECT_FALSE(empty->child());
}

TEST_F(SDBFlexBuffersEncoderTest, StoredKeysCarryTheirSuffixes) {
    auto child = Item::create(context());
    child->setTitle("amount");
    child->save();
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setChild(child);
    item->setWhen(plat::Date::fromUnixTime(1488722829.123));
    item->setBlob(plat::Data{9});
    item->setChildren(plat::Array{plat::Value(child), plat::Value(plat::Date::fromUnixTime(0))});
    item->setTitle("@@sdb-encode/obj/TestItem/nothing");
    const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("child#storageKey", data),
              plat::Value("@@sdb-encode" + child->storageKey()));
    EXPECT_TRUE(SDBFlexBuffersEncoder::valueForKey("child", data).isNil());
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("when#date", data), plat::Value("2017-03-05T14:07:09.1230+0000"));
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("blob#data", data), plat::Value(plat::Data{9}));
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("children", data),
              plat::Value(plat::Array{plat::Value(child->storageKey()), plat::Value("1970-01-01T00:00:00.0000+0000")}));
    EXPECT_EQ(context()->valueForKeyPath("child#storageKey.title", &data), plat::Value("amount"));
    EXPECT_EQ(context()->valueForKeyPath("child#storageKey.uuid", &data), plat::Value(child->uuid()));

    // Decoding: a date inside an array stays text, and text that looks like a reference is not restored.
    ASSERT_TRUE(context()->putNSStringKey("/obj/TestItem/U", data));
    auto loaded = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey("/obj/TestItem/U"));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->title());
    ASSERT_EQ(loaded->children().size(), 2u);
    EXPECT_EQ(loaded->children()[1], plat::Value("1970-01-01T00:00:00.0000+0000"));

    plat::Dictionary plain;
    ASSERT_TRUE(SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(data, plain, nullptr));
    EXPECT_EQ(plain.at("child"), plat::Value(child->storageKey()));
    EXPECT_TRUE(plain.at("when").isDate());
}

// How often `text` and its terminating NUL occur in the bytes.
size_t occurrences(const plat::Data& data, std::string_view text) {
    const std::string needle(text.data(), text.size() + 1);
    size_t n = 0;
    for (auto at = data.begin(); (at = std::search(at, data.end(), needle.begin(), needle.end())) != data.end(); ++at) {
        ++n;
    }
    return n;
}

// A map key that occurs more than once in a record (a nested map repeating a property's name, or two nested maps
// sharing names) is stored once and referred to from each map; encoding one record leaves nothing behind for the
// next.
TEST_F(SDBFlexBuffersEncoderTest, RepeatedMapKeysAreStoredOnce) {
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setTitle("hello");
    item->setCount(7);
    item->setInfo(plat::Dictionary{{"title", plat::Value("inner")}, {"count", plat::Value(3)}});
    item->setChildren(plat::Array{plat::Value(plat::Dictionary{{"count", plat::Value(1)}}),
                                  plat::Value(plat::Dictionary{{"count", plat::Value(2)}, {"other", plat::Value(4)}}),
                                  plat::Value(plat::Dictionary{{"other", plat::Value(5)}})});
    const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    for (const char* key : {"title", "count", "other", "uuid"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(occurrences(data, key), 1u);
    }
    plat::Dictionary plain;
    ASSERT_TRUE(SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(data, plain, nullptr));
    EXPECT_EQ(plain.at("title"), plat::Value("hello"));
    EXPECT_EQ(plain.at("count"), plat::Value(7));
    EXPECT_EQ(plain.at("info"), plat::Value(item->info()));
    EXPECT_EQ(plain.at("children"), plat::Value(item->children()));

    auto small = std::static_pointer_cast<Small>(Small::makeEmptyRecord());
    small->setUuid("U");
    small->setFlag(true);
    small->setRatio(0.5);
    EXPECT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*small), kSmallRecordBytes);
    EXPECT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*item), data);
}

// The bytes as hex, two digits a byte.
std::string hexOf(const plat::Data& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : data) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Records holding every kind of value the format stores, with the bytes the store has always written for them: a
// change to the writer must leave the stored form as it was (peers and older files read it). Covered: integers of
// every width, a 32-bit float, doubles that fit 32 bits and that do not, text (with a NUL ending it early), a date,
// bytes, a reference, nil (left out), an array and a map holding each kind (a nested map repeating a record key, a
// nested array, an archived null), and names whose byte order differs from their case-insensitive order.
TEST_F(SDBFlexBuffersEncoderTest, EveryValueKindKeepsItsStoredBytes) {
    const plat::Date when = plat::Date::fromUnixTime(1488722829.123);
    auto child = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    child->setUuid("C");
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    setEveryNumber(*item);
    item->setTitle(std::string("hello\0hidden", 12));
    item->setWhen(when);
    item->setBlob(plat::Data{1, 2, 3});
    item->setChild(child);
    item->setChildren(plat::Array{plat::Value(child), plat::Value("text"), plat::Value(5), plat::Value(1.5),
                                  plat::Value(when), plat::Value(plat::Data{7}),
                                  plat::Value(plat::Array{plat::Value("x")}),
                                  plat::Value(plat::Dictionary{{"count", plat::Value(3)}}), plat::Value::null()});
    item->setInfo(plat::Dictionary{{"when", plat::Value(when)}, {"title", plat::Value("inner")},
                                   {"ref", plat::Value(child)}, {"blob", plat::Value(plat::Data{8, 9})},
                                   {"big", plat::Value(int64_t{1} << 33)}, {"half", plat::Value(0.5)}});
    auto listing = std::static_pointer_cast<Listing>(Listing::makeEmptyRecord());
    listing->setUuid("L");
    listing->setItemID("id");
    listing->setPrice(2.25);
    listing->setQuantity(-1);
    listing->setParts(plat::Array{plat::Value(1), plat::Value(70000), plat::Value(0.25f)});
    const struct {
        const char* name;
        std::shared_ptr<SDBObject> record;
        const char* hex;
    } cases[] = {
        {"item", item,
         "616d6f756e740062696700626c6f62236461746100030102036368696c642373746f726167654b6579001b4040736462"
         "2d656e636f64652f6f626a2f546573744974656d2f43006368696c6472656e001b40407364622d656e636f64652f6f62"
         "6a2f546573744974656d2f43000474657874001d323031372d30332d30355431343a30373a30392e313233302b303030"
         "30000107017800010314636f756e74000107010101030410236e756c6c0001070101010104022401090000006b000000"
         "52000000050000000000c03f580000003d0000003c00000033000000340000001414060e1464282464666c616700696e"
         "666f0002080968616c66007265662373746f726167654b6579001b40407364622d656e636f64652f6f626a2f54657374"
         "4974656d2f43007469746c650005696e6e6572007768656e2364617465001d323031372d30332d30355431343a30373a"
         "30392e313233302b3030303000000600590157016e006b00410036000000000010000000000000000200000000000000"
         "060000000000000000000000020000009c00000000000000000000000000e03f95000000000000007a00000000000000"
         "710000000000000007640f141414726174696f00736d616c6c0074696e79000568656c6c6f0075626967007575696400"
         "0155001d323031372d30332d30355431343a30373a30392e313233302b30303030000f000402ff01fd01f101c5017401"
         "27012401560052004e00f30046004300ec00000000000000240000000000000002000000000000000f00000000000000"
         "9a9999999999b93f0000000000ffffff3a020000000000002d02000000000000a4010000000000007011010000000000"
         "0100000000000000f000000000000000000000a09999b93f2c01000000000000fbffffffffffffffc800000000000000"
         "ffffffffffffffffc700000000000000cc000000000000000f0764142a0707270f070714071414872701"},
        {"listing", listing,
         "6974656d494400026964007061727473000000000300000001000000701101000000803e06060e507269636500717561"
         "6e74697479007575696400014c0005184036150d050000000100000005000000000010404c00000040000000ffffffff"
         "240000000e142a0614192601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(SDBFlexBuffersEncoder::flexBuffersDataForObject(*c.record)), c.hex);
    }
}

// Random values of every kind, sized to need each width of lengths and offsets now and then: texts and bytes past
// 255 and 65,535 bytes, maps past 255 entries, map keys that repeat, arrive out of order, differ by case, hold a NUL
// or a "#".
class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : random_(seed) {}
    size_t below(size_t n) { return random_() % n; }
    int64_t integer() { return static_cast<int64_t>(random_() | (uint64_t{random_()} << 32)) >> below(64); }
    size_t size() {
        switch (below(40)) {
            case 0: return 65536 + below(100);
            case 1: case 2: case 3: return 250 + below(20);
            default: return below(12);
        }
    }
    std::string text() {
        std::string t(size(), 'a');
        for (char& c : t) c = static_cast<char>(below(6) == 0 ? 0 : 'a' + below(26));
        return t;
    }
    plat::Data bytes() {
        plat::Data d(size());
        for (uint8_t& b : d) b = static_cast<uint8_t>(random_());
        return d;
    }
    std::string key() {
        static const std::string kKeys[] = {"count", "Count", "title", "title#date", "a", "n", std::string("n\0x", 3)};
        return below(4) == 0 ? "k" + std::to_string(below(400)) : kKeys[below(std::size(kKeys))];
    }
    plat::Value value(int depth) {
        switch (below(depth > 2 ? 8 : 10)) {
            case 0: return plat::Value(integer());
            case 1: return plat::Value(plat::Number::fromFloat(static_cast<float>(integer()) / 7));
            case 2: return plat::Value(below(2) ? 0.5 * static_cast<double>(below(100)) : 1.0 / (1 + below(1000)));
            case 3: return plat::Value(text());
            case 4: return plat::Value(plat::Date::fromUnixTime(static_cast<double>(integer() % 4000000000) / 3));
            case 5: return plat::Value(bytes());
            case 6: return plat::Value::null();
            case 7: return plat::Value(plat::Number::fromBool(below(2)));
            case 8: return plat::Value(array(depth + 1));
            default: return plat::Value(map(depth + 1));
        }
    }
    plat::Array array(int depth) {
        plat::Array array;
        for (size_t n = below(6); n-- > 0;) array.push_back(value(depth));
        return array;
    }
    plat::Dictionary map(int depth) {
        plat::Dictionary map;
        for (size_t n = below(20) == 0 ? 300 : below(6); n-- > 0;) map.insert_or_assign(key(), value(depth));
        return map;
    }

private:
    std::mt19937 random_;
};

// Whatever a record holds, its bytes are those flexbuffers::Builder gives for the same values.
TEST_F(SDBFlexBuffersEncoderTest, RecordBytesAreTheBuildersForRandomValues) {
    RandomValues random(7);
    auto child = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    child->setUuid("C");
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
        item->setUuid(random.text());
        item->setCount(static_cast<int32_t>(random.integer()));
        item->setBig(random.integer());
        item->setAmount(static_cast<double>(random.integer()) / 3);
        if (random.below(2)) item->setTitle(random.text());
        if (random.below(2)) item->setWhen(plat::Date::fromUnixTime(static_cast<double>(random.below(2000000000))));
        if (random.below(2)) item->setBlob(random.bytes());
        if (random.below(2)) item->setChild(child);
        item->setChildren(random.array(1));
        if (random.below(3) == 0) item->setInfo(random.map(1));
        ASSERT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*item), lktest::builderRecordBytes(*item));

        // Names whose byte order differs from the case-insensitive order records are written in.
        auto listing = std::static_pointer_cast<Listing>(Listing::makeEmptyRecord());
        listing->setUuid(random.text());
        listing->setItemID(random.text());
        listing->setPrice(static_cast<double>(random.integer()) / 5);
        listing->setQuantity(random.integer());
        listing->setParts(random.array(1));
        ASSERT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*listing), lktest::builderRecordBytes(*listing));
    }
    // Offsets that just fit a width or just miss it: each length of a text near where offsets back over it pass 255
    // and 65,535 bytes.
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setInfo(plat::Dictionary{{"a", plat::Value(1)}, {"b", plat::Value("x")}});
    for (size_t base : {size_t{0}, size_t{65200}}) {
        for (size_t length = base; length < base + 400; ++length) {
            SCOPED_TRACE(length);
            item->setTitle(std::string(length, 't'));
            ASSERT_EQ(SDBFlexBuffersEncoder::flexBuffersDataForObject(*item), lktest::builderRecordBytes(*item));
        }
    }
}

TEST_F(SDBFlexBuffersEncoderTest, RemovingKeysKeepsScalarsAndRefusesCollections) {
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setTitle("t");
    item->setChildren(plat::Array{plat::Value(1)});
    const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    QFError error;
    EXPECT_FALSE(SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys({"info"}, data, &error));
    EXPECT_EQ(error.description, "Vector elements are not supported by flexBuffersDataByRemovingKeys");
    auto stripped = SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys({"children", "info", "title"}, data);
    ASSERT_TRUE(stripped);
    EXPECT_TRUE(SDBFlexBuffersEncoder::valueForKey("title", *stripped).isNil());
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("uuid", *stripped), plat::Value("U"));
    EXPECT_EQ(SDBFlexBuffersEncoder::valueForKey("count", *stripped), plat::Value(0));
}

TEST_F(SDBFlexBuffersEncoderTest, RemovingKeysReadsForeignBytesOnlyWhereTheCheckFoundThem) {
    // Foreign bytes that pass the check, but whose map a reader that trusts the keys' vector would read past the
    // end of the buffer (a record as a fuzzer left it). The rewrite reads what the check read, or refuses.
    const plat::Data data = {
        0x75, 0xa8, 0x69, 0x64, 0x00, 0x02, 0x41, 0x42, 0x00, 0x69, 0x74, 0x65, 0x6d, 0x73, 0x00, 0x20, 0x40, 0x40,
        0x73, 0x64, 0x62, 0x2d, 0x65, 0x6f, 0x63, 0x6f, 0x64, 0x65, 0x2f, 0x65, 0x6e, 0x63, 0x6f, 0x64, 0x65, 0x2f,
        0x6f, 0x62, 0x69, 0x6e, 0x67, 0xa2, 0xa2, 0x6e, 0x6f, 0x74, 0x65, 0x73, 0xa2, 0xa2, 0xa2, 0xa2, 0xa2, 0xa2,
        0xa2, 0xa2, 0x63, 0x72, 0x65, 0x61, 0x23, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5,
        0xa5, 0x85, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5,
        0xa5, 0xa2, 0x2f, 0x58, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x3f, 0x0e, 0x6e,
        0x00, 0x74, 0x00, 0x01, 0x78, 0x00, 0x02, 0x08, 0x01, 0x03, 0x07, 0x07, 0x03, 0x01, 0x02, 0x03, 0x41, 0x18,
        0x0f, 0x8d, 0x24, 0x28, 0x14, 0x64, 0x14, 0x0a, 0x24, 0x01};
    ASSERT_TRUE(SDBFlexBuffersEncoder::verify(data.data(), data.size()));
    // Run under AddressSanitizer, a read past the end ends the test.
    auto stripped = SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys({"title"}, data);
    if (stripped) {
        EXPECT_TRUE(SDBFlexBuffersEncoder::verify(stripped->data(), stripped->size()));
    }
}

TEST_F(SDBFlexBuffersEncoderTest, RefusesValuesTheFormatCannotHold) {
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setInfo(plat::Dictionary{{"n", plat::Value(plat::Number::withTypeCode('C', int64_t{1}))}});
    try {
        SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
        FAIL();
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "unkownn number encoding");
    }
    struct Opaque : plat::Object {
        std::string className() const override { return "Opaque"; }
    };
    item->setInfo(plat::Dictionary{{"o", plat::Value(std::make_shared<Opaque>())}});
    try {
        SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
        FAIL();
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "unsupported class Opaque");
    }
}

TEST_F(SDBFlexBuffersEncoderTest, ArchivedObjectsRoundTripThroughRegisteredClasses) {
    struct Colour : plat::Object, sdb::Archivable {
        double red = 0;
        std::string className() const override { return "TestColour"; }
        std::string archiveClassName() const override { return "TestColour"; }
        plat::Value archiveValue() const override { return plat::Dictionary{{"red", plat::Value(red)}}; }
    };
    sdb::ArchiveCoder::registerClass("TestColour", [](const plat::Value& v) {
        auto c = std::make_shared<Colour>();
        c->red = v["red"].doubleValue();
        return c;
    });
    auto colour = std::make_shared<Colour>();
    colour->red = 0.25;
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setInfo(plat::Dictionary{{"colour", plat::Value(colour)}, {"none", plat::Value::null()}});
    const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    plat::Dictionary plain;
    ASSERT_TRUE(SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(data, plain, nullptr));
    const plat::Dictionary info = *plain.at("info").dictionary();
    auto back = info.at("colour").objectAs<Colour>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->red, 0.25);
    EXPECT_TRUE(info.at("none").isNull());

    // An archive naming a class that is not allowed decodes to nothing.
    struct Stranger : plat::Object, sdb::Archivable {
        std::string className() const override { return "Stranger"; }
        std::string archiveClassName() const override { return "NotRegistered"; }
        plat::Value archiveValue() const override { return plat::Value(1); }
    };
    QFError error;
    EXPECT_TRUE(sdb::ArchiveCoder::unarchive(sdb::ArchiveCoder::archivedData(plat::Value(std::make_shared<Stranger>())),
                                             &error)
                    .isNil());
    EXPECT_TRUE(error.isSet());
}

TEST_F(SDBFlexBuffersEncoderTest, BadStoredBytesGiveNoRecordAndALogLine) {
    auto item = Item::create(context());
    item->setTitle("whole");
    item->save();
    const plat::Data good = *context()->dataForStorageKey(item->storageKey());
    plat::Data truncated(good.begin(), good.begin() + good.size() / 2);
    plat::Data foreign = {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd'};
    // Two maps with the same key: the builder sorts but keeps both.
    flexbuffers::Builder b;
    const size_t m = b.StartMap();
    b.String("uuid", "D");
    b.String("uuid", "E");
    b.EndMap(m);
    b.Finish();
    const plat::Data duplicate = b.GetBuffer();
    const std::vector<std::pair<std::string, plat::Data>> cases = {
        {"truncated", truncated}, {"foreign", foreign}, {"duplicate", duplicate}, {"empty", plat::Data()}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string key = "/obj/TestItem/" + (name == "duplicate" ? std::string("D") : name);
        ASSERT_TRUE(context()->putNSStringKey(key, bytes));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(context()->objectForStorageKey(key));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("could not create object for storage key " + key), std::string::npos) << log;
        EXPECT_FALSE(context()->registeredObjectWithStorageKey(key));
        if (name != "duplicate") {
            EXPECT_TRUE(SDBFlexBuffersEncoder::valueForKey("uuid", bytes).isNil());
        }
    }
}

// Whether the library's verifier accepts the bytes and every map in them has as many keys as values, in strictly
// ascending order: the buffers a record may be decoded from.
bool wellFormedMap(const flexbuffers::Map& map);
bool wellFormedValue(const flexbuffers::Reference& r) {
    if (r.IsMap()) return wellFormedMap(r.AsMap());
    if (r.IsUntypedVector()) {
        const auto v = r.AsVector();
        for (size_t i = 0; i < v.size(); ++i) {
            if (!wellFormedValue(v[i])) return false;
        }
    }
    return true;
}
bool wellFormedMap(const flexbuffers::Map& map) {
    const auto keys = map.Keys();
    const auto values = map.Values();
    if (keys.size() != values.size()) return false;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && std::strcmp(keys[i - 1].AsKey(), keys[i].AsKey()) >= 0) return false;
        if (!wellFormedValue(values[i])) return false;
    }
    return true;
}
bool acceptable(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 3 || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size())) return false;
    const auto root = flexbuffers::GetRoot(bytes.data(), bytes.size());
    return root.IsMap() && wellFormedMap(root.AsMap());
}

TEST_F(SDBFlexBuffersEncoderTest, DecodingChecksEveryByteItReads) {
    // Every truncation and many one-byte changes of a record holding each value kind: a record or dictionary is
    // decoded exactly when the library's verifier accepts the bytes (and the maps have unique keys in order).
    auto item = std::static_pointer_cast<Item>(Item::makeEmptyRecord());
    item->setUuid("U");
    item->setCount(70000);
    item->setRatio(0.5f);
    item->setTitle("a title long enough to leave the inline buffer");
    item->setWhen(plat::Date::fromUnixTime(1488722829.123));
    item->setBlob(plat::Data{1, 2, 3});
    item->setChildren(plat::Array{plat::Value("text"), plat::Value(5), plat::Value(plat::Array{plat::Value(1.5)}),
                                  plat::Value(plat::Dictionary{{"n", plat::Value(3)}, {"s", plat::Value("x")}})});
    item->setInfo(plat::Dictionary{{"k", plat::Value(-1)}, {"t", plat::Value("v")}});
    const plat::Data good = SDBFlexBuffersEncoder::flexBuffersDataForObject(*item);
    ASSERT_TRUE(acceptable(good));

    std::vector<std::vector<uint8_t>> cases;
    for (size_t n = 0; n < good.size(); ++n) cases.emplace_back(good.begin(), good.begin() + n);
    for (size_t i = 0; i < good.size(); ++i) {
        for (const uint8_t change : {uint8_t(0x01), uint8_t(0x04), uint8_t(0x80), uint8_t(0xff)}) {
            std::vector<uint8_t> bytes(good.begin(), good.end());
            bytes[i] ^= change;
            cases.push_back(std::move(bytes));
        }
    }
    size_t accepted = 0;
    testing::internal::CaptureStderr();  // changed types are logged as unhandled values
    for (const std::vector<uint8_t>& bytes : cases) {
        const bool expected = acceptable(bytes);
        accepted += expected;
        // A buffer of exactly its size, so a read past its end is a read past an allocation.
        auto exact = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), exact.get());
        auto record = Item::makeEmptyRecord();
        const bool decoded = SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(exact.get(), bytes.size(), *record);
        plat::Dictionary dictionary;
        const bool decodedPlain = SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bytes, dictionary, nullptr);
        if (decoded != expected || decodedPlain != expected) {
            ADD_FAILURE() << "length " << bytes.size() << ", first difference at "
                          << (std::mismatch(bytes.begin(), bytes.end(), good.begin(), good.end()).first - bytes.begin())
                          << ": verifier " << expected << ", record " << decoded << ", dictionary " << decodedPlain;
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(accepted, 1u);             // some changes only alter values
    EXPECT_LT(accepted, cases.size());  // and some break the buffer
}

TEST_F(SDBFlexBuffersEncoderTest, AValueFailingAfterOthersWereSetGivesNoRecord) {
    // The small record with the float's type changed to a 32-bit string: its value 0x3f000000 becomes an offset
    // far outside the buffer, found only after the uuid and the flag were set.
    plat::Data bad = kSmallRecordBytes;
    ASSERT_EQ(bad[49], 0x0e);
    bad[49] = 0x16;
    ASSERT_TRUE(context()->putNSStringKey("/obj/TestSmall/U", bad));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(context()->objectForStorageKey("/obj/TestSmall/U"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not create object for storage key /obj/TestSmall/U"), std::string::npos) << log;
    EXPECT_FALSE(context()->registeredObjectWithStorageKey("/obj/TestSmall/U"));
    plat::Dictionary plain;
    EXPECT_FALSE(SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bad, plain, nullptr));

    // The same keys, whole, decode afterwards.
    ASSERT_TRUE(context()->putNSStringKey("/obj/TestSmall/U", kSmallRecordBytes));
    auto small = std::dynamic_pointer_cast<Small>(context()->objectForStorageKey("/obj/TestSmall/U"));
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->flag());
    EXPECT_EQ(small->ratio(), 0.5);
}

TEST_F(SDBFlexBuffersEncoderTest, RecordsOfOneClassWithDifferentKeysDecodeEachWithItsOwn) {
    // Six key sets of one class, loaded in turns, twice over: each record gets exactly its own values.
    struct Case {
        std::optional<std::string> title;
        int32_t count;
        std::optional<plat::Data> blob;
        std::optional<plat::Date> when;
    };
    const std::vector<Case> cases = {
        {"first", 1, std::nullopt, std::nullopt},
        {std::nullopt, 2, std::nullopt, std::nullopt},
        {"third", 0, plat::Data{3}, std::nullopt},
        {std::nullopt, 4, plat::Data{4, 4}, plat::Date::fromUnixTime(4)},
        {"fifth", 5, std::nullopt, plat::Date::fromUnixTime(5)},
        {"sixth", 6, plat::Data{6}, plat::Date::fromUnixTime(6)},
    };
    std::vector<std::string> keys;
    for (const Case& c : cases) {
        auto item = Item::create(context());
        item->setPersistentReferenceCount(1);
        item->setTitle(c.title);
        item->setCount(c.count);
        item->setBlob(c.blob);
        item->setWhen(c.when);
        item->save();
        keys.push_back(item->storageKey());
    }
    store.reopen();
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", record " << i);
            auto item = std::dynamic_pointer_cast<Item>(context()->objectForStorageKey(keys[i]));
            ASSERT_TRUE(item);
            EXPECT_EQ(item->storageKey(), keys[i]);
            EXPECT_EQ(item->title(), cases[i].title);
            EXPECT_EQ(item->count(), cases[i].count);
            EXPECT_EQ(item->blob(), cases[i].blob);
            EXPECT_EQ(item->when().has_value(), cases[i].when.has_value());
        }
    }
}

// Keys of the lengths where a word-wise comparison changes its way: one word masked, exactly one word, two words,
// just over two and over three (NUL included: 2, 8, 16, 17 and 25 bytes).
class KeyLengths : public sdb::Record<KeyLengths, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo() {
        using C = KeyLengths;
        static constexpr sdb::PropertyInfo kProperties[] = {
            sdb::prop<&C::a, &C::setA>("a"),
            sdb::prop<&C::b, &C::setB>("abcdefg"),
            sdb::prop<&C::c, &C::setC>("abcdefghijklmno"),
            sdb::prop<&C::d, &C::setD>("abcdefghijklmnop"),
            sdb::prop<&C::e, &C::setE>("abcdefghijklmnopqrstuvwx"),
        };
        static const sdb::ClassInfo info{"TestKeyLengths", &Super::classInfo(), kProperties};
        return info;
    }
    int32_t a() const { return v_[0]; }
    void setA(int32_t v) { assign<&C::setA>(v_[0], v); }
    int32_t b() const { return v_[1]; }
    void setB(int32_t v) { assign<&C::setB>(v_[1], v); }
    int32_t c() const { return v_[2]; }
    void setC(int32_t v) { assign<&C::setC>(v_[2], v); }
    int32_t d() const { return v_[3]; }
    void setD(int32_t v) { assign<&C::setD>(v_[3], v); }
    int32_t e() const { return v_[4]; }
    void setE(int32_t v) { assign<&C::setE>(v_[4], v); }
    int32_t value(size_t i) const { return v_[i]; }

private:
    using C = KeyLengths;
    int32_t v_[5] = {};
};

TEST_F(SDBFlexBuffersEncoderTest, AKeyDifferingInAnyByteFromTheKeptOnesDoesNotSetTheProperty) {
    // Records of one class decode through the keys kept from the last ones; a record whose key differs from a kept
    // key in any byte (its NUL included) must not have that key's value set as the kept key's property.
    sdb::ClassRegistry::shared().registerClass<KeyLengths>();
    auto record = std::static_pointer_cast<KeyLengths>(KeyLengths::makeEmptyRecord());
    record->setUuid("U");
    record->setA(1);
    record->setB(2);
    record->setC(3);
    record->setD(4);
    record->setE(5);
    const plat::Data good = SDBFlexBuffersEncoder::flexBuffersDataForObject(*record);
    const char* const names[] = {"a", "abcdefg", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopqrstuvwx"};
    for (size_t property = 0; property < 5; ++property) {
        const std::string_view name = names[property];
        // The key's text in the buffer: the name with its NUL, not preceded by a letter (so not inside a longer key).
        size_t at = SIZE_MAX;
        for (size_t i = 0; i + name.size() < good.size(); ++i) {
            if (std::memcmp(good.data() + i, name.data(), name.size()) == 0 && good[i + name.size()] == 0 &&
                (i == 0 || !std::isalpha(good[i - 1]))) {
                at = i;
            }
        }
        ASSERT_NE(at, SIZE_MAX) << name;
        for (size_t offset = 0; offset <= name.size(); ++offset) {
            for (const uint8_t change : {uint8_t(0x01), uint8_t(0x80)}) {
                SCOPED_TRACE(testing::Message() << name << ", byte " << offset << " ^ " << int(change));
                auto kept = std::static_pointer_cast<KeyLengths>(KeyLengths::makeEmptyRecord());
                ASSERT_TRUE(SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(good.data(), good.size(), *kept));
                for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kept->value(i), static_cast<int32_t>(i + 1));

                std::vector<uint8_t> bytes(good.begin(), good.end());
                bytes[at + offset] ^= change;
                auto changed = std::static_pointer_cast<KeyLengths>(KeyLengths::makeEmptyRecord());
                SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bytes.data(), bytes.size(), *changed);
                EXPECT_EQ(changed->value(property), 0);
            }
        }
    }
}

TEST(SDBEncoderTest, DateTextIsTwentyNineCharacters) {
    struct {
        double unix;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00.0000+0000"},
                 {1488722829.123, "2017-03-05T14:07:09.1230+0000"},
                 {-0.5, "1969-12-31T23:59:59.5000+0000"},
                 {978307200, "2001-01-01T00:00:00.0000+0000"},
                 {253402300799.999, "9999-12-31T23:59:59.9990+0000"},
                 {-62135596800, "0001-01-01T00:00:00.0000+0000"},
                 {-62167219200, "0000-01-01T00:00:00.0000+0000"},
                 {951782400.0405, "2000-02-29T00:00:00.0400+0000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = SDBEncoder::dateStringFromDate(plat::Date::fromUnixTime(c.unix));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.size(), 29u);
        auto back = SDBEncoder::dateFromDateString(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(SDBEncoder::dateStringFromDate(*back), c.text);
    }
}

// Years outside 0 to 9999 keep the printf form (wider or signed years).
TEST(SDBEncoderTest, DateTextOutsideFourDigitYears) {
    EXPECT_EQ(SDBEncoder::dateStringFromDate(plat::Date::fromUnixTime(253402300800)), "10000-01-01T00:00:00.0000+0000");
    EXPECT_EQ(SDBEncoder::dateStringFromDate(plat::Date::fromUnixTime(-62198755200)), "-001-01-01T00:00:00.0000+0000");
}

TEST(SDBEncoderTest, ParsesDateTextTheFastWayAndByPattern) {
    struct {
        const char* text;
        std::optional<double> fast;
        std::optional<double> pattern;
    } cases[] = {
        {"2017-03-05T14:07:09.1230+0000", 1488722829.123, 1488722829.123},
        {"2017-03-05T14:07:09", 1488722829.0, std::nullopt},
        {"2017-03-05T14:07:09.1230-0500", 1488722829.0, 1488722829.123 + 5 * 3600},
        {"1901-07-04T06:30:00.2500+0000", -2161531800.0 + 0.25, -2161531800.0 + 0.25},
        {"2016-12-31T23:59:60.5000+0000", 1483228800.5, 1483228800.5},  // a leap second runs into the next day
        // The stored form with a character other than a digit among the fraction's: counted by its distance from
        // '0' (':' is ten) by the fast parse, refused by the pattern.
        {"2017-03-05T14:07:09.12:0+0000", 1488722829.13, std::nullopt},
        // Not the stored form in its fields: the general parse reads what it can ("0x" as 0 seconds) or refuses.
        {"2017-03-05T14:07:0x.1230+0000", 1488722820.123, std::nullopt},
        {"2017-13-05T14:07:09.1230+0000", std::nullopt, std::nullopt},
        {"2017-03-05T24:07:09.1230+0000", std::nullopt, std::nullopt},
        {"not a date", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto fast = SDBEncoder::dateFromDateString(c.text);
        ASSERT_EQ(fast.has_value(), c.fast.has_value());
        if (fast) {
            EXPECT_NEAR(fast->timeIntervalSince1970(), *c.fast, 1e-6);
        }
        auto pattern = SDBEncoder::dateWithMillisecondsFromDateString(c.text);
        ASSERT_EQ(pattern.has_value(), c.pattern.has_value());
        if (pattern) {
            EXPECT_NEAR(pattern->timeIntervalSince1970(), *c.pattern, 1e-6);
        }
    }
}

}  // namespace
