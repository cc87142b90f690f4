/*
 * Checks the lookups over the eBay site table: sites, currencies, payment options, shipping
 * services, durations, flags and addresses. One group reads a small JSON table from a temporary
 * folder and gives it to its own manager, so the expected values can be traced in that text. A
 * second group covers unreadable files, the copy in the Application Support folder and reloading.
 * The last group asks the shared manager about the bundled table and so checks the data itself.
 * Where a lookup finds nothing, the tests fix which empty answer it gives.
 */
#include "model/listings/LKSiteDescriptionManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/QFError.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A small table that shows the lookup rules: site 7 has two currencies, a deprecated domestic service, a service
// without "IsInternational", two local-pickup services (only the first counts) and payment options.
constexpr const char* kSmallTable = R"([
 {"SiteID": "7", "SiteCode": "Alpha", "SiteName": "eBay Alpha", "DefaultCountryID": "42",
  "findingApiGlobalID": "EBAY-ALPHA",
  "Currencies": [{"CurrencyID": "5", "CurrencyCode": "AAA", "CurrencyName": "Alpha Crown"},
                 {"CurrencyID": "9", "CurrencyCode": "BBB", "CurrencyName": "Beta Mark"}],
  "PaymentOptions": [{"OptionID": "P1", "OptionName": "One"}, {"OptionID": "P2", "OptionName": "Two"},
                     {"OptionID": "P3", "OptionName": "Three"}],
  "ListingEnhancements": [{"OptionID": "Bold", "OptionName": "Bold Title"}],
  "ShippingPackages": [{"shippingType": 3, "shippingPackage": "Box"}],
  "ShippingServices": [
    {"ServiceID": "10", "ServiceCode": "A_Std", "ServiceName": "Standard"},
    {"ServiceID": "11", "ServiceCode": "A_Old", "ServiceName": "Old", "isDeprecated": true, "IsInternational": false},
    {"ServiceID": "12", "ServiceCode": "A_Pick", "ServiceName": "Pickup", "isLocalPickup": true},
    {"ServiceID": "13", "ServiceCode": "A_Pick2", "ServiceName": "Pickup 2", "isLocalPickup": true},
    {"ServiceID": "50010", "ServiceCode": "A_Intl", "ServiceName": "World", "IsInternational": true},
    {"ServiceID": "50011", "ServiceCode": "A_IntlOld", "ServiceName": "Old World", "IsInternational": true,
     "isDeprecated": true}],
  "ExcludeLocations": [{"name": "Africa"}, {"name": "South America"}, {"name": "PO Box"}],
  "Durations": [{"ItemDurationID": "3", "ItemDurationName": "3 Days"}],
  "ClassifiedAdDurations": [],
  "VATPercentSupported": true, "SubtitleNotSupported": "YES",
  "quillforgeEbayStoreURL": "",
  "AuctionsURL": "https://cgi.ebay.alpha/ws/eBayISAPI.dll?ViewItem&item=",
  "AuthorizeURL": "https://signin.ebay.alpha/saw-cgi/eBayISAPI.dll?SignIn&x=saw-cgi"},
 {"SiteID": "8", "SiteCode": "Beta", "SiteName": "eBay Beta", "Currencies": [],
  "ShippingServices": [{"ServiceID": "20", "ServiceCode": "B_Pick", "ServiceName": "Collect", "isLocalPickup": true},
                       {"ServiceID": "10", "ServiceCode": "B_Std", "ServiceName": "Beta Standard"}],
  "quillforgeEbayStoreURL": "https://shop.beta/",
  "AuctionsURL": "https://items.beta/item=",
  "ClassifiedAdDurations": [{"AdDurationID": "30", "AdDurationName": "30 Days"}]},
 {"SiteID": "9", "SiteName": "eBay Gamma",
  "Currencies": [{"CurrencyID": "1", "CurrencyCode": "BBB", "CurrencyName": "Gamma Mark"}]}
])";

/// A temporary folder with a helper that writes text files into it.
class TempFolder : public lktest::TempDir {
public:
    // Creates the parent folders first, so a name may contain a path such as
    // "Lotkeeper6Importer/sites.data". The stream is a temporary that closes at the end of its
    // statement, so the text is written out before the path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        auto p = file(name);
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

// Sends kSmallTable through the real file reader and into a manager of its own, so a test may
// replace the table or add cached names without touching the shared manager.
class SiteTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = folder.write("small.json", kSmallTable);
        auto table = lk::readSiteTableFile(path);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // without its table.
        ASSERT_TRUE(table);
        manager.setSiteDescriptions(table);
    }
    TempFolder folder;
    LKSiteDescriptionManager manager;
};

// Reduces services to their names in the given order, so one comparison covers both the selection
// and the order, and a failure prints readable text.
std::vector<std::string> names(const plat::Array& services) {
    std::vector<std::string> out;
    for (const auto& s : services) out.push_back(s["ServiceName"].stringValue());
    return out;
}

TEST_F(SiteTableTest, SitesAreFoundByIDCodeNameAndGlobalID) {
    EXPECT_EQ(manager.allSiteIDs(), (std::vector<int64_t>{7, 8, 9}));
    EXPECT_EQ(manager.siteIDForSchemaSiteCode("Beta"), 8);
    // Codes are compared with exact case, so "beta" does not find "Beta".
    EXPECT_EQ(manager.siteIDForSchemaSiteCode("beta"), std::nullopt);
    EXPECT_EQ(manager.schemaSiteCodeForLegacySiteID(7), "Alpha");
    EXPECT_EQ(manager.schemaSiteCodeForLegacySiteID(9), std::nullopt);  // site without a code
    EXPECT_EQ(manager.schemaSiteCodeForLegacySiteID(70), std::nullopt);
    EXPECT_EQ(manager.siteIDForSiteName("eBay Gamma"), 9);
    EXPECT_EQ(manager.sitenameForSiteID(8), "eBay Beta");
    EXPECT_EQ(manager.nameForSiteWithID(7), "eBay Alpha");
    EXPECT_EQ(manager.findingApiGlobalIDWithSiteID(7), "EBAY-ALPHA");
    EXPECT_EQ(manager.siteIDForFindingApiGlobalID("EBAY-ALPHA"), 7);
    EXPECT_EQ(manager.defaultCountryIDAsStringForSiteID(7), "42");
    // The text "42" is turned into a number here. Site 8 has no such entry, and the numeric form
    // then answers 0.
    EXPECT_EQ(manager.defaultCountryIDForSiteID(7), 42);
    EXPECT_EQ(manager.defaultCountryIDForSiteID(8), 0);
    EXPECT_EQ(manager.siteDescriptionWithID(9)["SiteName"], plat::Value("eBay Gamma"));
}

TEST_F(SiteTableTest, UnknownSiteAnswersNothingInsteadOfStopping) {
    // Site 999 is not in the table. The empty answer depends on the return type: nil for table
    // values, nullopt for optional text, 0 for an ID, an empty list or false.
    EXPECT_TRUE(manager.siteDescriptionWithID(999).isNil());
    EXPECT_TRUE(manager.currenciesForSiteID(999).isNil());
    EXPECT_EQ(manager.defaultCurrencyCodeForSiteID(999), std::nullopt);
    EXPECT_EQ(manager.currencyCodeForCurrencyID(5, 999), std::nullopt);
    EXPECT_EQ(manager.localPickupShippingServiceIDForSiteID(999), 0);
    EXPECT_TRUE(manager.domesticShippingServicesForSiteID(999).empty());
    EXPECT_FALSE(manager.siteWithIDSupportsVATPercent(999));
    EXPECT_EQ(manager.auctionsURLForSiteID(999, false), std::nullopt);
    EXPECT_EQ(manager.authorizeURLForSiteID(999, false), std::nullopt);
    // The sandbox sign-in address needs no table entry.
    EXPECT_EQ(manager.authorizeURLForSiteID(999, true), manager.addressSettings().sandboxAuthorizeURL);
}

TEST_F(SiteTableTest, CurrencyLookups) {
    EXPECT_EQ(manager.currencyIDForCurrencyCode("BBB", 7), 9);
    // 0 means that the site does not list the code.
    EXPECT_EQ(manager.currencyIDForSchemaCurrencyCode("ZZZ", 7), 0);
    EXPECT_EQ(manager.currencyNameForCurrencyID(9, 7), "Beta Mark");
    // The name lookup has no fallback. For currency 4 on site 7 the name is missing, while the
    // code lookup below answers with the first currency's code.
    EXPECT_EQ(manager.currencyNameForCurrencyID(4, 7), std::nullopt);
    EXPECT_EQ(manager.currencyCodeForCurrencyID(9, 7), "BBB");
    // A currency the site does not list falls back to the site's first currency.
    EXPECT_EQ(manager.currencyCodeForCurrencyID(4, 7), "AAA");
    EXPECT_EQ(manager.currencyCodeForCurrencyID(4, 8), std::nullopt);  // no currencies at all
    EXPECT_EQ(manager.defaultCurrencyCodeForSiteID(7), "AAA");
    // This ID comes back as the table's text, unlike the number that currencyIDForCurrencyCode
    // returns.
    EXPECT_EQ(manager.firstCurrencyIDForSiteID(7), "5");
    EXPECT_EQ(manager.firstCurrencyCodeForSiteID(8), std::nullopt);
}

TEST_F(SiteTableTest, CurrencyNameComesFromFirstSiteKnowingTheCodeAndIsCached) {
    EXPECT_EQ(manager.currencyNameForCurrencyCode("BBB"), "Beta Mark");  // site 7 comes before site 9
    EXPECT_EQ(manager.currencyNameForCurrencyCode("ZZZ"), std::nullopt);
    // Only the name that was found is stored. The failed search for "ZZZ" leaves no entry behind.
    EXPECT_EQ(manager.cachedCurrencyNames(), (std::map<std::string, std::string>{{"BBB", "Beta Mark"}}));
    // The second question is answered from the cache, even with no table at all.
    manager.setSiteDescriptions(std::make_shared<const plat::Array>());
    EXPECT_EQ(manager.currencyNameForCurrencyCode("BBB"), "Beta Mark");
    // The name comes first and the code second. A name set by hand needs no table entry.
    manager.setCachedCurrencyName("Own", "QQQ");
    EXPECT_EQ(manager.currencyNameForCurrencyCode("QQQ"), "Own");
}

TEST_F(SiteTableTest, PaymentOptionsFollowTableOrder) {
    // The table's order decides, not the order of the selection. P3, X, P1, P3 becomes P1, P3,
    // which also drops the unknown X and the repeated P3.
    EXPECT_EQ(manager.allowedPaymentOptionsFromSelectedOptions({"P3", "X", "P1", "P3"}, 7),
              (std::vector<std::string>{"P1", "P3"}));
    EXPECT_EQ(manager.paymentOptionNameStringForOptions({"P3", "P1"}, 7), "One, Three");
    EXPECT_EQ(manager.paymentOptionNameStringForOptions({"X"}, 7), "");
    // Site 8 has no "PaymentOptions" entry, so nothing is allowed there.
    EXPECT_TRUE(manager.allowedPaymentOptionsFromSelectedOptions({"P1"}, 8).empty());
    EXPECT_EQ(manager.localizedEnhancementNameForOptionID("Bold", 7), "Bold Title");
    // An unknown enhancement gives empty text here, where many other lookups give nullopt.
    EXPECT_EQ(manager.localizedEnhancementNameForOptionID("Border", 7), "");
}

TEST_F(SiteTableTest, ServicesAreSplitAndDiscontinuedOnesMarked) {
    // A service without "IsInternational" counts as domestic, which is why Standard and both
    // pickups are in this list. The deprecated service stays in the list and gets the suffix on
    // its name.
    EXPECT_EQ(names(manager.domesticShippingServicesForSiteID(7)),
              (std::vector<std::string>{"Standard", "Old (Discontinued)", "Pickup", "Pickup 2"}));
    EXPECT_EQ(names(manager.internationalShippingServicesForSiteID(7)),
              (std::vector<std::string>{"World", "Old World (Discontinued)"}));
    // The table itself keeps the plain name.
    EXPECT_EQ(manager.shippingServiceWithServiceID(11, 7)["ServiceName"], plat::Value("Old"));
    EXPECT_EQ(manager.shippingServicesForSiteID(7).array()->size(), 6u);

    EXPECT_EQ(manager.serviceNameForShippingServiceID("11", 7, false), "Old (Discontinued)");
    // The last argument picks the international services. Service 11 is domestic, so it is not
    // found among them.
    EXPECT_EQ(manager.serviceNameForShippingServiceID("11", 7, true), std::nullopt);
    // Names are matched with the suffix included, so the name returned above leads back to 11,
    // while the plain "Old" from the table gives 0.
    EXPECT_EQ(manager.serviceIDForShippingServiceName("Old (Discontinued)", 7, false), 11);
    EXPECT_EQ(manager.serviceIDForShippingServiceName("Old", 7, false), 0);
    EXPECT_TRUE(manager.hasDomesticShippingServiceWithID("10", 7));
    EXPECT_FALSE(manager.hasInternationalShippingServiceWithID("10", 7));
    // A discontinued service still counts as present.
    EXPECT_TRUE(manager.hasInternationalShippingServiceWithID("50011", 7));
}

TEST_F(SiteTableTest, ServiceIndexIsZeroForFirstMatchAndForNoMatch) {
    auto services = manager.domesticShippingServicesForSiteID(7);
    EXPECT_EQ(LKSiteDescriptionManager::indexOfShippingServiceWithID("10", services), 0u);
    EXPECT_EQ(LKSiteDescriptionManager::indexOfShippingServiceWithID("12", services), 2u);
    // 0 is also the index of the first entry, so a caller who needs to know whether the ID exists
    // has to ask hasShippingServiceWithID as well.
    EXPECT_EQ(LKSiteDescriptionManager::indexOfShippingServiceWithID("99", services), 0u);
    EXPECT_FALSE(LKSiteDescriptionManager::hasShippingServiceWithID("99", services));
}

TEST_F(SiteTableTest, ServicesByCodeAndAcrossSites) {
    EXPECT_EQ(manager.shippingServiceWithServiceCode("A_Pick", 7)["ServiceID"], plat::Value("12"));
    // IDs are compared as numbers: "011" reads as 11 and finds A_Old.
    EXPECT_EQ(manager.shippingServiceCodeForLegacyShippingID("011", 7), "A_Old");
    EXPECT_EQ(manager.legacyShippingIDForShippingServiceCode("A_Intl", 7), "50010");
    // B_Std belongs to site 8, and this lookup stays within the given site.
    EXPECT_EQ(manager.legacyShippingIDForShippingServiceCode("B_Std", 7), std::nullopt);
    // Across sites the first site in table order answers.
    EXPECT_EQ(manager.shippingServiceNameForServiceID(10), "Standard");
    EXPECT_EQ(manager.shippingServiceNameForCode("B_Std"), "Beta Standard");
    EXPECT_EQ(manager.shippingServiceNameForCode("nope"), std::nullopt);
}

TEST_F(SiteTableTest, LocalPickupIsTheFirstDomesticPickupOfEachSite) {
    EXPECT_EQ(manager.localPickupShippingServiceIDForSiteID(7), 12);
    // Site 7 contributes 12 and site 8 contributes 20. Site 9 has no services and adds nothing,
    // not even a 0.
    EXPECT_EQ(manager.localPickupServiceIDs(), (std::vector<int64_t>{12, 20}));
    EXPECT_TRUE(manager.shippingServiceIdIsLocalPickup(20));
    // Service 13 carries the pickup flag, but it is the second one on its site. The answer agrees
    // with the list above and not with the flag of the single service.
    EXPECT_FALSE(manager.shippingServiceIdIsLocalPickup(13));
    EXPECT_FALSE(manager.shippingServiceIdIsLocalPickup(10));
}

TEST_F(SiteTableTest, LocationsDurationsPackagesAndFlags) {
    // The filter looks for a part of the name and ignores case. "aMeRiCa" occurs in South America,
    // but not in Africa or PO Box.
    auto filtered = manager.excludeLocationsForSiteID(7, "aMeRiCa");
    ASSERT_TRUE(filtered.isArray());
    ASSERT_EQ(filtered.array()->size(), 1u);
    EXPECT_EQ((*filtered.array())[0]["name"], plat::Value("South America"));
    // An empty filter keeps all three locations.
    EXPECT_EQ(manager.excludeLocationsForSiteID(7, "").array()->size(), 3u);
    // The list of durations is turned into a dictionary from ID to name.
    EXPECT_EQ(manager.itemDurationForSiteID(7), (plat::Dictionary{{"3", plat::Value("3 Days")}}));
    // Support follows from the ad durations: site 7 has an empty list, site 8 has one entry.
    EXPECT_FALSE(manager.classifiedAdFormatSupportOnSiteWithID(7));
    EXPECT_TRUE(manager.classifiedAdFormatSupportOnSiteWithID(8));
    EXPECT_EQ(manager.classifiedAdDurationsForSiteID(8), (plat::Dictionary{{"30", plat::Value("30 Days")}}));
    EXPECT_EQ(manager.shippingPackageForShippingType(3, 7), plat::Value("Box"));
    EXPECT_TRUE(manager.shippingPackageForShippingType(4, 7).isNil());
    EXPECT_TRUE(manager.siteWithIDSupportsVATPercent(7));
    EXPECT_TRUE(manager.subtitleNotSupportedOnSiteWithID(7));  // any value answering a truth value
    EXPECT_FALSE(manager.eBayPlusSupportedOnSiteWithID(7));    // missing flag
    EXPECT_FALSE(manager.shippingTermsInDescriptionSupportedForSite(7));
}

TEST_F(SiteTableTest, Addresses) {
    // The fallbacks are compared with the manager's own settings, so this test does not repeat the
    // default addresses.
    const auto settings = manager.addressSettings();
    EXPECT_EQ(manager.quillforgeEbayStoreURLForSiteWithID(7), settings.defaultStoreURL);  // empty entry
    EXPECT_EQ(manager.quillforgeEbayStoreURLForSiteWithID(9), settings.defaultStoreURL);  // missing entry
    EXPECT_EQ(manager.quillforgeEbayStoreURLForSiteWithID(8), "https://shop.beta/");
    EXPECT_EQ(manager.auctionsURLForSiteID(7, false), "https://cgi.ebay.alpha/ws/eBayISAPI.dll?ViewItem&item=");
    // The sandbox address is made from the normal one by putting "sandbox." before "ebay" in the
    // host name.
    EXPECT_EQ(manager.auctionsURLForSiteID(7, true), "https://cgi.sandbox.ebay.alpha/ws/eBayISAPI.dll?ViewItem&item=");
    // Site 8's address contains no "ebay" to extend, so the general sandbox item page is the
    // answer.
    EXPECT_EQ(manager.auctionsURLForSiteID(8, true), settings.sandboxItemPageURL);
    // Each "saw-cgi" in the table's address becomes "ws", in the path as well as in the query.
    EXPECT_EQ(manager.authorizeURLForSiteID(7, false), "https://signin.ebay.alpha/ws/eBayISAPI.dll?SignIn&x=ws");
}

// Covers a file that does not exist, JSON that breaks off in the middle, and valid JSON whose top
// level is an object instead of an array.
TEST(SiteTableFileTest, BadFilesGiveNoTable) {
    TempFolder folder;
    EXPECT_FALSE(lk::readSiteTableFile(folder.path() + "/missing.data"));
    EXPECT_FALSE(lk::readSiteTableFile(folder.write("broken.data", "[{\"SiteID\": ")));
    EXPECT_FALSE(lk::readSiteTableFile(folder.write("object.data", "{\"SiteID\": \"0\"}")));
}

TEST(SiteTableFileTest, ApplicationSupportCopyOverridesBundleAndReloadPicksUpNewFile) {
    TempFolder home;
    // Points the Application Support lookup at the temporary folder before the manager is first
    // asked, so a copy in the user's real data folder cannot change the result.
    lktest::ScopedEnv dataHome("XDG_DATA_HOME", home.path());
    LKSiteDescriptionManager manager;
    // Without a copy in the Application Support folder the bundled table answers.
    EXPECT_EQ(manager.sitenameForSiteID(0), "eBay US");

    // Written only after the first lookup, when the bundled table is already loaded. That order
    // lets the next checks tell the file path apart from the table in use.
    home.write("Lotkeeper6Importer/sites.data", R"([{"SiteID": "0", "SiteName": "Override"}])");
    // The path is worked out anew and already names the new copy, although the old table still
    // answers.
    EXPECT_EQ(manager.siteDescriptionsFilePath(), manager.siteDescriptionsFilePathInApplicationSupportFolder());
    EXPECT_EQ(manager.sitenameForSiteID(0), "eBay US");  // the table is kept until reloaded
    manager.reloadSiteDescription();
    EXPECT_EQ(manager.sitenameForSiteID(0), "Override");
}

TEST(SiteTableFileTest, ReloadOffTheMainThreadIsRefused) {
    LKSiteDescriptionManager manager;
    // Written in the thread and read after join, which orders the two accesses, so no lock is
    // needed.
    bool refused = false;
    std::thread([&] {
        // The exception has to be caught inside the thread: one that leaves a thread function ends
        // the program through std::terminate.
        try {
            manager.reloadSiteDescription();
        } catch (const qf::InternalInconsistency& e) {
            // Comparing the text keeps another internal inconsistency from passing as the expected
            // refusal.
            refused = std::string(e.what()) == "Must be called on the main thread";
        }
    }).join();
    EXPECT_TRUE(refused);
}

// --- The bundled table ---

class BundledSiteTableTest : public ::testing::Test {
protected:
    // This is the one manager shared by the whole program. These tests put no table into it, since
    // a replaced table would stay in place for later tests in the same run.
    LKSiteDescriptionManager& manager = LKSiteDescriptionManager::sharedLKSiteDescriptionManager();
};

TEST_F(BundledSiteTableTest, FileHoldsEveryPublicSiteWithWellFormedEntries) {
    auto table = manager.siteDescriptions();
    ASSERT_TRUE(table);
    // Adding a site to the bundled table or removing one needs the same change here.
    const std::set<int64_t> expected = {0,   2,   3,   15,  16,  23,  71,  77,  100, 101, 123, 146,
                                        186, 193, 201, 203, 205, 207, 210, 211, 212, 215, 216};
    auto ids = manager.allSiteIDs();
    // The set hides repeated IDs, so the comparison of sizes below is needed to find a site listed
    // twice.
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), expected);
    EXPECT_EQ(ids.size(), expected.size()) << "a site is listed twice";

    for (const auto& site : *table) {
        const auto id = site["SiteID"];
        // Adds the site's ID to failure messages from this round of the loop.
        SCOPED_TRACE(id.description());
        ASSERT_TRUE(id.isString()) << "SiteID is kept as text";
        for (const char* key : {"SiteCode", "SiteName", "DefaultCountryID", "findingApiGlobalID", "AuctionsURL",
                                "AuthorizeURL", "productIdentifierUnavailableText"}) {
            EXPECT_TRUE(site[key].isString()) << key;
        }
        const auto& currencies = *site["Currencies"].array();
        // The first entry serves as the site's default currency, so an empty list would leave the
        // site without one.
        ASSERT_FALSE(currencies.empty());
        for (const auto& c : currencies) {
            EXPECT_TRUE(c["CurrencyID"].isString());
            EXPECT_EQ(c["CurrencyCode"].stringValue().size(), 3u);
            EXPECT_FALSE(c["CurrencyName"].stringValue().empty());
        }
        // Created anew for each site, because IDs and codes have to be unique only within one
        // site. insert returns false in second when the value is already there.
        std::set<std::string> serviceIDs, serviceCodes;
        int pickups = 0, domestic = 0, international = 0;
        for (const auto& s : *site["ShippingServices"].array()) {
            ASSERT_TRUE(s["ServiceID"].isString());
            // The ID lookups use 0 for "not found", so no real service may have that ID.
            EXPECT_GT(s["ServiceID"].int64Value(), 0);
            EXPECT_TRUE(serviceIDs.insert(s["ServiceID"].stringValue()).second) << s["ServiceID"].description();
            EXPECT_TRUE(serviceCodes.insert(s["ServiceCode"].stringValue()).second) << s["ServiceCode"].description();
            EXPECT_FALSE(s["ServiceName"].stringValue().empty());
            (s["IsInternational"].boolValue() ? international : domestic)++;
            if (s["isLocalPickup"].boolValue()) ++pickups;
        }
        EXPECT_GT(domestic, 0);
        EXPECT_GT(international, 0);
        // Only the first pickup of a site is recorded, so a second flagged service would not be
        // recognized as pickup by its ID.
        EXPECT_EQ(pickups, 1);
        for (const auto& p : *site["PaymentOptions"].array()) EXPECT_TRUE(p["OptionID"].isString());
        EXPECT_FALSE(site["ListingEnhancements"].array()->empty());
        EXPECT_FALSE(site["Durations"].array()->empty());
    }
}

TEST_F(BundledSiteTableTest, RealSitesAnswerTheirCurrenciesAndServices) {
    EXPECT_EQ(manager.defaultCurrencyCodeForSiteID(0), "USD");
    EXPECT_EQ(manager.defaultCurrencyCodeForSiteID(77), "EUR");
    EXPECT_EQ(manager.defaultCurrencyCodeForSiteID(3), "GBP");
    auto canada = manager.currenciesForSiteID(2);
    ASSERT_EQ(canada.array()->size(), 2u);
    EXPECT_EQ((*canada.array())[0]["CurrencyCode"], plat::Value("CAD"));  // default first
    EXPECT_EQ((*canada.array())[1]["CurrencyCode"], plat::Value("USD"));
    EXPECT_EQ(manager.currencyNameForCurrencyCode("CHF"), "Swiss Franc");

    EXPECT_EQ(manager.serviceNameForShippingServiceID("7", 0, false), "USPS Priority Mail");
    // Service 8 is deprecated in the bundled table, so its name carries the suffix.
    EXPECT_EQ(manager.serviceNameForShippingServiceID("8", 0, false), "USPS Parcel Post (Discontinued)");
    EXPECT_EQ(manager.shippingServiceNameForCode("USPSPriority"), "USPS Priority Mail");
    // The freight test of the shipping options uses this same ID.
    EXPECT_EQ(manager.shippingServiceWithServiceID(80029, 0)["ServiceCode"], plat::Value("FreightShipping"));
    EXPECT_NE(manager.localPickupShippingServiceIDForSiteID(0), 0);
    EXPECT_TRUE(manager.shippingServiceIdIsLocalPickup(manager.localPickupShippingServiceIDForSiteID(77)));
    EXPECT_FALSE(manager.shippingServiceIdIsLocalPickup(7));

    // The transfer option is selected first but comes back second, because the site's table lists
    // PayPal before it.
    EXPECT_EQ(manager.allowedPaymentOptionsFromSelectedOptions({"MoneyXferAccepted", "PayPalAccepted"}, 77),
              (std::vector<std::string>{"PayPalAccepted", "MoneyXferAccepted"}));
    EXPECT_EQ(manager.siteIDForFindingApiGlobalID("EBAY-DE"), 77);
    EXPECT_EQ(manager.siteIDForSchemaSiteCode("eBayMotors"), 100);
    EXPECT_TRUE(manager.calculatedShippingFeesAllowedForSiteWithID(0));
    EXPECT_FALSE(manager.metricShippingUnitsUsedOnSiteWithID(0));
    EXPECT_TRUE(manager.metricShippingUnitsUsedOnSiteWithID(77));
}

}  // namespace
