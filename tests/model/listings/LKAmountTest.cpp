/*
 * Checks the amount object by itself and then as the fee of a shipping service that is saved,
 * closed and opened again. The rule behind most of it is that 0.0 means no value: a holder saved
 * with such an amount stores no reference to it, and the amount's record goes away. The store
 * tests therefore compare the stored counts and records with the references that stored objects
 * really hold. They read the store after closing it, so that they see what is on disk and not what
 * is in memory.
 */
#include "model/listings/LKAmount.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreAudit.h"
#include "tests/support/StoreFixture.h"

namespace {

class LKAmountTest : public ::testing::Test {
protected:
    // The store member is already constructed when this runs, so the classes are registered after
    // the store is made but before a test creates its first object.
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
    // Negative zero compares equal to 0.0, so it counts as no value too.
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
    // The text of a zero amount must read back as zero. No locale is named, so the text is written
    // and read with the same default one.
    a->setLocalizedAmountString(a->localizedAmountString());
    EXPECT_EQ(a->amount(), 0.0f);
    a->setAmount(12.5f);
    auto text = a->localizedAmountString();
    a->setAmount(0.0f);
    a->setLocalizedAmountString(text);
    EXPECT_EQ(a->amount(), 12.5f);
    // Looks just for the digits, because symbol, separator and their places depend on the default
    // locale.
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
        // The amounts are temporaries that live until the end of this full expression, so the
        // pointer from get() stays valid during the call.
        EXPECT_EQ(amount(c.a, c.codeA)->isEqualToAmount(amount(c.b, c.codeB).get()), c.equal);
    }
    EXPECT_FALSE(amount(5.0f)->isEqualToAmount(nullptr));
    // Comparing with a float allows a difference below 0.01, so 5.009 still equals 5.0 and 5.01
    // does not. Comparing two amounts is exact, as the tiny difference in the table shows.
    EXPECT_TRUE(amount(5.0f)->isEqualToFloat(5.009f));
    EXPECT_FALSE(amount(5.0f)->isEqualToFloat(5.01f));
    // The order goes by the number alone: 1 USD comes before 2 EUR without any conversion.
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
        // The result is the base plus times the other, again without conversion: 10 + 3 * 2.5 =
        // 17.5 and 10 - 2 * 2.5 = 5. With no other or zero times it is still a new object with its
        // own uuid.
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

// Closes the store so that its keys can be read from disk, counts those that begin with the amount
// prefix, and opens it again for the caller. Objects made before the call should be released by
// then.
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
        // The block releases the service before amountsOnDisk() closes the store.
        auto service = LKEbayShippingService::create(store.context(), 0);
        service->incrementPersistentReferenceCount();
        service->fee()->setAmount(4.5f);
        ASSERT_TRUE(service->saveRecursively());
    }
    // The fee is kept; the additional fee and surcharge of 0.0 are not stored in the service and leave nothing.
    EXPECT_EQ(amountsOnDisk(store), 1u);
}

}  // namespace

namespace {

// A shipping service (held by its owner) and its fee through a life in the store; afterwards every stored count must
// equal the references stored records hold, and the fee must be stored exactly when the service's bytes refer to it.
struct AmountLife {
    const char* name;
    bool batching;
    // Runs with the service made, counted once and its fee set to 4.5; may end holding the service past the close.
    std::function<void(LKEbayShippingService&, std::shared_ptr<LKEbayShippingService>& keptPastClose)> steps;
    bool feeStored;
};

class LKAmountLifeTest : public ::testing::TestWithParam<AmountLife> {
protected:
    void SetUp() override { lk::registerListingClasses(); }
};

TEST_P(LKAmountLifeTest, CountsFollowTheStoredReferences) {
    const AmountLife& life = GetParam();
    lktest::StoreFixture store;
    store.context()->setUseRefCountBatching(life.batching);
    std::shared_ptr<LKEbayShippingService> kept;
    std::string serviceUUID, feeUUID;
    {
        auto service = LKEbayShippingService::create(store.context(), 0);
        service->incrementPersistentReferenceCount();
        service->fee()->setAmount(4.5f);
        serviceUUID = service->uuid();
        life.steps(*service, kept);
        // Read after the steps, because they may replace the fee; the checks below are about the
        // fee the service ends up with.
        feeUUID = service->fee()->uuid();
    }
    store.close();
    // Released only after the close, so that a life which keeps the service shows what happens
    // when an object outlives its open store.
    kept.reset();
    const lktest::StoreAudit audit(store.path());
    for (const std::string& fault : audit.faults()) ADD_FAILURE() << fault;
    EXPECT_EQ(audit.records.contains(feeUUID), life.feeStored);
    EXPECT_EQ(audit.referencesTo(feeUUID), life.feeStored ? 1 : 0);
    // Only the service itself and the amounts it refers to are left.
    EXPECT_EQ(audit.records.size(), 1 + audit.references.size());

    // Opened again, the service's fee is the stored amount or none, never a record that is gone.
    auto context = store.reopen();
    auto service = std::dynamic_pointer_cast<LKEbayShippingService>(
        context->objectForStorageKey(SDBContext::storageKeyForClassName("LKEbayShippingService", serviceUUID)));
    ASSERT_TRUE(service);
    // A stored reference must both be there and lead to an object, hence the two checks.
    if (life.feeStored) {
        ASSERT_TRUE(service->fee());
        EXPECT_TRUE(service->fee().get());
    } else {
        EXPECT_FALSE(service->fee());
    }
}

// Shared by two lives that differ only in whether the counts are batched.
void zeroAndHoldPastTheClose(LKEbayShippingService& s, std::shared_ptr<LKEbayShippingService>& kept) {
    s.fee()->setAmount(0.0f);
    ASSERT_TRUE(s.saveRecursively());
    kept = std::static_pointer_cast<LKEbayShippingService>(s.shared_from_this());
}

const AmountLife kAmountLives[] = {
    {"ZeroWhenSavedAndReleased", false,
     [](LKEbayShippingService& s, auto&) {
         s.fee()->setAmount(0.0f);
         ASSERT_TRUE(s.saveRecursively());
     },
     false},
    {"ZeroWhenSavedAndHeldPastTheClose", false, zeroAndHoldPastTheClose, false},
    {"ZeroWhenSavedAndHeldPastTheCloseWithBatchedCounts", true, zeroAndHoldPastTheClose, false},
    // The service's bytes still refer to the fee that became 0.0 after the service was saved.
    {"ZeroOnlyAfterTheHoldersSave", false,
     [](LKEbayShippingService& s, auto&) {
         // The order matters: the service is saved while the fee is still 4.5, and afterwards the
         // fee is saved alone. The reference in the service's record stays, so the fee's record
         // must stay too.
         ASSERT_TRUE(s.saveRecursively());
         s.fee()->setAmount(0.0f);
         ASSERT_TRUE(s.fee()->save());
     },
     true},
    {"ValuedAgainBeforeTheNextSave", false,
     [](LKEbayShippingService& s, auto&) {
         s.fee()->setAmount(0.0f);
         ASSERT_TRUE(s.saveRecursively());
         // The first save dropped the reference; with a value again, the second save must store it
         // and count it once.
         s.fee()->setAmount(2.0f);
         ASSERT_TRUE(s.saveRecursively());
     },
     true},
    // The amount left out gave its count back at the save: replacing it takes nothing more from it.
    {"ReplacedAfterASaveWithoutIt", false,
     [](LKEbayShippingService& s, auto&) {
         s.fee()->setAmount(0.0f);
         ASSERT_TRUE(s.saveRecursively());
         // Taken before the replacement, so that the count of the old amount can still be read
         // afterwards.
         auto old = s.fee().get();
         s.setFee(LKAmount::create(s.context(), 3.0f, std::string("USD")));
         EXPECT_EQ(old->persistentReferenceCount(), 0);
         ASSERT_TRUE(s.saveRecursively());
     },
     true},
    {"ZeroWhenSavedTwice", true,
     [](LKEbayShippingService& s, auto&) {
         s.fee()->setAmount(0.0f);
         ASSERT_TRUE(s.saveRecursively());
         // Changes the service between the saves while the fee stays 0.0. The second save must not
         // give the fee's count back again, which would take it below 0.
         s.setUseAdditionalFee(true);
         ASSERT_TRUE(s.saveRecursively());
         EXPECT_EQ(s.fee()->persistentReferenceCount(), 0);
     },
     false},
};

// The name of each life becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lives, LKAmountLifeTest, ::testing::ValuesIn(kAmountLives),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
