// The JSON keyed archive: document layout, round trips and what a reader refuses.
#include "QFKit/QFJSONArchiver.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>

#include "QFKit/QFJSONUnarchiver.h"
#include "QFKit/ValueSet.h"
#include "platform/SystemLog.h"

namespace {

/// A self-encoding object: a title, a count and tags.
class Note : public qf::JSONCoding {
public:
    std::string className() const override { return "Note"; }
    // The object members get tagged entry names such as "_str_title", while encodeInt stores the
    // count under its plain key. A nil member writes no entry at all.
    void encodeWithCoder(QFJSONArchiver& coder) const override {
        coder.encodeObject(title, "title");
        coder.encodeInt(count, "count");
        coder.encodeObject(tags, "tags");
        coder.encodeObject(attachment, "attachment");
    }
    // Each key is read with the decoder that matches its encoder, because tagged and plain names
    // are looked up separately. A member that was nil when encoded has no entry and comes back
    // nil.
    static plat::ObjectPtr initWithCoder(QFJSONUnarchiver& coder) {
        auto note = std::make_shared<Note>();
        note->title = coder.decodeObjectForKey("title");
        note->count = coder.decodeIntForKey("count");
        note->tags = coder.decodeObjectForKey("tags");
        note->attachment = coder.decodeObjectForKey("attachment");
        return note;
    }
    // Compares by content, since a decoded note is a different instance from the one encoded. An
    // object of another type fails the cast and is unequal.
    bool isEqualTo(const plat::Object& other) const override {
        auto* o = dynamic_cast<const Note*>(&other);
        return o && o->title == title && o->count == count && o->tags == tags && o->attachment == attachment;
    }

    plat::Value title;
    int32_t count = 0;
    plat::Value tags;
    plat::Value attachment;
};

// An absent archive turns into "<nil>", which is no JSON document, so a refusal shows up as a
// readable mismatch and the empty optional is not dereferenced.
std::string text(const std::optional<plat::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<nil>");
}

plat::Data bytes(const std::string& s) { return plat::Data(s.begin(), s.end()); }

class QFJSONArchiverTest : public ::testing::Test {
protected:
    // The reader decodes only registered classes, so Note must be registered before a test
    // unarchives one. TearDown removes it again to keep the registration from reaching other
    // tests.
    void SetUp() override {
        plat::setSyslogEnabled(false);
        QFJSONUnarchiver::registerClass("Note", Note::initWithCoder);
    }
    void TearDown() override { QFJSONUnarchiver::unregisterClass("Note"); }
};

TEST_F(QFJSONArchiverTest, DocumentLayout) {
    // The attachment stays nil, and the expected document for this note therefore has no entry for
    // it.
    auto note = std::make_shared<Note>();
    note->title = "Hello";
    note->count = 3;
    note->tags = plat::Array{"a", "b"};
    // An entry name is an underscore, a type tag, another underscore and the key. Arrays become
    // objects whose keys are six-digit positions, so their elements carry tags too. Empty
    // containers keep their tag and hold {}, which is how an empty array, dictionary and set stay
    // distinguishable.
    struct Case {
        const char* name;
        plat::Value root;
        const char* document;
    } cases[] = {
        {"nil", plat::Value(), "{}"},
        {"string", "x", "{\"_str_root\":\"x\"}"},
        {"bool", true, "{\"_num_root\":true}"},
        {"float", 1.5, "{\"_num_root\":1.5}"},
        {"empty containers", plat::Dictionary{{"a", plat::Array{}}, {"d", plat::Dictionary{}},
                                              {"s", plat::Value(qf::ValueSet::make())}},
         "{\"_dict_root\":{\"_arr_a\":{},\"_dict_d\":{},\"_set_s\":{}}}"},
        {"object", plat::Value(note),
         "{\"_Note_root\":{\"_arr_tags\":{\"_str_000000\":\"a\",\"_str_000001\":\"b\"},\"_str_title\":\"Hello\","
         "\"count\":3}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError error;
        // The comparison is on exact text, so the order of the members counts as well: "_arr_tags"
        // comes before "_str_title", and "count" last.
        EXPECT_EQ(text(QFJSONArchiver::archivedDataWithRootObject(c.root, &error)), c.document);
        EXPECT_FALSE(error.isSet());
    }
}

TEST_F(QFJSONArchiverTest, NestedDocumentsRoundTrip) {
    auto note = std::make_shared<Note>();
    note->title = "Shipping_cost per_item";
    note->count = -7;
    // Mixes an integer, a fraction and a boolean inside a dictionary inside an array, with an
    // underscore in the inner key, so the tags have to survive several levels.
    note->tags = plat::Array{"x", plat::Dictionary{{"inner_key", plat::Array{1, 2.5, false}}}};
    note->attachment = plat::Value(qf::ValueSet::make({"red", "green"}));
    // Eleven elements take the positions to two digits. Sorted as unpadded text, position 10 would
    // land before position 2.
    plat::Array eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(i * 10);
    // -9000000000 does not fit 32 bits. The keys with leading, trailing and inner underscores test
    // the splitting of entry names, and the array holding one note twice must come back with two
    // equal elements.
    plat::Value roots[] = {
        "plain text",
        plat::Value(plat::Number::fromInt64(-9000000000)),
        plat::Dictionary{{"with_underscore", "kept"}, {"_leading", 1}, {"trailing_", plat::Dictionary{}}},
        plat::Value(eleven),
        plat::Array{plat::Value(note), plat::Value(note)},
        plat::Dictionary{{"notes", plat::Array{plat::Value(note)}}, {"set", plat::Value(qf::ValueSet::make({1}))}},
    };
    for (const auto& root : roots) {
        SCOPED_TRACE(root.description());
        auto data = QFJSONArchiver::archivedDataWithRootObject(root);
        // Stops here on failure, because unarchiving nil data gives nil without an error and would
        // hide the real cause.
        ASSERT_TRUE(data);
        QFError error;
        plat::Value back = QFJSONUnarchiver::unarchiveObjectWithData(data, &error);
        EXPECT_FALSE(error.isSet()) << error.text();
        EXPECT_EQ(back, root);
    }
}

TEST_F(QFJSONArchiverTest, ScalarsAndObjectsAreReadByTheirOwnDecoders) {
    QFJSONArchiver archiver;
    // A number passed as an object is stored under "_num_n". Only decodeObjectForKey finds it
    // there; decodeIntForKey looks for a plain "n" and answers 0.
    archiver.encodeObject(5, "n");
    archiver.encodeInt64(1LL << 40, "big");
    archiver.encodeBool(true, "flag");
    // 0.25 and 2.5 have exact binary forms, so the checks below can compare for equality.
    archiver.encodeFloat(0.25f, "f");
    archiver.encodeDouble(2.5, "d");
    archiver.encodeInt(1, "twice");
    // Encoding the same key again replaces the earlier value, so 2 is read back.
    archiver.encodeInt(2, "twice");
    QFJSONUnarchiver unarchiver;
    // The reader is given a pointer to the archiver's own dictionary, with no JSON text in
    // between. The archiver must therefore outlive the reads below.
    unarchiver.pushDictionary(&archiver.rootDictionary());
    EXPECT_EQ(unarchiver.decodeObjectForKey("n"), plat::Value(5));
    EXPECT_EQ(unarchiver.decodeIntForKey("n"), 0);  // stored under its tagged name
    EXPECT_EQ(unarchiver.decodeInt64ForKey("big"), 1LL << 40);
    EXPECT_TRUE(unarchiver.decodeBoolForKey("flag"));
    EXPECT_EQ(unarchiver.decodeFloatForKey("f"), 0.25f);
    EXPECT_EQ(unarchiver.decodeDoubleForKey("d"), 2.5);
    EXPECT_EQ(unarchiver.decodeInt32ForKey("twice"), 2);
    EXPECT_FALSE(unarchiver.decodeBoolForKey("missing"));
    EXPECT_EQ(unarchiver.decodeDoubleForKey("missing"), 0.0);
    EXPECT_TRUE(unarchiver.decodeObjectForKey("missing").isNil());
}

TEST_F(QFJSONArchiverTest, EntryNamesKeepUnderscoresInKeys) {
    // The tag ends at the second underscore and all that follows is the key: "_num_a_b_c" gives
    // NSNumber and "a_b_c". The key may be empty, as in "_dict_", but the tag may not, as in
    // "__x". "_str" has no second underscore and is no entry name.
    struct Case {
        const char* name;
        std::optional<std::string> className;
        const char* key;
    } cases[] = {
        {"_str_title", "NSString", "title"},       {"_num_a_b_c", "NSNumber", "a_b_c"},
        {"_dict_", "NSDictionary", ""},            {"_Note_root", "Note", "root"},
        {"_set_x", "NSSet", "x"},                  {"plain", std::nullopt, "untouched"},
        {"__x", std::nullopt, "untouched"},        {"_str", std::nullopt, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so that the check below can tell that a name which does not parse leaves the
        // caller's key alone.
        std::string key = "untouched";
        EXPECT_EQ(QFJSONUnarchiver::classNameForDictKey(c.name, &key), c.className);
        EXPECT_EQ(key, c.key);
    }
}

TEST_F(QFJSONArchiverTest, ArraysKeepPositionOrderPastAMillion) {
    // Past six digits the padding no longer keeps text order equal to number order: as text,
    // "1000000" sorts before "999999". The positions are therefore compared as numbers, and the
    // gaps between them close up, leaving four elements.
    auto back = QFJSONUnarchiver::unarchiveObjectWithData(
        bytes("{\"_arr_root\":{\"_num_1000001\":3,\"_num_999999\":1,\"_num_1000000\":2,\"_num_000009\":0}}"));
    EXPECT_EQ(back, plat::Value(plat::Array{0, 1, 2, 3}));
}

TEST_F(QFJSONArchiverTest, ReaderRefusesWhatItMustNotDecode) {
    struct Case {
        const char* name;
        std::optional<std::string> document;
        const char* domain;  // "" for no error
        int64_t code;
    } cases[] = {
        {"nil data", std::nullopt, "", 0},
        {"empty document", "{}", "", 0},
        {"not JSON", "{\"_str_root\":", "NSCocoaErrorDomain", 3840},
        {"not an object", "[1,2]", "com.quillforge.error.qfkit", 0},
        {"unregistered class", "{\"_Evil_root\":{}}", "com.quillforge.error.qfkit", 0},
        {"unregistered class nested", "{\"_arr_root\":{\"_Evil_000000\":{}}}", "com.quillforge.error.qfkit", 0},
        {"untagged entry in a dictionary", "{\"_dict_root\":{\"plain\":1}}", "com.quillforge.error.qfkit", 0},
        {"position that is no number", "{\"_arr_root\":{\"_num_x\":1}}", "com.quillforge.error.qfkit", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for the nil case, which keeps missing data distinct from data of zero
        // length.
        std::optional<plat::Data> data;
        if (c.document) data = bytes(*c.document);
        QFError error;
        // The result is nil in every case here, so only the error tells an archived nil from a
        // refusal.
        EXPECT_TRUE(QFJSONUnarchiver::unarchiveObjectWithData(data, &error).isNil());
        EXPECT_EQ(error.domain, c.domain);
        EXPECT_EQ(error.code, c.code);
    }
}

TEST_F(QFJSONArchiverTest, DeepNestingIsAnErrorNotACrash) {
    std::string document;
    // Each level is a valid dictionary entry named "root", so depth is the only thing to object
    // to. The text is about 1.5 million bytes: 15 for each of the 100000 levels, plus the
    // innermost {}.
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) document += "{\"_dict_root\":";
    document += "{}";
    for (int i = 0; i < depth; ++i) document += "}";
    QFError error;
    EXPECT_TRUE(QFJSONUnarchiver::unarchiveObjectWithData(bytes(document), &error).isNil());
    // The refusal carries the kit's domain, unlike malformed text, which reports
    // NSCocoaErrorDomain.
    EXPECT_EQ(error.domain, "com.quillforge.error.qfkit");
}

TEST_F(QFJSONArchiverTest, ValuesWithoutAnArchiveFormAreRefused) {
    // Derives from plat::Object without JSONCoding, so it has no way to encode itself.
    class Opaque : public plat::Object {
    public:
        std::string className() const override { return "Opaque"; }
    };
    // Can encode itself, but its name contains an underscore. "_Bad_Name_v" would be split into
    // the class "Bad" and the key "Name_v".
    class Bad_Name : public Note {
    public:
        std::string className() const override { return "Bad_Name"; }
    };
    // A null value is refused although a nil root is archived as {}. The last entry hides a NaN,
    // which JSON cannot express, behind a valid number in an array.
    plat::Value values[] = {plat::Value(plat::Data{1, 2}), plat::Value(plat::Date(5)), plat::Value::null(),
                            plat::Value(std::make_shared<Opaque>()), plat::Value(std::make_shared<Bad_Name>()),
                            plat::Array{1, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& value : values) {
        SCOPED_TRACE(value.description());
        QFError error;
        // The value sits inside a dictionary, so one bad member must make the whole archive fail
        // instead of being left out.
        EXPECT_FALSE(QFJSONArchiver::archivedDataWithRootObject(plat::Dictionary{{"v", value}}, &error));
        EXPECT_EQ(error.domain, "com.quillforge.error.qfkit");
    }
    // The reader's side keeps the same rule: a class name with an underscore cannot be registered.
    EXPECT_THROW(QFJSONUnarchiver::registerClass("Bad_Name", Note::initWithCoder), qf::InternalInconsistency);
}

}  // namespace

TEST_F(QFJSONArchiverTest, NumbersOutsideAScalarsRangeAreClampedToIt) {
    // Parsed from text because umax lies above INT64_MAX, beyond what encodeInt64 can take.
    // "two63" is a floating-point number exactly one above INT64_MAX, the first value that must be
    // clamped.
    const auto document = nlohmann::json::parse(R"({"umax": 18446744073709551615, "big": 3000000000,
        "negBig": -3000000000, "huge": 1e300, "negHuge": -1e300, "two63": 9223372036854775808.0,
        "frac": 2.9, "negFrac": -2.9})");
    struct Case {
        const char* key;
        int32_t int32;
        int64_t int64;
        float single;
    } cases[] = {
        {"umax", INT32_MAX, INT64_MAX, 18446744073709551615.0f},
        {"big", INT32_MAX, 3000000000LL, 3e9f},
        {"negBig", INT32_MIN, -3000000000LL, -3e9f},
        {"huge", INT32_MAX, INT64_MAX, FLT_MAX},
        {"negHuge", INT32_MIN, INT64_MIN, -FLT_MAX},
        {"two63", INT32_MAX, INT64_MAX, 9223372036854775808.0f},
        {"frac", 2, 2, 2.9f},
        {"negFrac", -2, -2, -2.9f},
    };
    QFJSONUnarchiver unarchiver;
    unarchiver.pushDictionary(&document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(unarchiver.decodeInt32ForKey(c.key), c.int32);
        // decodeIntForKey has the 32-bit range as well, so 3000000000 gives INT32_MAX here but is
        // kept whole by the 64-bit decoder.
        EXPECT_EQ(unarchiver.decodeIntForKey(c.key), c.int32);
        EXPECT_EQ(unarchiver.decodeInt64ForKey(c.key), c.int64);
        EXPECT_EQ(unarchiver.decodeFloatForKey(c.key), c.single);
    }
}
