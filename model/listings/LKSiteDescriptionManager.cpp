// The eBay site table and its lookups.
#include "model/listings/LKSiteDescriptionManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "model/listings/LKLocalizedString.h"
#include "model/listings/LKResourceFolders.h"
#include "platform/Format.h"
#include "platform/JSONValue.h"
#include "platform/PropertyList.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"

// Answers questions about eBay sites from one table, a JSON array with a dictionary per site,
// which is read from disk on first use and then shared. Most lookups for one site take the table
// from siteDescriptions(), find the dictionary by SiteID and read one key through siteValue(),
// siteText() or siteFlag(); reverse and cross-site searches walk the table themselves. tableLock_
// guards the table pointer, cacheLock_ guards the currency names, the local pickup IDs and the
// address settings, and neither is taken while the other is held. reloadSiteDescription() drops
// the table and both caches, so the next lookup reads the file again.
const char* const kLKSiteDescriptionFileName = "sites";
const char* const kLKSiteDescriptionFileExtension = "data";
const char* const kLKSiteDescriptionKey_SiteID = "SiteID";
const char* const kLKSiteDescriptionKey_DefaultCountryID = "DefaultCountryID";
const char* const kLKSiteDescriptionKey_SiteName = "SiteName";
const char* const kLKSiteDescriptionKey_Currencies = "Currencies";
// These three keys are read from the entries of a site's Currencies list, not from the site's own
// dictionary.
const char* const kLKSiteDescriptionKey_CurrencyCode = "CurrencyCode";
const char* const kLKSiteDescriptionKey_CurrencyID = "CurrencyID";
const char* const kLKSiteDescriptionKey_CurrencyName = "CurrencyName";

namespace {

/// The site table is a resource of a few hundred kilobytes; anything far larger is not one.
constexpr size_t kMaxSiteTableBytes = 32u * 1024 * 1024;

/// The text of a table value that may be stored as text or as a number.
std::string textOf(const plat::Value& v) {
    // Numbers are turned into their description, so IDs can be compared as text whether the table
    // stores them as text or as a number.
    if (auto s = v.string()) return *s;
    if (auto n = v.number()) return n->description();
    // A value that is neither text nor number gives empty text; callers that must tell nil from
    // empty go through optionalText().
    return {};
}

// Keeps a missing value apart from an empty one: nil or null gives nullopt, while a value of
// another kind, such as a list, gives empty text.
std::optional<std::string> optionalText(const plat::Value& v) {
    if (v.isNilOrNull()) return std::nullopt;
    return textOf(v);
}

// Borrows the list inside `v`, so `v` must outlive the result. A value that is not an array gives
// a static empty list, which lets callers loop without a check of their own.
const plat::Array& arrayOf(const plat::Value& v) {
    static const plat::Array empty;
    auto a = v.array();
    return a ? *a : empty;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lowercased(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

/// Case-insensitive containment; letters outside ASCII compare as they are.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return lowercased(text).find(lowercased(part)) != std::string::npos;
}

// On Linux the main thread's thread ID equals the process ID.
bool isMainThread() { return gettid() == getpid(); }

}  // namespace

namespace lk {

// Each failure is logged and gives null, which siteDescriptions() stores as "not loaded", so its
// next call tries the file again.
std::shared_ptr<const plat::Array> readSiteTableFile(const std::string& path) {
    QFError error;
    auto bytes = plat::readFile(path, kMaxSiteTableBytes, &error);
    if (!bytes) {
        plat::logf("Cannot read site table %@: %@", path, error);
        return nullptr;
    }
    // The last argument turns parse exceptions off: malformed text yields a discarded value, which
    // the next test catches.
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    // The dereference of value.array() below relies on this test. An empty array passes and counts
    // as a loaded table without sites.
    if (json.is_discarded() || !json.is_array()) {
        plat::logf("Site table %@ is not a JSON array of sites", path);
        return nullptr;
    }
    auto value = plat::valueFromJSON(json);
    // The array is const behind its shared pointer, so threads can walk it at the same time
    // without holding a lock.
    return std::make_shared<const plat::Array>(std::move(*value.array()));
}

}  // namespace lk

// A local static is built on the first call, and the language makes that safe when several threads
// call at once.
LKSiteDescriptionManager& LKSiteDescriptionManager::sharedLKSiteDescriptionManager() {
    static LKSiteDescriptionManager shared;
    return shared;
}

// --- Storage ---

std::string LKSiteDescriptionManager::siteDescriptionsFilePathInApplicationSupportFolder() const {
    return lk::applicationSupportFolder() + "/" + kLKSiteDescriptionFileName + "." + kLKSiteDescriptionFileExtension;
}

// A table in the Application Support folder replaces the bundled one as a whole; the two are not
// merged.
std::optional<std::string> LKSiteDescriptionManager::siteDescriptionsFilePath() const {
    auto override = siteDescriptionsFilePathInApplicationSupportFolder();
    struct stat st {};
    // Only a regular file counts, so a folder with the same name falls through to the bundle.
    // stat() follows symbolic links, so a link to a regular file is accepted.
    if (stat(override.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return override;
    return lk::bundleResourcePath(kLKSiteDescriptionFileName, kLKSiteDescriptionFileExtension);
}

// Loads under tableLock_, so threads that ask at the same time wait for one read. The caller gets
// a shared pointer of its own, which keeps the table alive during a walk even if
// reloadSiteDescription() clears table_ meanwhile. After a failed load table_ stays null, and each
// later call tries and logs again.
std::shared_ptr<const plat::Array> LKSiteDescriptionManager::siteDescriptions() {
    std::lock_guard lock(tableLock_);
    if (!table_) {
        if (auto path = siteDescriptionsFilePath()) {
            table_ = lk::readSiteTableFile(*path);
        } else {
            plat::logf("No site table \"%@.%@\" found", kLKSiteDescriptionFileName, kLKSiteDescriptionFileExtension);
        }
    }
    return table_;
}

// Swaps the table alone; answers cached from the former table stay until they are cleared too, as
// reloadSiteDescription() does. Null makes the next siteDescriptions() read the file.
void LKSiteDescriptionManager::setSiteDescriptions(std::shared_ptr<const plat::Array> table) {
    std::lock_guard lock(tableLock_);
    table_ = std::move(table);
}

// nullopt means "not gathered yet" and makes localPickupServiceIDs() walk the table again; an
// empty list is a valid answer and is kept.
void LKSiteDescriptionManager::setLocalPickupServiceIDs(std::optional<std::vector<int64_t>> ids) {
    std::lock_guard lock(cacheLock_);
    localPickupServiceIDs_ = std::move(ids);
}

// Names given here take precedence over the table in currencyNameForCurrencyCode(). nullopt
// empties the cache, which then fills again one code at a time.
void LKSiteDescriptionManager::setCachedCurrencyNames(std::optional<std::map<std::string, std::string>> names) {
    std::lock_guard lock(cacheLock_);
    cachedCurrencyNames_ = std::move(names);
}

// Returns a copy, because a reference would be read after the lock is released while another
// thread may be adding names. A cache that was never filled looks the same as an empty one.
const std::map<std::string, std::string> LKSiteDescriptionManager::cachedCurrencyNames() const {
    std::lock_guard lock(cacheLock_);
    return cachedCurrencyNames_ ? *cachedCurrencyNames_ : std::map<std::string, std::string>{};
}

// Discards rather than reloads: nothing is read here, and the next lookup chooses between the two
// file locations afresh. Tables already handed out live on until their holders drop them. The
// address settings do not come from the file and are kept.
void LKSiteDescriptionManager::reloadSiteDescription() {
    QF_ASSERT_MSG(isMainThread(), "Must be called on the main thread");
    setLocalPickupServiceIDs(std::nullopt);
    setCachedCurrencyNames(std::nullopt);
    setSiteDescriptions(nullptr);
}

void LKSiteDescriptionManager::setAddressSettings(lk::SiteAddressSettings settings) {
    std::lock_guard lock(cacheLock_);
    settings_ = std::move(settings);
}

// Hands out a copy, so a caller can use several fields of one consistent set without holding the
// lock.
lk::SiteAddressSettings LKSiteDescriptionManager::addressSettings() const {
    std::lock_guard lock(cacheLock_);
    return settings_;
}

// --- Sites ---

const plat::Dictionary* LKSiteDescriptionManager::site(const Table& table, int64_t siteID) {
    // The result points into the table, so the caller must keep its shared pointer to the table
    // for as long as it uses the dictionary. If an ID occurs twice, the first dictionary wins.
    if (table) {
        for (const auto& entry : *table) {
            if (entry[kLKSiteDescriptionKey_SiteID].int64Value() == siteID && entry.dictionary()) {
                return entry.dictionary();
            }
        }
    }
    // Reached both without a table and for an unknown ID. Searches that walk the table themselves
    // do not log this.
    plat::logf("couldn't get site description with id %ld", siteID);
    return nullptr;
}

// An unknown site and a missing key both give nil; only the log line from site() tells them apart.
plat::Value LKSiteDescriptionManager::siteValue(int64_t siteID, std::string_view key) {
    auto table = siteDescriptions();
    auto entry = site(table, siteID);
    if (!entry) return {};
    auto it = entry->find(std::string(key));
    return it == entry->end() ? plat::Value() : it->second;
}

// Numbers come back as text, so a key such as DefaultCountryID can be read this way however it is
// stored.
std::optional<std::string> LKSiteDescriptionManager::siteText(int64_t siteID, std::string_view key) {
    return optionalText(siteValue(siteID, key));
}

// The bool carries no sign of missing data: an unknown site and a site without the key both end in
// boolValue() of a nil value.
bool LKSiteDescriptionManager::siteFlag(int64_t siteID, std::string_view key) {
    return siteValue(siteID, key).boolValue();
}

// Reverse lookup by exact, case-sensitive text; the first match in table order wins. Unlike
// textOf(), it does not convert stored numbers, so they never match. No match is nullopt rather
// than 0, because 0 is a real site ID, that of eBay's United States site.
std::optional<int64_t> LKSiteDescriptionManager::findSiteID(std::string_view key, std::string_view text) {
    auto table = siteDescriptions();
    if (!table) return std::nullopt;
    for (const auto& entry : *table) {
        const auto& v = entry[key];
        if (v.isString() && *v.string() == text) return entry[kLKSiteDescriptionKey_SiteID].int64Value();
    }
    return std::nullopt;
}

// Wraps the whole dictionary in a value of its own, since `entry` points into a table that is held
// only until this method returns.
plat::Value LKSiteDescriptionManager::siteDescriptionWithID(int64_t siteID) {
    auto table = siteDescriptions();
    auto entry = site(table, siteID);
    return entry ? plat::Value(*entry) : plat::Value();
}

// The IDs come in table order with duplicates kept; without a table the list is empty.
std::vector<int64_t> LKSiteDescriptionManager::allSiteIDs() {
    std::vector<int64_t> ids;
    if (auto table = siteDescriptions()) {
        for (const auto& entry : *table) ids.push_back(entry[kLKSiteDescriptionKey_SiteID].int64Value());
    }
    return ids;
}

std::optional<int64_t> LKSiteDescriptionManager::siteIDForSchemaSiteCode(std::string_view siteCode) {
    return findSiteID("SiteCode", siteCode);
}

// Compares the IDs as text instead of going through site(), so an unknown ID is not logged. The
// first entry with the ID ends the search, even if it has no SiteCode and the answer is nullopt.
std::optional<std::string> LKSiteDescriptionManager::schemaSiteCodeForLegacySiteID(int64_t siteID) {
    auto table = siteDescriptions();
    if (!table) return std::nullopt;
    auto text = plat::format("%ld", siteID);
    for (const auto& entry : *table) {
        if (textOf(entry[kLKSiteDescriptionKey_SiteID]) == text) return optionalText(entry["SiteCode"]);
    }
    return std::nullopt;
}

std::optional<int64_t> LKSiteDescriptionManager::siteIDForSiteName(std::string_view siteName) {
    return findSiteID(kLKSiteDescriptionKey_SiteName, siteName);
}

std::optional<std::string> LKSiteDescriptionManager::sitenameForSiteID(int64_t siteID) {
    return siteText(siteID, kLKSiteDescriptionKey_SiteName);
}

std::optional<std::string> LKSiteDescriptionManager::findingApiGlobalIDWithSiteID(int64_t siteID) {
    return siteText(siteID, "findingApiGlobalID");
}

std::optional<int64_t> LKSiteDescriptionManager::siteIDForFindingApiGlobalID(std::string_view globalID) {
    return findSiteID("findingApiGlobalID", globalID);
}

std::optional<std::string> LKSiteDescriptionManager::defaultCountryIDAsStringForSiteID(int64_t siteID) {
    return siteText(siteID, kLKSiteDescriptionKey_DefaultCountryID);
}

// Reads the same key as defaultCountryIDAsStringForSiteID(), but as a number; the text form is the
// one that can show that no country is stored.
int64_t LKSiteDescriptionManager::defaultCountryIDForSiteID(int64_t siteID) {
    return siteValue(siteID, kLKSiteDescriptionKey_DefaultCountryID).int64Value();
}

// --- Currencies ---

plat::Value LKSiteDescriptionManager::currenciesForSiteID(int64_t siteID) {
    return siteValue(siteID, kLKSiteDescriptionKey_Currencies);
}

// 0 stands for "no such currency on this site", so callers must not take it for an ID.
int64_t LKSiteDescriptionManager::currencyIDForCurrencyCode(std::string_view code, int64_t siteID) {
    // The value needs a local: arrayOf() returns a reference into it, and before C++23 a temporary
    // inside a range-for header is destroyed before the loop body runs.
    const auto currencies = currenciesForSiteID(siteID);
    for (const auto& c : arrayOf(currencies)) {
        if (textOf(c[kLKSiteDescriptionKey_CurrencyCode]) == code) return c[kLKSiteDescriptionKey_CurrencyID].int64Value();
    }
    return 0;
}

// Looks only at the given site and has no fallback, unlike currencyCodeForCurrencyID(): an unknown
// ID gives nullopt.
std::optional<std::string> LKSiteDescriptionManager::currencyNameForCurrencyID(int64_t currencyID, int64_t siteID) {
    auto text = plat::format("%ld", currencyID);
    const auto currencies = currenciesForSiteID(siteID);
    for (const auto& c : arrayOf(currencies)) {
        if (textOf(c[kLKSiteDescriptionKey_CurrencyID]) == text) return optionalText(c[kLKSiteDescriptionKey_CurrencyName]);
    }
    return std::nullopt;
}

// Falls back to the site's first currency when the ID is not listed. With the entries 1/USD and
// 2/CAD, ID 2 gives CAD and ID 9 gives USD. nullopt is left for a site without currencies or an
// entry without a code.
std::optional<std::string> LKSiteDescriptionManager::currencyCodeForCurrencyID(int64_t currencyID, int64_t siteID) {
    const auto currencies = currenciesForSiteID(siteID);
    const auto& list = arrayOf(currencies);
    // Must come before the fallback at the end, since front() on an empty list is undefined.
    if (list.empty()) return std::nullopt;
    auto text = plat::format("%ld", currencyID);
    for (const auto& c : list) {
        if (textOf(c[kLKSiteDescriptionKey_CurrencyID]) == text) return optionalText(c[kLKSiteDescriptionKey_CurrencyCode]);
    }
    return optionalText(list.front()[kLKSiteDescriptionKey_CurrencyCode]);
}

// The default is whichever currency the table lists first, so the order of a site's Currencies
// matters.
std::optional<std::string> LKSiteDescriptionManager::defaultCurrencyCodeForSiteID(int64_t siteID) {
    return firstCurrencyCodeForSiteID(siteID);
}

// Gives the ID as text, while currencyIDForCurrencyCode() gives a number; an empty list gives
// nullopt instead of 0.
std::optional<std::string> LKSiteDescriptionManager::firstCurrencyIDForSiteID(int64_t siteID) {
    const auto currencies = currenciesForSiteID(siteID);
    const auto& list = arrayOf(currencies);
    if (list.empty()) return std::nullopt;
    return optionalText(list.front()[kLKSiteDescriptionKey_CurrencyID]);
}

std::optional<std::string> LKSiteDescriptionManager::firstCurrencyCodeForSiteID(int64_t siteID) {
    const auto currencies = currenciesForSiteID(siteID);
    const auto& list = arrayOf(currencies);
    if (list.empty()) return std::nullopt;
    return optionalText(list.front()[kLKSiteDescriptionKey_CurrencyCode]);
}

// Searches the currencies of all sites, since no site is given, and remembers the name found. The
// first site in table order that names the code decides. Codes that are not found are not
// remembered, so they cost a full walk each time.
std::optional<std::string> LKSiteDescriptionManager::currencyNameForCurrencyCode(std::string_view code) {
    {
        // The lock covers just the look into the cache. It is released before siteDescriptions(),
        // which takes tableLock_ and may read the file, and before setCachedCurrencyName(), which
        // takes cacheLock_ itself and would otherwise deadlock on a plain mutex.
        std::lock_guard lock(cacheLock_);
        if (cachedCurrencyNames_) {
            auto it = cachedCurrencyNames_->find(std::string(code));
            if (it != cachedCurrencyNames_->end()) return it->second;
        }
    }
    auto table = siteDescriptions();
    if (!table) return std::nullopt;
    for (const auto& entry : *table) {
        for (const auto& c : arrayOf(entry[kLKSiteDescriptionKey_Currencies])) {
            if (textOf(c[kLKSiteDescriptionKey_CurrencyCode]) != code) continue;
            auto name = optionalText(c[kLKSiteDescriptionKey_CurrencyName]);
            // An entry without a name does not end the search, because another site may name the
            // same currency.
            if (!name) continue;
            setCachedCurrencyName(*name, std::string(code));
            return name;
        }
    }
    return std::nullopt;
}

// The name comes first and the code, which is the map's key, second; both are strings, so the
// compiler does not notice swapped arguments. A later name for a code replaces the earlier one.
void LKSiteDescriptionManager::setCachedCurrencyName(std::string name, std::string code) {
    std::lock_guard lock(cacheLock_);
    if (!cachedCurrencyNames_) cachedCurrencyNames_.emplace();
    (*cachedCurrencyNames_)[std::move(code)] = std::move(name);
}

// --- Payment options and listing enhancements ---

plat::Value LKSiteDescriptionManager::allowedPaymentOptionsForSiteID(int64_t siteID) {
    return siteValue(siteID, "PaymentOptions");
}

// Keeps those selected options that the site offers, each once and in the table's order, not the
// order of selection. With the site's options A, B, C and the selection C, A, X the result is A,
// C.
std::vector<std::string> LKSiteDescriptionManager::allowedPaymentOptionsFromSelectedOptions(
    const std::vector<std::string>& selected, int64_t siteID) {
    std::vector<std::string> allowed;
    const auto options = allowedPaymentOptionsForSiteID(siteID);
    for (const auto& option : arrayOf(options)) {
        auto id = textOf(option["OptionID"]);
        if (std::find(selected.begin(), selected.end(), id) != selected.end() &&
            std::find(allowed.begin(), allowed.end(), id) == allowed.end()) {
            allowed.push_back(std::move(id));
        }
    }
    return allowed;
}

// Filters like allowedPaymentOptionsFromSelectedOptions(), but joins the names as stored and does
// not remove duplicates: an option the table lists twice is named twice. An empty selection gives
// an empty string.
std::string LKSiteDescriptionManager::paymentOptionNameStringForOptions(const std::vector<std::string>& selected,
                                                                        int64_t siteID) {
    std::string names;
    const auto options = allowedPaymentOptionsForSiteID(siteID);
    for (const auto& option : arrayOf(options)) {
        if (std::find(selected.begin(), selected.end(), textOf(option["OptionID"])) == selected.end()) continue;
        if (!names.empty()) names += ", ";
        names += textOf(option["OptionName"]);
    }
    return names;
}

plat::Value LKSiteDescriptionManager::allowedListingEnhancementsForSiteID(int64_t siteID) {
    return siteValue(siteID, "ListingEnhancements");
}

// The stored name serves as the key into the "SitesData" string table, so a name without a
// translation is shown as stored. An unknown option gives empty text.
std::string LKSiteDescriptionManager::localizedEnhancementNameForOptionID(std::string_view optionID, int64_t siteID) {
    const auto enhancements = allowedListingEnhancementsForSiteID(siteID);
    for (const auto& e : arrayOf(enhancements)) {
        if (textOf(e["OptionID"]) == optionID) return lk::localizedString(textOf(e["OptionName"]), "SitesData");
    }
    return {};
}

// --- Packages and shipping services ---

plat::Value LKSiteDescriptionManager::allowedShippingPackagesForSiteID(int64_t siteID) {
    return siteValue(siteID, "ShippingPackages");
}

// Returns the shippingPackage member of the first entry with this type, not the entry itself; nil
// when the site lists no such type.
plat::Value LKSiteDescriptionManager::shippingPackageForShippingType(int64_t shippingType, int64_t siteID) {
    const auto packages = allowedShippingPackagesForSiteID(siteID);
    for (const auto& p : arrayOf(packages)) {
        if (p["shippingType"].int64Value() == shippingType) return p["shippingPackage"];
    }
    return {};
}

plat::Value LKSiteDescriptionManager::shippingCarriersForSiteID(int64_t siteID) {
    return siteValue(siteID, "shippingCarriers");
}

plat::Value LKSiteDescriptionManager::shippingServicesForSiteID(int64_t siteID) {
    return siteValue(siteID, "ShippingServices");
}

// Besides filtering, this changes what is shown: a deprecated service named "Ground" is listed as
// "Ground (Discontinued)", with the word in the user's language. Lookups built on this list
// therefore see the extended name, while those on the unfiltered list see the stored one.
plat::Array LKSiteDescriptionManager::shippingServicesForSiteID(int64_t siteID, bool international) {
    plat::Array result;
    const auto services = shippingServicesForSiteID(siteID);
    for (const auto& service : arrayOf(services)) {
        if (service["IsInternational"].boolValue() != international) continue;
        plat::Value copy = service;
        // The dictionary() test protects the write into the copy, which needs a dictionary to hold
        // the new name.
        if (service["isDeprecated"].boolValue() && copy.dictionary()) {
            (*copy.dictionary())["ServiceName"] =
                textOf(service["ServiceName"]) + plat::format(" (%@)", lk::localizedString("Discontinued"));
        }
        result.push_back(std::move(copy));
    }
    return result;
}

// A deprecated service is answered with its "Discontinued" suffix, unlike in
// shippingServiceNameForServiceID().
std::optional<std::string> LKSiteDescriptionManager::serviceNameForShippingServiceID(std::string_view serviceID,
                                                                                     int64_t siteID,
                                                                                     bool international) {
    // The method returns the array itself, so the loop keeps the temporary alive to its end and no
    // local is needed, unlike with arrayOf().
    for (const auto& service : shippingServicesForSiteID(siteID, international)) {
        if (textOf(service["ServiceID"]) == serviceID) return optionalText(service["ServiceName"]);
    }
    return std::nullopt;
}

// Expects the name as shippingServicesForSiteID() lists it, so a deprecated service is found only
// with its suffix in the current language. 0 means that no name matched.
int64_t LKSiteDescriptionManager::serviceIDForShippingServiceName(std::string_view name, int64_t siteID,
                                                                  bool international) {
    for (const auto& service : shippingServicesForSiteID(siteID, international)) {
        if (textOf(service["ServiceName"]) == name) return service["ServiceID"].int64Value();
    }
    return 0;
}

// 0 is the answer both for the first service and for no match; a caller that must tell them apart
// asks hasShippingServiceWithID() as well.
uint64_t LKSiteDescriptionManager::indexOfShippingServiceWithID(std::string_view serviceID,
                                                                const plat::Array& services) {
    for (size_t i = 0; i < services.size(); ++i) {
        if (textOf(services[i]["ServiceID"]) == serviceID) return i;
    }
    return 0;
}

bool LKSiteDescriptionManager::hasShippingServiceWithID(std::string_view serviceID, const plat::Array& services) {
    return std::any_of(services.begin(), services.end(),
                       [&](const plat::Value& s) { return textOf(s["ServiceID"]) == serviceID; });
}

bool LKSiteDescriptionManager::hasDomesticShippingServiceWithID(std::string_view serviceID, int64_t siteID) {
    return hasShippingServiceWithID(serviceID, domesticShippingServicesForSiteID(siteID));
}

bool LKSiteDescriptionManager::hasInternationalShippingServiceWithID(std::string_view serviceID, int64_t siteID) {
    return hasShippingServiceWithID(serviceID, internationalShippingServicesForSiteID(siteID));
}

// Searches domestic and international services together and returns the entry as stored, without
// the suffix for deprecated ones. The IDs are compared as numbers.
plat::Value LKSiteDescriptionManager::shippingServiceWithServiceID(int64_t serviceID, int64_t siteID) {
    const auto services = shippingServicesForSiteID(siteID);
    for (const auto& s : arrayOf(services)) {
        if (s["ServiceID"].int64Value() == serviceID) return s;
    }
    return {};
}

plat::Value LKSiteDescriptionManager::shippingServiceWithServiceCode(std::string_view code, int64_t siteID) {
    const auto services = shippingServicesForSiteID(siteID);
    for (const auto& s : arrayOf(services)) {
        if (textOf(s["ServiceCode"]) == code) return s;
    }
    return {};
}

// No site is given, so the sites are walked in table order and the first service with the ID
// decides. The search ends there even if that entry has no name, unlike in
// currencyNameForCurrencyCode().
std::optional<std::string> LKSiteDescriptionManager::shippingServiceNameForServiceID(int64_t serviceID) {
    auto table = siteDescriptions();
    if (!table) return std::nullopt;
    for (const auto& entry : *table) {
        for (const auto& s : arrayOf(entry["ShippingServices"])) {
            if (s["ServiceID"].int64Value() == serviceID) return optionalText(s["ServiceName"]);
        }
    }
    return std::nullopt;
}

// Works like shippingServiceNameForServiceID(), but matches the service code as exact text.
std::optional<std::string> LKSiteDescriptionManager::shippingServiceNameForCode(std::string_view code) {
    auto table = siteDescriptions();
    if (!table) return std::nullopt;
    for (const auto& entry : *table) {
        for (const auto& s : arrayOf(entry["ShippingServices"])) {
            if (textOf(s["ServiceCode"]) == code) return optionalText(s["ServiceName"]);
        }
    }
    return std::nullopt;
}

std::optional<std::string> LKSiteDescriptionManager::shippingServiceCodeForLegacyShippingID(
    std::string_view serviceID, int64_t siteID) {
    // The text ID is converted to a number because shippingServiceWithServiceID() compares
    // numbers.
    auto wanted = plat::Value(std::string(serviceID)).int64Value();
    auto service = shippingServiceWithServiceID(wanted, siteID);
    return service ? optionalText(service["ServiceCode"]) : std::nullopt;
}

// The reverse of shippingServiceCodeForLegacyShippingID(): from code to ID, with the ID again as
// text. nullopt when the site does not list the code.
std::optional<std::string> LKSiteDescriptionManager::legacyShippingIDForShippingServiceCode(std::string_view code,
                                                                                            int64_t siteID) {
    auto service = shippingServiceWithServiceCode(code, siteID);
    return service ? optionalText(service["ServiceID"]) : std::nullopt;
}

// Takes the site's first service that is both domestic and marked as local pickup; 0 when it has
// none. The result is not cached, unlike the list for all sites.
int64_t LKSiteDescriptionManager::localPickupShippingServiceIDForSiteID(int64_t siteID) {
    const auto services = shippingServicesForSiteID(siteID);
    for (const auto& s : arrayOf(services)) {
        if (!s["IsInternational"].boolValue() && s["isLocalPickup"].boolValue()) return s["ServiceID"].int64Value();
    }
    return 0;
}

// Gathers at most one ID per site, the same service that localPickupShippingServiceIDForSiteID()
// would pick, and caches the list. Sites that share a service ID add it more than once, which does
// no harm to a membership test.
std::vector<int64_t> LKSiteDescriptionManager::localPickupServiceIDs() {
    {
        std::lock_guard lock(cacheLock_);
        if (localPickupServiceIDs_) return *localPickupServiceIDs_;
    }
    std::vector<int64_t> ids;
    if (auto table = siteDescriptions()) {
        for (const auto& entry : *table) {
            for (const auto& s : arrayOf(entry["ShippingServices"])) {
                if (!s["IsInternational"].boolValue() && s["isLocalPickup"].boolValue()) {
                    // An ID of 0 is left out, as 0 means "no service" in this class. The break
                    // stands outside this condition, so the site's search ends at its first local
                    // pickup service either way.
                    if (auto id = s["ServiceID"].int64Value()) ids.push_back(id);
                    break;
                }
            }
        }
    }
    std::lock_guard lock(cacheLock_);
    // The lock was released during the walk, so another thread may have stored its list by now;
    // that one is kept and returned.
    if (!localPickupServiceIDs_) localPickupServiceIDs_ = ids;
    return *localPickupServiceIDs_;
}

// Tests against the pickup services of all sites, so the ID needs no site to go with it.
bool LKSiteDescriptionManager::shippingServiceIdIsLocalPickup(int64_t serviceID) {
    auto ids = localPickupServiceIDs();
    return std::find(ids.begin(), ids.end(), serviceID) != ids.end();
}

// --- Locations, durations, taxes, texts ---

plat::Value LKSiteDescriptionManager::allowedShipToLocationsForSiteID(int64_t siteID) {
    return siteValue(siteID, "ShipToLocations");
}

plat::Value LKSiteDescriptionManager::excludeLocationsForSiteID(int64_t siteID) {
    return siteValue(siteID, "ExcludeLocations");
}

// Matches any part of the name without regard to case: "afr" finds both "Africa" and "South
// Africa". A filter without matches gives an empty array, not nil.
plat::Value LKSiteDescriptionManager::excludeLocationsForSiteID(int64_t siteID, std::string_view filter) {
    auto all = excludeLocationsForSiteID(siteID);
    // An empty filter means no filtering. A value that is not an array is passed through, so nil
    // stays nil.
    if (filter.empty() || !all.isArray()) return all;
    plat::Array matching;
    for (const auto& location : *all.array()) {
        if (containsIgnoringCase(textOf(location["name"]), filter)) matching.push_back(location);
    }
    return plat::Value(std::move(matching));
}

namespace {

// Turns a list of entries into a dictionary from ID text to name: an entry with ID 7 and name "7
// days" becomes "7" with "7 days". If an ID occurs twice, the later entry wins.
plat::Dictionary durationDictionary(const plat::Value& list, const char* idKey, const char* nameKey) {
    plat::Dictionary durations;
    for (const auto& d : arrayOf(list)) durations[textOf(d[idKey])] = d[nameKey];
    return durations;
}

}  // namespace

plat::Dictionary LKSiteDescriptionManager::itemDurationForSiteID(int64_t siteID) {
    return durationDictionary(siteValue(siteID, "Durations"), "ItemDurationID", "ItemDurationName");
}

plat::Dictionary LKSiteDescriptionManager::classifiedAdDurationsForSiteID(int64_t siteID) {
    return durationDictionary(siteValue(siteID, "ClassifiedAdDurations"), "AdDurationID", "AdDurationName");
}

// There is no flag for this; a site supports the format when its table entry lists at least one ad
// duration.
bool LKSiteDescriptionManager::classifiedAdFormatSupportOnSiteWithID(int64_t siteID) {
    // The temporary value lives until the end of the full expression, so the reference from
    // arrayOf() is still valid when empty() runs.
    return !arrayOf(siteValue(siteID, "ClassifiedAdDurations")).empty();
}

plat::Value LKSiteDescriptionManager::taxStatesForSiteID(int64_t siteID) { return siteValue(siteID, "SalesTaxState"); }

std::optional<std::string> LKSiteDescriptionManager::crossBorderTradeStringForSite(int64_t siteID) {
    return siteText(siteID, "crossBorderTradeString");
}

std::optional<std::string> LKSiteDescriptionManager::productIdentifierUnavailableStringForSite(int64_t siteID) {
    return siteText(siteID, "productIdentifierUnavailableText");
}

// --- Features ---

bool LKSiteDescriptionManager::siteWithIDSupportsVATPercent(int64_t id) { return siteFlag(id, "VATPercentSupported"); }
// The feature tests each read one flag whose key must match the table exactly, case included. The
// keys follow no single pattern, as "AutoPaySupported" and "charitiesSupported" show, so they
// cannot be derived from the method names.
bool LKSiteDescriptionManager::siteWithIDSupportsTaxTableOrTax(int64_t id) {
    return siteFlag(id, "TaxTableOrTaxSupported");
}
bool LKSiteDescriptionManager::calculatedShippingFeesAllowedForSiteWithID(int64_t id) {
    return siteFlag(id, "SupportsCalculatedShipping");
}
bool LKSiteDescriptionManager::metricShippingUnitsUsedOnSiteWithID(int64_t id) {
    return siteFlag(id, "SiteUsesMetricShippingUnits");
}
bool LKSiteDescriptionManager::supportsGlobalShippingPlattformForSiteID(int64_t id) {
    return siteFlag(id, "globalShippingSupported");
}
// This flag is negative: true means that the site does not take subtitles.
bool LKSiteDescriptionManager::subtitleNotSupportedOnSiteWithID(int64_t id) {
    return siteFlag(id, "SubtitleNotSupported");
}
bool LKSiteDescriptionManager::ebayExpressSupportedOnSiteWithID(int64_t id) {
    return siteFlag(id, "ebayExpressSupported");
}
bool LKSiteDescriptionManager::oneDomesticShippingServiceRequiredOnSiteWithID(int64_t id) {
    return siteFlag(id, "oneDomesticShippingServiceRequired");
}
bool LKSiteDescriptionManager::digitalDeliverySupportedOnSiteWithID(int64_t id) {
    return siteFlag(id, "digitalDeliverySupported");
}
bool LKSiteDescriptionManager::autoPaySupportedOnSiteWithID(int64_t id) { return siteFlag(id, "AutoPaySupported"); }
bool LKSiteDescriptionManager::charitiesSupportedOnSiteWithID(int64_t id) {
    return siteFlag(id, "charitiesSupported");
}
bool LKSiteDescriptionManager::supportsProximitySearchOnSiteWithID(int64_t id) {
    return siteFlag(id, "SupportsProximitySearch");
}
bool LKSiteDescriptionManager::usesMilesInProximitySearchOnSiteWithID(int64_t id) {
    return siteFlag(id, "UsesMilesInProximitySearch");
}
bool LKSiteDescriptionManager::allImagesAreFreeForSiteID(int64_t id) { return siteFlag(id, "allImagesAreFree"); }
bool LKSiteDescriptionManager::hasFreePicturePackForSiteID(int64_t id) { return siteFlag(id, "hasFreePicturePack"); }
bool LKSiteDescriptionManager::supportsConditionDescriptionForSiteID(int64_t id) {
    return siteFlag(id, "conditionDescriptionSupported");
}
bool LKSiteDescriptionManager::eBayPlusSupportedOnSiteWithID(int64_t id) { return siteFlag(id, "eBayPlusSupported"); }

// --- Addresses ---

std::string LKSiteDescriptionManager::quillforgeEbayStoreURLForSiteWithID(int64_t siteID) {
    // Missing and empty text are treated alike: both give the default store address from the
    // settings.
    auto url = siteText(siteID, "quillforgeEbayStoreURL");
    return url && !url->empty() ? *url : addressSettings().defaultStoreURL;
}

// In production the stored text is returned as it is, nil included. In the sandbox the production
// host part is exchanged for the sandbox one: with the parts "prod" and "test", "a.prod/item"
// becomes "a.test/item". Only the first occurrence is replaced.
std::optional<std::string> LKSiteDescriptionManager::auctionsURLForSiteID(int64_t siteID, bool isRunningInSandbox) {
    auto url = siteText(siteID, "AuctionsURL");
    if (!isRunningInSandbox) return url;
    // One copy of the settings serves the whole method, so both host parts come from the same set
    // even if setAddressSettings() runs meanwhile.
    auto settings = addressSettings();
    if (!url) return settings.sandboxItemPageURL;
    auto pos = url->find(settings.productionItemHostPart);
    // Without the expected host part there is nothing to exchange, so the fixed sandbox page is
    // given instead of the unchanged production address.
    if (pos == std::string::npos) return settings.sandboxItemPageURL;
    url->replace(pos, settings.productionItemHostPart.size(), settings.sandboxItemHostPart);
    return url;
}

// The sandbox address comes from the settings alone, without a look at the table, so it does not
// depend on the site.
std::optional<std::string> LKSiteDescriptionManager::authorizeURLForSiteID(int64_t siteID, bool isRunningInSandbox) {
    if (isRunningInSandbox) return addressSettings().sandboxAuthorizeURL;
    auto url = siteText(siteID, "AuthorizeURL");
    if (!url) return url;
    static const std::string from = "saw-cgi", to = "ws";
    // Replaces each occurrence and resumes behind the inserted text: a match at position 8 becomes
    // "ws", and the search goes on at 10. Since "ws" does not contain the text searched for, the
    // loop ends.
    for (size_t pos = url->find(from); pos != std::string::npos; pos = url->find(from, pos + to.size())) {
        url->replace(pos, from.size(), to);
    }
    return url;
}
