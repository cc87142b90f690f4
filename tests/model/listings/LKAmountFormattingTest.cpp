/*
 * Checks how amounts become text and are read back, in a plain form and in the form of a locale,
 * and how currency symbols are found and cached. The formatting functions take the amount and the
 * locale with each call, so the tests need no store and no fixture. Results must not depend on
 * earlier calls or on other threads, which is why currencies are mixed within a test.
 */
#include "model/listings/LKAmountFormatting.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/listings/LKCurrencyNameCache.h"

namespace {

TEST(LKAmountFormattingTest, PlainTextUsesTheStoredFloat) {
    struct Case {
        float amount;
        const char* text;
    };
    // 1.005f lies just below 1.005 and 2.005f just above 2.005.
    for (const auto& c : {Case{1.005f, "1.00"}, Case{2.005f, "2.01"}, Case{0.0f, "0.00"}, Case{-3.5f, "-3.50"},
                          Case{1234567.0f, "1234567.00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lk::amountString(c.amount), c.text);
    }
}

TEST(LKAmountFormattingTest, PlainTextIsReadLikeAFloatValue) {
    struct Case {
        const char* text;
        float amount;
    };
    // Leading blanks and a plus sign are accepted, and reading stops where the number ends: "
    // 7.25 EUR" gives 7.25. Text that does not begin with a number gives 0.0, as "EUR 7" does.
    for (const auto& c : {Case{"12.5", 12.5f}, Case{"  7.25 EUR", 7.25f}, Case{"+3", 3.0f}, Case{"-0.5", -0.5f},
                          Case{"abc", 0.0f}, Case{"", 0.0f}, Case{"EUR 7", 0.0f}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lk::amountFromString(c.text), c.amount);
    }
}

TEST(LKAmountFormattingTest, PriceTextFollowsTheLocaleWithTwoDecimalsAndNoGrouping) {
    EXPECT_EQ(lk::localizedAmountString(0.5f, "en_US"), "0.50");
    EXPECT_EQ(lk::localizedAmountString(1234.5f, "en_US"), "1234.50");
    EXPECT_EQ(lk::localizedAmountString(1234.5f, "de_DE"), "1234,50");
    // A negative value keeps its sign, so that reading the text back gives the same amount.
    EXPECT_EQ(lk::localizedAmountString(-2.0f, "en_US"), "-2.00");
    EXPECT_EQ(lk::amountFromLocalizedString("-2.00", "en_US"), -2.0f);
    EXPECT_EQ(lk::amountFromLocalizedString("12,34", "de_DE"), 12.34f);
    // Unlike the plain reader, the localized one wants the whole text to be a number; trailing
    // letters make the result 0.0 and not 12.34.
    EXPECT_EQ(lk::amountFromLocalizedString("12.34abc", "en_US"), 0.0f);
    EXPECT_EQ(lk::amountFromLocalizedString("abc", "en_US"), 0.0f);
}

TEST(LKAmountFormattingTest, CurrencyTextShowsTheAskedCurrency) {
    EXPECT_EQ(lk::localizedCurrencyString(5.0, "USD", "en_US"), "$5.00");
    EXPECT_EQ(lk::localizedCurrencyString(5.0, "EUR", "de_DE"), "5,00\u00a0\u20ac");
    // Currency text groups the thousands, which the price text above does not.
    EXPECT_EQ(lk::localizedCurrencyString(1234.5, "EUR", "en_US"), "\u20ac1,234.50");
    // Asking for another currency in between does not change the next answer.
    EXPECT_EQ(lk::localizedCurrencyString(5.0, "USD", "en_US"), "$5.00");
}

TEST(LKAmountFormattingTest, ThreadsFormatIndependently) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // its own element of a vector that is never resized, so no lock is needed.
        threads.emplace_back([&, i] {
            const char* code = i % 2 ? "EUR" : "USD";
            for (int n = 0; n < 200; ++n) results[i] = lk::localizedCurrencyString(1.0, code, "en_US");
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? "\u20ac1.00" : "$1.00");
}

TEST(LKCurrencyNameCacheTest, NamesComeFromTheLocaleOfTheIdentifierAndAreCached) {
    LKCurrencyNameCache cache;
    // Whether "$" or "US$" depends on ICU's fallback for the identifier read as a locale.
    auto dollar = cache.currencyNameForLocaleIdentifier("USD");
    ASSERT_TRUE(dollar);
    EXPECT_NE(dollar->find('$'), std::string::npos);
    EXPECT_EQ(cache.currencyNameForLocaleIdentifier("EUR"), "\u20ac");
    EXPECT_EQ(cache.currencyNameForLocaleIdentifier(""), std::nullopt);
    // The empty identifier gave no name and left no entry, so the cache holds just the two that
    // were found.
    EXPECT_EQ(cache.currencyNameCache(), (std::map<std::string, std::string>{{"EUR", "\u20ac"}, {"USD", *dollar}}));
    EXPECT_EQ(&LKCurrencyNameCache::sharedLKCurrencyNameCache(), &LKCurrencyNameCache::sharedLKCurrencyNameCache());
}

}  // namespace
