// Shipping options of converted listings from items of an old store: every value, services by position, the local
// pickup service, what missing old values become, and services or sites the site tables do not know.
#include "importer/LKShippingOptionsConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "tests/importer/ChangedKeys.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/SiteTable.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

using plat::Array;
using plat::Dictionary;
using plat::Value;

namespace {

// The tests pick their site from these three. The first two have an entry in kSites; kUnknownSite
// must stay out of it, because the last log case counts on that lookup finding nothing.
constexpr int64_t kGermany = 77;     // EUR; services 1, 2, 3 and 50001, local pickup 99
constexpr int64_t kNoPickup = 3;     // GBP; service 5 only
constexpr int64_t kUnknownSite = 500;

// The IDs are text here, while the tests compare them as numbers. Only service 99 carries
// isLocalPickup, so site 77 has a pickup service to add and site 3 has none. Service 4711 must
// stay absent too, or the unknown service case would have nothing to report.
constexpr const char* kSites = R"([
 {"SiteID": "77", "SiteName": "Germany", "Currencies": [{"CurrencyID": "1", "CurrencyCode": "EUR"}],
  "ShippingServices": [
    {"ServiceID": "1", "ServiceName": "Paket", "IsInternational": false},
    {"ServiceID": "2", "ServiceName": "Express", "IsInternational": false},
    {"ServiceID": "3", "ServiceName": "Brief", "IsInternational": false, "isDeprecated": true},
    {"ServiceID": "99", "ServiceName": "Abholung", "IsInternational": false, "isLocalPickup": true},
    {"ServiceID": "50001", "ServiceName": "Welt", "IsInternational": true}]},
 {"SiteID": "3", "SiteName": "UK", "Currencies": [{"CurrencyID": "2", "CurrencyCode": "GBP"}],
  "ShippingServices": [{"ServiceID": "5", "ServiceName": "Royal", "IsInternational": false}]}
])";

// Builds one service entry in the old form, with the ID and the fee both as text, so that a fee
// such as "2,10" reaches the conversion unparsed. The keys of more are written last and would
// replace the ID or the fee if they had the same name.
Dictionary service(int64_t id, const char* fee, const Dictionary& more = {}) {
    Dictionary entry{{"serviceID", Value(std::to_string(id))}, {"serviceFee", Value(fee)}};
    for (const auto& [key, value] : more) entry[key] = value;
    return entry;
}

// Keeps order and duplicates, so comparing the result also checks positions: {1, 2, 3, 1} stays
// four entries. Each pointer is dereferenced unchecked, so the list must not hold a null service.
std::vector<int64_t> ids(const std::vector<std::shared_ptr<LKEbayShippingService>>& services) {
    std::vector<int64_t> out;
    for (const auto& s : services) out.push_back(s->serviceID());
    return out;
}

// The tests enter the conversion by two routes. With an item and a listing, the options come from
// the item and the site from the listing; with the old options alone, the test passes the site and
// any earlier record itself. The first route is needed where values of the item matter, such as
// its title in a log message or its shipping profile ID.
class LKShippingOptionsConversionTest : public ::testing::Test {
protected:
    // Runs before each test body but after the members below are built, so the classes are
    // registered before a test makes its first listing or options record.
    void SetUp() override { lk::registerListingClasses(); }

    /// An item written to an old store, its shipping options archived with it, and read back from it.
    LKEbayItemPtr oldItem(const std::shared_ptr<LKItemShippingOptions>& options, const Dictionary& values = {}) {
        // The title is put in first and can be replaced through values. The log cases expect 'Old
        // lamp' in their messages, so this default and those texts must change together.
        Dictionary all{{"title", Value("Old lamp")}};
        // With null options the key is left out altogether, which gives the item without shipping
        // options that the plain options test needs.
        if (options) all["shippingOptions"] = Value(options);
        for (const auto& [key, value] : values) all[key] = value;
        return oldItems_.writtenAndReadBack(LKItemStateTemplate, [&](auto&, LKEbayItem& item) {
            for (const auto& [key, value] : all) item.setValueForKey(key, value);
        });
    }
    // The site must be set before the conversion runs, since it decides the currency of the
    // amounts and the table that services are looked up in: site 77 gives EUR.
    std::shared_ptr<LKEbayListing> newListing(int64_t siteID = kGermany) {
        auto listing = LKEbayListing::create(store_.context());
        listing->setSiteID(siteID);
        listing->setTitle("Old lamp");
        return listing;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. The site
    // table and the old stores take their path from dir_, so it has to come first and outlive
    // them.
    lktest::TempDir dir_;
    lktest::ScopedSiteTable sites_{dir_.path(), kSites};
    lktest::OldItemStores oldItems_{dir_.path()};
    lktest::StoreFixture store_;
};

TEST_F(LKShippingOptionsConversionTest, EveryValueOfTheArchivedOptionsArrives) {
    auto old = LKItemShippingOptions::createEmpty();
    old->setUsesCalculatedShipping(true);
    old->setShipToLocations(Array{"Europe", "US"});
    // The old shipping type comes out under another name: this 3 is expected below as packageType.
    old->setShippingType(3);
    old->setShipFromZipCode("10115");
    old->setPackageDepth("10");
    // The old sizes are text and become floats: "20.5" gives 20.5, while "abc" and the empty text
    // give 0 without stopping the conversion.
    old->setPackageLength("20.5");
    old->setPackageWidth("abc");
    old->setPackagePounds("2.5");
    old->setPackageOunces("");
    old->setPackagingHandlingCosts("1,50");
    // The two entries differ so that both forms are covered: the first has the extra fees and a
    // location, which a domestic service must drop; the second lacks the fee keys but is
    // deprecated and mapped to service 1.
    old->setDomesticShippingServices(Array{
        service(1, "4.90", {{"useServiceAdditionalFee", Value(true)}, {"serviceAdditionalFee", Value("1.00")},
                            {"useSurchargeFee", Value(true)}, {"surchargeFee", Value("2.25")},
                            {"shipToLocations", Value(Array{"DE"})}}),
        service(3, "2,10", {{"isDeprecated", Value(true)}, {"MappedToService", Value("1")}}),
    });
    old->setInternationalShippingServices(Array{service(50001, "19.99", {{"shipToLocations", Value(Array{"US", "CA"})}})});
    old->setUsesCalculatedShippingInternational(true);
    old->setPackagingHandlingCostsInternational("3");
    old->setOfferDomesticShippingDiscount(true);
    old->setOfferInternationalShippingDiscount(true);
    old->setDomesticShippingDiscountProfileID("D-1");
    old->setInternationalShippingDiscountProfileID("I-1");
    old->setOfferDomesticPromotionalShippingDiscount(true);
    old->setOfferInternationalPromotionalShippingDiscount(true);
    old->setExcludeLocations(Array{"PO Box"});
    old->setUsesDomesticRateTable(true);
    old->setUsesInternationalRateTable(true);
    old->setUsesGlobalShippingProgram(true);
    old->setHasTarifCode(true);
    old->setTarifCode("9405");
    old->setHasCountryOfManufacture(true);
    old->setCountryOfManufacture("DE");
    old->setInsuranceOption(1);
    old->setInsuranceFee("5.00");
    // The profile ID is a value of the item and not of its archived options, yet it has to arrive
    // in the new options record.
    auto item = oldItem(old, {{"shippingProfileID", Value("SP-9")}});
    ASSERT_TRUE(item);
    auto listing = newListing();

    LKShippingOptionsConversion::updateShippingOptionsInListing(*listing, *item);

    auto o = listing->shippingOptions().get();
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->usesCalculatedShipping());
    EXPECT_EQ(o->shipToLocations(), (Array{"Europe", "US"}));
    EXPECT_EQ(o->packageType(), 3);
    EXPECT_EQ(o->shipFromZipCode(), "10115");
    EXPECT_FLOAT_EQ(o->packageDepth(), 10.0f);
    EXPECT_FLOAT_EQ(o->packageLength(), 20.5f);
    EXPECT_FLOAT_EQ(o->packageWidth(), 0.0f);
    EXPECT_FLOAT_EQ(o->packagePounds(), 2.5f);
    EXPECT_FLOAT_EQ(o->packageOunces(), 0.0f);
    // Costs of 0 leave no amount behind, so the reference is checked before it is read through;
    // otherwise a lost value would crash the test and not fail it.
    ASSERT_TRUE(o->packagingHandlingCosts().get());
    EXPECT_FLOAT_EQ(o->packagingHandlingCosts()->amount(), 1.0f);  // the comma ends the number, as in every money text
    EXPECT_EQ(o->packagingHandlingCosts()->currencyCode(), "EUR");
    EXPECT_TRUE(o->usesCalculatedShippingInternationally());
    ASSERT_TRUE(o->packagingHandlingCostsInternational().get());
    EXPECT_FLOAT_EQ(o->packagingHandlingCostsInternational()->amount(), 3.0f);
    EXPECT_TRUE(o->offerDomesticShippingDiscount());
    EXPECT_TRUE(o->offerInternationalShippingDiscount());
    EXPECT_EQ(o->domesticShippingDiscountProfileID(), "D-1");
    EXPECT_EQ(o->internationalShippingDiscountProfileID(), "I-1");
    EXPECT_TRUE(o->offerDomesticPromotionalShippingDiscount());
    EXPECT_TRUE(o->offerInternationalPromotionalShippingDiscount());
    EXPECT_EQ(o->excludeLocations(), (Array{"PO Box"}));
    EXPECT_TRUE(o->usesDomesticRateTable());
    EXPECT_TRUE(o->usesInternationalRateTable());
    EXPECT_TRUE(o->usesGlobalShippingProgram());
    EXPECT_TRUE(o->hasTarifCode());
    EXPECT_EQ(o->tarifCode(), "9405");
    EXPECT_TRUE(o->hasCountryOfManufacture());
    EXPECT_EQ(o->countryOfManufacture(), "DE");
    EXPECT_EQ(o->shippingProfileID(), "SP-9");

    const auto domestic = o->domesticServices();
    // Asserted, not just expected, because the lines below index the first two services.
    ASSERT_EQ(ids(domestic), (std::vector<int64_t>{1, 3}));
    EXPECT_FLOAT_EQ(domestic[0]->fee()->amount(), 4.9f);
    EXPECT_EQ(domestic[0]->fee()->currencyCode(), "EUR");
    EXPECT_TRUE(domestic[0]->useAdditionalFee());
    EXPECT_FLOAT_EQ(domestic[0]->additionalFee()->amount(), 1.0f);
    EXPECT_TRUE(domestic[0]->useSurchargeFee());
    EXPECT_FLOAT_EQ(domestic[0]->surchargeFee()->amount(), 2.25f);
    EXPECT_EQ(domestic[0]->shipToLocations(), std::nullopt);  // only international services keep locations
    EXPECT_FALSE(domestic[0]->isDeprecated());
    EXPECT_EQ(domestic[0]->mappedToServiceID(), std::nullopt);
    EXPECT_FLOAT_EQ(domestic[1]->fee()->amount(), 2.0f);  // the comma ends the number, as in every money text
    EXPECT_FALSE(domestic[1]->useAdditionalFee());
    EXPECT_FALSE(domestic[1]->additionalFee().get());  // no fee: an amount of 0 is stored as none, so none is made
    EXPECT_TRUE(domestic[1]->isDeprecated());
    EXPECT_EQ(domestic[1]->mappedToServiceID(), "1");

    const auto international = o->internationalServices();
    ASSERT_EQ(ids(international), (std::vector<int64_t>{50001}));
    EXPECT_FLOAT_EQ(international[0]->fee()->amount(), 19.99f);
    EXPECT_EQ(international[0]->shipToLocations(), (Array{"US", "CA"}));
}

// A missing options object is no reason to skip the record: the listing still gets one, with flags
// off, sizes of 0 and empty service lists.
TEST_F(LKShippingOptionsConversionTest, AnItemWithoutShippingOptionsGetsPlainOptions) {
    auto item = oldItem(nullptr);
    ASSERT_TRUE(item);
    auto listing = newListing();

    LKShippingOptionsConversion::updateShippingOptionsInListing(*listing, *item);

    auto o = listing->shippingOptions().get();
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->usesCalculatedShipping());
    EXPECT_FALSE(o->usesGlobalShippingProgram());
    EXPECT_EQ(o->packageType(), 0);
    EXPECT_FLOAT_EQ(o->packagePounds(), 0.0f);
    EXPECT_TRUE(o->domesticServices().empty());
    EXPECT_TRUE(o->internationalServices().empty());
    // No costs: an amount of 0 is stored as none, and readers take none as 0.
    EXPECT_FALSE(o->packagingHandlingCosts().get());
    EXPECT_FALSE(o->packagingHandlingCostsInternational().get());
    EXPECT_EQ(o->shippingProfileID(), std::nullopt);
}

// The pickup service goes to the end of the domestic list, and only if the site has one and the
// list is not full. Two services become {1, 2, 99}, while four stay as they are; the repeated 1
// counts as an entry of its own.
TEST_F(LKShippingOptionsConversionTest, LocalPickupAddsTheSitesServiceWhileThereIsRoom) {
    struct Case {
        const char* name;
        int64_t siteID;
        std::vector<int64_t> oldServices;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {"no services", kGermany, {}, {99}},
        {"room left", kGermany, {1, 2}, {1, 2, 99}},
        {"four services already", kGermany, {1, 2, 3, 1}, {1, 2, 3, 1}},
        {"site without pickup service", kNoPickup, {5}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = LKItemShippingOptions::createEmpty();
        old->setLocalPickupOnly(true);
        Array services;
        for (int64_t id : c.oldServices) services.emplace_back(service(id, "1.00"));
        old->setDomesticShippingServices(services);
        // Null as the first argument means there is no earlier record, so each case starts with
        // new options and nothing carries over from the case before.
        auto options = LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(
            nullptr, old.get(), store_.context(), c.siteID);
        ASSERT_TRUE(options);
        const auto domestic = options->domesticServices();
        EXPECT_EQ(ids(domestic), c.expected);
        // The expected list is longer only where a pickup service was added, as in 1 > 0 for the
        // case without services, so back() is that service and the list cannot be empty.
        if (c.expected.size() > c.oldServices.size()) {
            EXPECT_FALSE(domestic.back()->fee().get());  // the pickup service carries no fee
            EXPECT_FALSE(domestic.back()->useAdditionalFee());
        }
    }
}

// Records are matched by their place in the list, not by service ID, and are changed in place so
// that references to them stay valid.
TEST_F(LKShippingOptionsConversionTest, ASecondConversionReusesRecordsByPositionAndDropsTheRest) {
    auto old = LKItemShippingOptions::createEmpty();
    old->setDomesticShippingServices(Array{service(1, "1.00"), service(2, "2.00"), service(3, "3.00")});
    old->setPackagingHandlingCosts("1.00");
    auto options =
        LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(nullptr, old.get(), store_.context(), kGermany);
    ASSERT_TRUE(options);
    // These pointers keep all three services reachable after the second conversion has dropped the
    // last one from the list.
    const auto before = options->domesticServices();
    ASSERT_EQ(before.size(), 3u);
    const auto firstFee = before[0]->fee().get();
    const auto handling = options->packagingHandlingCosts().get();

    // Service 2 moves from second place to first. Matching by ID would put before[1] there, so
    // finding before[0] with ID 2 shows that the position decides. The empty entry still takes up
    // the second place.
    old->setDomesticShippingServices(Array{service(2, "7.50"), Dictionary{}});
    old->setPackagingHandlingCosts("2.00");
    auto again = LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(options, old.get(),
                                                                                       store_.context(), kGermany);
    ASSERT_EQ(again, options);
    const auto after = again->domesticServices();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0]->serviceID(), 2);
    EXPECT_EQ(after[0]->fee().get(), firstFee);  // the amount record is updated in place
    EXPECT_FLOAT_EQ(firstFee->amount(), 7.5f);
    EXPECT_EQ(after[1]->serviceID(), 0);  // an entry without keys gives zero values
    // Read without a check, so the fee record must still be there: this place held 2.00 before,
    // and the missing fee turns it into 0.
    EXPECT_FLOAT_EQ(after[1]->fee()->amount(), 0.0f);
    EXPECT_EQ(again->packagingHandlingCosts().get(), handling);
    EXPECT_FLOAT_EQ(handling->amount(), 2.0f);

    // Without any old services the result is empty, even though a record is on offer for reuse.
    EXPECT_TRUE(LKShippingOptionsConversion::updatedShippingServicesFromServices(
                    Array{sdb::Ref<LKEbayShippingService>(before[2]).toValue()}, std::nullopt, false,
                    store_.context(), kGermany)
                    .empty());
}

// Options and services that already hold the item's values are left alone in them (each set would be a tracked
// change): the amounts are updated in place and the service lists name the same services, so neither is set again.
TEST_F(LKShippingOptionsConversionTest, ASecondConversionOfTheSameOptionsChangesNothing) {
    auto old = LKItemShippingOptions::createEmpty();
    old->setDomesticShippingServices(Array{service(1, "1.00")});
    old->setPackagingHandlingCosts("1.00");
    auto options =
        LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(nullptr, old.get(), store_.context(), kGermany);
    ASSERT_TRUE(options);
    ASSERT_EQ(options->domesticServices().size(), 1u);
    // Both recorders are made after the first conversion, so that the sets which filled the new
    // records are not counted.
    lktest::ChangedKeys optionChanges(options);
    lktest::ChangedKeys serviceChanges(options->domesticServices()[0]);
    LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(options, old.get(), store_.context(),
                                                                           kGermany);
    EXPECT_EQ(optionChanges.keys, std::vector<std::string>{});
    EXPECT_EQ(serviceChanges.keys, std::vector<std::string>{});
    EXPECT_EQ(options->domesticServices()[0]->serviceID(), 1);

    // A size of -0 equals the 0 held but is stored apart from it, so it is set.
    old->setPackageDepth("-0");
    LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(options, old.get(), store_.context(),
                                                                           kGermany);
    // Comparing with 0 would pass for either zero, so only the sign bit shows that the new value
    // was set.
    EXPECT_TRUE(std::signbit(options->packageDepth()));
}

// The site tables are used to report here, not to filter: an unknown service or site leads to a
// log line, and the service is still converted.
TEST_F(LKShippingOptionsConversionTest, ServicesOrSitesTheTablesDoNotKnowAreKeptAndLogged) {
    struct Case {
        const char* name;
        int64_t siteID;
        int64_t serviceID;
        const char* logged;  // nullptr: nothing reported
    };
    // Service 50001 is in the table, but under site 77 only. Its use on site 3 shows that the
    // lookup covers the listing's own site and not the whole table.
    const Case cases[] = {
        {"known service", kGermany, 2, nullptr},
        {"unknown service", kGermany, 4711, "Shipping service 4711 of item 'Old lamp' is unknown on site 77"},
        {"international service used at home", kNoPickup, 50001,
         "Shipping service 50001 of item 'Old lamp' is unknown on site 3"},
        {"unknown site", kUnknownSite, 2, "Shipping services of item 'Old lamp' could not be checked: site 500 is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = LKItemShippingOptions::createEmpty();
        old->setDomesticShippingServices(Array{service(c.serviceID, "3.00")});
        auto item = oldItem(old);
        ASSERT_TRUE(item);
        auto listing = newListing(c.siteID);
        std::string log;
        {
            // The recorder lives in its own block around the conversion alone, and its text is
            // copied out before it is destroyed, so output from building the item and the listing
            // is left out.
            lktest::StderrRecorder recorder;
            LKShippingOptionsConversion::updateShippingOptionsInListing(*listing, *item);
            log = recorder.text();
        }
        auto o = listing->shippingOptions().get();
        ASSERT_TRUE(o);
        EXPECT_EQ(ids(o->domesticServices()), (std::vector<int64_t>{c.serviceID}));  // nothing is lost
        // For the known service the search uses the words that both kinds of message begin with,
        // "Shipping service", so either one would fail the case.
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("Shipping service"), std::string::npos) << log;
    }
}

}  // namespace
