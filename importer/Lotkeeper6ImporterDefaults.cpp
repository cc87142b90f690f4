// The old version's preferences that the current version takes over, and the sites of the old business profiles.
#include <mutex>

#include "importer/Lotkeeper6Importer.h"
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
    // The profiles folder is named after the store file the legacy data manager has open; during a complete import
    // that is the migration copy, beside which no profiles are placed, so the list is empty.
    return {};
}
