// Points the standard user defaults at a file of the test's own for one scope and back afterwards, so that a test
// never reads or writes the user's real settings.
#pragma once

#include <string>

#include "platform/UserDefaults.h"

namespace lktest {

class ScopedDefaultsFile {
public:
    explicit ScopedDefaultsFile(const std::string& path) : saved_(plat::UserDefaults::standardUserDefaults().path()) {
        plat::UserDefaults::standardUserDefaults().setPath(path);
    }
    ~ScopedDefaultsFile() { plat::UserDefaults::standardUserDefaults().setPath(saved_); }
    ScopedDefaultsFile(const ScopedDefaultsFile&) = delete;
    ScopedDefaultsFile& operator=(const ScopedDefaultsFile&) = delete;

private:
    std::string saved_;
};

}  // namespace lktest
