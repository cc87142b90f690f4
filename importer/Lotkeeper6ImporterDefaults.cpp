// The old version's preferences that the current version takes over, and the sites of the old business profiles.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "importer/LKImporterDataManager.h"
#include "importer/LKShippingOptionsConversion.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kOldPreferencesDomain = "com.quillforge.lotkeeper";
constexpr const char* kPayPalEmailAddressPrefix = "PayPalEmailAddressPrefix";

// The whitelist resource, loaded once per process. preferencesKeysToCopy
const plat::Array& preferencesKeysToCopy() {
    static plat::Array keys;
    static std::once_flag once;
    std::call_once(once, [] {
        auto path = plat::Bundle::mainBundle().pathForResource("PreferencesWhitelist", "plist");
        QF_ASSERT_MSG(path, "Missing preferences whitelist file");
        auto list = plat::propertyListFromFile(*path);
        if (list && list->isArray()) keys = *list->array();
    });
    return keys;
}

}  // namespace

plat::Dictionary Lotkeeper6Importer::migratedDefaultsFromLotkeeper6() {
    const plat::Array& whitelist = preferencesKeysToCopy();
    plat::Dictionary result;
    if (auto old = plat::UserDefaults::persistentDomainForName(kOldPreferencesDomain)) {
        for (const auto& [key, value] : *old) {
            bool listed = key.rfind(kPayPalEmailAddressPrefix, 0) == 0;
            for (const auto& k : whitelist) listed = listed || (k.isString() && *k.string() == key);
            if (listed) result[key] = value;
        }
    }
    addShippingOptionsToDefaults(result);
    return result;
}

void Lotkeeper6Importer::addShippingOptionsToDefaults(plat::Dictionary& defaults) {
    auto site = defaults.find("siteID");
    const int64_t siteID = site != defaults.end() ? site->second.int64Value() : 0;
    auto oldOptions = defaultShippingOptionsForSiteID(siteID);

    // The options are converted in a store of their own, which is saved and closed afterwards; its folder stays in
    // the temporary directory like every import's. It is not the importer's store, so a store another call set up is
    // left alone.
    QFError error;
    auto store = LKImporterDataManager::create(true, &error);
    if (!store) {
        plat::logf("Could not convert the default shipping options: %@", error);
        return;
    }
    if (auto options = LKShippingOptionsConversion::createOrUpdateExistingEbayShippingOptions(
            nullptr, oldOptions.get(), store->databaseContext(), siteID)) {
        defaults["defaultShippingJSONData"] = plat::Value(SDBJSONEncoder::deepRepresentationJSONDataForObject(*options));
    }
    store->save();
    store->writeDatabaseVersion();
    store->closeDatabase();
}

std::shared_ptr<LKItemShippingOptions> Lotkeeper6Importer::defaultShippingOptionsForSiteID(int64_t siteID) {
    auto database = lk6DatabasePath();
    if (!database) return LKItemShippingOptions::create();
    const std::string name = "ShippingOptions.site" + std::to_string(siteID) + ".data";
    const std::string path = (std::filesystem::path(*database).parent_path() / name).lexically_normal().string();
    auto bytes = plat::readFile(path, plat::KeyedArchiveLimits{}.maxBytes);
    if (!bytes) return LKItemShippingOptions::create();
    QFError error;
    auto root = plat::KeyedUnarchiver::unarchivedRootObject(*bytes, lk6::legacyArchiveClasses(), &error);
    if (!root) {
        plat::logf("exception while decoding default shipping options at path %@", path);
        return LKItemShippingOptions::create();
    }
    if (!root->isDictionary() || (*root)["fileFormatVersion"].int64Value() > 0) return LKItemShippingOptions::create();
    if (auto options = (*root)["shippingOptions"].objectAs<LKItemShippingOptions>()) return options;
    return LKItemShippingOptions::create();
}

plat::Array Lotkeeper6Importer::calculateBusinessProfilesSiteIDs() {
    // The profiles folder is named after the old store file, without its extension, and lies beside it. The store
    // the legacy data manager has open is the migration copy, beside which nothing else is copied, so the old
    // store in its own place is asked first.
    auto store = lk6DatabasePath();
    if (!store) store = auctionDataManager()->databasePath();
    if (!store) return {};
    std::filesystem::path p(*store);
    return businessProfilesSiteIDsFromFile((p.parent_path() / p.stem() / "BusinessPolicies.data").string());
}

plat::Array Lotkeeper6Importer::businessProfilesSiteIDsFromFile(const std::string& path) {
    plat::Array ids;
    auto bytes = plat::readFile(path, plat::KeyedArchiveLimits{}.maxBytes);
    if (!bytes) return ids;
    plat::KeyedClassRegistry classes = plat::KeyedClassRegistry::foundationClasses();
    classes.registerClass("LKBusinessPolicyProfile", [](plat::KeyedUnarchiver& coder) {
        return plat::Value(plat::Number::fromUInt64(static_cast<uint64_t>(coder.decodeIntegerForKey("siteID"))));
    });
    QFError error;
    auto root = plat::KeyedUnarchiver::unarchivedRootObject(*bytes, classes, &error);
    if (!root || !root->isArray()) return ids;
    for (const auto& profile : *root->array()) {
        if (!profile.isNumber()) return {};  // a collection of something else than profiles
        if (std::find(ids.begin(), ids.end(), profile) == ids.end()) ids.push_back(profile);
    }
    return ids;
}
