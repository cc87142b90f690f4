// Account-ID mapping.
#include "importer/LKAccountIDMappingManager.h"

#include <mutex>
#include <set>

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace {

// Old IDs already reported as unmapped in this process.
std::mutex gReportedMutex;
std::set<std::string>& reportedIDs() {
    static std::set<std::string> ids;
    return ids;
}

bool isPropertyListValue(const plat::Value& v) {
    switch (v.type()) {
        case plat::ValueType::Number:
        case plat::ValueType::String:
        case plat::ValueType::Data:
        case plat::ValueType::Date: return true;
        case plat::ValueType::Array:
            for (const auto& e : *v.array())
                if (!isPropertyListValue(e)) return false;
            return true;
        case plat::ValueType::Dictionary:
            for (const auto& [k, e] : *v.dictionary())
                if (!isPropertyListValue(e)) return false;
            return true;
        default: return false;
    }
}

}  // namespace

void LKAccountIDMappingManager::registerAccountIDMapping(const plat::Value& mapping) {
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    if (mapping.isDictionary() && isPropertyListValue(mapping))
        defaults.setObject(mapping, kMappingKey);
    else
        defaults.removeObject(kMappingKey);
}

std::optional<std::string> LKAccountIDMappingManager::accountIDForLK6AccountID(const std::optional<std::string>& oldID) {
    if (!oldID) return std::nullopt;
    auto mapping = plat::UserDefaults::standardUserDefaults().dictionaryForKey(kMappingKey);
    if (mapping) {
        if (mapping->count(*oldID)) return oldID;
        for (const auto& [newID, oldIDs] : *mapping) {
            const plat::Array* list = oldIDs.array();
            if (!list) continue;
            for (const auto& candidate : *list)
                if (candidate.isString() && *candidate.string() == *oldID) return newID;
        }
    }
    bool firstTime;
    {
        std::lock_guard lock(gReportedMutex);
        firstTime = reportedIDs().insert(*oldID).second;
    }
    if (firstTime) plat::logf("Did not find accountID for LK6 account %@", *oldID);
    return std::nullopt;
}

std::optional<std::string> LKAccountIDMappingManager::defaultAccountIDForSandbox(bool sandbox) {
    return accountIDForLK6AccountID(std::string(sandbox ? "default-sandbox" : "default"));
}
