// LKAccountIDMappingManager: the client's mapping from new eBay account IDs to the old version's account IDs, kept in
// the service's user defaults, and the translation of every old account ID the import meets.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

class LKAccountIDMappingManager {
public:
    /// The user-defaults key of the mapping: new account ID -> array of old account IDs.
    static constexpr const char* kMappingKey = "accountIDMapping";

    /// Stores the mapping as given, replacing an earlier one; nil removes it. Values that have no property-list form
    /// are not stored (the key is removed). registerAccountIDMapping:
    static void registerAccountIDMapping(const plat::Value& mapping);
    /// The new account ID of an old one: the ID itself when it is a new ID, else the first new ID (in key order)
    /// whose array lists it, else nil (logged once per ID and process). Reads the mapping on every call; any thread.
    /// accountIDForLK6AccountID:
    static std::optional<std::string> accountIDForLK6AccountID(const std::optional<std::string>& oldID);
    /// What the old version's default account of the sandbox or the production system maps to.
    /// defaultAccountIDForSandbox:
    static std::optional<std::string> defaultAccountIDForSandbox(bool sandbox);
};
