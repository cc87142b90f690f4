// The old version's preferences that the current version takes over, and the sites of the old business profiles.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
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
    auto old = plat::UserDefaults::persistentDomainForName(kOldPreferencesDomain);
    if (!old) return result;
    for (const auto& [key, value] : *old) {
        bool listed = key.rfind(kPayPalEmailAddressPrefix, 0) == 0;
        for (const auto& k : whitelist) listed = listed || (k.isString() && *k.string() == key);
        if (listed) result[key] = value;
    }
    return result;
}

plat::Array Lotkeeper6Importer::calculateBusinessProfilesSiteIDs() {
    // The profiles folder is named after the old store file, without its extension, and lies beside it. The store
    // the legacy data manager has open is the migration copy, beside which nothing else is copied, so the old
    // store in its own place is asked first.
    auto store = lk6DatabasePath();
    if (!store) store = LKAuctionDataManager::sharedLKAuctionDataManager()->databasePath();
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
