// Finding, copying and opening the old store for an import.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "importer/LK6StorePreparation.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using plat::cd::FetchRequest;

namespace {

// Exercises the preparation of an old store for import against a home folder made for the test.
// LK_REAL_HOME points the path search at that folder; store() puts a sample store at the plain or
// the container path, and prepareAuctionDataManager copies what it finds into importFolder and
// opens the copy in manager. The tests then check the manager's path and rows, the files copied
// and the error. The manager keeps its state between calls, which the repeated imports rely on.
class LK6StorePreparationTest : public ::testing::Test {
protected:
    lktest::TempDir home;
    lktest::TempDir importFolder;
    // Must stay below home, whose path its initializer reads.
    lktest::ScopedEnv realHome{"LK_REAL_HOME", home.path()};
    std::shared_ptr<LKAuctionDataManager> manager = LKAuctionDataManager::create();

    std::string plainPath() const { return home.path() + kLK6DatabasePath; }
    std::string containerPath() const { return home.path() + kLK6ContainerHomePath + kLK6DatabasePath; }
    // Creates the folders on the way first, since neither candidate path exists in a fresh home,
    // and returns the path so that a test can go on to alter the file.
    std::string store(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        lktest::LegacyStoreBuilder::buildSampleStore(path);
        return path;
    }
    uint64_t count(const char* entity) {
        // A failed fetch gives 999, which no test expects, so it shows up as a wrong count. The
        // context is dereferenced unchecked: call this only after a preparation that succeeded.
        return manager->managedObjectContext()->countForFetchRequest(FetchRequest(entity)).value_or(999);
    }
};

TEST_F(LK6StorePreparationTest, FindsThePlainPathBeforeTheContainer) {
    // The candidates are listed in order of preference whether or not they exist; lk6DatabasePath
    // answers the first one found.
    EXPECT_EQ(LK6StorePreparation::lk6PossibleDatabasePaths(),
              (std::vector<std::string>{plainPath(), containerPath()}));
    EXPECT_FALSE(LK6StorePreparation::lk6DatabasePath());
    // The container store is made first, so the second look-up can show that a plain store wins
    // even when the other is already there.
    store(containerPath());
    EXPECT_EQ(LK6StorePreparation::lk6DatabasePath(), containerPath());
    store(plainPath());
    EXPECT_EQ(LK6StorePreparation::lk6DatabasePath(), plainPath());
}

TEST_F(LK6StorePreparationTest, NoOldStoreAnswersNoWithoutError) {
    // Starts with an error already set, to show that the call clears it. A false result with no
    // error means there is no old store; a false result with an error means that preparing it
    // failed.
    QFError error("x", 1);
    EXPECT_FALSE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error));
    EXPECT_FALSE(error.isSet());
    EXPECT_FALSE(manager->databasePath());
}

TEST_F(LK6StorePreparationTest, CopiesStoreWithLogAndFoldersAndOpensOnlyTheCopy) {
    std::string original = store(plainPath());
    // Rows that only the "-wal" holds: a writer that never checkpoints adds a product and a message.
    sqlite3* writer = nullptr;
    // This connection stays open until the checks are done. Closing the last connection to a WAL
    // database normally checkpoints it and removes the "-wal", and the new row would then sit in
    // the main file.
    ASSERT_EQ(sqlite3_open(original.c_str(), &writer), SQLITE_OK);
    sqlite3_exec(writer,
                 "PRAGMA wal_autocheckpoint=0;"
                 "INSERT INTO ZINVENTORYPRODUCT (Z_PK, Z_ENT, Z_OPT, ZSKU) VALUES (100, (SELECT Z_ENT FROM "
                 "Z_PRIMARYKEY WHERE Z_NAME = 'InventoryProduct'), 1, 'WAL-ONLY');",
                 nullptr, nullptr, nullptr);
    const std::string folder = fs::path(original).parent_path();
    fs::create_directories(folder + "/DesignTemplates/Blue");
    std::ofstream(folder + "/DesignTemplates/Blue/index.html") << "<html/>";
    // A stale copy from before is replaced.
    std::ofstream(importFolder.file("LotkeeperMigration.sqlite")) << "stale";
    // A leftover folder of the same name as one to be copied. It must be replaced as a whole, not
    // merged, so "Old" has to be gone afterwards.
    fs::create_directories(importFolder.file("DesignTemplates/Old"));
    // Taken after the insert, so a later difference can only come from the preparation or from
    // what reads its copy.
    auto originalBytes = fs::file_size(original);
    auto originalTime = fs::last_write_time(original);

    std::vector<std::string> fileLog;
    QFError error;
    ASSERT_TRUE(LK6StorePreparation::prepareAuctionDataManager(
        *manager, importFolder.path(), &error, [&](const std::string& line) { fileLog.push_back(line); }))
        << error.text();
    EXPECT_EQ(fileLog, std::vector<std::string>{"prepareAuctionDataManager: started"});
    EXPECT_EQ(manager->databasePath(), importFolder.file("LotkeeperMigration.sqlite"));
    EXPECT_TRUE(fs::exists(importFolder.file("LotkeeperMigration.sqlite-wal")));
    EXPECT_TRUE(fs::exists(importFolder.file("DesignTemplates/Blue/index.html")));
    EXPECT_FALSE(fs::exists(importFolder.file("DesignTemplates/Old")));
    // The original has no such folder beside it, so none may appear in the import folder, and its
    // absence is no error.
    EXPECT_FALSE(fs::exists(importFolder.file("PaidDesigns")));
    // Finds the row that only the log held, so the "-wal" was not just copied but also read with
    // the copy.
    EXPECT_TRUE(manager->productWithSKU(std::string("WAL-ONLY")));
    EXPECT_EQ(count("EbayOrder"), 3u);
    EXPECT_EQ(fs::file_size(original), originalBytes);
    EXPECT_EQ(fs::last_write_time(original), originalTime);
    sqlite3_close(writer);

    // A second import in the process reads the open copy again and copies nothing.
    lktest::TempDir secondFolder;
    // The manager still has its store open from the first call, so the new folder stays unused and
    // the database path keeps pointing into the first one.
    ASSERT_TRUE(LK6StorePreparation::prepareAuctionDataManager(*manager, secondFolder.path(), &error));
    EXPECT_FALSE(fs::exists(secondFolder.file("LotkeeperMigration.sqlite")));
    EXPECT_EQ(manager->databasePath(), importFolder.file("LotkeeperMigration.sqlite"));
}

TEST_F(LK6StorePreparationTest, StoreWithoutCompanionsIsCopiedAloneAndOpens) {
    std::string original = store(containerPath());
    // fs::remove returns false for a file that does not exist, so this works whether or not the
    // builder left companions behind.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(original + suffix);
    QFError error;
    ASSERT_TRUE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error)) << error.text();
    EXPECT_EQ(count("EbayMessage"), 4u);
}

TEST_F(LK6StorePreparationTest, FailedOpenIsReportedAgainOnTheNextCall) {
    fs::create_directories(fs::path(plainPath()).parent_path());
    std::ofstream(plainPath()) << "not a store, only text; the import must say so and stay repeatable";
    // The second round shows that a failure leaves nothing behind: with no open store and no path
    // kept in the manager, the next call tries afresh and reports the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QFError error;
        EXPECT_FALSE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error));
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 259);
        EXPECT_FALSE(manager->hasOpenStore());
        EXPECT_FALSE(manager->databasePath());
    }
    // Once a good store is in place the next import opens it.
    fs::remove(plainPath());
    store(plainPath());
    QFError error;
    EXPECT_TRUE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error)) << error.text();
}

TEST_F(LK6StorePreparationTest, UnreadableStoreFailsTheCopyWithAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    std::string original = store(plainPath());
    // Removes access to the file but not to its folder, so the store is still found and the
    // failure comes from the copy.
    fs::permissions(original, fs::perms::none);
    QFError error;
    testing::internal::CaptureStderr();
    // An EXPECT rather than an ASSERT, so that a failure here still ends the stderr capture and
    // restores the permissions below.
    EXPECT_FALSE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error));
    std::string log = testing::internal::GetCapturedStderr();
    fs::permissions(original, fs::perms::owner_all);
    EXPECT_TRUE(error.isSet());
    EXPECT_NE(log.find("Could not copy file from"), std::string::npos);
}

// A folder on the way to the store that cannot be searched is reported as such, not as no store: its path is
// answered and the copy fails with the reason. Root searches every folder, so a folder that is a link to itself
// (which no one can enter) stands in for one without permission.
TEST_F(LK6StorePreparationTest, StoreInAFolderThatCannotBeEnteredIsAnErrorNotNoStore) {
    fs::path folder = fs::path(plainPath()).parent_path();
    fs::create_directories(folder.parent_path());
    // The link's target is its own name, resolved in the same parent folder, so following it loops
    // without end and the system reports an error other than "not found".
    fs::create_directory_symlink(folder.filename(), folder);
    EXPECT_EQ(LK6StorePreparation::lk6DatabasePath(), plainPath());
    QFError error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LK6StorePreparation::prepareAuctionDataManager(*manager, importFolder.path(), &error));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error.isSet());
    // The description must name the store's path, so that the user can tell which place could not
    // be read.
    EXPECT_NE(error.description.find(plainPath()), std::string::npos) << error.text();
    EXPECT_NE(log.find("Could not copy file from"), std::string::npos) << log;
}

}  // namespace
