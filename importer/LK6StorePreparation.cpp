// The old store's location, its migration copy and the opening of the copy.
#include "importer/LK6StorePreparation.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/coredata/StoreErrorObject.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string standardized(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

QFError fileError(const std::error_code& ec, const std::string& path) {
    return QFError("NSCocoaErrorDomain", ec.value() == ENOENT ? 4 : 512,
                   "\"" + path + "\": " + ec.message(), {{"NSFilePath", plat::Value(path)}});
}

// Something is at the path, or a folder on the way to it cannot be searched: a store in a folder that cannot be read
// must not pass for no store at all; reading it then fails with the reason.
bool presentOrHidden(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

std::vector<std::string> LK6StorePreparation::lk6PossibleDatabasePaths() {
    const std::string home = plat::realHomeFolder();
    return {standardized(home + kLK6DatabasePath), standardized(home + kLK6ContainerHomePath + kLK6DatabasePath)};
}

std::optional<std::string> LK6StorePreparation::lk6DatabasePath() {
    for (const auto& p : lk6PossibleDatabasePaths()) {
        if (presentOrHidden(p)) return p;
    }
    return std::nullopt;
}

std::string LK6StorePreparation::migrationDatabasePath(const std::string& tmpFolder) {
    return plat::appendPathComponent(tmpFolder, kLKMigrationDatabaseName);
}

bool LK6StorePreparation::prepareAuctionDataManager(LKAuctionDataManager& manager, const std::string& tmpFolder,
                                                    QFError* error,
                                                    const std::function<void(const std::string&)>& logForFileLogger) {
    // 1.
    if (logForFileLogger) logForFileLogger(plat::format("%@ started", "prepareAuctionDataManager:"));
    // 2. Only a store that really opened counts as prepared.
    if (manager.hasOpenStore()) return true;
    manager.setDatabasePath(std::nullopt);
    // 3.
    auto source = lk6DatabasePath();
    if (!source) {
        QFSetError(error, QFError());
        return false;
    }
    // 4.
    const std::string destination = migrationDatabasePath(tmpFolder);
    for (const char* suffix : {"", "-shm", "-wal"}) {
        const std::string from = *source + suffix, to = destination + suffix;
        // The store itself is always copied, so that one that cannot be reached fails here with the reason.
        if (*suffix && !exists(from)) continue;
        std::error_code ec;
        if (exists(to) && !fs::remove(to, ec)) {
            QFError e = fileError(ec, to);
            plat::logf("Could not remove file at %@: %@", to, e);
            QFSetError(error, e);
            return false;
        }
        if (!fs::copy_file(from, to, ec)) {
            QFError e = fileError(ec, from);
            plat::logf("Could not copy file from %@ to %@: %@", from, to, e);
            QFSetError(error, e);
            return false;
        }
    }
    // 5.
    const std::string sourceFolder = fs::path(*source).parent_path().string();
    const std::string destinationFolder = fs::path(destination).parent_path().string();
    for (const char* name : {kLKDesignTemplatesFolderName, kLKPaidDesignsFolderName}) {
        const std::string from = plat::appendPathComponent(sourceFolder, name);
        const std::string to = plat::appendPathComponent(destinationFolder, name);
        if (!exists(from)) continue;
        std::error_code ec;
        if (exists(to)) {
            fs::remove_all(to, ec);
            if (ec) plat::logf("Could not remove folder at %@: %@", to, fileError(ec, to));
        }
        ec.clear();
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) plat::logf("Could not copy folder from %@ to %@: %@", from, to, fileError(ec, from));
    }
    // 6. The first error the manager announces while it opens the copy.
    std::optional<QFError> kept;
    auto observation = plat::NotificationCenter::defaultCenter().addObserver(
        kLKDatabaseErrorOccuredNotification, &manager, [&kept](const plat::Notification& n) {
            auto it = n.userInfo.find("error");
            if (kept || it == n.userInfo.end()) return;
            if (auto e = it->second.objectAs<plat::cd::StoreErrorObject>()) kept = e->error();
        });
    // 7. The copy is checked for damage as it opens.
    manager.setChecksForDamage(true);
    manager.setDatabasePath(destination);
    manager.managedObjectContext();
    // 8.
    observation.remove();
    if (kept) {
        manager.setDatabasePath(std::nullopt);
        QFSetError(error, *kept);
        return false;
    }
    QFSetError(error, QFError());
    return true;
}
