// LKSiteDescriptionManager: the process-wide, read-only access point to the eBay site table (currencies, shipping
// services, payment options, durations, features and addresses of every eBay marketplace).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

extern const char* const kLKSiteDescriptionFileName;       // "sites"
extern const char* const kLKSiteDescriptionFileExtension;  // "data"
extern const char* const kLKSiteDescriptionKey_SiteID;
extern const char* const kLKSiteDescriptionKey_DefaultCountryID;
extern const char* const kLKSiteDescriptionKey_SiteName;
extern const char* const kLKSiteDescriptionKey_Currencies;
extern const char* const kLKSiteDescriptionKey_CurrencyCode;
extern const char* const kLKSiteDescriptionKey_CurrencyID;
extern const char* const kLKSiteDescriptionKey_CurrencyName;

namespace lk {

/// The fixed addresses the site lookups fall back to or rewrite with.
struct SiteAddressSettings {
    /// The maker's shop, for sites whose table entry names none.
    std::string defaultStoreURL = "https://www.ebay.com/str/quillforge";
    /// The host part of production item pages and its sandbox counterpart.
    std::string productionItemHostPart = "cgi.ebay.";
    std::string sandboxItemHostPart = "cgi.sandbox.ebay.";
    /// The item-page address used in the sandbox when a site's address has no production host part.
    std::string sandboxItemPageURL = "https://cgi.sandbox.ebay.com/ws/eBayISAPI.dll?ViewItem&item=";
    /// The sandbox sign-in service.
    std::string sandboxAuthorizeURL = "https://signin.sandbox.ebay.com/ws/eBayISAPI.dll?SignIn";
};

/// Reads a site table file: a JSON array of site dictionaries. Nil with a log line when the file is missing, is not
/// JSON or its root is not an array.
std::shared_ptr<const plat::Array> readSiteTableFile(const std::string& path);

}  // namespace lk

/// Answers every question about an eBay site from the site table. The table is loaded once on first use (from
/// "sites.data" in the Application Support folder when one is there, else from the bundle resource) and kept until
/// reloadSiteDescription(). All lookups are thread-safe; results are copies, so a reload never invalidates them.
///
/// A site ID that the table does not hold is logged ("couldn't get site description with id %ld") and answered
/// with nil, 0 or NO: site IDs come from old data, and one unknown site must not stop an import.
class LKSiteDescriptionManager {
public:
    /// The one instance of the process. sharedLKSiteDescriptionManager
    static LKSiteDescriptionManager& sharedLKSiteDescriptionManager();

    LKSiteDescriptionManager() = default;
    LKSiteDescriptionManager(const LKSiteDescriptionManager&) = delete;
    LKSiteDescriptionManager& operator=(const LKSiteDescriptionManager&) = delete;

    // --- Storage ---

    /// The Application Support folder's "sites.data". siteDescriptionsFilePathInApplicationSupportFolder
    std::string siteDescriptionsFilePathInApplicationSupportFolder() const;
    /// That file when it exists, else the bundle resource; nil when neither exists. siteDescriptionsFilePath
    std::optional<std::string> siteDescriptionsFilePath() const;
    /// The table, loaded on first use; nil when no table can be read (the next call tries again). siteDescriptions
    std::shared_ptr<const plat::Array> siteDescriptions();
    void setSiteDescriptions(std::shared_ptr<const plat::Array> table);
    void setLocalPickupServiceIDs(std::optional<std::vector<int64_t>> ids);
    void setCachedCurrencyNames(std::optional<std::map<std::string, std::string>> names);
    const std::map<std::string, std::string> cachedCurrencyNames() const;
    /// Drops the table, the local-pickup IDs and the currency-name cache. REQUIRES: the main thread
    /// ("Must be called on the main thread"). reloadSiteDescription
    void reloadSiteDescription();

    void setAddressSettings(lk::SiteAddressSettings settings);
    lk::SiteAddressSettings addressSettings() const;

    // --- Sites ---

    /// The site entry (a dictionary) whose "SiteID" has that value; nil (and a log line) when there is none.
    /// siteDescriptionWithID:
    plat::Value siteDescriptionWithID(int64_t siteID);
    /// Every "SiteID" as an integer, in table order. allSiteIDs
    std::vector<int64_t> allSiteIDs();
    /// siteIDForSchemaSiteCode:
    std::optional<int64_t> siteIDForSchemaSiteCode(std::string_view siteCode);
    /// Compares "SiteID" as text with the decimal ID; never logs. schemaSiteCodeForLegacySiteID:
    std::optional<std::string> schemaSiteCodeForLegacySiteID(int64_t siteID);
    /// siteIDForSiteName:
    std::optional<int64_t> siteIDForSiteName(std::string_view siteName);
    /// sitenameForSiteID:
    std::optional<std::string> sitenameForSiteID(int64_t siteID);
    /// nameForSiteWithID:
    std::optional<std::string> nameForSiteWithID(int64_t siteID) { return sitenameForSiteID(siteID); }
    /// findingApiGlobalIDWithSiteID:
    std::optional<std::string> findingApiGlobalIDWithSiteID(int64_t siteID);
    /// siteIDForFindingApiGlobalID:
    std::optional<int64_t> siteIDForFindingApiGlobalID(std::string_view globalID);
    /// defaultCountryIDAsStringForSiteID:
    std::optional<std::string> defaultCountryIDAsStringForSiteID(int64_t siteID);
    /// defaultCountryIDForSiteID:
    int64_t defaultCountryIDForSiteID(int64_t siteID);

    // --- Currencies ---

    /// The site's currency entries in table order; nil for an unknown site. currenciesForSiteID:
    plat::Value currenciesForSiteID(int64_t siteID);
    /// currencyIDForCurrencyCode:forSiteID:
    int64_t currencyIDForCurrencyCode(std::string_view code, int64_t siteID);
    /// currencyIDForSchemaCurrencyCode:forSiteID:
    int64_t currencyIDForSchemaCurrencyCode(std::string_view code, int64_t siteID) {
        return currencyIDForCurrencyCode(code, siteID);
    }
    /// currencyNameForCurrencyID:forSiteID:
    std::optional<std::string> currencyNameForCurrencyID(int64_t currencyID, int64_t siteID);
    /// The matching currency's code, else the site's first currency's. currencyCodeForCurrencyID:forSiteID:
    std::optional<std::string> currencyCodeForCurrencyID(int64_t currencyID, int64_t siteID);
    /// defaultCurrencyCodeForSiteID:
    std::optional<std::string> defaultCurrencyCodeForSiteID(int64_t siteID);
    /// firstCurrencyIDForSiteID:
    std::optional<std::string> firstCurrencyIDForSiteID(int64_t siteID);
    /// firstCurrencyCodeForSiteID:
    std::optional<std::string> firstCurrencyCodeForSiteID(int64_t siteID);
    /// The name that the first site knowing the code gives it; cached. currencyNameForCurrencyCode:
    std::optional<std::string> currencyNameForCurrencyCode(std::string_view code);
    /// setCachedCurrencyName:forKey:
    void setCachedCurrencyName(std::string name, std::string code);

    // --- Payment options and listing enhancements ---

    /// allowedPaymentOptionsForSiteID:
    plat::Value allowedPaymentOptionsForSiteID(int64_t siteID);
    /// The selected IDs the site offers, in table order, each once. allowedPaymentOptionsFromSelectedOptions:onSite:
    std::vector<std::string> allowedPaymentOptionsFromSelectedOptions(const std::vector<std::string>& selected,
                                                                      int64_t siteID);
    /// paymentOptionNameStringForOptions:onSite:
    std::string paymentOptionNameStringForOptions(const std::vector<std::string>& selected, int64_t siteID);
    /// allowedListingEnhancementsForSiteID:
    plat::Value allowedListingEnhancementsForSiteID(int64_t siteID);
    /// "" when no enhancement matches. localizedEnhancementNameForOptionID:forSiteID:
    std::string localizedEnhancementNameForOptionID(std::string_view optionID, int64_t siteID);

    // --- Packages and shipping services ---

    /// allowedShippingPackagesForSiteID:
    plat::Value allowedShippingPackagesForSiteID(int64_t siteID);
    /// shippingPackageForShippingType:forSiteID:
    plat::Value shippingPackageForShippingType(int64_t shippingType, int64_t siteID);
    /// shippingCarriersForSiteID:
    plat::Value shippingCarriersForSiteID(int64_t siteID);
    /// The site's services, unfiltered and unchanged. shippingServicesForSiteID:
    plat::Value shippingServicesForSiteID(int64_t siteID);
    /// The domestic or international services, discontinued ones named with " (Discontinued)".
    /// shippingServicesForSiteID:withInternationalFlag:
    plat::Array shippingServicesForSiteID(int64_t siteID, bool international);
    /// domesticShippingServicesForSiteID:
    plat::Array domesticShippingServicesForSiteID(int64_t siteID) { return shippingServicesForSiteID(siteID, false); }
    /// internationalShippingServicesForSiteID:
    plat::Array internationalShippingServicesForSiteID(int64_t siteID) {
        return shippingServicesForSiteID(siteID, true);
    }
    /// serviceNameForShippingServiceID:siteID:withInternationalFlag:
    std::optional<std::string> serviceNameForShippingServiceID(std::string_view serviceID, int64_t siteID,
                                                               bool international);
    /// serviceIDForShippingServiceName:siteID:withInternationalFlag:
    int64_t serviceIDForShippingServiceName(std::string_view name, int64_t siteID, bool international);
    /// 0 both for a match at the first position and for no match. indexOfShippingServiceWithID:inServices:
    static uint64_t indexOfShippingServiceWithID(std::string_view serviceID, const plat::Array& services);
    /// hasShippingServiceWithID:inServices:
    static bool hasShippingServiceWithID(std::string_view serviceID, const plat::Array& services);
    /// hasDomesticShippingServiceWithID:onSite:
    bool hasDomesticShippingServiceWithID(std::string_view serviceID, int64_t siteID);
    /// hasInternationalShippingServiceWithID:onSite:
    bool hasInternationalShippingServiceWithID(std::string_view serviceID, int64_t siteID);
    /// shippingServiceWithServiceID:siteID:
    plat::Value shippingServiceWithServiceID(int64_t serviceID, int64_t siteID);
    /// shippingServiceWithServiceCode:siteID:
    plat::Value shippingServiceWithServiceCode(std::string_view code, int64_t siteID);
    /// The name on the first site (table order) offering the service. shippingServiceNameForServiceID:
    std::optional<std::string> shippingServiceNameForServiceID(int64_t serviceID);
    /// shippingServiceNameForCode:
    std::optional<std::string> shippingServiceNameForCode(std::string_view code);
    /// shippingServiceCodeForLegacyShippingID:siteID:
    std::optional<std::string> shippingServiceCodeForLegacyShippingID(std::string_view serviceID, int64_t siteID);
    /// legacyShippingIDForShippingServiceCode:siteID:
    std::optional<std::string> legacyShippingIDForShippingServiceCode(std::string_view code, int64_t siteID);
    /// The site's first domestic local-pickup service; 0 when none. localPickupShippingServiceIDForSiteID:
    int64_t localPickupShippingServiceIDForSiteID(int64_t siteID);
    /// The local-pickup service of every site that has one, in table order. localPickupServiceIDs
    std::vector<int64_t> localPickupServiceIDs();
    /// shippingServiceIdIsLocalPickup:
    bool shippingServiceIdIsLocalPickup(int64_t serviceID);

    // --- Locations, durations, taxes, texts ---

    /// allowedShipToLocationsForSiteID:
    plat::Value allowedShipToLocationsForSiteID(int64_t siteID);
    /// excludeLocationsForSiteID:
    plat::Value excludeLocationsForSiteID(int64_t siteID);
    /// Entries whose "name" contains the filter ignoring case; all when the filter is empty.
    /// excludeLocationsForSiteID:matchingFilter:
    plat::Value excludeLocationsForSiteID(int64_t siteID, std::string_view filter);
    /// "ItemDurationID" to "ItemDurationName". itemDurationForSiteID:
    plat::Dictionary itemDurationForSiteID(int64_t siteID);
    /// "AdDurationID" to "AdDurationName". classifiedAdDurationsForSiteID:
    plat::Dictionary classifiedAdDurationsForSiteID(int64_t siteID);
    /// classifiedAdFormatSupportOnSiteWithID:
    bool classifiedAdFormatSupportOnSiteWithID(int64_t siteID);
    /// taxStatesForSiteID:
    plat::Value taxStatesForSiteID(int64_t siteID);
    /// crossBorderTradeStringForSite:
    std::optional<std::string> crossBorderTradeStringForSite(int64_t siteID);
    /// productIdentifierUnavailableStringForSite:
    std::optional<std::string> productIdentifierUnavailableStringForSite(int64_t siteID);
    /// shippingTermsInDescriptionSupportedForSite:
    bool shippingTermsInDescriptionSupportedForSite(int64_t) { return false; }

    // --- Features (the truth value of the site entry's flag; NO when missing) ---

    bool siteWithIDSupportsVATPercent(int64_t siteID);                  ///< "VATPercentSupported"
    bool siteWithIDSupportsTaxTableOrTax(int64_t siteID);               ///< "TaxTableOrTaxSupported"
    bool calculatedShippingFeesAllowedForSiteWithID(int64_t siteID);    ///< "SupportsCalculatedShipping"
    bool metricShippingUnitsUsedOnSiteWithID(int64_t siteID);           ///< "SiteUsesMetricShippingUnits"
    bool supportsGlobalShippingPlattformForSiteID(int64_t siteID);      ///< "globalShippingSupported"
    bool subtitleNotSupportedOnSiteWithID(int64_t siteID);              ///< "SubtitleNotSupported"
    bool ebayExpressSupportedOnSiteWithID(int64_t siteID);              ///< "ebayExpressSupported"
    bool oneDomesticShippingServiceRequiredOnSiteWithID(int64_t siteID);  ///< "oneDomesticShippingServiceRequired"
    bool digitalDeliverySupportedOnSiteWithID(int64_t siteID);          ///< "digitalDeliverySupported"
    bool autoPaySupportedOnSiteWithID(int64_t siteID);                  ///< "AutoPaySupported"
    bool charitiesSupportedOnSiteWithID(int64_t siteID);                ///< "charitiesSupported"
    bool supportsProximitySearchOnSiteWithID(int64_t siteID);           ///< "SupportsProximitySearch"
    bool usesMilesInProximitySearchOnSiteWithID(int64_t siteID);        ///< "UsesMilesInProximitySearch"
    bool allImagesAreFreeForSiteID(int64_t siteID);                     ///< "allImagesAreFree"
    bool hasFreePicturePackForSiteID(int64_t siteID);                   ///< "hasFreePicturePack"
    bool supportsConditionDescriptionForSiteID(int64_t siteID);         ///< "conditionDescriptionSupported"
    bool eBayPlusSupportedOnSiteWithID(int64_t siteID);                 ///< "eBayPlusSupported"

    // --- Addresses ---

    /// The site's shop address, or the default shop when it names none. quillforgeEbayStoreURLForSiteWithID:
    std::string quillforgeEbayStoreURLForSiteWithID(int64_t siteID);
    /// auctionsURLForSiteID:isRunningInSandbox:
    std::optional<std::string> auctionsURLForSiteID(int64_t siteID, bool isRunningInSandbox);
    /// The sandbox sign-in address (without reading the table) or the site's with "saw-cgi" replaced by "ws".
    /// authorizeURLForSiteID:isRunningInSandbox:
    std::optional<std::string> authorizeURLForSiteID(int64_t siteID, bool isRunningInSandbox);

private:
    using Table = std::shared_ptr<const plat::Array>;
    /// The site entry in the given table, or null (logged) when there is none.
    static const plat::Dictionary* site(const Table& table, int64_t siteID);
    /// The value of one key of a site entry; nil for an unknown site.
    plat::Value siteValue(int64_t siteID, std::string_view key);
    std::optional<std::string> siteText(int64_t siteID, std::string_view key);
    bool siteFlag(int64_t siteID, std::string_view key);
    std::optional<int64_t> findSiteID(std::string_view key, std::string_view text);

    mutable std::recursive_mutex tableLock_;
    Table table_;
    mutable std::mutex cacheLock_;
    std::optional<std::vector<int64_t>> localPickupServiceIDs_;
    std::optional<std::map<std::string, std::string>> cachedCurrencyNames_;
    lk::SiteAddressSettings settings_;
};
