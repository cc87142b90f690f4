// The importer's store and image library: folders per set-up, the full-text index fed on save with its progress,
// and pictures kept below the import's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKLibraryImage.h"
#include "model/organisation/LKEbayMessage.h"
#include "platform/UserDefaults.h"
#include "platform/image/Image.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The environment and the defaults are redirected into dir_ before importer_ is constructed, and
// importer_ is destroyed before they are, because members go in reverse order. Moving importer_ up
// would let it start with the real environment.
class LKImporterDataManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR points at this directory but nothing else creates it, so it must exist before a
        // test sets up a database.
        fs::create_directories(dir_.file("tmp"));
    }

    lktest::TempDir dir_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    lktest::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

}  // namespace

TEST_F(LKImporterDataManagerTest, EachSetUpHasItsOwnFolderWithAnIndexOnlyWhenEnabled) {
    std::set<std::string> folders;
    // The enabled case comes twice, so that a repeated set-up with the same setting is also shown
    // to get a new folder.
    for (bool disabled : {false, true, false}) {
        SCOPED_TRACE(disabled ? "indexer disabled" : "indexer enabled");
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(disabled));
        // Copied out now because the path is still needed after the database has been released.
        std::string folder = importer_->dataManager()->tmpFolder();
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_.file("tmp")));
        EXPECT_EQ(importer_->dataManager()->databasePath(), folder + "/Lotkeeper.leveldb");
        EXPECT_EQ(importer_->dataManager()->databaseContext()->fullTextIndexer() == nullptr, disabled);
        EXPECT_EQ(importer_->imageLibraryManager()->temporaryFolder(), folder);
        importer_->saveCloseAndReleaseDatabase();
        // Looked at after the release: closing leaves the store on disk, and the index folder
        // exists only where an indexer was running.
        EXPECT_TRUE(fs::is_directory(folder + "/Lotkeeper.leveldb"));
        EXPECT_EQ(fs::exists(folder + "/Lotkeeper-FTSIndex.leveldb"), !disabled);
        folders.insert(folder);
    }
    // The set drops duplicates, so three entries mean that no set-up reused an earlier folder.
    EXPECT_EQ(folders.size(), 3u);
}

TEST_F(LKImporterDataManagerTest, SavedTextsReachTheIndexBeforeItCloses) {
    auto manager = LKImporterDataManager::create(false);
    ASSERT_TRUE(manager);
    auto context = manager->databaseContext();
    std::mutex mutex;
    std::vector<double> progress;
    // The block captures mutex and progress by reference, and both are destroyed before manager.
    // It is therefore removed again below, once the database is closed. The lock covers calls that
    // arrive on another thread.
    manager->setFullTextProgressBlock([&](double p) {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    });
    std::vector<std::string> keys;
    for (int i = 0; i < 45; ++i) {
        auto message = LKEbayMessage::create(context);
        // Only message 7 differs. Its word sits directly between two tags, so finding it shows
        // that markup does not stick to the indexed word.
        message->setMessage(i == 7 ? "Parcel left with the <b>neighbour</b>" : "Thanks for the quick payment");
        keys.push_back(message->storageKey());
    }
    // Saving hands the texts to the index and closing finishes them, so this order matters; the
    // index is opened again from disk only afterwards.
    manager->save();
    manager->writeDatabaseVersion();
    manager->closeDatabase();
    manager->setFullTextProgressBlock(nullptr);

    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(progress.empty());
        for (double p : progress) {
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 1.0);
        }
        // The last report must be exactly 1.0, also for a count such as 45.
        EXPECT_EQ(progress.back(), 1.0);
    }
    // Closing waited for the queue: every text is in the index on disk.
    auto index = SDBFullTextIndexer::create(manager->fullTextIndexPath());
    ASSERT_TRUE(index);
    // A hit is named by the record's storage key followed by the attribute, here "/message".
    EXPECT_EQ(index->searchForString("neighbour", SDBFullTextIndexer::kContains, SDBFullTextIndexer::kAnyToken),
              std::vector<std::string>{keys[7] + "/message"});
    // 45 messages less the one about the parcel leave 44.
    EXPECT_EQ(index->searchForString("payment", SDBFullTextIndexer::kContains, SDBFullTextIndexer::kAnyToken).size(),
              44u);
}

TEST_F(LKImporterDataManagerTest, ImportedPictureLiesBelowTheImportFolder) {
    ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
    std::string folder = importer_->dataManager()->tmpFolder();
    std::string picture = dir_.file("picture.jpg");
    ASSERT_TRUE(plat::Image::filled(8, 6, {0, 0, 1, 1}).writeJPEG(picture));

    QFError error;
    auto image = importer_->imageLibraryManager()->importImageFileAtPath(picture, &error);
    ASSERT_TRUE(image) << error.text();
    std::string stored = importer_->imageLibraryManager()->pathForLibraryImageWithUUID(image->uuid());
    // The stored file is named after the image's UUID, not after "picture.jpg", so two imported
    // files of the same name do not collide.
    EXPECT_EQ(stored, folder + "/ImageLibrary/" + image->uuid() + ".jpg");
    EXPECT_TRUE(fs::is_regular_file(stored));
    // Nothing may land in the image folder below the data home; the picture belongs to this
    // import's own folder.
    EXPECT_FALSE(fs::exists(dir_.file("data/Lotkeeper6Importer/ImageLibrary")));
    importer_->saveCloseAndReleaseDatabase();

    auto other = SDBContext::create(dir_.file("other.leveldb"));
    ASSERT_TRUE(other);
    // An empty folder is refused outright and not replaced by some default location.
    EXPECT_THROW(LKImporterImageLibraryManager::create(other, ""), qf::InternalInconsistency);
    other->closeDatabase();
}
