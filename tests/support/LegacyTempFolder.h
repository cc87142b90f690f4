// A private temporary folder for one test or fixture, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Paths.h"

namespace lk::test {

class LegacyTempFolder {
public:
    LegacyTempFolder() : path_(*plat::makePrivateFolder()) {}
    ~LegacyTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    LegacyTempFolder(const LegacyTempFolder&) = delete;
    LegacyTempFolder& operator=(const LegacyTempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace lk::test
