// String helpers: escaping tables, parameter strings, cutting, money text and fitting searches.
#include "QFKit/NSString+QFAppKitExtensions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using lktest::ScopedEnv;
using lktest::TempDir;
using plat::Dictionary;

TEST(NSStringTest, UUIDsAreFreshUpperCaseAndHyphenated) {
    std::string a = UUID(), b = UUID();
    EXPECT_NE(a, b);
    for (const auto& u : {a, b}) {
        ASSERT_EQ(u.size(), 36u);
        // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
        for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(u[i], '-');
        EXPECT_EQ(u.find_first_of("abcdef"), std::string::npos);
    }
}

TEST(NSStringTest, EscapingRules) {
    struct Case {
        const char* name;
        std::function<std::string(std::string_view)> rule;
        std::string input;
        std::string expected;
    };
    // The URL rules differ in what they keep: "query" leaves & and = but escapes #, "reserved"
    // keeps # and brackets, "component" escapes the separators too, and "mailto" leaves a percent
    // sign alone. For CDATA, an inner end marker is split so that its brackets stand between two
    // sections and its > opens the second. RTF text is written in UTF-16 units, so U+1F600 becomes
    // the pair 55357 and 56832, while 233 is padded to four digits.
    const Case cases[] = {
        {"query", stringByAddingURLPercentEscapes, "a b&c=d/é#", "a%20b&c=d/%C3%A9%23"},
        {"reserved", stringByAddingURLPercentEscapesIncludingReservedCharacters, "a b#[x]", "a%20b#[x]"},
        {"component", qf::urlComponentEscaped, "a&b=c+d?", "a%26b%3Dc%2Bd%3F"},
        {"mailto", stringByAddingMailtoSavePercentEscapes, "a&b:c?d=e%", "a%26b%3Ac%3Fd%3De%"},
        {"csv", stringByRemovingCSVUnsafeCharacters, "a,b;c\td\"e\r\nf", "a_b_c    d''ef"},
        {"appleScript", stringByEscapingForbiddenAppleScriptCharacters, R"(say "hi" \)", R"(say \"hi\" \\)"},
        {"cdata", cdataString, "a]]>b", "<![CDATA[a]]>]]<![CDATA[>b]]>"},
        {"cdataEmpty", cdataString, "", ""},
        {"rtfEuro", stringFormattedForRTF, "\u20AC", "\\uc0\\u8364"},
        {"rtfAcute", stringFormattedForRTF, "\u00E9\n{x}", "\\uc0\\u0233\n\\\n{x}"},
        {"rtfAstral", stringFormattedForRTF, "\U0001F600", "\\uc0\\u55357\\uc0\\u56832"},
        {"fileName", sanitizedFileNameString, "a/b\\c?d%e*f|g\"h<i>j", "abcdefghij"},
        {"control", stringByRemovingControlCharacters, "a\x01\tb\nc\rd\u200Be", "ab\nc\rde"},
        {"lowercase", stringByRemovingEverythingExceptlowercaseASCIILetters, "aBc-d\u00E9z", "acdz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rule(c.input), c.expected);
    }
    // The two functions are opposites over the same set: one drops the listed characters, the
    // other drops the rest.
    EXPECT_EQ(stringByRemovingCharactersInSet("a-b_c", u"-_"), "abc");
    EXPECT_EQ(stringByRemovingEverythingExceptCharactersInSet("a-b_c", u"-_"), "-_");
}

TEST(NSStringTest, CDataUnwrapsBackOrRefusesNestedEnds) {
    // The last sample ends right against the closing marker, and the third has brackets without a
    // >. Neither may be mistaken for the end of a section.
    for (const char* text : {"a]]>b", "plain", "x]]y]]z", "]]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stringByUnwrappingCData(cdataString(text)), text);
    }
    plat::setSyslogEnabled(false);
    // One section start is followed by three end markers, so the text can't be unwrapped without
    // guessing. It comes back unchanged.
    std::string bad = "<![CDATA[a]]>b]]>c]]>";
    EXPECT_EQ(stringByUnwrappingCData(bad), bad);
    // Text outside the section is kept and joined with what was inside.
    EXPECT_EQ(stringByUnwrappingCData("head <![CDATA[in]]> tail"), "head in tail");
}

TEST(NSStringTest, PercentDecodingRefusesBrokenEscapes) {
    // A plus sign stays a plus sign here; %20 is what stands for a space.
    EXPECT_EQ(stringByReplacingURLPercentEscapes("x%20y+z%C3%A9"), "x y+z\u00E9");
    // The first three are incomplete or not hexadecimal. The last two are proper escapes whose
    // bytes are not valid UTF-8: C3 needs a following byte and FF can't occur. The result is
    // empty, never partly decoded text.
    for (const char* bad : {"%", "%2", "%zz", "a%C3", "%FF"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(stringByReplacingURLPercentEscapes(bad));
    }
}

TEST(NSStringTest, ParameterStringsRoundTripEvenWithSeparatorsInValues) {
    // A name without an equals sign is kept with an empty string as its value.
    EXPECT_EQ(URLParameters("a=1&b&c=x%20y"), (Dictionary{{"a", "1"}, {"b", ""}, {"c", "x y"}}));
    // The separators appear in a key as well as in values, and the plus sign checks that it
    // travels as %2B.
    Dictionary params{{"q", "a&b=c d"}, {"plus", "1+1"}, {"k&=", "v"}};
    std::string url = stringByAppendingURLParametersFromDictionary("https://h/p", params);
    EXPECT_EQ(url, "https://h/p?k%26%3D=v&plus=1%2B1&q=a%26b%3Dc%20d");
    // This works because the string is split at its separators before names and values are
    // decoded. Decoding first would cut "a&b=c d" into two parameters.
    EXPECT_EQ(URLParameters(url.substr(url.find('?') + 1)), params);
    EXPECT_EQ(stringByAppendingURLParametersFromDictionary("https://h/p", {}), "https://h/p");
    EXPECT_EQ(stringByAppendingURLComponent("https://h/", "x"), "https://h/x");
    // A slash is added when the left side doesn't end in one, and the component's own leading
    // slash is not looked at, hence the double slash.
    EXPECT_EQ(stringByAppendingURLComponent("https://h", "/x"), "https://h//x");
}

TEST(NSStringTest, CaseInsensitiveTestsAndHTML) {
    EXPECT_TRUE(isEqualToStringIgnoringCase("STRASSE", "strasse"));
    EXPECT_TRUE(hasPrefixCaseInsensitive("ABCdef", "abc"));
    EXPECT_TRUE(hasPrefixCaseInsensitive("abc", ""));
    EXPECT_FALSE(hasPrefixCaseInsensitive("ab", "abc"));
    EXPECT_FALSE(hasPrefixCaseInsensitive("xabc", "abc"));
    // Particular tags count, in upper or lower case and with attributes, not just any angle
    // brackets: the bold tag below is not enough.
    EXPECT_TRUE(containsHTML("text\n<BODY class=x>"));
    EXPECT_TRUE(containsHTML("<Script>"));
    EXPECT_FALSE(containsHTML("a < b, <b>bold</b>"));
}

TEST(NSStringTest, CuttingAndReplacing) {
    EXPECT_EQ(substringWithoutTrailingString("path///", "/"), "path");
    // The ending is removed as often as it occurs, which can leave nothing. An empty ending
    // removes nothing.
    EXPECT_EQ(substringWithoutTrailingString("abab", "ab"), "");
    EXPECT_EQ(substringWithoutTrailingString("abc", ""), "abc");
    EXPECT_EQ(substringsOfLength("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
    // Length is counted in characters, not bytes: the first piece is two characters but four
    // bytes, and no character is cut in half.
    EXPECT_EQ(substringsOfLength("\u00E9\u00E9\u00E9", 2), (std::vector<std::string>{"\u00E9\u00E9", "\u00E9"}));
    EXPECT_TRUE(substringsOfLength("", 3).empty());
    // Pieces of length 0 would never get through the text, so this is refused with an exception
    // even though the text itself is fine.
    EXPECT_THROW(substringsOfLength("abc", 0), qf::InternalInconsistency);
    EXPECT_EQ(stringByReplacingEveryOccurrenceOfString("aXbxc", "x", "-"), "aXb-c");
    EXPECT_EQ(stringByReplacingEveryOccurrenceOfString("aXbxc", "x", "-", kQFCaseInsensitiveSearch), "a-b-c");
    std::string s = "one one";
    replaceEveryOccurrenceOfString(s, "one", "two");
    EXPECT_EQ(s, "two two");
}

TEST(NSStringTest, NextAvailablePathSkipsExistingNumbers) {
    TempDir dir;
    std::ofstream(dir.file("photo.jpg")) << "";
    // Numbering starts at 2, since the plain name counts as the first, and the number goes before
    // the extension.
    EXPECT_EQ(nextAvailablePathByAppendingNumber(dir.file("photo.jpg")), dir.file("photo 2.jpg"));
    std::ofstream(dir.file("photo 2.jpg")) << "";
    EXPECT_EQ(nextAvailablePathByAppendingNumber(dir.file("photo.jpg")), dir.file("photo 3.jpg"));
    // The given path doesn't have to exist: it gets a number anyway, so a caller who wants to keep
    // a free name must check for that first.
    EXPECT_EQ(nextAvailablePathByAppendingNumber(dir.file("folder")), dir.file("folder 2"));
}

TEST(NSStringTest, MoneyText) {
    // The last two digits are the decimals, and shorter input is filled with zeros on the left:
    // "5" becomes "005" and then "0.05". Empty input counts as zero.
    const std::pair<const char*, const char*> cases[] = {
        {"12345", "123.45"}, {"5", "0.05"}, {"45", "0.45"}, {"100", "1.00"}, {"", "0.00"}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(currencyValue(in, "."), out);
    }
    EXPECT_EQ(currencyValue("12345", ","), "123,45");
    EXPECT_EQ(currencyCodeToSymbol("EUR"), "\u20AC");
    EXPECT_EQ(currencyCodeToSymbol("USD"), "$");
    // A code without a known symbol gives the general currency sign, not the code itself.
    EXPECT_EQ(currencyCodeToSymbol("GBP"), "\u00A4");
}

TEST(NSStringTest, FittingSearchesUseTheMeasure) {
    // Every character is 10 points wide and the line is 1.2 times the size high, at size 10.
    QFTextMeasure measure = [](std::string_view text, float size) {
        return QFTextSize{static_cast<double>(plat::toUTF16(text).size()) * size, size * 1.2};
    };
    // Four characters at size 12 need 4 * 12 = 48 points, which fits exactly, and the height of
    // 14.4 is below 20.
    EXPECT_EQ(fontSizeForDrawinginRect("abcd", 48, 20, 12, measure), 12.0f);
    // The width is what limits the size here: 38 / 4 = 9.5, with a height of just 11.4.
    EXPECT_EQ(fontSizeForDrawinginRect("abcd", 38, 20, 12, measure), 9.5f);
    // With no room at all the search still ends, at a size close to zero.
    EXPECT_LE(fontSizeForDrawinginRect("abcd", 0, 0, 12, measure), 0.0001f);
    EXPECT_EQ(shortenedStringWithEllipsisForDrawingInRect("abcdef", 60, 10, measure), "abcdef");
    // At size 10 a width of 40 holds four characters, and the ellipsis takes one of those places,
    // leaving three letters.
    EXPECT_EQ(shortenedStringWithEllipsisForDrawingInRect("abcdef", 40, 10, measure), "abc\u2026");
    // Even the ellipsis needs 10 points, so nothing is returned rather than text that sticks out.
    EXPECT_EQ(shortenedStringWithEllipsisForDrawingInRect("abcdef", 5, 10, measure), "");
}

TEST(NSStringTest, BooleansFromText) {
    // The default decides for words that aren't recognised, such as "maybe". A missing or empty
    // text is false even when the default is true. Spaces are not trimmed, so " yes" doesn't count
    // as a yes.
    struct Case {
        std::optional<std::string> text;
        bool defaultBool;
        bool expected;
    } cases[] = {{"no", true, false},    {"0", true, false},     {"maybe", true, true},  {"", true, false},
                 {std::nullopt, true, false}, {"YES", false, true}, {"True", false, true}, {" yes", false, false},
                 {"1", false, true},     {"FALSE", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(nil)"));
        EXPECT_EQ(numberWithBoolByInterpretingString(c.text, c.defaultBool).boolValue(), c.expected);
    }
}

TEST(NSStringTest, LocalizedComparisonUsesTheStringTable) {
    TempDir dir;
    ScopedEnv env("LK_RESOURCES_DIR", dir.path());
    // The table makes "zebra" read as "Aardvark", which sorts before "banana"; by its own letters
    // it would come after. Strings without an entry are compared as they are, ignoring case.
    ASSERT_TRUE(plat::writePropertyListToFile(plat::Value(Dictionary{{"zebra", "Aardvark"}}),
                                              dir.file("Localizable.strings"), plat::PropertyListFormat::XML));
    EXPECT_LT(compareByLocalizedStringValue("zebra", "banana"), 0);
    EXPECT_EQ(compareByLocalizedStringValue("Banana", "banana"), 0);
    EXPECT_GT(compareByLocalizedStringValue("cherry", "Banana"), 0);
}

TEST(NSStringTest, ObserversSeeTheirNameAndSender) {
    int fromA = 0, fromAny = 0;
    // The two variables are used for their addresses alone, as two distinct senders.
    int a = 0, b = 0;
    auto t1 = observeObject("LKTestNote", &a, [&](const plat::Notification&) { ++fromA; });
    auto t2 = observeUsingBlock("LKTestNote", [&](const plat::Notification&) { ++fromAny; });
    plat::NotificationCenter::defaultCenter().post("LKTestNote", &a);
    plat::NotificationCenter::defaultCenter().post("LKTestNote", &b);
    plat::NotificationCenter::defaultCenter().post("Other", &a);
    // The first observer is tied to sender a and the second takes any sender, so the post from b
    // reaches just the second. The post under another name reaches neither.
    EXPECT_EQ(fromA, 1);
    EXPECT_EQ(fromAny, 2);
}
