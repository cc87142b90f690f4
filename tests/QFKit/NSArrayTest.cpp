// Array helpers and the merge localizer.
#include "QFKit/NSArray+QFExtensions.h"

#include <gtest/gtest.h>

// g++ 12 reports nested dictionary literals as maybe-uninitialized (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "QFKit/QFMiscMergeLocalizer.h"
#include "platform/PropertyList.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using lktest::ScopedEnv;
using lktest::TempDir;
using plat::Array;
using plat::Dictionary;
using plat::Value;

namespace {

/// An object read by key through plat::Object.
class Item : public plat::Object {
public:
    // Stands for an element that is no dictionary. It knows the one key "site" and answers nil for
    // others, like a dictionary without an entry.
    explicit Item(Value site) : site_(std::move(site)) {}
    std::string className() const override { return "Item"; }
    Value valueForKey(std::string_view key) const override { return key == "site" ? site_ : Value(); }

private:
    Value site_;
};

// Makes one element per character, so "abc" gives three one-letter texts.
Array letters(const char* s) {
    Array a;
    for (; *s; ++s) a.push_back(std::string(1, *s));
    return a;
}

// Writes each part as one text, so that the expected splits can be given briefly: the part {a, d,
// g} becomes "adg".
Array joined(const std::vector<Array>& parts) {
    Array out;
    for (const auto& p : parts) {
        std::string s;
        for (const auto& v : p) s += v.stringValue();
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Round robin deals element i to part i modulo the count, so with 3 parts a, d and g (0, 3, 6)
// meet in the first. The continuous split gives each part 7 / 3 = 2 elements and the last one the
// remainder too. A count above the number of elements, or -1, gives one part per element, and 0
// gives no parts.
TEST(NSArrayTest, SplitsRoundRobinAndContinuously) {
    Array seven = letters("abcdefg");
    struct Case {
        int64_t count;
        Array roundRobin;
        Array continuous;
    } cases[] = {{3, {"adg", "be", "cf"}, {"ab", "cd", "efg"}},
                 {1, {"abcdefg"}, {"abcdefg"}},
                 {10, letters("abcdefg"), letters("abcdefg")},
                 {-1, letters("abcdefg"), letters("abcdefg")},
                 {0, {}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(joined(splitIntoSubarrays(seven, c.count)), c.roundRobin);
        EXPECT_EQ(joined(splitIntoContinousSubarrays(seven, c.count)), c.continuous);
    }
    // No elements give no parts, rather than three empty ones.
    EXPECT_TRUE(splitIntoSubarrays({}, 3).empty());
}

TEST(NSArrayTest, SearchesByKeyOverDictionariesAndObjects) {
    // The list mixes dictionaries, an object, an element without the key and a plain text, which
    // has no keys at all and must be passed over.
    Array items{Value(Dictionary{{"site", 77}, {"id", "a"}}), Value(std::make_shared<Item>(Value(0))),
                Value(Dictionary{{"id", "c"}}), Value(Dictionary{{"site", 77}, {"id", "d"}}), Value("plain")};
    EXPECT_EQ(firstObjectWithValueForKey(items, "site", 77)["id"], Value("a"));
    EXPECT_EQ(lastObjectWithValueForKey(items, "site", 77)["id"], Value("d"));
    EXPECT_EQ(objectsWithValueForKey(items, "site", 77).size(), 2u);
    // Zero is a value like any other and is found at index 1; it is not taken for a missing one.
    EXPECT_EQ(indexOfFirstObjectWithValueForKey(items, "site", 0), 1);
    EXPECT_EQ(indexOfFirstObjectWithValueForKey(items, "site", Value()), kQFNotFound);  // nil never matches
    EXPECT_EQ(indexOfFirstObjectWithValueForKey({}, "site", 77), kQFNotFound);
    EXPECT_TRUE(firstObjectWithValueForKey(items, "site", 3).isNil());
    // Elements without the key add nothing, while duplicates stay and the order is kept.
    EXPECT_EQ(arrayByMergingObjectValuesForKey(items, "site"), (Array{77, 0, 77}));

    Array nested{Value(Dictionary{{"seller", Dictionary{{"name", "x"}}}}), Value(Dictionary{{"seller", Dictionary{{"name", "y"}}}})};
    EXPECT_EQ(firstObjectWithValueForKeyPath(nested, "seller.name", "y"), nested[1]);
    Array withArrays{Value(Dictionary{{"tags", Array{1, 2}}})};
    EXPECT_EQ(arrayByMergingObjectValuesForKey(withArrays, "tags"), (Array{Value(Array{1, 2})}));  // not flattened
}

TEST(NSArrayTest, EqualValuesAcrossElements) {
    Array allMissing{Value(Dictionary{}), Value(Dictionary{})};
    Array someMissing{Value(Dictionary{{"k", 1}}), Value(Dictionary{})};
    // The integer 1 and the floating 1.0 count as equal.
    Array equal{Value(Dictionary{{"k", 1}}), Value(Dictionary{{"k", 1.0}})};
    Array differ{Value(Dictionary{{"k", 1}}), Value(Dictionary{{"k", 2}})};
    // A key missing everywhere counts as equal, but missing in only one element does not. The
    // swapped order below checks this with the missing one in front, too.
    EXPECT_TRUE(allObjectsHaveEqualValuesForKeys(allMissing, {"k"}));
    EXPECT_FALSE(allObjectsHaveEqualValuesForKeys(someMissing, {"k"}));
    EXPECT_FALSE(allObjectsHaveEqualValuesForKeys(Array{someMissing[1], someMissing[0]}, {"k"}));
    EXPECT_TRUE(allObjectsHaveEqualValuesForKeys(equal, {"k"}));
    EXPECT_FALSE(allObjectsHaveEqualValuesForKeys(differ, {"k"}));
    // With no keys or no elements there is nothing that could differ, so the answer is true.
    EXPECT_TRUE(allObjectsHaveEqualValuesForKeys(differ, {}));
    EXPECT_TRUE(allObjectsHaveEqualValuesForKeys({}, {"k"}));
}

TEST(NSArrayTest, SortingContainmentAndLocalizedJoins) {
    // Only the comparison uses integers (-3, 2, 7, 10); the elements come back unchanged, texts as
    // texts and 7.9 with its fraction. Sorted as text, "10" would come before 2.
    EXPECT_EQ(sortedArrayByIntValue(Array{"10", 2, "-3", 7.9}), (Array{"-3", 2, 7.9, "10"}));
    EXPECT_TRUE(containsAllObjectsFromArray(Array{1, 2, 3}, Array{3, 1}));
    EXPECT_FALSE(containsAllObjectsFromArray(Array{1, 2, 3}, Array{4}));
    EXPECT_TRUE(containsAllObjectsFromArray(Array{}, Array{}));
    Array dicts{Value(Dictionary{{"a", 1}}), Value(Dictionary{})};
    // The dictionaries are changed in place, and one without the key gains it.
    setObjectValuesForKeysWithDictionary(dicts, {{"b", 2}});
    EXPECT_EQ(dicts[1], Value(Dictionary{{"b", 2}}));

    TempDir dir;
    // The string tables are looked up in this directory. The variable is declared after the
    // directory, so it is destroyed first and never outlives it.
    ScopedEnv env("LK_RESOURCES_DIR", dir.path());
    ASSERT_TRUE(plat::writePropertyListToFile(Value(Dictionary{{"red", "Rot"}, {"blue", "Blau"}}),
                                              dir.file("Colors.strings"), plat::PropertyListFormat::Binary));
    // A text without an entry, here "green", stands for itself, and the order is kept.
    EXPECT_EQ(localizedComponentsFromTable(Array{"red", "green", "blue"}, "Colors", ", "), "Rot, green, Blau");
    // Without a table name the Colors table is not consulted, so "red" stays as it is although
    // that table has "Rot" for it.
    EXPECT_EQ(localizedComponentsJoinedByString(Array{"red"}, "-"), "red");
    // Byte order would put the capital C first, so this order shows that case does not decide.
    EXPECT_EQ(sortedArrayByLocalizedStringValue(Array{"b", "C", "a"}), (Array{"a", "b", "C"}));
}

namespace {
class PriceLocalizer : public QFMiscMergeLocalizer {
protected:
    // A subclass answers its own keys here. An empty optional means that the key is not its own,
    // and the base class then goes on to the table.
    std::optional<Value> ownValueForKey(std::string_view key) const override {
        if (key == "price") return Value("9.99");
        return std::nullopt;
    }
};
}  // namespace

TEST(QFMiscMergeLocalizerTest, AnswersOwnKeysElseEscapedTableTexts) {
    TempDir dir;
    ScopedEnv env("LK_RESOURCES_DIR", dir.path());
    ASSERT_TRUE(plat::writePropertyListToFile(Value(Dictionary{{"Handling Time", "Bearbeitungszeit <3 Tage>"}}),
                                              dir.file("WebViewLocalizable.strings"), plat::PropertyListFormat::XML));
    PriceLocalizer localizer;
    EXPECT_EQ(localizer.valueForKey("price"), Value("9.99"));
    // Merge keys use underscores where the table has spaces, so Handling_Time is looked up as
    // "Handling Time". The text found is then escaped for HTML.
    EXPECT_EQ(localizer.valueForKey("Handling_Time"), Value("Bearbeitungszeit &lt;3 Tage&gt;"));
    // A key without an entry gives its own name with the underscores turned into spaces.
    EXPECT_EQ(localizer.valueForKey("Shipping_Cost"), Value("Shipping Cost"));
    EXPECT_EQ(QFMiscMergeLocalizer::htmlStringForString("Gr\u00FC\u00DFe\n\u00E9"), "Gr&#252;&#223;e<br>&#233;");
    // Characters outside ASCII are written as UTF-16 units, so one beyond U+FFFF gives two
    // references: U+1F600 is the pair D83D and DE00, in decimal 55357 and 56832.
    EXPECT_EQ(QFMiscMergeLocalizer::htmlStringForString("\U0001F600 & more"), "&#55357;&#56832; &amp; more");
}
