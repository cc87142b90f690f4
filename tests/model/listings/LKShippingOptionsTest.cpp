/*
 * Exercises the shipping options of a listing on the US site: how services are added and numbered,
 * when shipping counts as free or freight, and how summary, equality and currency changes behave.
 * A test starts with fresh options from the fixture, hands over services built by a helper and
 * asks the options about them. The service IDs are entries of the shared site table, so a change
 * to that table's order or flags can change the expected values.
 */
#include <gtest/gtest.h>

#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "tests/support/StoreFixture.h"

namespace {

constexpr int64_t kUS = 0;
// Has to be the service the US site marks as local pickup. ServiceEquality checks this through
// isLocalPickup, and FreeShipping depends on it.
constexpr int64_t kLocalPickupUS = 88;

class LKShippingOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        options = LKEbayShippingOptions::create(store.context(), kUS);
    }
    // Passing a site to create matters: without one the service has no fee object, and setting the
    // amount here would have nothing to work on.
    std::shared_ptr<LKEbayShippingService> service(int64_t id, float fee) {
        auto s = LKEbayShippingService::create(store.context(), kUS);
        s->setServiceID(id);
        s->fee()->setAmount(fee);
        return s;
    }
    // Keeps the given order, which decides between equal fees in the lowest-fee test.
    static plat::Array list(std::initializer_list<std::shared_ptr<LKEbayShippingService>> services) {
        plat::Array a;
        for (const auto& s : services) a.push_back(plat::Value(s));
        return a;
    }
    lktest::StoreFixture store;
    std::shared_ptr<LKEbayShippingOptions> options;
};

TEST_F(LKShippingOptionsTest, ServicesAreAddedWithinTheLimits) {
    // Calls 0 to 3 succeed; the fifth returns nothing and leaves the count at 4.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(options->addDomesticShippingServiceOnSite(kUS));
    EXPECT_FALSE(options->addDomesticShippingServiceOnSite(kUS));
    EXPECT_EQ(options->domesticShippingServiceCount(), 4u);
    // The domestic services take the site's first IDs in table order.
    EXPECT_EQ(options->domesticServiceIDs(), (std::vector<int64_t>{7, 10, 8, 9}));
    // The international limit of five is counted separately, so the four domestic services take
    // nothing from it.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(options->addInternationalShippingServiceOnSite(kUS));
    EXPECT_FALSE(options->addInternationalShippingServiceOnSite(kUS));
    EXPECT_EQ(options->internationalServiceIDs().size(), 5u);
}

TEST_F(LKShippingOptionsTest, NewServiceTakesTheFirstUnusedID) {
    options->setDomesticShippingServices(list({service(7, 1.0f)}));
    options->setInternationalShippingServices(list({service(10, 1.0f)}));
    // IDs used in either list are skipped. In the table order 7, 10, 8, 9 the first two are taken,
    // so 8 is next.
    auto added = options->addDomesticShippingServiceOnSite(kUS);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->serviceID(), 8);

    // A site whose services are all in use gives 0, and the service is still added.
    auto fresh = LKEbayShippingOptions::create(store.context());
    plat::Array all;
    for (const auto& entry : LKSiteDescriptionManager::sharedLKSiteDescriptionManager().domesticShippingServicesForSiteID(3)) {
        all.push_back(plat::Value(service(entry["ServiceID"].int64Value(), 1.0f)));
    }
    // The domestic IDs go into the international list on purpose: they count as used there, while
    // the domestic list stays empty and below its limit.
    fresh->setInternationalShippingServices(all);
    auto zero = fresh->addDomesticShippingServiceOnSite(3);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->serviceID(), 0);
    EXPECT_EQ(fresh->domesticShippingServiceCount(), 1u);
}

TEST_F(LKShippingOptionsTest, ServiceAmountsComeInTheSitesFirstCurrency) {
    // Site 2 lists CAD before USD, so the amounts start in CAD.
    auto s = LKEbayShippingService::create(store.context(), 2);
    for (const auto& amount : {s->fee(), s->additionalFee(), s->surchargeFee()}) {
        ASSERT_TRUE(amount);
        EXPECT_EQ(amount->amount(), 0.0f);
        EXPECT_EQ(amount->currencyCode(), "CAD");
    }
    // Without a site there is no currency to take, and no amounts are created.
    auto plain = LKEbayShippingService::create(store.context());
    EXPECT_FALSE(plain->fee());
    EXPECT_FALSE(plain->surchargeFee());
}

TEST_F(LKShippingOptionsTest, FreightIsOneDomesticFreightServiceAlone) {
    options->setDomesticShippingServices(list({service(80029, 50.0f)}));
    EXPECT_TRUE(options->isFreightShipping());
    options->setDomesticShippingServices(list({service(1600, 50.0f)}));
    EXPECT_TRUE(options->isFreightShipping());
    options->setInternationalShippingServices(list({service(50002, 9.0f)}));
    EXPECT_FALSE(options->isFreightShipping());
    // Clears the international list, so the last check fails only because of the second domestic
    // service.
    options->setInternationalShippingServices(std::nullopt);
    options->setDomesticShippingServices(list({service(80029, 50.0f), service(7, 5.0f)}));
    EXPECT_FALSE(options->isFreightShipping());
}

TEST_F(LKShippingOptionsTest, FreeShipping) {
    options->setDomesticShippingServices(list({service(kLocalPickupUS, 0.0f), service(7, 5.0f)}));
    EXPECT_FALSE(options->hasFreeShippingService()) << "free local pickup is no free shipping";
    options->setInternationalShippingServices(list({service(50002, 0.0f)}));
    EXPECT_TRUE(options->hasFreeShippingService());
    // Once fees are calculated, a stored fee of 0 no longer means free. Each side has its own
    // flag; the domestic one is switched at the end.
    options->setUsesCalculatedShippingInternationally(true);
    EXPECT_FALSE(options->hasFreeShippingService());
    options->setUsesCalculatedShippingInternationally(false);
    options->setInternationalShippingServices(std::nullopt);
    options->setDomesticShippingServices(list({service(7, 0.0f)}));
    EXPECT_TRUE(options->hasFreeShippingService());
    options->setUsesCalculatedShipping(true);
    EXPECT_FALSE(options->hasFreeShippingService());
}

TEST_F(LKShippingOptionsTest, LowestDomesticFeeKeepsTheEarlierOfEqualFees) {
    EXPECT_FALSE(options->lowestDomesticShippingFee());
    auto a = service(7, 5.0f), b = service(10, 3.0f), c = service(8, 3.0f);
    options->setDomesticShippingServices(list({a, b, c}));
    auto lowest = options->lowestDomesticShippingFee();
    ASSERT_TRUE(lowest);
    // b and c both cost 3, so comparing amounts could not tell them apart; the storage key shows
    // that b's own object came back.
    EXPECT_EQ(lowest->storageKey(), b->fee().storageKey());
}

TEST_F(LKShippingOptionsTest, ValidityAndSummary) {
    // The summary asks only whether a profile ID is set, while validity also needs it to be
    // non-empty.
    options->setShippingProfileID("");
    EXPECT_EQ(options->shippingSummaryString(), "Shipping Profile Selected");
    EXPECT_FALSE(options->optionsAreValid());
    options->setShippingProfileID("P1");
    EXPECT_TRUE(options->optionsAreValid());
    options->setShippingProfileID(std::nullopt);

    EXPECT_EQ(options->shippingSummaryString(), "");
    options->setUsesCalculatedShipping(true);
    options->setInternationalShippingServices(list({service(50002, 1.0f), service(50004, 2.0f)}));
    EXPECT_TRUE(options->optionsAreValid());
    EXPECT_EQ(options->shippingSummaryString(), "Calculated\n, International: 2 Services");
    options->setShipFromZipCode("95125");
    options->setDomesticShippingServices(list({service(7, 1.0f)}));
    EXPECT_EQ(options->shippingSummaryString(), "Calculated from 95125\n1 Domestic Service, International: 2 Services");
    // The ZIP code is still set, but it shows only together with calculated shipping.
    options->setUsesCalculatedShipping(false);
    options->setInternationalShippingServices(std::nullopt);
    options->setDomesticShippingServices(list({service(7, 1.0f), service(10, 1.0f)}));
    EXPECT_EQ(options->shippingSummaryString(), "2 Domestic Services");
}

TEST_F(LKShippingOptionsTest, ServiceEquality) {
    auto a = service(7, 5.0f), b = service(7, 5.0f);
    a->additionalFee()->setAmount(1.0f);
    EXPECT_TRUE(a->isEqualToShippingService(*b)) << "an unused additional fee does not count";
    // With both flags on, the additional fees count, and 1 against 0 makes the services differ.
    a->setUseAdditionalFee(true);
    b->setUseAdditionalFee(true);
    EXPECT_FALSE(a->isEqualToShippingService(*b));
    b->additionalFee()->setAmount(1.0f);
    EXPECT_TRUE(a->isEqualToShippingService(*b));
    // Locations compare without regard to order or repeats.
    a->setShipToLocations(plat::Array{"DE", "FR", "DE"});
    b->setShipToLocations(plat::Array{"FR", "DE"});
    EXPECT_TRUE(a->isEqualToShippingService(*b));
    a->setShipToLocations(plat::Array{});
    b->setShipToLocations(std::nullopt);
    EXPECT_TRUE(a->isEqualToShippingService(*b));
    // Both fees are still 5, so the currency alone makes the difference.
    b->fee()->setCurrencyCode("EUR");
    EXPECT_FALSE(a->isEqualToShippingService(*b));
    EXPECT_TRUE(service(kLocalPickupUS, 0.0f)->isLocalPickup());
}

TEST_F(LKShippingOptionsTest, CurrencyChangeReachesEveryAmount) {
    auto handling = LKAmount::create(store.context(), 1.0f, "USD");
    options->setPackagingHandlingCosts(handling);
    options->setCurrencyCode("EUR");
    // Read through the test's own pointer, which shows that the existing amount was changed and
    // not replaced.
    EXPECT_EQ(handling->currencyCode(), "EUR");

    auto s = service(7, 5.0f);
    options->setDomesticShippingServices(list({s}));
    options->setCurrencyCode("GBP");
    EXPECT_EQ(s->fee()->currencyCode(), "GBP");
    EXPECT_EQ(s->additionalFee()->currencyCode(), "GBP");
    EXPECT_EQ(s->surchargeFee()->currencyCode(), "GBP");
    EXPECT_EQ(handling->currencyCode(), "GBP");
}

}  // namespace
