// Finding the previous version's store below the real home folder, copying it with its companions into an import's
// temporary folder, and opening the copy through the legacy data manager.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "platform/QFError.h"

inline constexpr const char* kLK6DatabasePath = "/Library/Application Support/Lotkeeper/Lotkeeper.sqlite";
inline constexpr const char* kLK6ContainerHomePath = "/Library/Containers/com.quillforge.lotkeeper/Data";
inline constexpr const char* kLKDesignTemplatesFolderName = "DesignTemplates";
inline constexpr const char* kLKPaidDesignsFolderName = "PaidDesigns";
inline constexpr const char* kLKMigrationDatabaseName = "LotkeeperMigration.sqlite";

/// The old-store part of an import. Stateless: the state is the legacy data manager's. Runs on the connection queue
/// of the import under way.
class LK6StorePreparation {
public:
    /// The two places of the old store, in this order: below the real home folder's Application Support folder,
    /// and the same below the old version's sandbox container. lk6PossibleDatabasePaths
    static std::vector<std::string> lk6PossibleDatabasePaths();
    /// The first of them at which something exists, worked out anew on every call; nil when neither.
    /// lk6DatabasePath
    static std::optional<std::string> lk6DatabasePath();
    /// `tmpFolder` + "/LotkeeperMigration.sqlite". migrationDatabasePath
    static std::string migrationDatabasePath(const std::string& tmpFolder);

    /// Makes `manager` ready to be read. prepareAuctionDataManager:
    /// 1. Logs "%@ started" with "prepareAuctionDataManager:" through `logForFileLogger` (when given).
    /// 2. A manager whose store is already open answers YES at once: nothing is copied again.
    /// 3. No old store: NO without an error.
    /// 4. Copies the store file, then its "-shm" and "-wal" files when present, to migrationDatabasePath(tmpFolder)
    ///    (replacing what is there); a failure logs "Could not remove file at %@: %@" or "Could not copy file from
    ///    %@ to %@: %@" and answers NO with the error.
    /// 5. Copies the folders "DesignTemplates" and "PaidDesigns" beside the copy when they exist beside the store
    ///    (failures are only logged).
    /// 6-8. Points the manager at the copy (the original is never opened) and opens it; the first
    ///    "DatabaseErrorOccured" of the manager carrying an "error" ends the preparation with NO and that error.
    /// A failed preparation leaves the manager without a path and without a store, so the next call tries again
    /// from step 3 and reports a store that still cannot be opened again.
    static bool prepareAuctionDataManager(LKAuctionDataManager& manager, const std::string& tmpFolder,
                                          QFError* error = nullptr,
                                          const std::function<void(const std::string&)>& logForFileLogger = {});
};
