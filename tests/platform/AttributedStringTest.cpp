/*
 * Checks the conversion between RTF bytes and attributed strings in both directions. Reading is
 * held against a handwritten Cocoa document, writing against an exact expected text, and the two
 * together against round trips that must give back an equal string. The last test feeds the reader
 * bytes that are not RTF, nested too deeply or cut short, to tell refusal with an error from a
 * partial result.
 */
#include "platform/AttributedString.h"

#include <gtest/gtest.h>

namespace {

plat::Data bytes(std::string_view s) { return plat::Data(s.begin(), s.end()); }

TEST(AttributedStringTest, ReadsTextAndAttributesOfACocoaDocument) {
    // \fs counts half points, so \fs24 reads as 12.0. The colour table starts with an empty entry
    // 0, so \cf2 picks red. Only one blank after a control word is swallowed, so the two before
    // "link" leave " link" in the text.
    const char* rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
        "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fnil\\fcharset0 "
        "Menlo-Bold;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;\\red255\\green0\\blue0;}\n"
        "{\\*\\expandedcolortbl;;\\csgenericrgb\\c100000\\c0\\c0;}\n"
        "\\pard\\tx560\\pardirnatural\\partightenfactor0\n"
        "\n"
        "\\f0\\fs24 \\cf0 Hello \\b world\\b0 \\\n"
        "\\f1 caf\\'e9 \\u8364  {\\cf2 red}{\\field{\\*\\fldinst{HYPERLINK \"http://x\"}}{\\fldrslt  link}}}";
    QFError error;
    auto s = plat::AttributedString::fromRTF(bytes(rtf), &error);
    ASSERT_TRUE(s) << error.text();
    // \u8364 is followed by one fallback character (\uc1 by default), here the second blank.
    EXPECT_EQ(s->string(), "Hello world\ncaf\u00e9 \u20acred link");

    plat::TextAttributes helvetica;
    helvetica.fontName = "Helvetica";
    helvetica.fontSize = 12.0;
    plat::TextAttributes bold = helvetica;
    bold.bold = true;
    plat::TextAttributes menlo = helvetica;
    menlo.fontName = "Menlo-Bold";
    plat::TextAttributes red = menlo;
    red.color = 0xFF0000;
    plat::TextAttributes linked = menlo;
    linked.link = "http://x";
    using Run = plat::AttributedString::Run;  // locations and lengths in UTF-8 bytes
    // In UTF-8 é takes two bytes and the euro sign three, so "café €" is 5 + 1 + 3 = 9 bytes from
    // 12 and "red" starts at 21. The line break stands after \b0 but before \f1, hence its own
    // Helvetica run.
    EXPECT_EQ(s->runs(), (std::vector<Run>{{0, 6, helvetica}, {6, 5, bold}, {11, 1, helvetica},
                                           {12, 9, menlo}, {21, 3, red}, {24, 5, linked}}));
}

TEST(AttributedStringTest, WritesEscapedAsciiDocument) {
    auto rtf = plat::AttributedString("Hi {x}\\\n\u20ac\ttab").toRTF();
    EXPECT_EQ(std::string(rtf.begin(), rtf.end()),
              "{\\rtf1\\ansi\\ansicpg1252\\uc0\n"
              "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
              "{\\colortbl;}\n"
              "\\pard\\pardirnatural\n"
              "\\plain Hi \\{x\\}\\\\\\\n\\u8364 \\tab tab}");
}

TEST(AttributedStringTest, RoundTripKeepsTextAndRuns) {
    for (const char* text : {"", "plain", "a\\b{c}\nd\te", "\u00fc\u00df \u20ac \U0001F600 \u4e2d\u6587"}) {
        SCOPED_TRACE(text);
        plat::AttributedString original{std::string(text)};
        auto back = plat::AttributedString::fromRTF(original.toRTF());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
    }
    plat::AttributedString styled;
    // The unstyled pieces in between would reveal attributes leaking out of a styled run, and the
    // braces in the link would upset the group structure if written unescaped.
    styled.append("Title", {"Georgia", 18.0, true, false, false, 0x336699, {}});
    styled.append(" body ");
    styled.append("note", {"Georgia", 10.0, false, true, true, std::nullopt, {}});
    styled.append(" see ");
    styled.append("our shop", {"Georgia", 10.0, true, false, true, 0x0000EE, "https://shop.example/a?b=1&c={2}"});
    auto back = plat::AttributedString::fromRTF(styled.toRTF());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, styled);
}

TEST(AttributedStringTest, RefusesDataThatIsNoRTF) {
    // The HTML case holds an RTF group, but not at the start, so finding the signature somewhere
    // is not enough.
    for (const char* text : {"", "plain text", "<html>{\\rtf1}</html>"}) {
        SCOPED_TRACE(text);
        QFError error;
        EXPECT_FALSE(plat::AttributedString::fromRTF(bytes(text), &error));
        EXPECT_EQ(error.code, 259);
    }
    // Groups nested past the bound are refused with their own reason; at the bound the text still reads.
    auto nested = [](size_t levels) {
        return std::string("{\\rtf1 ") + std::string(levels, '{') + "deep" + std::string(levels + 1, '}');
    };
    auto atBound = plat::AttributedString::fromRTF(bytes(nested(998).c_str()));
    ASSERT_TRUE(atBound);
    EXPECT_EQ(atBound->string(), "deep");
    QFError error;
    EXPECT_FALSE(plat::AttributedString::fromRTF(bytes(nested(1000000).c_str()), &error));
    EXPECT_EQ(error.code, 259);
    // Both kinds of refusal carry code 259, so only the text tells them apart.
    EXPECT_NE(error.text().find("too deeply"), std::string::npos) << error.text();
    // Truncated documents give what they hold.
    auto partial = plat::AttributedString::fromRTF(bytes("{\\rtf1\\ansi Hello \\'"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->string(), "Hello ");
}

}  // namespace
