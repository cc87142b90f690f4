// Resource and Application Support folders of the listing model.
#include "model/listings/LKResourceFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace lk {

namespace {

constexpr const char* kBundleName = "Lotkeeper6Importer";

std::string environment(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

std::string resourceFolder() {
    auto dir = environment("LK_RESOURCES_DIR");
    if (!dir.empty()) return dir;
    char exe[4096];
    auto n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "resources";
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/')) + "/resources";
}

}  // namespace

std::string applicationSupportFolder() {
    auto base = environment("XDG_DATA_HOME");
    if (base.empty()) base = environment("HOME") + "/.local/share";
    return base + "/" + kBundleName;
}

std::optional<std::string> bundleResourcePath(const std::string& name, const std::string& type) {
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return std::nullopt;
    auto path = resourceFolder() + "/" + name + (type.empty() ? "" : "." + type);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

}  // namespace lk
