#include "model/listings/LKAmount.h"

#include <gtest/gtest.h>

#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

class LKAmountTest : public ::testing::Test {
protected:
    void SetUp() override { lk::registerListingClasses(); }
    std::shared_ptr<LKAmount> amount(float value, std::optional<std::string> code = std::nullopt) {
        return LKAmount::create(store.context(), value, std::move(code));
    }
    lktest::StoreFixture store;
};

TEST_F(LKAmountTest, ZeroStandsForNoValue) {
    auto a = LKAmount::create(store.context());
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->representsNilObject());
    EXPECT_EQ(a->currencyCode(), std::nullopt);
    a->setAmount(0.01f);
    EXPECT_FALSE(a->representsNilObject());
    a->setAmountString("abc");
    EXPECT_EQ(a->amount(), 0.0f);
    EXPECT_TRUE(a->representsNilObject());
    a->setAmount(-0.0f);
    EXPECT_TRUE(a->representsNilObject());
    // A nil set by name gives 0.0 rather than failing.
    a->setAmount(3.0f);
    EXPECT_TRUE(a->setValueForKey(plat::Value(), "amount"));
    EXPECT_EQ(a->amount(), 0.0f);
}

TEST_F(LKAmountTest, SiteGivesTheFirstCurrency) {
    EXPECT_EQ(LKAmount::createWithSiteID(store.context(), 1.0f, 2)->currencyCode(), "CAD");
    EXPECT_EQ(LKAmount::createWithSiteID(store.context(), 1.0f, 77)->currencyCode(), "EUR");
    EXPECT_EQ(LKAmount::createWithSiteID(store.context(), 1.0f, 4711)->currencyCode(), std::nullopt);
}

TEST_F(LKAmountTest, TextsAndCurrencyName) {
    EXPECT_EQ(amount(1.005f)->amountString(), "1.00");
    EXPECT_EQ(amount(2.005f)->amountString(), "2.01");
    EXPECT_EQ(amount(5.0f)->currencyName(), "");
    EXPECT_EQ(amount(5.0f, "EUR")->currencyName(), "\u20ac");
    auto a = amount(0.0f, "EUR");
    a->setLocalizedAmountString(a->localizedAmountString());
    EXPECT_EQ(a->amount(), 0.0f);
    a->setAmount(12.5f);
    auto text = a->localizedAmountString();
    a->setAmount(0.0f);
    a->setLocalizedAmountString(text);
    EXPECT_EQ(a->amount(), 12.5f);
    EXPECT_NE(a->localizedCurrencyString().find("12"), std::string::npos);
}

TEST_F(LKAmountTest, Equality) {
    struct Case {
        const char* name;
        float a;
        std::optional<std::string> codeA;
        float b;
        std::optional<std::string> codeB;
        bool equal;
    };
    const Case cases[] = {
        {"both without currency", 5.0f, std::nullopt, 5.0f, std::nullopt, true},
        {"currency against none", 5.0f, "USD", 5.0f, std::nullopt, false},
        {"none against currency", 5.0f, std::nullopt, 5.0f, "USD", false},
        {"same currency", 5.0f, "USD", 5.0f, "USD", true},
        {"other currency", 5.0f, "USD", 5.0f, "EUR", false},
        {"tiny difference", 5.0f, std::nullopt, 5.000001f, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(amount(c.a, c.codeA)->isEqualToAmount(amount(c.b, c.codeB).get()), c.equal);
    }
    EXPECT_FALSE(amount(5.0f)->isEqualToAmount(nullptr));
    EXPECT_TRUE(amount(5.0f)->isEqualToFloat(5.009f));
    EXPECT_FALSE(amount(5.0f)->isEqualToFloat(5.01f));
    EXPECT_EQ(amount(1.0f, "USD")->compare(amount(2.0f, "EUR").get()), -1);
    EXPECT_EQ(amount(2.0f)->compare(amount(2.0f).get()), 0);
    EXPECT_EQ(amount(-1.0f)->compare(nullptr), -1);
}

TEST_F(LKAmountTest, AddingKeepsTheReceiversCurrency) {
    struct Case {
        const char* name;
        bool withOther;
        int64_t times;
        float expected;
    };
    const Case cases[] = {
        {"three times", true, 3, 17.5f}, {"zero times", true, 0, 10.0f},
        {"no other", false, 3, 10.0f},   {"negative count subtracts", true, -2, 5.0f},
    };
    auto base = amount(10.0f, "EUR");
    auto other = amount(2.5f, "USD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sum = base->amountByAddingAmount(c.withOther ? other.get() : nullptr, c.times);
        ASSERT_TRUE(sum);
        EXPECT_EQ(sum->amount(), c.expected);
        EXPECT_EQ(sum->currencyCode(), "EUR");
        EXPECT_NE(sum->uuid(), base->uuid());
    }
    EXPECT_EQ(base->amountByAddingAmount(other.get())->amount(), 12.5f);
    EXPECT_EQ(base->amount(), 10.0f);
}

}  // namespace

namespace {

size_t amountsOnDisk(lktest::StoreFixture& store) {
    store.close();
    size_t count = 0;
    for (const auto& key : store.keysOnDisk()) count += key.rfind("/obj/LKAmount/", 0) == 0;
    store.reopen();
    return count;
}

TEST(LKAmountStoreTest, AmountsWithoutValueLeaveNoRecordsBehind) {
    lk::registerListingClasses();
    lktest::StoreFixture store;
    {
        auto service = LKEbayShippingService::create(store.context(), 0);
        service->incrementPersistentReferenceCount();
        service->fee()->setAmount(4.5f);
        ASSERT_TRUE(service->saveRecursively());
    }
    // The fee is kept; the additional fee and surcharge of 0.0 are not stored in the service and leave nothing.
    EXPECT_EQ(amountsOnDisk(store), 1u);
}

}  // namespace
