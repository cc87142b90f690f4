// Values to and from JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/JSONValue.h"

namespace {

// Parses JSON text, turns it into a plat::Value, checks the kind each member got, then converts it
// back and expects the parsed JSON again. The second test covers the limits: a depth bound that
// cuts nested arrays, and values that have no JSON form.
TEST(JSONValueTest, EachJSONKindBecomesItsValueAndBack) {
    const nlohmann::json json = nlohmann::json::parse(
        R"({"text": "a", "yes": true, "negative": -3, "big": 18446744073709551615, "half": 0.5, "none": null,
            "list": [1, "b", [2]]})");
    const plat::Value value = plat::valueFromJSON(json);
    ASSERT_TRUE(value.isDictionary());
    EXPECT_EQ(value["text"], plat::Value("a"));
    EXPECT_TRUE(value["yes"].number()->isBool());
    EXPECT_EQ(value["negative"].number()->int64Value(), -3);
    EXPECT_TRUE(value["big"].number()->isUnsigned());
    // 2^64 - 1 does not fit a signed 64-bit integer, so it survives only as an unsigned number.
    EXPECT_EQ(value["big"].number()->uint64Value(), UINT64_MAX);
    EXPECT_TRUE(value["half"].number()->isFloatingPoint());
    EXPECT_TRUE(value["none"].isNull());
    ASSERT_TRUE(value["list"].isArray());
    EXPECT_EQ(value["list"].array()->size(), 3u);

    const std::optional<nlohmann::json> back = plat::jsonFromValue(value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, json);
}

TEST(JSONValueTest, DeepTreesStopAtTheBoundAndNonJSONValuesAreRefused) {
    const nlohmann::json nested = nlohmann::json::parse(R"([[["deep"]]])");
    // With bound 1 the outer two arrays remain and the innermost, ["deep"], becomes nil.
    const plat::Value cut = plat::valueFromJSON(nested, 1);
    ASSERT_TRUE(cut.isArray());
    ASSERT_TRUE((*cut.array())[0].isArray());
    EXPECT_TRUE((*(*cut.array())[0].array())[0].isNil());

    // In the last value one Date inside an array makes the whole conversion fail.
    for (const plat::Value& refused : {plat::Value(plat::Date(0)), plat::Value(plat::Data{1, 2}), plat::Value(),
                                       plat::Value(plat::Array{plat::Value("ok"), plat::Value(plat::Date(1))})}) {
        SCOPED_TRACE(refused.description());
        EXPECT_FALSE(plat::jsonFromValue(refused));
    }
}

}  // namespace
