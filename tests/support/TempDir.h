// A private temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Paths.h"

namespace lktest {

class TempDir {
public:
    TempDir() : path_(*plat::makePrivateFolder()) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// The path of an entry inside the folder (nothing is created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace lktest
