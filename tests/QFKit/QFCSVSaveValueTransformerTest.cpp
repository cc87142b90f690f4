// The CSV-safe transformer: strings lose what would break a field, other values give nil.
#include "QFKit/QFCSVSaveValueTransformer.h"

#include <gtest/gtest.h>

namespace {

TEST(QFCSVSaveValueTransformerTest, MakesFieldsSafe) {
    QFCSVSaveValueTransformer transformer;
    EXPECT_EQ(transformer.transformedValue("a,b;c\"d\te\r\nf"), "a_b_c''d    ef");
    EXPECT_EQ(transformer.transformedValue(plat::Value()), std::nullopt);
    EXPECT_EQ(transformer.transformedValue(3), std::nullopt);
    EXPECT_FALSE(QFCSVSaveValueTransformer::allowsReverseTransformation());
    EXPECT_EQ(QFCSVSaveValueTransformer::transformedValueClass(), "NSString");
}

}  // namespace
