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
