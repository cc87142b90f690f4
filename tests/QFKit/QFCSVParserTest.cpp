// QFCSVParser: the reading rules as one table, the receiver form and the parser's preconditions.
#include "QFKit/QFCSVParser.h"

#include <gtest/gtest.h>

#include "platform/QFError.h"

namespace {

using Rows = std::vector<QFCSVParser::Row>;

// Builds an expected row from name and value pairs. Assignment by key means that a repeated name
// keeps its last value, the same rule the parser follows for columns of equal name.
QFCSVParser::Row row(std::initializer_list<std::pair<const char*, const char*>> fields) {
    QFCSVParser::Row r;
    for (const auto& [name, value] : fields) r[name] = plat::Value(value);
    return r;
}

// One line of the rule table: the constructor's arguments and the rows they must give.
struct CSVCase {
    const char* name;
    std::string text;
    std::string separator;
    bool hasHeader;
    std::optional<std::vector<std::string>> fieldNames;
    // Empty means that the parser returns nil, which is different from returning an array without
    // rows.
    std::optional<Rows> expected;
};

class QFCSVParserCases : public ::testing::TestWithParam<CSVCase> {};

TEST_P(QFCSVParserCases, ParsesRows) {
    const CSVCase& c = GetParam();
    QFCSVParser parser(c.text, c.separator, c.hasHeader, c.fieldNames);
    // The whole optional is compared below, so a nil result and a list of rows are checked by the
    // same line.
    auto rows = parser.arrayOfParsedRows();
    EXPECT_EQ(rows, c.expected);
    EXPECT_FALSE(parser.scanLocation());  // the scanner lives only during a parse
}

// Each entry pins one rule. In "a;b;;c" with the separator ";;" the single semicolon belongs to
// the field, giving "a;b" and "c". In ab"cd,e the field ends at the quote, and as neither a
// separator nor a line break follows, the parse stops with the one field "ab" and never reaches
// x,y. An unclosed quote gives an empty field and also ends the parse, but rows read before it are
// kept. Blank lines between rows are skipped, whereas a line break at the very start gives nil.
const CSVCase kCases[] = {
    {"QuotedSeparatorAndDoubledQuote", "a,\"b,c\",\"d\"\"e\"", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "a"}, {"FIELD_2", "b,c"}, {"FIELD_3", "d\"e"}})}},
    {"QuotedFieldSpansLines", "x,\"one\ntwo\r\nthree\"\ny,z", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "x"}, {"FIELD_2", "one\ntwo\r\nthree"}}), row({{"FIELD_1", "y"}, {"FIELD_2", "z"}})}},
    {"BlankLinesAndFinalBreakAddNoRows", "a,b\n\n\r\nc,d\n", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "a"}, {"FIELD_2", "b"}}), row({{"FIELD_1", "c"}, {"FIELD_2", "d"}})}},
    {"EmptyFieldsBetweenAndAtEnd", "a,,b,", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "a"}, {"FIELD_2", ""}, {"FIELD_3", "b"}, {"FIELD_4", ""}})}},
    {"GeneratedNamesFollowEachLine", "x,y\n1,2,3\nq", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "x"}, {"FIELD_2", "y"}}), row({{"FIELD_1", "1"}, {"FIELD_2", "2"}, {"FIELD_3", "3"}}),
          row({{"FIELD_1", "q"}})}},
    {"GivenNamesThenGenerated", "1,anna,extra", ",", false, std::vector<std::string>{"id", "name"},
     Rows{row({{"id", "1"}, {"name", "anna"}, {"FIELD_3", "extra"}})}},
    {"HeaderNamesFields", "id;name\r\n1;anna\r\n2;\"bo; b\"", ";", true, std::nullopt,
     Rows{row({{"id", "1"}, {"name", "anna"}}), row({{"id", "2"}, {"name", "bo; b"}})}},
    {"HeaderReplacesGivenNames", "id,name\n1,anna", ",", true, std::vector<std::string>{"x", "y"},
     Rows{row({{"id", "1"}, {"name", "anna"}})}},
    {"LaterFieldOfTheSameNameWins", "n,n\n1,2", ",", true, std::nullopt, Rows{row({{"n", "2"}})}},
    {"HeaderWithoutRows", "id,name\n", ",", true, std::nullopt, std::nullopt},
    {"HeaderWithoutLineBreak", "id,name", ",", true, std::nullopt, std::nullopt},
    {"EmptyText", "", ",", false, std::nullopt, std::nullopt},
    {"LeadingLineBreak", "\na,b", ",", false, std::nullopt, std::nullopt},
    {"SeparatorOfTwoCharacters", "a;b;;c", ";;", false, std::nullopt,
     Rows{row({{"FIELD_1", "a;b"}, {"FIELD_2", "c"}})}},
    {"LongSeparatorInsideQuotes", "\"x;;y\";;z;", ";;", false, std::nullopt,
     Rows{row({{"FIELD_1", "x;;y"}, {"FIELD_2", "z;"}})}},
    {"SpacesStayInFields", " a , b ", ",", false, std::nullopt, Rows{row({{"FIELD_1", " a "}, {"FIELD_2", " b "}})}},
    {"QuoteInsideUnquotedFieldEndsTheParse", "ab\"cd,e\nx,y", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "ab"}})}},
    {"MissingClosingQuoteEndsWithEmptyField", "a,b\nc,\"open,rest\nmore", ",", false, std::nullopt,
     Rows{row({{"FIELD_1", "a"}, {"FIELD_2", "b"}}), row({{"FIELD_1", "c"}, {"FIELD_2", ""}})}},
    {"MultibyteSeparatorAndUnicodeLineBreaks", "\xC3\xA4\xE2\x86\x92" "b\xE2\x80\xA8" "c\xE2\x86\x92\xE2\x86\x92"
     "d\xC2\x85" "e", "\xE2\x86\x92", false, std::nullopt,
     Rows{row({{"FIELD_1", "\xC3\xA4"}, {"FIELD_2", "b"}}), row({{"FIELD_1", "c"}, {"FIELD_2", ""},
                                                                  {"FIELD_3", "d"}}), row({{"FIELD_1", "e"}})}},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, QFCSVParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The row lengths are 2, 1 and 3, so generated names must follow each line and not the first one.
TEST(QFCSVParserTest, ReceiverGetsEveryRowInOrderAndNoArray) {
    QFCSVParser parser("1,2\n3\n4,5,6\n", ",", false);
    Rows seen;
    // Rows are copied out because the receiver gets only a reference.
    parser.parseRowsForReceiver([&](const QFCSVParser::Row& r) { seen.push_back(r); });
    Rows expected{row({{"FIELD_1", "1"}, {"FIELD_2", "2"}}), row({{"FIELD_1", "3"}}),
                  row({{"FIELD_1", "4"}, {"FIELD_2", "5"}, {"FIELD_3", "6"}})};
    EXPECT_EQ(seen, expected);
    std::vector<std::string> names{"FIELD_1", "FIELD_2", "FIELD_3"};
    // The names grow with the longest line: two after the first row, unchanged by the shorter
    // second, three after the last.
    EXPECT_EQ(parser.fieldNames(), names);
    // The same object parses again, now into an array.
    EXPECT_EQ(parser.arrayOfParsedRows(), expected);
}

// The grammar methods work on a scanner that exists only while a parse runs, so calling one
// directly gives nil even though the text is valid.
TEST(QFCSVParserTest, RulesAnswerNilOutsideAParseAndSeparatorMustNotBeEmpty) {
    QFCSVParser parser("a,b", ",", false);
    EXPECT_FALSE(parser.parseField());
    EXPECT_FALSE(parser.parseRecord());
    EXPECT_FALSE(parser.parseFile());
    EXPECT_TRUE(parser.separatorIsSingleChar());
    EXPECT_FALSE(QFCSVParser("a", ";;", false).separatorIsSingleChar());
    // The arrow takes three bytes in UTF-8 but counts as one character, so length must not be
    // measured in bytes here.
    EXPECT_TRUE(QFCSVParser("a", "\xE2\x86\x92", false).separatorIsSingleChar());
    // The constructor itself throws, so no parser with an empty separator can exist.
    EXPECT_THROW(QFCSVParser("a", "", false), qf::InternalInconsistency);
}

}  // namespace
