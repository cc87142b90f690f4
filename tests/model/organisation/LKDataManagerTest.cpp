// Data manager: the version attribute, the one-shot open switches of the user defaults, pre-migration backups and
// the initial-pull installation, on stores in a private Application Support folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QFKit/QFXattrEditor.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKDataManager.h"
#include "platform/UserDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A manager whose failed opening is recorded instead of ending the test process.
class TestDataManager : public LKDataManager {
public:
    static std::shared_ptr<TestDataManager> make() { return std::shared_ptr<TestDataManager>(new TestDataManager); }
    // Stays unset while openings succeed; the assertions print its text when no context comes
    // back.
    QFError openError;

protected:
    void storeCouldNotBeOpened(const QFError& error) override { openError = error; }
};

class LKDataManagerTest : public ::testing::Test {
protected:
    // The user defaults are one object shared by the whole process, so the old path is remembered
    // before the switches are redirected to a file of this test.
    void SetUp() override {
        savedDefaults_ = defaults().path();
        defaults().setPath(dir_.file("defaults.plist"));
    }
    // Runs before the members are destroyed, so the defaults no longer point into the temporary
    // folder when that goes away.
    void TearDown() override { defaults().setPath(savedDefaults_); }
    static plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

    // Must be declared before dataHome_, whose initialiser asks it for a path. Destruction runs
    // the other way round, so the environment override ends while the folder still exists.
    lktest::TempDir dir_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    std::string savedDefaults_;
};

}  // namespace

TEST_F(LKDataManagerTest, VersionAttribute) {
    EXPECT_FALSE(LKDataManager::databaseFileExists());
    EXPECT_EQ(LKDataManager::databaseFileVersion(), "3");  // no store yet
    // Asking for the version of a store that does not exist must not create its folder as a side
    // effect.
    EXPECT_FALSE(fs::exists(LKDataManager::classDatabasePath()));

    fs::create_directories(LKDataManager::classDatabasePath());
    EXPECT_EQ(LKDataManager::databaseFileVersion(), "0");  // a store from before versions were written
    // The folder was made just above without the attribute, so the "0" found here was written by
    // the version query itself.
    EXPECT_EQ(QFXattrEditor::valueForName(kLKDatabaseVersionXattrName, LKDataManager::classDatabasePath()), "0");

    // Versions compare as numbers: as text "10" would sort before "3" and look old, yet it has to
    // count as newer. Text that is no number, such as "abc", falls on the migration side like "0".
    const std::pair<const char*, LKDatabaseVersionValidation> cases[] = {
        {"3", LKDatabaseVersionValidation::Current},       {"10", LKDatabaseVersionValidation::Newer},
        {"2", LKDatabaseVersionValidation::NeedsMigration}, {"abc", LKDatabaseVersionValidation::NeedsMigration},
        {"0", LKDatabaseVersionValidation::NeedsMigration},
    };
    for (const auto& [version, verdict] : cases) {
        SCOPED_TRACE(version);
        LKDataManager::revertDatabaseVersionTo(version);
        std::string found;
        EXPECT_EQ(LKDataManager::validateDatabaseFileVersion(&found), verdict);
        // The out parameter hands back the stored text unchanged, even where it is not a number.
        EXPECT_EQ(found, version);
    }
    LKDataManager::setDabaseVersionToCurrent();
    EXPECT_EQ(LKDataManager::databaseFileVersion(), "3");
}

TEST_F(LKDataManagerTest, OpenSwitchesAreOneShot) {
    defaults().setBool(true, "rebuildIndexes");
    defaults().setBool(true, "autoRepairCorruptDatabase");
    auto manager = TestDataManager::make();
    auto context = manager->databaseContext();
    ASSERT_TRUE(context) << manager->openError.text();
    // Compares the whole option value, so an additional flag would fail the test just as a missing
    // one would.
    EXPECT_EQ(context->databaseFileOptions(), SDBContext::kRepairOnCorruption | SDBContext::kRebuildIndexes);
    EXPECT_TRUE(context->allowReferenceToNonExistantObjects());
    EXPECT_FALSE(defaults().boolForKey("rebuildIndexes"));
    EXPECT_FALSE(defaults().boolForKey("autoRepairCorruptDatabase"));

    // A second call answers the same context without reading the switches again.
    defaults().setBool(true, "rebuildIndexes");
    EXPECT_EQ(manager->databaseContext(), context);
    // The switch is still on, which proves that the second call did not go through the opening
    // steps. It is left on deliberately for the failing opening further down.
    EXPECT_TRUE(defaults().boolForKey("rebuildIndexes"));
    // The store has to be closed before its folder is removed and replaced below.
    manager->closeDatabase();
    EXPECT_TRUE(context->databaseClosed());

    // The switch is reset also when the store cannot be opened (a plain file stands in its place).
    fs::remove_all(LKDataManager::classDatabasePath());
    // The temporary stream closes at the end of this statement, so the file is completely written
    // before the next manager tries to open it.
    std::ofstream(LKDataManager::classDatabasePath()) << "not a database";
    auto failing = TestDataManager::make();
    EXPECT_FALSE(failing->databaseContext());
    EXPECT_TRUE(failing->openError.isSet());
    // This is the value left on by the second call above; a failed opening consumes it too, so the
    // next start does not repeat the request.
    EXPECT_FALSE(defaults().boolForKey("rebuildIndexes"));
}

TEST_F(LKDataManagerTest, BackupsNeverOverwriteAnEarlierOne) {
    std::string store = LKDataManager::classDatabasePath();
    fs::create_directories(store);
    // CURRENT serves only as a marker whose text tells later which state of the store a backup
    // holds. No real database is needed for this test.
    std::ofstream(store + "/CURRENT") << "first";
    LKDataManager::revertDatabaseVersionTo("2");
    LKDataManager::migrateDatabase();
    EXPECT_EQ(LKDataManager::databaseFileVersion(), "3");
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(fs::path(store).parent_path()))
        if (e.path().filename().string().find("_prior") != std::string::npos) backups.push_back(e.path());
    // Has to stop the test on a mismatch, because the lines below index the first element.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].extension(), ".leveldb");
    EXPECT_EQ(backups[0].filename().string().rfind("Lotkeeper_prior", 0), 0u);
    // The backup keeps the version it was taken at, "2", although the live store has already moved
    // on to "3".
    EXPECT_EQ(QFXattrEditor::valueForName(kLKDatabaseVersionXattrName, backups[0].string()), "2");

    std::ofstream(store + "/CURRENT") << "second";
    LKDataManager::backupCurrentDatabaseFilesFormigration();  // same bundle version: the copy fails and is logged
    std::ifstream in(backups[0] / "CURRENT");
    std::string text;
    in >> text;
    // The store now says "second", so reading "first" shows that the failed copy left the earlier
    // backup's content alone.
    EXPECT_EQ(text, "first");
}

TEST_F(LKDataManagerTest, InitialPullIsInstalledOnlyWithItsIndex) {
    auto manager = TestDataManager::make();
    fs::create_directories(LKDataManager::initialPullDatabasePath());
    // True here means that nothing went wrong, not that something was installed; the two checks
    // that follow tell the difference.
    EXPECT_TRUE(manager->installInitialPullContext());
    EXPECT_TRUE(fs::exists(LKDataManager::initialPullDatabasePath()));  // not installed without its index
    EXPECT_FALSE(fs::exists(LKDataManager::classDatabasePath()));

    // Puts an existing store in the way, so that the installation has to move it aside under the
    // "-BeforeIntialPull" name instead of merging into it or dropping it.
    fs::create_directories(LKDataManager::classDatabasePath());
    fs::create_directories(LKDataManager::initialPullDatabaseFTSPath());
    std::ofstream(LKDataManager::initialPullImagesDirectory() + "/A.jpg") << "jpeg";
    QFError error;
    EXPECT_TRUE(manager->installInitialPullContext(&error)) << error.text();
    // The pulled store is moved, not copied: its old place is empty afterwards.
    EXPECT_FALSE(fs::exists(LKDataManager::initialPullDatabasePath()));
    EXPECT_TRUE(fs::exists(LKDataManager::classDatabasePath() + "-BeforeIntialPull"));
    EXPECT_TRUE(fs::exists(LKDataManager::classFullTextIndexPath()));
    EXPECT_TRUE(fs::exists(LKDataManager::imageLibraryPath() + "/A.jpg"));
}

TEST_F(LKDataManagerTest, FullTextIndexThatCannotBeOpenedIsMadeAnew) {
    fs::create_directories(LKDataManager::applicationSupportFolder());
    std::ofstream(LKDataManager::classFullTextIndexPath()) << "a plain file where the index folder belongs";
    auto manager = TestDataManager::make();
    auto context = manager->databaseContext();
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->fullTextIndexer());
    // The plain file has given way to a folder, so the opening replaced the unusable index and did
    // not merely carry on without one.
    EXPECT_TRUE(fs::is_directory(LKDataManager::classFullTextIndexPath()));
    manager->closeDatabase();
}

TEST_F(LKDataManagerTest, RepairingOpeningCountsTheReferencesBelowEachListing) {
    lk::registerListingClasses();
    std::string amountKey;
    {
        auto manager = TestDataManager::make();
        auto context = manager->databaseContext();
        ASSERT_TRUE(context) << manager->openError.text();
        auto listing = LKEbayListing::create(context);
        listing->incrementPersistentReferenceCount();
        auto price = LKAmount::create(context, 4.5f, std::string("EUR"));
        listing->setBuyItNowPrice(price);
        // Saves the price together with the listing; the reference counted below is the one the
        // listing holds through its buy-it-now price.
        listing->saveRecursively();
        // Kept as a string outside the block, because the price object, its context and the
        // manager are all gone when the store is opened again.
        amountKey = price->storageKey();
        EXPECT_EQ(context->referenceCountForStorageKey(amountKey), 1);
        manager->closeDatabase();
    }
    // An ordinary opening leaves the counts; one with automatic repair adds the listing's references once.
    for (const auto& [repair, expected] : {std::pair{false, 1}, std::pair{true, 2}, std::pair{false, 2}}) {
        SCOPED_TRACE(repair);
        // Set in every round, so no round depends on what the one before left. The count goes 1,
        // then 1 + 1 = 2 with repair, then stays 2, which also shows that the raised count was
        // written to disk.
        defaults().setBool(repair, "autoRepairCorruptDatabase");
        auto manager = TestDataManager::make();
        auto context = manager->databaseContext();
        ASSERT_TRUE(context) << manager->openError.text();
        EXPECT_EQ(context->referenceCountForStorageKey(amountKey), expected);
        manager->closeDatabase();
    }
}
