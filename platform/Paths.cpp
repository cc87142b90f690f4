// Home, temporary and private folders.
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Uuid.h"

namespace plat {

namespace {
// Looks up home and temporary folders from the environment and the password database, joins paths
// and creates private folders. The two home lookups differ in order: one prefers the password
// entry to $HOME, the other $HOME to the password entry, so they can disagree when $HOME is
// redirected.
std::string passwordHomeFolder() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit, hence the fallback size. The strings in pw
    // point into this buffer, so the result is copied out before it goes away.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}
}  // namespace

std::string realHomeFolder() {
    if (const char* env = getenv("LK_REAL_HOME"); env && *env) return env;
    std::string home = passwordHomeFolder();
    if (!home.empty()) return home;
    if (const char* env = getenv("HOME")) return env;
    return "/";
}

std::string userHomeFolder() {
    if (const char* env = getenv("HOME"); env && *env) return env;
    return passwordHomeFolder();
}

std::string temporaryDirectory() {
    std::string dir = "/tmp";
    // "/var/tmp//" becomes "/var/tmp"; a lone "/" is kept.
    if (const char* env = getenv("TMPDIR"); env && *env) dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string appendPathComponent(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (component.empty()) return base;
    // "/a/" with "/b" and "/a" with "b" both give "/a/b".
    if (base.back() == '/') return component.front() == '/' ? base + component.substr(1) : base + component;
    return component.front() == '/' ? base + component : base + "/" + component;
}

std::optional<std::string> makePrivateFolder(const std::string& parent, const std::string& name, QFError* error) {
    std::string path = appendPathComponent(parent.empty() ? temporaryDirectory() : parent,
                                           name.empty() ? newUUIDString() : name);
    // mkdir fails if anything already has this name, so success means this call made the folder.
    // It creates one level only: the parent must exist.
    if (mkdir(path.c_str(), 0700) != 0) {
        int e = errno;
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot create folder " + path + ": " + strerror(e)));
        return std::nullopt;
    }
    return path;
}

}  // namespace plat
