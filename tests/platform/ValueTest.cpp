// The dynamic value, the formatter and the error texts.
#include <gtest/gtest.h>

#include "platform/Format.h"
#include "platform/QFError.h"
#include "platform/Value.h"

using namespace plat;

// Checks how dynamic values compare and convert, then how they and errors turn into text. Equality
// goes by numeric value and reaches into collections, while nil and null stay distinct; the
// conversions and the formatter accept odd or missing input and answer with a default.
TEST(ValueTest, NumbersCompareByValueAcrossTypeCodes) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value(1), Value(2));
    EXPECT_NE(Value(), Value::null());
    // Equal values must hash alike, or hashed lookups would miss them.
    EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
    // Read as signed 64-bit, UINT64_MAX would become -1 and compare equal; the expected 1 requires
    // a sign-aware comparison.
    EXPECT_EQ(Number::fromUInt64(UINT64_MAX).compare(Number::fromInt64(-1)), 1);
    EXPECT_EQ(Value(3.5f).number()->typeCode(), 'f');
}

TEST(ValueTest, CollectionsCompareDeeply) {
    Dictionary a{{"k", Array{1, "x", Value::null()}}};
    // Differs from a only in 1.0 for 1, so equality of nested elements must follow the numeric
    // rule too.
    Dictionary b{{"k", Array{1.0, "x", Value::null()}}};
    EXPECT_EQ(Value(a), Value(b));
    EXPECT_EQ(Value(a)["k"], Value(Array{1, "x", Value::null()}));
    EXPECT_TRUE(Value(a)["missing"].isNil());
}

TEST(ValueTest, LenientConversions) {
    struct Case {
        Value v;
        bool b;
        int64_t i;
    } cases[] = {{Value("YES"), true, 0}, {Value(" 12"), true, 12}, {Value("0"), false, 0},
                 {Value(2.7), true, 2},   {Value(), false, 0},      {Value("-3"), true, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.description());
        EXPECT_EQ(c.v.boolValue(), c.b);
        EXPECT_EQ(c.v.int64Value(), c.i);
    }
}

TEST(FormatTest, PrintfConversionsAndObjects) {
    // Beyond plain printf, "%-4@" pads an object's text on the right to four characters, and a
    // "%@" without an argument prints "(null)".
    struct Case {
        std::string got, want;
    } cases[] = {
        {format("%@ and %@", "a", Value(2)), "a and 2"},
        {format("%d/%ld/%lu/%5.2f", 1, -2L, 3UL, 1.5), "1/-2/3/ 1.50"},
        {format("%02hhx%02hhx", 0xab, 0x1), "ab01"},
        {format("100%% %s", "done"), "100% done"},
        {format("%@", Value()), "(null)"},
        {format("[%-4@]", "a"), "[a   ]"},
        {format("%@", QFError("D", 3, "bad")), "Error Domain=D Code=3 \"bad\""},
        {format("missing %@"), "missing (null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QFErrorTest, AssertionCarriesTheExpression) {
    auto f = [](const char* p) { QF_PARAM_ASSERT(NULL != p); };
    try {
        f(nullptr);
        // Reached only if the assertion did not throw.
        FAIL();
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: NULL != p");
    }
    // Without a description of its own, the error builds its text from domain and code.
    EXPECT_EQ(QFError("X", 2).localizedDescription(), "The operation couldn't be completed. (X error 2.)");
}
