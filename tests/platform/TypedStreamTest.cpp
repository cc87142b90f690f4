// Typed streams: the exact bytes of a small stream, round trips of the shapes the old text-block and mail-template
// files hold, and refusal of malformed streams.
#include <gtest/gtest.h>

#include "platform/TypedStream.h"

using namespace plat;

namespace {

// ["Hi"]: header (version 4, "streamtyped", system 1000; in no table), the type "@" (shared string 0), a new
// NSArray (object 0; class chain NSArray v0 (object 1) > NSObject v0 (object 2) > nil), the count as type "i", the
// element of type "@" (shared string 0 by reference: -110 = 0x92) holding a new NSString (object 3; class v1 is
// object 4, its superclass NSObject by reference to object 2: -108 = 0x94) with characters of type "+", and the two
// ends of object.
const Data kArrayOfHi = {
    0x04, 0x0B, 's', 't', 'r', 'e', 'a', 'm', 't', 'y', 'p', 'e', 'd', 0x81, 0xE8, 0x03,  //
    0x84, 0x01, '@',                                                                       //
    0x84, 0x84, 0x84, 0x07, 'N', 'S', 'A', 'r', 'r', 'a', 'y', 0x00,                       //
    0x84, 0x84, 0x08, 'N', 'S', 'O', 'b', 'j', 'e', 'c', 't', 0x00, 0x85,                  //
    0x84, 0x01, 'i', 0x01,                                                                 //
    0x92, 0x84, 0x84, 0x84, 0x08, 'N', 'S', 'S', 't', 'r', 'i', 'n', 'g', 0x01, 0x94,      //
    0x84, 0x01, '+', 0x02, 'H', 'i', 0x86,                                                 //
    0x86};

TEST(TypedStreamTest, WritesAndReadsTheExactBytes) {
    auto written = TypedStreamWriter::dataWithRootObject(Value(Array{Value("Hi")}));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, kArrayOfHi);
    QFError e;
    auto read = TypedStreamReader::readRootObject(kArrayOfHi, &e);
    ASSERT_TRUE(read) << e.text();
    EXPECT_EQ(*read, Value(Array{Value("Hi")}));
}

TEST(TypedStreamTest, RoundTripsTextBlocksAndMailTemplates) {
    std::string longText(300, 'x');
    Value root(Array{
        Value(Dictionary{{"name", Value("Greeting")}, {"message", Value(Data{'{', '\\', 'r', 't', 'f', '1', '}'})}}),
        Value(Dictionary{{"identifier", Value("T-1")}, {"version", Value(Number::fromInt64(70000))},
                         {"title", Value(longText)}, {"subject", Value("Thanks, ünïcode")},
                         {"ratio", Value(0.25)}, {"flag", Value(true)}, {"negative", Value(Number::fromInt64(-200))}}),
    });
    auto bytes = TypedStreamWriter::dataWithRootObject(root);
    ASSERT_TRUE(bytes);
    QFError e;
    auto back = TypedStreamReader::readRootObject(*bytes, &e);
    ASSERT_TRUE(back) << e.text();
    EXPECT_EQ(*back, root);
}

TEST(TypedStreamTest, RefusesMalformedStreams) {
    Data truncated(kArrayOfHi.begin(), kArrayOfHi.end() - 5);
    Data otherClass = kArrayOfHi;
    otherClass[25] = 'F';  // "NSArray" becomes "NSFrray"
    Data badSignature = kArrayOfHi;
    badSignature[2] = 'S';
    Data danglingReference = kArrayOfHi;
    danglingReference[49] = 0x99;  // the element's type names a string not yet in the table
    Value deep = Value("leaf");
    for (int i = 0; i < 150; ++i) deep = Value(Array{deep});
    auto deepBytes = TypedStreamWriter::dataWithRootObject(deep);
    const struct {
        const char* name;
        Data data;
    } cases[] = {{"empty", {}},
                 {"truncated", truncated},
                 {"class not allowed", otherClass},
                 {"not a typed stream", badSignature},
                 {"dangling reference", danglingReference},
                 {"too deep", deepBytes.value_or(Data{})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError e;
        EXPECT_FALSE(TypedStreamReader::readRootObject(c.data, &e));
        EXPECT_EQ(e.code, 4864);
    }
}

}  // namespace

namespace {

// Integers in a typed stream have at most 32 bits: larger ones are refused instead of being cut short.
TEST(TypedStreamTest, WriterRefusesIntegersWiderThan32Bits) {
    const struct {
        const char* name;
        Number number;
        bool writes;
    } cases[] = {{"largest int", Number::fromInt64(INT32_MAX), true},
                 {"smallest int", Number::fromInt64(INT32_MIN), true},
                 {"one above", Number::fromInt64(int64_t{INT32_MAX} + 1), false},
                 {"one below", Number::fromInt64(int64_t{INT32_MIN} - 1), false},
                 {"large unsigned", Number::fromUInt64(UINT64_MAX), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFError e;
        auto bytes = TypedStreamWriter::dataWithRootObject(Value(Array{Value(c.number)}), &e);
        EXPECT_EQ(bytes.has_value(), c.writes);
        if (bytes) {
            EXPECT_EQ(TypedStreamReader::readRootObject(*bytes), Value(Array{Value(c.number)}));
        }
    }
}

}  // namespace
