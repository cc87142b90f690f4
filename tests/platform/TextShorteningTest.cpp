// Values shown in log lines and journals are cut at a character boundary and marked.
#include <gtest/gtest.h>

#include "platform/Text.h"

TEST(TextShorteningTest, CutsAtACharacterBoundaryAndMarksTheCut) {
    struct Case {
        const char* text;
        size_t maxBytes;
        const char* shown;
    };
    const Case cases[] = {
        {"short", 5, "short"},
        {"longer", 4, "long\u2026"},
        {"ab\u00e9cd", 3, "ab\u2026"},       // é is two bytes: not split
        {"\u20ac\u20ac", 5, "\u20ac\u2026"},  // € is three bytes
        {"x", 1, "x"},
        {"xy", 0, "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plat::shortenedForDisplay(c.text, c.maxBytes), c.shown);
    }
}
