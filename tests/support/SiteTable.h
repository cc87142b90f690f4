// A site table given as JSON text, installed in the shared site description manager for as long as the object lives.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "model/listings/LKSiteDescriptionManager.h"

namespace lktest {

class ScopedSiteTable {
public:
    /// Writes the text into `folder` and installs the table read from it. Throws std::runtime_error when the text
    /// is no site table.
    ScopedSiteTable(const std::string& folder, const char* json) {
        const std::string path = folder + "/sites.json";
        std::ofstream(path) << json;
        auto table = lk::readSiteTableFile(path);
        if (!table) throw std::runtime_error("not a site table: " + path);
        LKSiteDescriptionManager::sharedLKSiteDescriptionManager().setSiteDescriptions(table);
    }
    ~ScopedSiteTable() { LKSiteDescriptionManager::sharedLKSiteDescriptionManager().setSiteDescriptions(nullptr); }
    ScopedSiteTable(const ScopedSiteTable&) = delete;
    ScopedSiteTable& operator=(const ScopedSiteTable&) = delete;
};

}  // namespace lktest
