// Claimed temporary folders: making, releasing and removing the abandoned ones.
#include "platform/ClaimedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"

namespace plat {

namespace {

constexpr size_t kMaxClaimBytes = 64;

/// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); nil when it is not alive.
std::optional<unsigned long long> processStartTime(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return std::nullopt;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The command name (field 2) is in parentheses and may hold spaces or parentheses: fields resume after the last ')'.
    const char* end = std::strrchr(buffer, ')');
    if (!end) return std::nullopt;
    unsigned long long start = 0;
    int field = 2;
    for (const char* p = end + 1; *p; ++p) {
        if (*p != ' ') continue;
        if (++field == 22) {
            if (std::sscanf(p + 1, "%llu", &start) != 1) return std::nullopt;
            return start;
        }
    }
    return std::nullopt;
}

std::string claimText() {
    const pid_t pid = getpid();
    return std::to_string(pid) + " " + std::to_string(processStartTime(pid).value_or(0)) + "\n";
}

/// Whether the folder entry `name` of the open temporary directory is an abandoned claimed folder.
bool isAbandoned(int dirFd, const char* name) {
    if (!isUUIDString(name)) return false;
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700) return false;
    const int folder = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    const int claim = openat(folder, kFolderClaimFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(folder);
    if (claim < 0) return false;
    char text[kMaxClaimBytes + 1] = {};
    struct stat cs {};
    const bool regular = fstat(claim, &cs) == 0 && S_ISREG(cs.st_mode) && cs.st_uid == getuid() &&
                         static_cast<size_t>(cs.st_size) <= kMaxClaimBytes;
    const ssize_t n = regular ? read(claim, text, kMaxClaimBytes) : -1;
    close(claim);
    if (n <= 0) return false;
    long long pid = 0;
    unsigned long long start = 0;
    if (std::sscanf(text, "%lld %llu", &pid, &start) != 2 || pid <= 0) return false;
    // Without a start time (no /proc when it was made) only the process ID can tell.
    if (start == 0) return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    const auto alive = processStartTime(static_cast<pid_t>(pid));
    return !alive || *alive != start;
}

}  // namespace

std::optional<std::string> makeClaimedFolder(QFError* error) {
    auto folder = makePrivateFolder({}, {}, error);
    if (!folder) return std::nullopt;
    const std::string claim = appendPathComponent(*folder, kFolderClaimFileName);
    const std::string text = claimText();
    const int fd = open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int e = errno;
    if (fd >= 0) close(fd);
    if (!written) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot claim folder " + *folder + ": " + strerror(e)));
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
        return std::nullopt;
    }
    return folder;
}

bool releaseFolderClaim(const std::string& folder) {
    const std::string claim = appendPathComponent(folder, kFolderClaimFileName);
    return unlink(claim.c_str()) == 0 || errno == ENOENT;
}

size_t removeAbandonedClaimedFolders() {
    const std::string tmp = temporaryDirectory();
    DIR* dir = opendir(tmp.c_str());
    if (!dir) return 0;
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(dir)) {
        if (isAbandoned(dirfd(dir), entry->d_name)) abandoned.emplace_back(entry->d_name);
    }
    closedir(dir);
    size_t removed = 0;
    for (const std::string& name : abandoned) {
        const std::string path = appendPathComponent(tmp, name);
        std::error_code ec;
        // remove_all does not follow links inside the folder; it removes the links themselves.
        std::filesystem::remove_all(path, ec);
        if (ec) {
            logf("Could not remove the abandoned temporary folder %@: %@", path, ec.message());
        } else {
            ++removed;
        }
    }
    return removed;
}

}  // namespace plat
