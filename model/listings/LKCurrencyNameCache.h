// LKCurrencyNameCache: the process-wide cache of currency display names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/// Display names of currencies by identifier, made through ICU once and kept for the life of the process
/// (entries are never removed). Thread-safe.
class LKCurrencyNameCache {
public:
    /// The shared instance. sharedLKCurrencyNameCache
    static LKCurrencyNameCache& sharedLKCurrencyNameCache();

    LKCurrencyNameCache() = default;
    LKCurrencyNameCache(const LKCurrencyNameCache&) = delete;
    LKCurrencyNameCache& operator=(const LKCurrencyNameCache&) = delete;

    /// The currency symbol that the locale named by the identifier gives the identifier read as a currency code
    /// ("US$" for "USD", "€" for "EUR"); nil (and nothing cached) when there is none.
    /// currencyNameForLocaleIdentifier:
    std::optional<std::string> currencyNameForLocaleIdentifier(std::string_view identifier);

    /// A copy of the cached names. currencyNameCache
    std::map<std::string, std::string> currencyNameCache() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> cache_;
};
