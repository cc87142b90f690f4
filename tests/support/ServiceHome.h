// A private folder standing in for everything a service run reads and writes: the user's real home ("home"), the data
// and configuration folders, the defaults file and the temporary directory ("tmp"), each pointed to by its variable
// for as long as the folder lives.
#pragma once

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace lktest {

class ServiceHome : public TempDir {
private:
    ScopedEnv realHome_{"LK_REAL_HOME", file("home")};
    ScopedEnv dataHome_{"XDG_DATA_HOME", file("data")};
    ScopedEnv configHome_{"XDG_CONFIG_HOME", file("config")};
    ScopedEnv defaults_{"LK_DEFAULTS_PATH", file("config/defaults.plist")};
    // The services' import folders land inside this folder and go with it.
    ScopedEnv tmp_{"TMPDIR", file("tmp")};
};

}  // namespace lktest
