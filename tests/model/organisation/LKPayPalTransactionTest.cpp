// PayPal transactions: the derived texts shown for a payment, read directly and by name, and the full-text value.
#include <gtest/gtest.h>

#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "tests/support/StoreFixture.h"

namespace {

using Text = std::optional<std::string>;

// The classes are registered before the payment is created. It is declared after the store and so
// released before it.
class LKPayPalTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        payment = LKPayPalTransaction::create(store.context());
    }
    lktest::StoreFixture store;
    std::shared_ptr<LKPayPalTransaction> payment;
};

// The reason is shown in brackets only while the status is Pending, and a nil status gives no text
// whatever the reason says.
TEST_F(LKPayPalTransactionTest, ConsolidatedStatus) {
    struct Case {
        Text status, reason, shown;
    };
    // An empty reason counts as none, so no empty brackets appear.
    const Case cases[] = {{"Pending", "echeck", "Pending (echeck)"},
                          {"Pending", std::nullopt, "Pending"},
                          {"Pending", "", "Pending"},
                          {"Completed", "echeck", "Completed"},
                          {std::nullopt, "echeck", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.value_or("(nil)") + "/" + c.reason.value_or("(nil)"));
        // The same payment serves all cases, so both fields are set each time, nil included, to
        // clear what the previous case left.
        payment->setPaymentStatus(c.status);
        payment->setPendingReason(c.reason);
        EXPECT_EQ(payment->consolidatedStatus(), c.shown);
        EXPECT_EQ(payment->localizedStatus(), c.shown);  // the string table answers the key itself
        // Access by name must answer an empty value for a missing text, not an empty string.
        EXPECT_EQ(payment->valueForKey("consolidatedStatus"), c.shown ? plat::Value(*c.shown) : plat::Value());
    }
}

TEST_F(LKPayPalTransactionTest, ConsolidatedTransactionType) {
    struct Case {
        Text type, paymentType, shown;
    };
    // Only send-money adds the payment type, and a missing one is printed as (null) inside the
    // brackets. The other known types have fixed texts, and a type without one, such as
    // virtual-terminal, comes back unchanged.
    const Case cases[] = {{"send-money", "instant", "Send-Money (instant)"},
                          {"send-money", std::nullopt, "Send-Money ((null))"},
                          {"cart", std::nullopt, "Cart"},
                          {"express-checkout", std::nullopt, "Express-Checkout"},
                          {"web-accept", std::nullopt, "Web-Accept"},
                          {"subscr-payment", std::nullopt, "Subscription Payment"},
                          {"mercht-pmt", std::nullopt, "Merchant Payment"},
                          {"virtual-terminal", std::nullopt, "virtual-terminal"},
                          {std::nullopt, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.value_or("(nil)"));
        payment->setTransactionType(c.type);
        payment->setPaymentType(c.paymentType);
        EXPECT_EQ(payment->consolidatedTransactionType(), c.shown);
        EXPECT_EQ(payment->localizedTransactionType(), c.shown);
        EXPECT_EQ(payment->valueForKey("consolidatedTransactionType"),
                  c.shown ? plat::Value(*c.shown) : plat::Value());
    }
}

TEST_F(LKPayPalTransactionTest, AmountsAndFullTextValue) {
    // A missing fee reads as zero, but the fee text is nil, so callers can tell no fee from a fee
    // of nothing.
    EXPECT_EQ(payment->feeAsNumber(), 0.0f);
    EXPECT_EQ(payment->grossMinusFeeAmountLocalizedString(), std::nullopt);
    EXPECT_EQ(payment->feeAmountWithPrefixLocalizedString(), std::nullopt);
    auto gross = LKAmount::create(store.context(), 10.0f, std::string("EUR"));
    payment->setGross(gross);
    EXPECT_EQ(payment->grossMinusFeeAmountLocalizedString(), gross->localizedCurrencyString());  // no fee: 10
    auto fee = LKAmount::create(store.context(), 0.5f, std::string("EUR"));
    payment->setFee(fee);
    EXPECT_EQ(payment->feeAsNumber(), 0.5f);
    // One half is exact in both float and double, so comparing for equality works here. A fee like
    // 0.1 would differ after widening.
    EXPECT_EQ(payment->valueForKey("feeAsNumber").doubleValue(), 0.5);
    // 10 minus 0.5 gives 9.5, formatted through the gross amount and so in its currency.
    EXPECT_EQ(payment->grossMinusFeeAmountLocalizedString(), gross->amountWithLocalizedCurrencyStringFromAmount(9.5));
    EXPECT_EQ(payment->feeAmountWithPrefixLocalizedString(), "Fee: " + fee->localizedCurrencyString());
    // The fee is still set at this point, which shows that without a gross amount there is no net
    // text at all.
    payment->setGross(sdb::Ref<LKAmount>());
    EXPECT_EQ(payment->grossMinusFeeAmountLocalizedString(), std::nullopt);

    EXPECT_EQ(payment->fullTextSearchValue(), std::nullopt);
    payment->setPayerName(std::string("Ann Lee"));
    payment->setMemo(std::string("thanks"));
    // The memo comes before the payer name although it was set last: the order is fixed by the
    // method. Absent fields leave no extra spaces.
    EXPECT_EQ(payment->fullTextSearchValue(), "thanks Ann Lee");
}

}  // namespace
