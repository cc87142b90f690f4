// Property lists: round trips in both forms and refusal of bad input.
#include <gtest/gtest.h>

#include "platform/PropertyList.h"

using namespace plat;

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
    QFError e;
    EXPECT_FALSE(dataFromPropertyList(Value(Array{Value()}), PropertyListFormat::Binary, &e));
    EXPECT_EQ(e.code, 3851);
}

TEST(PropertyListTest, RefusesBinaryStringsThatHoldNulCharacters) {
    // {"k": "a\0b"} and {"a\0b": "k"} in the binary form, written by hand: a UTF-16 string object holding U+0000,
    // as a value and as a key. Such a list is refused as malformed (the process must not end on it).
    const Data nulValue = {'b', 'p', 'l', 'i', 's', 't', '0', '0',
                           0xD1, 0x01, 0x02,            // object 0: a dictionary of one entry, key 1, value 2
                           0x51, 'k',                   // object 1: the ASCII string "k"
                           0x63, 0, 'a', 0, 0, 0, 'b',  // object 2: the UTF-16 string "a\0b"
                           0x08, 0x0B, 0x0D,            // the offset table
                           0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20};
    Data nulKey = nulValue;
    nulKey[9] = 0x02;  // key object 2
    nulKey[10] = 0x01;  // value object 1
    Data plain = nulValue;
    plain[17] = 'c';  // "a" "c" "b": no NUL left
    for (const Data& bytes : {nulValue, nulKey}) {
        QFError e;
        EXPECT_FALSE(propertyListFromData(bytes, &e));
        EXPECT_EQ(e.code, 3840);
    }
    auto value = propertyListFromData(plain);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Value(Dictionary{{"k", "acb"}}));
}
