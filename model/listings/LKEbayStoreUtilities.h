// LKEbayStoreUtilities: the identifiers of categories in a seller's eBay store ("<account ID>#<category ID>").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Builds and splits store category identifiers. The account ID may itself hold "#": identifiers are always split
/// at their last "#". Class operations only; thread-safe.
class LKEbayStoreUtilities {
public:
    LKEbayStoreUtilities() = delete;

    /// accountID + "#" + the decimal ID. categoryIdentifierWithID:accountID:
    static std::string categoryIdentifierWithID(int64_t categoryID, std::string_view accountID);
    /// The number after the last "#" (leading blanks and a sign allowed, read as far as it goes, clamped to the
    /// 64-bit range); 0 without an identifier, without "#" or without a number. categoryIDFromCategoryIdentifier:
    static int64_t categoryIDFromCategoryIdentifier(const std::optional<std::string>& identifier);
    /// The text before the last "#" (possibly empty); nil without an identifier or "#".
    /// accountIDFromStoreCategoryIdentifier:
    static std::optional<std::string> accountIDFromStoreCategoryIdentifier(const std::optional<std::string>& identifier);
};
