// File-manager conveniences.
#include "QFKit/NSFileManager+QFExtensions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"

namespace fs = std::filesystem;

// Success is judged by looking at the path afterwards, because create_directories answers false
// when the folder already existed. The error-code overloads keep both calls from throwing.
bool createDirectoryRecursiveAtPath(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

std::optional<std::string> pathToFile(const std::string& fileName, plat::SearchPathDirectory searchPath) {
    for (const auto& folder : plat::searchPathDirectories(searchPath)) {
        std::string candidate = plat::appendPathComponent(folder, fileName);
        struct stat st {};
        // Since lstat does not follow links, a symbolic link counts as found even when its target
        // is gone.
        if (lstat(candidate.c_str(), &st) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

/// Makes one private folder level, or checks that an existing one is a real folder of ours.
bool makePrivateLevel(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    // errno is tested before lstat can overwrite it. A link to a folder fails S_ISDIR here, as
    // lstat describes the link itself.
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::optional<std::string> temporaryDirectoryWithName(const std::string& name) {
    static std::once_flag once;
    static std::string base;
    static std::string path;
    std::call_once(once, [&name] {
        // Normalising resolves any ".." before the prefix test below: with /tmp, the name "../x"
        // becomes /x, which does not start with "/tmp/" and is refused.
        base = fs::path(plat::appendPathComponent(plat::temporaryDirectory(), name)).lexically_normal().string();
        path = plat::appendPathComponent(base, plat::newUUIDString());
    });
    std::string parent = plat::temporaryDirectory();
    bool ok = path.rfind(parent + "/", 0) == 0 && createDirectoryRecursiveAtPath(parent);
    // Each level below the shared temporary directory is made private, so no other user can plant or watch files.
    for (size_t pos = parent.size() + 1; ok;) {
        // For /tmp/a/ID the first pass makes /tmp/a; the second finds no further slash, makes the
        // whole path and ends the loop.
        size_t slash = path.find('/', pos);
        ok = makePrivateLevel(path.substr(0, slash));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    if (!ok) {
        plat::logf("ERROR could not create tmp directory for downloads (should be %@)", path);
        return std::nullopt;
    }
    return path;
}

uint64_t sizeOfFolderAtPath(const std::string& path) {
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    uint64_t total = 0;
    for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
        // A failure midway ends the walk and gives the sum so far, not 0.
        if (ec) break;
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}
