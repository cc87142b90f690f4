// Store category identifiers.
#include "model/listings/LKEbayStoreUtilities.h"

#include <cerrno>
#include <cstdlib>

#include "platform/Format.h"

std::string LKEbayStoreUtilities::categoryIdentifierWithID(int64_t categoryID, std::string_view accountID) {
    return plat::format("%@%@%lld", accountID, "#", static_cast<long long>(categoryID));
}

int64_t LKEbayStoreUtilities::categoryIDFromCategoryIdentifier(const std::optional<std::string>& identifier) {
    if (!identifier) return 0;
    auto hash = identifier->rfind('#');
    if (hash == std::string::npos) return 0;
    // strtoll reads blanks, a sign and digits as far as they go and clamps to the 64-bit range.
    errno = 0;
    return strtoll(identifier->c_str() + hash + 1, nullptr, 10);
}

std::optional<std::string> LKEbayStoreUtilities::accountIDFromStoreCategoryIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier) return std::nullopt;
    auto hash = identifier->rfind('#');
    if (hash == std::string::npos) return std::nullopt;
    return identifier->substr(0, hash);
}
