// Predicates: parsing the callers' formats, in-memory evaluation, printing, tree walks and the archive form.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "platform/PropertyList.h"

namespace {

/// A record-like object read through key-value coding; equal only to itself.
class Item : public plat::Object, public sdb::KeyValueCoding {
public:
    explicit Item(plat::Dictionary values) : values_(std::move(values)) {}
    std::string className() const override { return "Item"; }
    // An absent key reads as nil, not as an error. The evaluation tests rely on this: "missing ==
    // nil" has to be true.
    plat::Value valueForKey(std::string_view key) const override {
        auto it = values_.find(std::string(key));
        return it == values_.end() ? plat::Value() : it->second;
    }

private:
    plat::Dictionary values_;
};

// Each call makes a new object, and objects are equal only to themselves, so two items with the
// same values are different in IN and == tests.
plat::Value item(plat::Dictionary values) { return plat::Value(std::make_shared<Item>(std::move(values))); }

// Parses a format that is expected to be valid. A failure is recorded with the parser's message
// but does not stop the test, because the fatal checks cannot be used in a function that returns a
// value. The result can then be null, so callers that dereference it inside a loop check it first.
SDBPredicatePtr parse(std::string_view format, std::vector<plat::Value> args = {}) {
    QFError error;
    auto p = SDBPredicate::predicateWithFormatArguments(format, args, &error);
    EXPECT_TRUE(p) << format << ": " << error.text();
    return p;
}

// MARK: parsing and printing

struct FormatCase {
    const char* format;
    std::vector<plat::Value> args;
    // The expected printed form. In the first table null means that the format must be refused;
    // the table of malformed formats does not read this member.
    const char* printed;
};

// Takes each format through parse, print and parse again. Printing normalises the spelling: "&&"
// becomes AND, "=" becomes "==", "=<" becomes "<=", "<>" becomes "!=", and NONE becomes NOT ANY.
// Brackets appear where AND and OR are mixed, so "a == 1 OR b == 2 AND c == 3" prints with its AND
// pair in brackets, which also shows that AND binds tighter.
TEST(SDBPredicateTest, ParsesCallerFormatsAndPrintsThemBackReparseably) {
    // Dates print as seconds with six decimals inside a CAST. One is whole and the other ends in
    // .5, so the table shows that fractions of a second are kept.
    const plat::Date from(700000000.0);
    const plat::Date to(700259200.5);
    const FormatCase cases[] = {
        {"status == %@ AND paid == NO AND refunded == NO", {3}, "status == 3 AND paid == NO AND refunded == NO"},
        {"%K CONTAINS[cd] %@",
         {"itemLoad.itemDescriptionAsString", "Vase"},
         "itemLoad.itemDescriptionAsString CONTAINS[cd] \"Vase\""},
        {"NOT(%K CONTAINS[cd] %@)", {"title", "x"}, "NOT title CONTAINS[cd] \"x\""},
        {"%K BEGINSWITH[cd] %@", {"title", "a"}, "title BEGINSWITH[cd] \"a\""},
        {"%K ENDSWITH[c] %@", {"title", "a"}, "title ENDSWITH[c] \"a\""},
        {"(%K >= %@) && (%K <= %@)",
         {"endTime", from, "endTime", to},
         "endTime >= CAST(700000000.000000, \"NSDate\") AND endTime <= CAST(700259200.500000, \"NSDate\")"},
        {"(%K < %@) || (%K > %@)",
         {"endTime", from, "endTime", to},
         "endTime < CAST(700000000.000000, \"NSDate\") OR endTime > CAST(700259200.500000, \"NSDate\")"},
        {"0 < %K AND !(ANY %K != %@)",
         {"variations.@count", "variations.sku", "A"},
         "0 < variations.@count AND NOT ANY variations.sku != \"A\""},
        {"0 == %K OR NONE %K == %@",
         {"variations.@count", "variations.sku", "A"},
         "0 == variations.@count OR NOT ANY variations.sku == \"A\""},
        {"ANY startedAuctionItemIDRefs.itemID == %@", {"1234"}, "ANY startedAuctionItemIDRefs.itemID == \"1234\""},
        {"deleted==nil OR deleted==0", {}, "deleted == nil OR deleted == 0"},
        {"(isAlert==nil OR isAlert==0) AND ebayMessageID==%@",
         {"m1"},
         "(isAlert == nil OR isAlert == 0) AND ebayMessageID == \"m1\""},
        {"(itemState >= %@) AND (itemState < %@)", {10, 30}, "itemState >= 10 AND itemState < 30"},
        {"wasUploaded == NO AND state == %ld AND date < %@",
         {2L, from},
         "wasUploaded == NO AND state == 2 AND date < CAST(700000000.000000, \"NSDate\")"},
        {"listingState BETWEEN %@", {plat::Value(plat::Array{1, 5})}, "listingState BETWEEN {1, 5}"},
        {"%K=%@", {"parent", "p"}, "parent == \"p\""},
        {"self MATCHES %@", {"(?is:.*<html.*)"}, "SELF MATCHES \"(?is:.*<html.*)\""},
        {"quantity >= -2.5 AND title != 'it''s'", {}, nullptr},
        {"a == 1 OR b == 2 AND c == 3", {}, "a == 1 OR (b == 2 AND c == 3)"},
        {"NOT NOT a =< 1", {}, "NOT NOT a <= 1"},
        {"ALL tags.name <> \"x\\\"y\"", {}, "ALL tags.name != \"x\\\"y\""},
        {"price > %f AND count < %d AND id == %lu", {1.5, 7, 9u}, "price > 1.5 AND count < 7 AND id == 9"},
        {"name IN {'a', \"b\"} and TRUEPREDICATE", {}, "name IN {\"a\", \"b\"} AND TRUEPREDICATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QFError error;
        auto p = SDBPredicate::predicateWithFormatArguments(c.format, c.args, &error);
        if (!c.printed) {
            EXPECT_FALSE(p);  // 'it''s' is two adjacent strings: no grammar for that
            continue;
        }
        ASSERT_TRUE(p) << error.text();
        EXPECT_EQ(p->predicateFormat(), c.printed);
        // No arguments are passed this time, so each bound value must have been printed as a
        // literal that the parser accepts.
        auto again = parse(p->predicateFormat());
        ASSERT_TRUE(again);
        // Compares the trees, which catches a printed text that parses but groups its parts
        // differently.
        EXPECT_TRUE(again->isEqualTo(*p)) << again->predicateFormat();
    }
}

TEST(SDBPredicateTest, ArgumentsAreBoundAsValuesNeverAsSyntax) {
    // Holds a closing quote and an OR. Pasted into the format, it would give title == "x" OR title
    // != "", which is true for the title "other"; bound as a value, it is one odd string that
    // matches only itself.
    const std::string hostile = "x\" OR title != \"";
    auto p = parse("title == %@", {hostile});
    // A single comparison at the top shows that the argument added no OR to the tree.
    ASSERT_TRUE(p->asComparison());
    EXPECT_EQ(p->asComparison()->rightExpression()->constantValue(), plat::Value(hostile));
    EXPECT_FALSE(p->evaluateWithObject(item({{"title", "other"}})));
    EXPECT_TRUE(p->evaluateWithObject(item({{"title", hostile}})));

    // A key path argument is one key path, whatever it holds.
    auto k = parse("%K == 1", {"title == 1 OR TRUEPREDICATE"});
    ASSERT_TRUE(k->asComparison());
    EXPECT_EQ(k->asComparison()->leftExpression()->keyPath(), "title == 1 OR TRUEPREDICATE");
    // The item has a title but no key with this long name, so the left side is nil and does not
    // equal 1.
    EXPECT_FALSE(k->evaluateWithObject(item({{"title", 1}})));
}

// Arguments must match the format exactly: too few, too many and the wrong type are each refused,
// as are unknown operators, options and stray characters. A failed parse returns null and fills in
// the error.
TEST(SDBPredicateTest, RejectsMalformedFormatsWithAnError) {
    const FormatCase cases[] = {
        {"", {}, nullptr},
        {"title ==", {}, nullptr},
        {"title == %@", {}, nullptr},
        {"title == %@", {"a", "b"}, nullptr},
        {"title LIKE 'x'", {}, nullptr},
        {"(a == 1", {}, nullptr},
        {"a == 1)", {}, nullptr},
        {"%K == 1", {5}, nullptr},
        {"a == %d", {"five"}, nullptr},
        {"a BETWEEN 5", {}, nullptr},
        {"a BETWEEN {1, 2, 3}", {}, nullptr},
        {"a == 'unterminated", {}, nullptr},
        {"a == 1 AND", {}, nullptr},
        {"a == 1 # b", {}, nullptr},
        {"a ==[x] 'b'", {}, nullptr},
        {"AND == 1", {}, nullptr},
        {"a == %y", {1}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QFError error;
        EXPECT_FALSE(SDBPredicate::predicateWithFormatArguments(c.format, c.args, &error));
        // Every malformed format reports the same domain and code, so a caller cannot tell the
        // kinds of mistake apart by code.
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 2048);
    }
    // The same kind of bad format throws through this entry point, while
    // predicateWithFormatArguments returns null.
    EXPECT_THROW(SDBPredicate::predicateWithFormat("title =="), qf::InternalInconsistency);
    // The brackets balance and the inner comparison is valid, so the nesting depth alone makes
    // this fail. The call also shows that the error pointer can be left out.
    std::string deep(150, '(');
    deep += "a == 1" + std::string(150, ')');
    EXPECT_FALSE(SDBPredicate::predicateWithFormatArguments(deep, {}));
}

// MARK: evaluation

struct EvalCase {
    const char* format;
    std::vector<plat::Value> args;
    bool expected;
};

// Runs one record through the table. Numbers compare by value across types, so 5 equals 5.0 and
// YES equals 1, but a number and a text are never equal and have no order: both "title > 5" and
// "title < 5" are false. BETWEEN includes both ends, and reversed bounds such as {7, 1} match
// nothing.
TEST(SDBPredicateTest, EvaluatesAgainstRecordsAndDictionaries) {
    // The prices 2.5 and 10 are chosen so that ALL holds for "> 2" and fails for "> 3". The
    // capital in "Blue" separates the plain comparisons from those with [c].
    auto red = item({{"name", "red"}, {"price", 2.5}});
    auto blue = item({{"name", "Blue"}, {"price", 10}});
    auto parent = item({{"title", "Parent"}});
    // Nothingness comes in three forms here: "deleted" holds an explicit null, "empty" an empty
    // list, and "missing" is not set at all. Null and unset both equal nil, but neither equals 0,
    // which is why callers write "deleted==nil OR deleted==0".
    auto record = item({
        {"title", "Café Crème"},
        {"sku", "AB/12"},
        {"quantity", 5},
        {"ratio", 0.5},
        {"paid", true},
        {"deleted", plat::Value::null()},
        {"endTime", plat::Date(1000.0)},
        {"parent", parent},
        {"tags", plat::Array{red, blue}},
        {"empty", plat::Array{}},
        {"words", plat::Array{"alpha", "beta"}},
        {"attributes", plat::Dictionary{{"colour", "green"}}},
    });
    // [c] folds case only and [d] drops accents only, so "Café Crème" needs both to equal 'CAFE
    // CREME'. Folding can change a text's length: "Straß" folds to "strass" and so ends with 'SS'.
    // Over an empty list ALL and NONE are true and ANY is false. Without ANY, "tags.name" is the
    // whole list of names and does not equal 'red'. MATCHES must cover the entire text, and a
    // pattern that does not compile gives false instead of an error.
    const EvalCase cases[] = {
        {"quantity == 5", {}, true},
        {"quantity == 5.0", {}, true},
        {"quantity != 5", {}, false},
        {"quantity < 5", {}, false},
        {"quantity <= 5", {}, true},
        {"quantity > 4.5", {}, true},
        {"quantity >= 6", {}, false},
        {"ratio < 1", {}, true},
        {"paid == YES", {}, true},
        {"paid == 1", {}, true},
        {"paid == NO", {}, false},
        {"quantity == '5'", {}, false},
        {"title > 5", {}, false},
        {"title < 5", {}, false},
        {"deleted == nil", {}, true},
        {"deleted == 0", {}, false},
        {"missing == nil", {}, true},
        {"missing != nil", {}, false},
        {"title == 'Café Crème'", {}, true},
        {"title == 'cafe creme'", {}, false},
        {"title ==[c] 'café crème'", {}, true},
        {"title ==[d] 'Cafe Creme'", {}, true},
        {"title ==[cd] 'CAFE CREME'", {}, true},
        {"title ==[c] 'CAFE CREME'", {}, false},
        {"title CONTAINS 'é C'", {}, true},
        {"title CONTAINS[cd] 'E CR'", {}, true},
        {"title BEGINSWITH 'Caf'", {}, true},
        {"title BEGINSWITH 'caf'", {}, false},
        {"title BEGINSWITH[c] 'caf'", {}, true},
        {"title ENDSWITH[d] 'creme'", {}, false},
        {"title ENDSWITH[cd] 'CREME'", {}, true},
        {"title BEGINSWITH %@", {plat::Value()}, false},
        {"%@ ==[c] 'STRASSE'", {"straße"}, true},
        {"sku BEGINSWITH 'AB/'", {}, true},
        // ASCII texts are compared in place; the rest are folded first.
        {"sku BEGINSWITH[c] 'ab/'", {}, true},
        {"sku BEGINSWITH 'ab/'", {}, false},
        {"sku ENDSWITH[c] 'b/12'", {}, true},
        {"sku ENDSWITH 'b/12'", {}, false},
        {"sku ENDSWITH[cd] 'xab/12'", {}, false},
        {"sku CONTAINS[c] 'b/1'", {}, true},
        {"sku CONTAINS 'b/1'", {}, false},
        {"sku CONTAINS[c] 'ab/123'", {}, false},
        {"sku CONTAINS ''", {}, true},
        {"sku BEGINSWITH[c] %@", {"\u00C5b"}, false},
        {"%@ BEGINSWITH[c] 'k9'", {"\u212A9"}, true},
        {"%@ ENDSWITH[c] 'SS'", {"Stra\u00DF"}, true},
        {"%@ ENDSWITH[c] 'SS'", {"Stra\u00DFe"}, false},
        {"%@ CONTAINS[c] 'SS'", {"Stra\u00DFe"}, true},
        // Texts are told ASCII or not eight bytes at a time: a mark in a later word or in the bytes after the
        // last whole word still sends them through folding.
        {"%@ ENDSWITH[c] 'LISTING 12345'", {"red listing 12345"}, true},
        {"%@ BEGINSWITH[d] 'red listing cafe'", {"red listing caf\u00E9"}, true},
        {"%@ BEGINSWITH[d] 'cafe red'", {"caf\u00E9 red listing"}, true},
        {"%@ ENDSWITH[d] 'cafe'", {"listing caf\u00E9"}, true},
        {"%@ CONTAINS[cd] 'G CAFE'", {"red listing caf\u00E9s"}, true},
        {"%@ BEGINSWITH[d] 'blue listing e'", {"blue listing e\u0301"}, true},
        {"%@ BEGINSWITH 'blue listing e'", {"blue listing e\u0301"}, true},
        {"title < 'D' AND title > 'C'", {}, true},
        {"title <[c] 'cb'", {}, true},
        {"quantity BETWEEN {5, 7}", {}, true},
        {"quantity BETWEEN {1, 5}", {}, true},
        {"quantity BETWEEN {6, 7}", {}, false},
        {"quantity BETWEEN %@", {plat::Value(plat::Array{7, 1})}, false},
        {"endTime BETWEEN %@", {plat::Value(plat::Array{plat::Date(999.0), plat::Date(1000.0)})}, true},
        {"endTime > %@", {plat::Date(1000.5)}, false},
        {"quantity IN {1, 5}", {}, true},
        {"quantity IN {1, 6}", {}, false},
        {"'beta' IN words", {}, true},
        {"%@ IN tags", {blue}, true},
        {"%@ IN tags", {item({{"name", "Blue"}})}, false},
        {"tags CONTAINS %@", {red}, true},
        {"'Crè' IN title", {}, true},
        {"parent.title == 'Parent'", {}, true},
        {"parent.missing.title == nil", {}, true},
        {"parent.title == %@", {plat::Value()}, false},
        {"attributes.colour == 'green'", {}, true},
        {"tags.@count == 2", {}, true},
        {"0 < tags.@count", {}, true},
        {"0 == empty.@count", {}, true},
        {"0 == missing.@count", {}, true},
        {"ANY tags.name == 'red'", {}, true},
        {"ANY tags.name ==[c] 'BLUE'", {}, true},
        {"ANY tags.name == 'green'", {}, false},
        {"ALL tags.price > 2", {}, true},
        {"ALL tags.price > 3", {}, false},
        {"NONE tags.name == 'green'", {}, true},
        {"NONE tags.name == 'red'", {}, false},
        {"ALL empty.name == 'x'", {}, true},
        {"ANY empty.name == 'x'", {}, false},
        {"NONE empty.name == 'x'", {}, true},
        {"ANY parent.title == 'Parent'", {}, true},
        {"ANY missing == 1", {}, false},
        {"0 < tags.@count AND !(ANY tags.name != 'red')", {}, false},
        {"0 == empty.@count OR NONE empty.name == 'x'", {}, true},
        {"tags.name == 'red'", {}, false},
        {"title MATCHES 'Caf. .*'", {}, true},
        {"title MATCHES 'caf. .*'", {}, false},
        {"title MATCHES[c] 'caf. .*'", {}, true},
        {"title MATCHES 'Caf'", {}, false},
        {"title MATCHES '('", {}, false},
        {"NOT quantity == 5", {}, false},
        {"quantity == 1 OR quantity == 5", {}, true},
        {"quantity == 5 AND paid == NO", {}, false},
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE OR NOT FALSEPREDICATE", {}, true},
        {"SELF == %@", {record}, true},
        {"SELF.quantity == 5", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto p = parse(c.format, c.args);
        // A null predicate would crash on the next line, so the test stops at the first format
        // that does not parse.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->evaluateWithObject(record), c.expected) << p->predicateFormat();
    }
    // A dictionary evaluates like a record.
    plat::Value dictionary(plat::Dictionary{{"status", 3}, {"paid", false}, {"refunded", false}});
    // The dictionary holds false where the format says NO, and an int 3 against a bound 3. The
    // second check changes only the bound status, so only that comparison can turn the result.
    EXPECT_TRUE(parse("status == %@ AND paid == NO AND refunded == NO", {3})->evaluateWithObject(dictionary));
    EXPECT_FALSE(parse("status == %@ AND paid == NO AND refunded == NO", {4})->evaluateWithObject(dictionary));
    // SELF against plain values, as the kit's text checks use it.
    EXPECT_TRUE(parse("self MATCHES %@", {"(?is:.*<html.*)"})->evaluateWithObject(plat::Value("a\n<HTML>")));
}

TEST(SDBPredicateTest, KeyPathsFlattenToManyStepsAndCountMissingCollectionsAsEmpty) {
    auto leaf = [](const char* id) { return item({{"id", id}}); };
    // Three children: one with items a and b, one with item c, and one with no items at all.
    auto group = item({{"children", plat::Array{item({{"items", plat::Array{leaf("a"), leaf("b")}}}),
                                                item({{"items", plat::Array{leaf("c")}}}), item({})}}});
    // Each step through a list gathers the results of its members into one flat list: a and b from
    // the first child, c from the second, nothing from the third. The child without items leaves
    // no nil gap, so the count below is 2 + 1 + 0 = 3.
    EXPECT_EQ(sdb::valueForKeyPath(group, "children.items.id"), plat::Value(plat::Array{"a", "b", "c"}));
    EXPECT_EQ(sdb::valueForKeyPath(group, "children.items.@count"), plat::Value(3));
    // @count turns an absent collection into 0, so "0 == nothing.@count" can be true. Without
    // @count the path stays nil, as the next check shows.
    EXPECT_EQ(sdb::valueForKeyPath(group, "nothing.@count"), plat::Value(0));
    EXPECT_TRUE(sdb::valueForKeyPath(group, "nothing.items").isNil());
    // "self" as a step yields the object itself, so the path goes on from the same dictionary.
    EXPECT_EQ(sdb::valueForKeyPath(plat::Value(plat::Dictionary{{"a", 1}}), "self.a"), plat::Value(1));
    EXPECT_TRUE(parse("ANY children.items.id == 'c'")->evaluateWithObject(group));
}

// MARK: tree walks

TEST(SDBPredicateTest, WalksCollectKeyPathsAndRebuildComparisons) {
    auto p = parse("title == %@ AND NOT (sku BEGINSWITH %@ OR 0 < variations.@count)", {"abc", "X"});
    // The walk goes down through AND, NOT and OR, and looks on both sides of a comparison:
    // variations.@count stands on the right. The constant 0 adds nothing, and the @count step
    // stays part of the path.
    EXPECT_EQ(p->evaluatedKeyPaths(), (std::set<std::string>{"title", "sku", "variations.@count"}));

    // Builds a new tree in which each comparison gets [cd], even the numeric "0 <", where text
    // folding has nothing to act on.
    auto insensitive = p->caseInsenstivePredicate();
    ASSERT_TRUE(insensitive);
    EXPECT_EQ(insensitive->predicateFormat(),
              "title ==[cd] \"abc\" AND NOT (sku BEGINSWITH[cd] \"X\" OR 0 <[cd] variations.@count)");
    // "ÀBC" folds to "abc", so the title matches. Inside the NOT, "y" does not begin with "X" and
    // the missing variations count as 0, so 0 < 0 is false; the OR is false, its NOT true, and the
    // whole is true.
    EXPECT_TRUE(insensitive->evaluateWithObject(item({{"title", "ÀBC"}, {"sku", "y"}})));
    // The same record still fails the first predicate, which shows that the walk did not alter it
    // in place.
    EXPECT_FALSE(p->evaluateWithObject(item({{"title", "ÀBC"}, {"sku", "y"}})));

    // The callback is asked about each comparison and returns what goes in its place, while the
    // AND, NOT and OR around it are rebuilt unchanged.
    auto replaced = p->predicateByReplacingComparisionPredicatesWith(
        [](const std::shared_ptr<const SDBComparisonPredicate>& c) -> SDBPredicatePtr {
            // Returning the comparison itself keeps it. The callback receives a pointer to const
            // but must return a plain predicate pointer, hence the cast. The constant on the left
            // of "0 < variations.@count" can also be asked for its key path, and simply differs
            // from "title".
            if (c->leftExpression()->keyPath() != "title") return std::const_pointer_cast<SDBComparisonPredicate>(c);
            return SDBPredicate::predicateWithValue(true);
        });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->predicateFormat(), "TRUEPREDICATE AND NOT (sku BEGINSWITH \"X\" OR 0 < variations.@count)");

    // Constant predicates are no part of what the walks accept.
    auto withConstant = parse("title == 'a' OR TRUEPREDICATE");
    // One constant predicate anywhere makes the whole walk give up, so "title" is not reported
    // either. An empty set therefore does not prove that a predicate reads no key paths.
    EXPECT_TRUE(withConstant->evaluatedKeyPaths().empty());
    EXPECT_FALSE(withConstant->caseInsenstivePredicate());
    // A callback that returns null for a comparison makes the whole result null; the comparison is
    // not just dropped.
    EXPECT_FALSE(p->predicateByReplacingComparisionPredicatesWith(
        [](const std::shared_ptr<const SDBComparisonPredicate>&) { return SDBPredicatePtr(); }));
}

// MARK: archive form

TEST(SDBPredicateTest, ArchiveFormIsTheDocumentedTree) {
    auto p = parse("NOT title ==[c] %@", {"abc"});
    // The numbers are part of the archive form: compound type 0 is NOT, operator 4 is "==",
    // options 1 is [c], and modifier 0 means neither ANY nor ALL. Renumbering an enumeration in
    // the code would change what existing archives mean, and this tree would no longer match.
    plat::Value expected(plat::Dictionary{
        {"kind", "compound"},
        {"type", plat::Value(plat::Number::fromInt64(0))},
        {"subpredicates", plat::Array{plat::Dictionary{
                              {"kind", "comparison"},
                              {"operator", plat::Value(plat::Number::fromInt64(4))},
                              {"modifier", plat::Value(plat::Number::fromInt64(0))},
                              {"options", plat::Value(plat::Number::fromInt64(1))},
                              {"left", plat::Dictionary{{"kind", "keyPath"}, {"keyPath", "title"}}},
                              {"right", plat::Dictionary{{"kind", "constant"}, {"value", "abc"}}},
                          }}},
    });
    auto archived = p->archivedValue();
    ASSERT_TRUE(archived);
    // Compares the complete tree, so an extra or renamed key fails as well as a wrong number.
    EXPECT_EQ(*archived, expected);
}

TEST(SDBPredicateTest, ArchiveRoundTripsEveryConstantKindDeterministically) {
    // The arguments cover text, a list, a fraction, a date, null and raw bytes, and the format
    // itself adds YES, nil and a literal list. ANY, ALL, NOT and [cd] are mixed in so that
    // modifiers and options have to survive as well.
    auto p = parse(
        "(title ==[cd] %@ OR ANY tags.name BEGINSWITH %@) AND NOT (quantity BETWEEN %@) AND ratio > %@ AND paid == YES"
        " AND endTime < %@ AND deleted == nil AND other == %@ AND SELF != %@ AND blob == %@ AND ALL n IN {1, 2}",
        {"Crème", "x", plat::Array{1, 5}, 0.25, plat::Date(12345.5), plat::Value::null(), "s", plat::Data{0, 1, 255}});
    QFError error;
    auto bytes = p->archivedData(&error);
    ASSERT_TRUE(bytes) << error.text();
    // Archiving twice must give identical bytes, so the order in which dictionary keys are written
    // must not vary between calls.
    EXPECT_EQ(*bytes, *p->archivedData());
    auto back = SDBPredicate::predicateWithArchivedData(*bytes, &error);
    ASSERT_TRUE(back) << error.text();
    // The restored predicate is checked in three ways: as a tree, as printed text, and by
    // archiving it again to the same bytes.
    EXPECT_TRUE(back->isEqualTo(*p)) << back->predicateFormat();
    EXPECT_EQ(back->predicateFormat(), p->predicateFormat());
    auto rebytes = back->archivedData();
    ASSERT_TRUE(rebytes);
    EXPECT_EQ(*rebytes, *bytes);

    // A record held as a constant has no archive form.
    auto withObject = parse("SELF == %@", {item({})});
    // The parser accepts an object as a constant, so the refusal comes only when the predicate is
    // archived, and with a different code from the one used for unreadable archives below.
    EXPECT_FALSE(withObject->archivedValue(&error));
    EXPECT_EQ(error.code, 4866);
}

TEST(SDBPredicateTest, MalformedArchivesAreRefused) {
    auto keyPath = [](const char* k) { return plat::Value(plat::Dictionary{{"kind", "keyPath"}, {"keyPath", k}}); };
    auto constant = plat::Value(plat::Dictionary{{"kind", "constant"}, {"value", 1}});
    // Builds a comparison that is valid except for what the caller passes in. Each case can then
    // be wrong in one place, so its refusal points to that place.
    auto comparison = [&](int64_t op, int64_t modifier, int64_t options, plat::Value left) {
        return plat::Value(plat::Dictionary{{"kind", "comparison"},
                                            {"operator", plat::Value(plat::Number::fromInt64(op))},
                                            {"modifier", plat::Value(plat::Number::fromInt64(modifier))},
                                            {"options", plat::Value(plat::Number::fromInt64(options))},
                                            {"left", std::move(left)},
                                            {"right", constant}});
    };
    auto compound = [](int64_t type, plat::Array subs) {
        return plat::Value(plat::Dictionary{
            {"kind", "compound"}, {"type", plat::Value(plat::Number::fromInt64(type))}, {"subpredicates", subs}});
    };
    plat::Value deep = comparison(4, 0, 0, keyPath("a"));
    // Wraps a valid comparison in 70 NOTs. Each level is well formed by itself, so only the depth
    // can be the reason for refusal.
    for (int i = 0; i < 70; ++i) deep = compound(0, {deep});
    // The operator, modifier, options and compound type cases each use a number the reader does
    // not accept; it must refuse them and not fall back to a default. "missing left" passes a nil
    // value under that key. NOT takes exactly one subpredicate, so two are refused.
    const std::pair<const char*, plat::Value> cases[] = {
        {"not a dictionary", plat::Value("title == 1")},
        {"unknown kind", plat::Value(plat::Dictionary{{"kind", "block"}})},
        {"unknown operator", comparison(6, 0, 0, keyPath("a"))},
        {"unknown modifier", comparison(4, 3, 0, keyPath("a"))},
        {"unknown options", comparison(4, 0, 8, keyPath("a"))},
        {"empty key path", comparison(4, 0, 0, keyPath(""))},
        {"missing left", comparison(4, 0, 0, plat::Value())},
        {"NOT of two", compound(0, {comparison(4, 0, 0, keyPath("a")), comparison(4, 0, 0, keyPath("b"))})},
        {"unknown compound", compound(3, {})},
        {"nested too deeply", deep},
    };
    for (const auto& [name, archive] : cases) {
        SCOPED_TRACE(name);
        QFError error;
        EXPECT_FALSE(SDBPredicate::predicateWithArchivedValue(archive, &error));
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        // Any malformed tree gives this one code, whatever is wrong with it.
        EXPECT_EQ(error.code, 4864);
    }
    QFError error;
    // These bytes are the first letters of a binary property list header and nothing more. Here
    // decoding fails before there is a tree to check, yet the caller gets the same code as for a
    // malformed tree.
    EXPECT_FALSE(SDBPredicate::predicateWithArchivedData(plat::Data{'b', 'p', 'l', 'i', 's', 't'}, &error));
    EXPECT_EQ(error.code, 4864);
}

}  // namespace
