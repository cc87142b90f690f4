// Property lists: round trips in both forms and refusal of bad input.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/PropertyList.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;
using lktest::BinaryPlistBuilder;

namespace {

Data xmlOfNestedArrays(size_t levels) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (size_t i = 0; i < levels; ++i) x += "<array>";
    x += "<integer>1</integer>";
    for (size_t i = 0; i < levels; ++i) x += "</array>";
    x += "</plist>";
    return Data(x.begin(), x.end());
}

size_t nestingOf(const Value& v) {
    size_t levels = 0;
    for (const Value* p = &v; p->isArray() && !p->array()->empty(); p = &p->array()->front()) ++levels;
    return levels;
}

}  // namespace

TEST(PropertyListTest, RoundTripsEveryKindInBothForms) {
    Value v(Dictionary{{"b", true},
                       {"i", -42},
                       {"big", Value(Number::fromInt64(1LL << 40))},
                       {"d", 2.5},
                       {"s", "text with é"},
                       {"data", Data{0, 1, 2, 255}},
                       {"date", Date(123456789.0)},
                       {"a", Array{1, "x", Array{}}},
                       {"uid", makePropertyListUID(7)}});
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        auto bytes = dataFromPropertyList(v, format);
        ASSERT_TRUE(bytes);
        auto back = propertyListFromData(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v) << back->description();
        EXPECT_EQ(propertyListUID((*back)["uid"]), 7u);
    }
    // Fractions of a second survive the binary form; the XML form keeps whole seconds, as its date text does.
    auto bytes = dataFromPropertyList(Value(Date(5.25)), PropertyListFormat::Binary);
    EXPECT_EQ(propertyListFromData(*bytes)->date()->timeIntervalSinceReferenceDate(), 5.25);
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
    const std::vector<Data> bad = {{}, {'h', 'e', 'l', 'l', 'o'}, {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2}};
    for (const auto& b : bad) {
        QFError e;
        EXPECT_FALSE(propertyListFromData(b, &e));
        EXPECT_EQ(e.code, 3840);
    }
    // Values a form cannot hold are refused when writing, never written as bytes that do not read back: nil, a date
    // beyond the 32-bit seconds of the binary writer, and in XML text with control characters or that is no UTF-8.
    struct Unwritable {
        const char* name;
        Value value;
        PropertyListFormat format;
    };
    const Unwritable unwritable[] = {
        {"nil", Value(Array{Value()}), PropertyListFormat::Binary},
        {"date far ahead", Value(Date(1e12)), PropertyListFormat::Binary},
        {"date far back", Value(Date(-1e12)), PropertyListFormat::XML},
        {"control character", Value(Array{"a\x1b"}), PropertyListFormat::XML},
        {"control character in a key", Value(Dictionary{{"\x01", 1}}), PropertyListFormat::XML},
        {"no UTF-8", Value(std::string("\xff")), PropertyListFormat::XML},
    };
    for (const auto& u : unwritable) {
        SCOPED_TRACE(u.name);
        QFError e;
        EXPECT_FALSE(dataFromPropertyList(u.value, u.format, &e));
        EXPECT_EQ(e.code, 3851);
    }
    // The binary form carries control characters.
    auto control = dataFromPropertyList(Value("a\x1b\tb"), PropertyListFormat::Binary);
    ASSERT_TRUE(control);
    EXPECT_EQ(*propertyListFromData(*control), Value("a\x1b\tb"));
}

// Nesting is checked before any parser recurses: a deep input is an error, never a stack overflow.
TEST(PropertyListTest, BoundsNestingBeforeParsing) {
    struct Case {
        const char* name;
        Data bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"binary at the limit", BinaryPlistBuilder::nestedArrays(512), true},
        {"binary one past the limit", BinaryPlistBuilder::nestedArrays(513), false},
        {"binary, 100,000 levels", BinaryPlistBuilder::nestedArrays(100000), false},
        {"XML at the limit", xmlOfNestedArrays(512), true},
        {"XML, 100,000 levels", xmlOfNestedArrays(100000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError e;
        auto v = propertyListFromData(c.bytes, &e);
        EXPECT_EQ(v.has_value(), c.accepted) << e.text();
        if (v) {
            EXPECT_EQ(nestingOf(*v), 512u);
        } else {
            EXPECT_EQ(e.code, 3840);
        }
    }
}

TEST(PropertyListTest, RefusesCyclesAndSharedCollectionsThatExplode) {
    // An array that holds itself.
    BinaryPlistBuilder cyclic;
    cyclic.array({0});
    // Thirty levels of arrays each holding the next one twice: 2^30 values from a few hundred bytes.
    BinaryPlistBuilder laughs;
    for (uint32_t k = 0; k < 30; ++k) laughs.array({k + 1, k + 1});
    laughs.integer(7);
    // A reference past the last object.
    BinaryPlistBuilder dangling;
    dangling.array({5});
    for (const auto& bytes : {cyclic.bytes(0), laughs.bytes(0), dangling.bytes(0)}) {
        QFError e;
        EXPECT_FALSE(propertyListFromData(bytes, &e));
        EXPECT_EQ(e.code, 3840);
    }
}

// A million elements: element access by position would make this quadratic (hours); the reader makes it linear.
TEST(PropertyListTest, ConvertsAMillionElementArrayAndDictionary) {
    constexpr uint32_t kCount = 1000000;
    BinaryPlistBuilder b;
    auto one = b.integer(1);
    std::vector<BinaryPlistBuilder::Ref> refs(kCount, one);
    auto top = b.array(refs);
    auto v = propertyListFromData(b.bytes(top));
    ASSERT_TRUE(v && v->isArray());
    EXPECT_EQ(v->array()->size(), kCount);
    EXPECT_EQ(v->array()->back(), Value(1));

    Dictionary big;
    for (uint32_t i = 0; i < kCount / 10; ++i) big["k" + std::to_string(i)] = Value(static_cast<int64_t>(i));
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        auto bytes = dataFromPropertyList(Value(big), format);
        ASSERT_TRUE(bytes);
        auto back = propertyListFromData(*bytes);
        ASSERT_TRUE(back && back->isDictionary());
        EXPECT_EQ(*back->dictionary(), big);
    }
}

// XML text written by hand, as other programs write it: every value kind, with the markup a reader must skip.
TEST(PropertyListTest, ReadsHandWrittenXML) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    struct Case {
        const char* name;
        std::string body;
        std::optional<Value> expected;  // nil: refused
    };
    const Case cases[] = {
        {"every kind",
         "<dict><key>s</key><string>a &amp; b &lt;c&gt; &#233;</string><key>i</key><integer> -7 </integer>"
         "<key>u</key><integer>18446744073709551615</integer><key>r</key><real>2.5</real><key>t</key><true/>"
         "<key>f</key><false/><key>d</key><date>2001-01-02T00:00:10Z</date>"
         "<key>data</key><data>\n  AAEC\n  /w==\n</data><key>e</key><string/><key>a</key><array/>"
         "<key>uid</key><dict><key>CF$UID</key><integer>3</integer></dict></dict>",
         Value(Dictionary{{"s", "a & b <c> \u00e9"},
                          {"i", Value(Number::fromInt64(-7))},
                          {"u", Value(Number::fromInt64(-1))},
                          {"r", 2.5},
                          {"t", true},
                          {"f", false},
                          {"d", Date(86410.0)},
                          {"data", Data{0, 1, 2, 255}},
                          {"e", ""},
                          {"a", Array{}},
                          {"uid", makePropertyListUID(3)}})},
        {"comments and CDATA", "<!-- note --><array><string><![CDATA[<b>x</b>]]></string><!-- x --></array>",
         Value(Array{"<b>x</b>"})},
        {"the same key twice keeps the last", "<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>",
         Value(Dictionary{{"k", "2"}})},
        {"unknown element", "<array><blob/></array>", std::nullopt},
        {"key without a value", "<dict><key>k</key></dict>", std::nullopt},
        {"value without a key", "<dict><string>v</string></dict>", std::nullopt},
        {"key in an array", "<array><key>k</key></array>", std::nullopt},
        {"bad integer", "<integer>12x</integer>", std::nullopt},
        {"bad date", "<date>yesterday</date>", std::nullopt},
        {"bad data", "<data>AB=</data>", std::nullopt},
        {"element inside a string", "<string>a<string>b</string></string>", std::nullopt},
        {"two top values", "<true/><false/>", std::nullopt},
        {"unclosed", "<array><string>x</string>", std::nullopt},
        {"entity of the document", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = head + c.body + "</plist>";
        if (c.body.empty()) {
            text = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"expanded\">]><plist><string>&e;</string>"
                   "</plist>";
        }
        QFError e;
        auto v = propertyListFromData(Data(text.begin(), text.end()), &e);
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << e.text();
        if (v) {
            EXPECT_EQ(*v, *c.expected) << v->description();
        } else {
            EXPECT_EQ(e.code, 3840);
        }
    }
}

// A million elements of XML text, written here rather than by our writer: the reader makes them in linear time
// (libplist's XML tree gives its elements out by position only, which made this quadratic).
TEST(PropertyListTest, ReadsAMillionElementXMLArrayAndDictionary) {
    constexpr size_t kCount = 1000000;
    std::string array = "<plist><array>", dict = "<plist><dict>";
    for (size_t i = 0; i < kCount; ++i) {
        array += "<integer>1</integer>";
        dict += "<key>k" + std::to_string(i) + "</key><true/>";
    }
    array += "</array></plist>";
    dict += "</dict></plist>";
    auto a = propertyListFromData(Data(array.begin(), array.end()));
    ASSERT_TRUE(a && a->isArray());
    EXPECT_EQ(a->array()->size(), kCount);
    auto d = propertyListFromData(Data(dict.begin(), dict.end()));
    ASSERT_TRUE(d && d->isDictionary());
    EXPECT_EQ(d->dictionary()->size(), kCount);
    EXPECT_EQ(d->dictionary()->at("k999999"), Value(true));
}

TEST(PropertyListTest, ReadsStringsAndSharedValuesOfHandMadeFiles) {
    BinaryPlistBuilder b;
    auto key = b.asciiString("name");
    auto value = b.asciiString("shared");
    auto inner = b.dictionary({{key, value}});
    auto top = b.array({inner, value, value});
    auto v = propertyListFromData(b.bytes(top));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value(Array{Value(Dictionary{{"name", "shared"}}), "shared", "shared"}));
}

// Only regular files are read, and opening anything else never waits (a FIFO without a writer would block).
TEST(PropertyListTest, ReadsOnlyRegularFiles) {
    lktest::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string socketPath = dir.file("sock");
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const std::string& path : {dir.file("fifo"), dir.path(), std::string("/dev/zero"), socketPath}) {
        SCOPED_TRACE(path);
        QFError e;
        EXPECT_FALSE(readFile(path, 1024, &e));
        EXPECT_TRUE(e.isSet());
        EXPECT_FALSE(propertyListFromFile(path));
    }
    close(s);
}
