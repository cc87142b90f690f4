// The JSON nesting bound: brackets count outside strings only.
#include <gtest/gtest.h>

#include "platform/JsonNesting.h"

// Runs jsonNestingWithin over texts and limits; in the fifth text an escaped backslash precedes
// the closing quote, so the string ends there and the later brackets reach depth 4, past limit 3.
TEST(JsonNestingTest, CountsBracketsOutsideStrings) {
    struct Case {
        const char* text;
        int limit;
        bool within;
    };
    const Case cases[] = {
        {"[1, {\"a\": [2]}]", 3, true},
        {"[1, {\"a\": [2]}]", 2, false},
        {"[\"[[[[\", {\"k\": \"{{{{\"}]", 2, true},
        {"[\"quote \\\" then [[[[\"]", 1, true},
        {"[\"backslash \\\\\", [[[]]]]", 3, false},
        {"]]]][[", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plat::jsonNestingWithin(c.text, c.limit), c.within);
    }
}
