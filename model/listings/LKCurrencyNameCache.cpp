// The currency-name cache.
#include "model/listings/LKCurrencyNameCache.h"

#include "platform/NumberFormatter.h"

// Finds a currency's display name once and serves it from one shared map afterwards. The lock is
// held through lookup, making and storing, so threads asking for the same new identifier make it
// once.
LKCurrencyNameCache& LKCurrencyNameCache::sharedLKCurrencyNameCache() {
    static LKCurrencyNameCache shared;
    return shared;
}

std::optional<std::string> LKCurrencyNameCache::currencyNameForLocaleIdentifier(std::string_view identifier) {
    std::lock_guard lock(lock_);
    if (auto it = cache_.find(identifier); it != cache_.end()) return it->second;
    auto name = plat::currencySymbol(identifier, std::string(identifier));
    if (name) cache_.emplace(std::string(identifier), *name);
    return name;
}

std::map<std::string, std::string> LKCurrencyNameCache::currencyNameCache() const {
    std::lock_guard lock(lock_);
    return {cache_.begin(), cache_.end()};
}
