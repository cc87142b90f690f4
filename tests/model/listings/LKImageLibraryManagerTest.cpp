/*
 * Checks the library that keeps picture files on disk beside their records, from import through
 * thumbnails to deletion. An import turns a source path into one file named by the record's uuid
 * and one record found again by the hash of the stored bytes. Releasing an unreferenced record
 * announces its deletion, and the library then removes the files that belong to it. Thumbnails are
 * made in the background and announced by notification, so those tests register an observer, ask
 * once and run the main run loop. Library folders lie below a temporary folder.
 */
#include "model/listings/LKImageLibraryManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "QFKit/NSData+Base64.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKListingImage.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "platform/image/Image.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

/// A library rooted in a folder of the test.
class RootedLibraryManager : public LKImageLibraryManager {
public:
    // Tests may point this elsewhere at any time, since the override reads it on each call.
    std::string root;
    std::string applicationSupportFolder() const override { return root; }
};

// The order of the members matters. The temporary folder comes first because the environment
// setting takes a path from it, and it is destroyed last, after the manager and the store that
// work with its files.
class LKImageLibraryManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        // The library is tied to the store's context, and its root is set before a test can ask it
        // for a folder.
        manager = LKImageLibraryManager::createSubclass<RootedLibraryManager>(store.context());
        manager->root = files.file("root");
    }
    std::string writePicture(const std::string& name, plat::Rgba color, bool png = false) {
        auto path = files.file(name);
        auto image = plat::Image::filled(8, 6, color);
        EXPECT_TRUE(png ? image.writePNG(path) : image.writeJPEG(path));
        return path;
    }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned.
    std::string writeText(const std::string& name, const std::string& text) {
        auto path = files.file(name);
        std::ofstream(path) << text;
        return path;
    }
    static size_t filesIn(const std::string& folder) {
        // A folder that was never created counts as holding nothing. Without this check the
        // directory iterator would throw.
        if (!fs::exists(folder)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    lktest::TempDir files;
    lktest::ScopedEnv dataHome{"XDG_DATA_HOME", files.file("data")};
    lktest::StoreFixture store;
    std::shared_ptr<RootedLibraryManager> manager;
};

TEST_F(LKImageLibraryManagerTest, SamePictureTwiceGivesOneFileAndOneRecord) {
    auto path = writePicture("a.jpg", {1, 0, 0, 1});
    QFError error;
    auto first = manager->importImageFileAtPath(path, &error);
    ASSERT_TRUE(first) << error.text();
    auto second = manager->importImageFileAtPath(path, &error);
    ASSERT_TRUE(second);
    // The second import finds the first record by its hash and gives it back, so neither a record
    // nor a file is added.
    EXPECT_EQ(first->uuid(), second->uuid());
    EXPECT_EQ(filesIn(manager->root + "/ImageLibrary"), 1u);
    // A JPEG is copied byte for byte, so the stored hash equals the source file's hash. This does
    // not hold for converted formats.
    EXPECT_EQ(first->imageDataHash(), LKImageLibraryManager::fileHashAtPath(path));
    EXPECT_TRUE(manager->imageExistsOnDisk(*first));
    EXPECT_EQ(manager->pathForLibraryImageWithUUID(first->uuid()), manager->root + "/ImageLibrary/" + first->uuid() + ".jpg");
    EXPECT_TRUE(fs::exists(path)) << "the source stays in place";
}

TEST_F(LKImageLibraryManagerTest, OtherFormatsAreStoredAsJPEG) {
    auto png = writePicture("b.png", {0, 1, 0, 1}, true);
    auto image = manager->importImageFileAtPath(png);
    ASSERT_TRUE(image);
    const auto stored = manager->pathForLibraryImageWithUUID(image->uuid());
    auto bytes = plat::readFile(stored, 1 << 20);
    ASSERT_TRUE(bytes);
    // The size is checked before the first bytes are read. The two bytes below begin every JPEG
    // file.
    ASSERT_GE(bytes->size(), 3u);
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ((*bytes)[1], 0xD8);
    // Since the hash covers the converted bytes, it differs from the hash of the PNG itself.
    EXPECT_EQ(image->imageDataHash(), sha1DigestString(*bytes)) << "the hash is the converted file's";
    EXPECT_NE(image->imageDataHash(), LKImageLibraryManager::fileHashAtPath(png));
}

TEST_F(LKImageLibraryManagerTest, ImportErrors) {
    // The folder carries a picture's extension, so the name alone cannot tell it from a file.
    fs::create_directories(files.file("folder.jpg"));
    struct Case {
        const char* name;
        std::string path;
        int64_t code;
    };
    // Each row fails one step further into the import: no such path, not a file, not a picture
    // type, and a picture type that does not decode.
    const Case cases[] = {
        {"missing", files.file("missing.jpg"), 1},
        {"folder", files.file("folder.jpg"), 2},
        {"text file", writeText("notes.txt", "hello"), 3},
        {"png that is no picture", writeText("fake.png", "not a picture"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new error for each row keeps an earlier row's code from passing for this one's.
        QFError error;
        EXPECT_FALSE(manager->importImageFileAtPath(c.path, &error));
        EXPECT_EQ(error.domain, "LotkeeperErrorDomain");
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(manager->importImageFileAtPath(c.path)) << "no error out-parameter";
    }
    // A failed import must leave no file behind, not even when it fails as late as decoding.
    EXPECT_EQ(filesIn(manager->root + "/ImageLibrary"), 0u);
    // A JPEG name is trusted: the bytes are hashed and copied without being decoded.
    EXPECT_TRUE(manager->importImageFileAtPath(writeText("odd.jpg", "not decoded")));
}

TEST_F(LKImageLibraryManagerTest, FileGoesOnlyWithItsLastRecord) {
    auto path = writePicture("c.jpg", {0, 0, 1, 1});
    std::string file;
    {
        auto kept = manager->importImageFileAtPath(path);
        ASSERT_TRUE(kept);
        // The path is taken while the record is there, since its uuid names the file and the
        // pointer ends with the block.
        file = manager->pathForLibraryImageWithUUID(kept->uuid());
        kept->incrementPersistentReferenceCount();  // a listing picture refers to it
    }
    // The test's pointer is gone, but the count of one still stands for a user of the picture, so
    // nothing is deleted.
    EXPECT_TRUE(fs::exists(file)) << "a released but referenced image keeps its file";

    auto otherPath = writePicture("d.jpg", {1, 1, 0, 1});
    std::string otherFile;
    {
        auto image = manager->importImageFileAtPath(otherPath);
        ASSERT_TRUE(image);
        otherFile = manager->pathForLibraryImageWithUUID(image->uuid());
        // The thumbnail is written by hand, so its removal can be checked without waiting for one
        // to be made in the background.
        std::ofstream(manager->pathForThumbnailImageWithUUID(image->uuid())) << "thumb";
        ASSERT_TRUE(fs::exists(otherFile));
    }
    // This image had no count when its last pointer went, so the record was deleted and took both
    // of its files with it.
    EXPECT_FALSE(fs::exists(otherFile)) << "an unreferenced image is deleted with its file";
    EXPECT_EQ(filesIn(manager->root + "/ImageThumbnailLibrary"), 0u);
}

TEST_F(LKImageLibraryManagerTest, SharedHashKeepsTheFile) {
    auto path = writePicture("e.jpg", {1, 0, 1, 1});
    auto image = manager->importImageFileAtPath(path);
    ASSERT_TRUE(image);
    image->incrementPersistentReferenceCount();
    const auto file = manager->pathForLibraryImageWithUUID(image->uuid());
    // A second record of the same hash (made elsewhere) goes; the file of the first stays.
    plat::NotificationCenter::defaultCenter().post(kLKDatabaseContextWillDeleteLibraryImage, store.context().get(),
                                                   {{"hash", *image->imageDataHash()}}, plat::Value("OTHER-UUID"));
    // The notification names another record but carries this image's hash. As a record with that
    // hash still exists, the file must stay.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(LKImageLibraryManagerTest, ADeletionInAnotherStoreLeavesThisLibraryAlone) {
    // Two stores open at once (two imports), each with its library. A record of the same UUID in both, as a copied
    // store holds it: its deletion in the other store must not take this library's file, nor look into this store
    // from the other store's thread.
    lktest::StoreFixture otherStore;
    // The second library has its own root and belongs to the other store's context. The two share
    // nothing but the uuid used below.
    auto other = LKImageLibraryManager::createSubclass<RootedLibraryManager>(otherStore.context());
    other->root = files.file("other-root");
    std::string uuid, otherFile;
    {
        auto image = other->importImageFileAtPath(writePicture("h.jpg", {0, 0, 1, 1}));
        ASSERT_TRUE(image);
        uuid = image->uuid();
        otherFile = other->pathForLibraryImageWithUUID(uuid);
        ASSERT_TRUE(fs::exists(otherFile));
        // This library has imported nothing yet, so its folder is made first. The file gets the
        // uuid of the other store's image and has no record in this store.
        fs::create_directories(fs::path(manager->pathForLibraryImageWithUUID(uuid)).parent_path());
        std::ofstream(manager->pathForLibraryImageWithUUID(uuid)) << "this store's copy";
    }
    // The end of the block released the other store's image, whose count was never raised. Both
    // libraries could see the deletion, but only the one belonging to that store may act on it.
    EXPECT_FALSE(fs::exists(otherFile)) << "the other store's unreferenced image goes with its file";
    EXPECT_TRUE(fs::exists(manager->pathForLibraryImageWithUUID(uuid))) << "this library's file stays";
}

TEST_F(LKImageLibraryManagerTest, TestingPathsAndSubclassRoots) {
    manager->setImageLibraryPathForTesting(files.file("lib"));
    fs::create_directories(files.file("lib"));
    auto image = manager->importImageFileAtPath(writePicture("f.jpg", {0, 1, 1, 1}));
    ASSERT_TRUE(image);
    EXPECT_TRUE(fs::exists(files.file("lib/" + image->uuid() + ".jpg")));
    // With the testing path set, the import must not even create the usual folder.
    EXPECT_FALSE(fs::exists(manager->root + "/ImageLibrary"));

    // Clearing the testing path brings back the folder derived from the root.
    manager->setImageLibraryPathForTesting(std::nullopt);
    EXPECT_EQ(manager->imageLibraryPath(), manager->root + "/ImageLibrary");
    EXPECT_EQ(manager->thumbnailLibraryPath(), manager->root + "/ImageThumbnailLibrary");
    // The folder has to exist once its path has been asked for.
    EXPECT_TRUE(fs::is_directory(manager->root + "/ImageThumbnailLibrary"));

    // A plain file where a library folder belongs makes the library unusable instead of ending the process.
    std::ofstream(manager->root + "/ImageThumbnailLibrary2") << "x";
    // No path is returned when the folder cannot be made, so callers must be ready for an absent
    // value.
    EXPECT_EQ(manager->applicationSupportSubdirectoryWithName("ImageThumbnailLibrary2"), std::nullopt);
}

TEST_F(LKImageLibraryManagerTest, UnusableLibraryFolderFailsTheImportWithoutARelativePath) {
    struct Case {
        const char* name;
        const char* plainFile;  // below the test folder, where a folder belongs
        std::string root;
    };
    const std::string picture = writePicture("h.jpg", {1, 0, 1, 1});
    // The obstacle stands once at the library folder itself and once at the root above it. Neither
    // path can then become a folder.
    const Case cases[] = {{"plain file as the library", "root/ImageLibrary", files.file("root")},
                          {"plain file as the root", "plainroot", files.file("plainroot")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(files.file(c.plainFile)).parent_path());
        std::ofstream(files.file(c.plainFile)) << "x";
        manager->root = c.root;
        const std::string cwd = fs::current_path();
        // The entries of the working folder are counted beforehand. An empty library path joined
        // with a file name would give a relative path, and the picture would land there.
        const size_t inWorkingFolder = filesIn(cwd);
        EXPECT_EQ(manager->imageLibraryPath(), "");
        // The file path is empty as a whole, not just a bare file name without its folder.
        EXPECT_EQ(manager->pathForLibraryImageWithUUID("ABC"), "");

        QFError error;
        EXPECT_FALSE(manager->importImageFileAtPath(picture, &error));
        EXPECT_TRUE(error.isSet());
        EXPECT_EQ(filesIn(cwd), inWorkingFolder);
        // A failed import must leave no record either, or a later import of the same picture could
        // find a record without a file.
        EXPECT_TRUE(store.context()->allObjectsOfClass(LKLibraryImage::classInfo()).empty());
        // The obstacle is removed so that the next row meets only its own.
        fs::remove(files.file(c.plainFile));
    }
}

TEST_F(LKImageLibraryManagerTest, ThumbnailIsMadeInTheBackgroundAndAnnounced) {
    auto library = manager->importImageFileAtPath(writePicture("g.jpg", {1, 1, 1, 1}));
    ASSERT_TRUE(library);
    auto picture = LKListingImage::createWithLibraryImage(library);
    // The observer is registered before the first request, so the announcement cannot come too
    // early to be seen.
    bool announced = false;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kLKImageThumbnailChangedNotification, nullptr,
        [&](const plat::Notification& n) { announced = n.object == picture.get(); });
    EXPECT_EQ(manager->thumbnailPathForListingImage(picture), std::nullopt);
    EXPECT_FALSE(manager->thumbnailForListingImage(picture));  // still being made
    // The announcement arrives through the main run loop, so waiting without running it would not
    // help.
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return announced; }, 30.0));
    auto thumbnail = manager->thumbnailForListingImage(picture);
    ASSERT_TRUE(thumbnail);
    // The source is only 8 pixels wide and keeps that width: a thumbnail is not enlarged.
    EXPECT_EQ(thumbnail->width(), 8);
    auto path = manager->thumbnailPathForListingImage(picture);
    ASSERT_TRUE(path);
    // The thumbnail is named by the library image's uuid, not by that of the listing picture that
    // asked for it.
    EXPECT_EQ(*path, manager->pathForThumbnailImageWithUUID(library->uuid()));
    EXPECT_TRUE(fs::exists(*path));
}

/// A picture server: "/pic.jpg" a 600 x 300 JPEG, "/moved" a redirect to it, "/missing" a 404, "/text" no picture.
class RemotePictureServer {
public:
    RemotePictureServer()
        : jpeg_(*plat::Image::filled(600, 300, {0.2, 0.4, 0.6, 1}).jpegData()),
          server_([this](httplib::Server& s) {
              s.Get("/pic.jpg", [this](const httplib::Request&, httplib::Response& r) {
                  // Only deliveries of the picture itself are counted. The redirect and the other
                  // addresses leave the counter alone.
                  ++requests;
                  r.set_content(std::string(jpeg_.begin(), jpeg_.end()), "image/jpeg");
              });
              s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/pic.jpg"); });
              // A 404 whose body is a picture all the same: the status decides.
              s.Get("/missing", [this](const httplib::Request&, httplib::Response& r) {
                  r.status = 404;
                  r.set_content(std::string(jpeg_.begin(), jpeg_.end()), "image/jpeg");
              });
              s.Get("/text", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
          }) {}
    std::string url(const std::string& path) const { return server_.url(path); }
    // The counter is atomic because the server handles requests on its own threads while the test
    // reads it.
    std::atomic<int> requests{0};

private:
    // The picture bytes are declared before the server, so they exist before a handler can run and
    // are destroyed only after the server has gone.
    plat::Data jpeg_;
    lktest::LocalHttpServer server_;
};

TEST_F(LKImageLibraryManagerTest, RemotePictureThumbnailIsFetchedAndAnnounced) {
    RemotePictureServer server;
    auto picture = LKListingImage::create(store.context(), std::optional<std::string>(server.url("/moved")));
    // The flag stays set once it is true, so a later notification about another picture cannot
    // clear it.
    bool announced = false;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kLKImageThumbnailChangedNotification, nullptr,
        [&](const plat::Notification& n) { announced = announced || n.object == picture.get(); });
    // The first request returns nothing yet and starts the fetch, which the run loop then brings
    // to its end.
    EXPECT_EQ(manager->thumbnailPathForListingImage(picture), std::nullopt);
    ASSERT_TRUE(plat::RunLoop::main().runUntil([&] { return announced; }, 30.0));
    auto path = manager->thumbnailPathForListingImage(picture);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, manager->pathForThumbnailImageWithUUID(picture->uuid())) << "named by the listing image";
    auto thumbnail = plat::Image::decodeFile(*path);
    ASSERT_TRUE(thumbnail);
    // The longer side is reduced to 256 and the shape is kept: 300 × 256 / 600 = 128.
    EXPECT_EQ(thumbnail->width(), 256);
    EXPECT_EQ(thumbnail->height(), 128);
    // One delivery served the whole test. Asking for the path again afterwards used the stored
    // thumbnail and did not fetch the picture a second time.
    EXPECT_EQ(server.requests.load(), 1);
}

TEST_F(LKImageLibraryManagerTest, ThumbnailSourcesAndFailures) {
    RemotePictureServer server;
    // The thumbnail function is called directly with the manager's transport, so each result is
    // there at once, without run loop or notification.
    auto transport = manager->httpTransport();
    struct Case {
        const char* name;
        std::string url;
        bool made;
    };
    const Case cases[] = {
        {"http picture", server.url("/pic.jpg"), true},
        {"redirected", server.url("/moved"), true},
        {"local file URL", "file://" + writePicture("local.jpg", {1, 0, 0, 1}), true},
        {"not found", server.url("/missing"), false},
        {"no picture", server.url("/text"), false},
        {"other scheme", "ftp://127.0.0.1/pic.jpg", false},
        {"relative text", "pic.jpg", false},
        {"nothing listens", "http://127.0.0.1:1/pic.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumbnail = LKImageLibraryManager::thumbnailOfURL(c.url, *transport);
        EXPECT_EQ(thumbnail.ok(), c.made) << thumbnail.error().text();
        // This check judges only the form of the address. The missing picture, the text and the
        // port where nothing listens all pass it and fail later, while the other scheme and the
        // relative text are turned down here.
        EXPECT_EQ(LKImageLibraryManager::isThumbnailSourceURL(c.url),
                  std::string(c.name) != "other scheme" && std::string(c.name) != "relative text");
    }
}

}  // namespace
