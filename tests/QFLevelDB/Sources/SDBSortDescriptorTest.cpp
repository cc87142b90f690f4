// Sort descriptors: a strict weak order over every kind of value, the named string comparisons, key paths and the
// archive form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "QFLevelDB/Sources/SDBSortDescriptor.h"

namespace {

// These tests pin down how sort descriptors compare, first as a mathematical order over single
// values, then by sorting records, and last through the archive form. The order test runs every
// pair and triple of a mixed list through three named comparisons, since a comparison that breaks
// the rules of a strict weak order makes the standard sorts undefined. The sorting test reuses one
// list of rows, so each result is the input of the next sort. The archive test writes a descriptor
// out, reads it back and checks the errors for forms that cannot be written or read.
TEST(SDBSortDescriptorTest, OrderIsStrictWeakOverMixedValues) {
    // NaN is the hard case: with plain number comparison it would tie with both 1 and 2.5 while 1
    // is less than 2.5, so ties would not carry over. It is in the list twice, so two separate NaN
    // values are compared as well.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<plat::Value> values = {plat::Value(),
                                             plat::Value::null(),
                                             plat::Value(nan),
                                             plat::Value(-1),
                                             plat::Value(2.5),
                                             plat::Value(true),
                                             plat::Value(1),
                                             plat::Value("b"),
                                             plat::Value("B"),
                                             plat::Value("a"),
                                             plat::Value(plat::Date(5.0)),
                                             plat::Value(plat::Data{1}),
                                             plat::Value(plat::Array{1}),
                                             plat::Value(nan)};
    for (const char* selector : {"compare:", "caseInsensitiveCompare:", "localizedCompare:"}) {
        SCOPED_TRACE(selector);
        auto d = SDBSortDescriptor::sortDescriptorWithKey("k", true, selector);
        auto less = [&](const plat::Value& a, const plat::Value& b) { return d->compareValues(a, b) < 0; };
        for (const auto& a : values) {
            EXPECT_FALSE(less(a, a)) << a.description();
            for (const auto& b : values) {
                // Swapping the arguments must flip the sign exactly; a tie must therefore give 0
                // both ways.
                EXPECT_EQ(d->compareValues(a, b), -d->compareValues(b, a)) << a.description() << " " << b.description();
                for (const auto& c : values) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c));
                    }
                    // Two values tie when neither is less than the other. If a ties with b and b
                    // with c, a must tie with c, or a sort could not group equal values.
                    const bool abEqual = !less(a, b) && !less(b, a);
                    const bool bcEqual = !less(b, c) && !less(c, b);
                    if (abEqual && bcEqual) {
                        EXPECT_TRUE(!less(a, c) && !less(c, a));
                    }
                }
            }
        }
    }
}

TEST(SDBSortDescriptorTest, SortsRecordsByKeyPathInEitherDirection) {
    auto row = [](plat::Value title, plat::Value when) {
        return plat::Value(plat::Dictionary{{"title", std::move(title)}, {"meta", plat::Dictionary{{"when", when}}}});
    };
    // The titles differ in case and one row has no date, so each descriptor below gives an order
    // that shows which rule it used.
    std::vector<plat::Value> rows = {row("b", plat::Date(3.0)), row("B", plat::Value()), row("a", plat::Date(-1.0)),
                                     row("C", plat::Date(2.0))};
    auto titles = [&] {
        std::string out;
        for (const auto& r : rows) out += r["title"].stringValue();
        return out;
    };
    auto sortBy = [&](const SDBSortDescriptorPtr& d) {
        // The stable sort keeps tied rows in the order the previous sort left them, which the
        // case-insensitive result relies on.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const plat::Value& a, const plat::Value& b) { return d->compareObject(a, b) < 0; });
    };
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("title", true));
    // Plain comparison goes by character code, so the capitals B (66) and C (67) come before a
    // (97) and b (98).
    EXPECT_EQ(titles(), "BCab");
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("title", true, "caseInsensitiveCompare:"));
    EXPECT_EQ(titles(), "aBbC");  // B and b tie and keep their order
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("title", true, "localizedCompare:"));
    // Here letters are ordered first and case only breaks the tie, with lowercase ahead: b moves
    // before B although the previous order had B first.
    EXPECT_EQ(titles(), "abBC");
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("meta.when", true));
    EXPECT_EQ(titles(), "BaCb");  // the missing date first
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("meta.when", true)->reversedSortDescriptor());
    // Reversing turns the whole order round, the missing value included: dates 3, 2, -1, then the
    // row without one.
    EXPECT_EQ(titles(), "bCaB");
    // A custom comparison replaces the named one. All titles are one character long, so the length
    // difference is 0 and the second term alone decides, giving character order again.
    sortBy(SDBSortDescriptor::sortDescriptorWithKey("title", true, [](const plat::Value& a, const plat::Value& b) {
        return static_cast<int>(a.stringValue().size()) - static_cast<int>(b.stringValue().size()) +
               (a.stringValue() < b.stringValue()   ? -1
                : a.stringValue() > b.stringValue() ? 1
                                                    : 0);
    }));
    EXPECT_EQ(titles(), "BCab");
}

TEST(SDBSortDescriptorTest, ArchiveKeepsKeyDirectionAndSelector) {
    auto d = SDBSortDescriptor::sortDescriptorWithKey("endTime", false, "localizedCaseInsensitiveCompare:");
    auto archived = d->archivedValue();
    ASSERT_TRUE(archived);
    EXPECT_EQ(*archived,
              plat::Value(plat::Dictionary{
                  {"key", "endTime"}, {"ascending", false}, {"selector", "localizedCaseInsensitiveCompare:"}}));
    auto back = SDBSortDescriptor::sortDescriptorWithArchivedValue(*archived);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualTo(*d));
    EXPECT_FALSE(back->isEqualTo(*d->reversedSortDescriptor()));

    QFError error;
    // A descriptor built on a function has no selector name to write down, so archiving it gives
    // no value and fills in the error.
    EXPECT_FALSE(
        SDBSortDescriptor::sortDescriptorWithKey("k", true, [](auto&, auto&) { return 0; })->archivedValue(&error));
    EXPECT_EQ(error.code, 4866);
    // Three forms are refused on reading: a value that is not a dictionary, a dictionary without a
    // selector, and one whose selector is not a string comparison.
    for (const auto& bad :
         {plat::Value("title"), plat::Value(plat::Dictionary{{"key", "t"}, {"ascending", true}}),
          plat::Value(plat::Dictionary{{"key", "t"}, {"ascending", true}, {"selector", "dealloc"}})}) {
        EXPECT_FALSE(SDBSortDescriptor::sortDescriptorWithArchivedValue(bad, &error));
        EXPECT_EQ(error.code, 4864);
    }
    EXPECT_TRUE(SDBSortDescriptor::stringsAnswerSelector("compare:"));
    EXPECT_FALSE(SDBSortDescriptor::stringsAnswerSelector("compareByState:"));
}

}  // namespace
