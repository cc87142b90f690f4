// Pictures of old items and products carried into listing pictures of the import's store: where old picture files
// are looked for, pictures held only in memory, duplicates sharing one library image, and pictures that cannot be
// carried over leaving no gap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKInventoryProduct.h"
#include "importer/LK6StorePreparation.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKListingImage.h"
#include "platform/UserDefaults.h"
#include "platform/image/Image.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

namespace fs = std::filesystem;

/// One old picture row: a web picture (url set) or a file picture (path as stored, "~" for the home folder).
struct OldPicture {
    // A picture sets either url or path. An empty url still counts as set and makes a web picture
    // without an address, which is one of the cases tested below. The picture's position is not
    // stored here; it comes from its place in the list.
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::string> caption;
    bool gallery = false;
};

OldPicture file(std::string path, std::optional<std::string> caption = std::nullopt, bool gallery = false) {
    return OldPicture{std::nullopt, std::move(path), std::move(caption), gallery};
}
OldPicture web(std::string url, std::optional<std::string> caption = std::nullopt) {
    return OldPicture{std::move(url), std::nullopt, std::move(caption), false};
}

// Keeps the order of the array, so that a test can take an index here as the picture's position in
// the listing.
std::vector<std::shared_ptr<LKListingImage>> listingImagesIn(const plat::Array& images) {
    std::vector<std::shared_ptr<LKListingImage>> out;
    for (const auto& v : images) out.push_back(sdb::Ref<LKListingImage>::fromValue(v).get());
    return out;
}

// Runs a real importer with its database and picture library, but with the data, temporary and
// home folders all redirected into one temporary directory. Old items are written with their
// picture rows, read back, and handed to the importer's conversion methods.
class LKListingImageConversionTest : public ::testing::Test {
protected:
    // The folders are made first because the environment already names them when the importer sets
    // up its database.
    void SetUp() override {
        for (const char* folder : {"tmp", "home", "sandbox"}) fs::create_directories(dir_.file(folder));
        // If the setup fails, the test body is skipped; TearDown still runs.
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
    }
    // Drops the database while the redirected folders are still there; the members that restore
    // the environment and delete the directory are destroyed after this.
    void TearDown() override {
        importer_->discardDatabase();
    }

    /// A small picture file at the path (folders made); pictures of different colours have different bytes.
    static void writePicture(const std::string& path, plat::Rgba colour = {1, 0, 0, 1}) {
        fs::create_directories(fs::path(path).parent_path());
        // The encoder gives the same bytes for the same size and colour, so two calls with the
        // default red make duplicates. Pass another colour where pictures have to stay apart.
        ASSERT_TRUE(plat::Image::filled(8, 6, colour).writeJPEG(path));
    }

    /// An old item titled "Lamp" with the pictures, written to an old store and read back.
    LKEbayItemPtr itemWithPictures(const std::vector<OldPicture>& pictures, const std::string& title = "Lamp") {
        return oldStores_.writtenAndReadBack(LKItemStateTemplate, [&](plat::cd::ManagedObjectContext& writer,
                                                                      LKEbayItem& item) {
            item.setValueForKey("title", Value(title));
            for (size_t i = 0; i < pictures.size(); ++i) {
                // The rows belong to the writing context, like the item they are tied to.
                auto row = std::dynamic_pointer_cast<LKEbayImage>(writer.insertNewObjectForEntityForName("EbayImage"));
                ASSERT_TRUE(row);
                // The position in the list, counted from 0. The importer's log messages use the
                // same count, so "image 1" is the second picture.
                row->setValue("index", Value(static_cast<int64_t>(i)));
                // The link is set from the picture's side. The item is passed as a shared pointer
                // to its base class, the form in which a value holds a managed object.
                row->setValue("item", Value(std::static_pointer_cast<plat::cd::ManagedObject>(
                                          item.shared_from_this())));
                if (pictures[i].url) {
                    row->setIsURLBased(true);
                    row->setValue("imageURL", Value(*pictures[i].url));
                }
                if (pictures[i].path) row->setValue("imageFilePath", Value(*pictures[i].path));
                if (pictures[i].caption) row->setValue("caption", Value(*pictures[i].caption));
                if (pictures[i].gallery) row->setIsGalleryImage(true);
            }
        });
    }

    /// The item's pictures converted, with what the conversion logged.
    std::vector<std::shared_ptr<LKListingImage>> convert(LKEbayItem& item, std::string* log = nullptr,
                                                         bool* leftOut = nullptr) {
        // Captures standard error for as long as it lives, so it has to exist before the
        // conversion starts and be read before the block ends.
        lktest::StderrRecorder recorder;
        auto images = importer_->listingImagesForItem(item, leftOut);
        if (log) *log = recorder.text();
        EXPECT_TRUE(images);
        // A null result has already been reported as a failure; the empty list then lets the
        // caller's size check fail too, where dereferencing would crash.
        return images ? listingImagesIn(*images) : std::vector<std::shared_ptr<LKListingImage>>{};
    }

    // A picture without a library image gives an empty path, which does not exist as a file, so
    // the callers' existence check fails cleanly.
    std::string libraryFile(const LKListingImage& image) const {
        auto library = image.libraryImage().get();
        return library ? importer_->imageLibraryManager()->pathForLibraryImageWithUUID(library->uuid()) : "";
    }
    // Counts regular files directly in the library folder and ignores subfolders. This shows
    // whether duplicates really share one file on disk.
    size_t libraryFileCount() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(importer_->imageLibraryManager()->imageLibraryPath())) {
            n += entry.is_regular_file() ? 1 : 0;
        }
        return n;
    }

    // The order is needed: the directory comes first because the rest takes paths from it, and the
    // importer comes last so that it is constructed with the environment already redirected and
    // destroyed before it is restored.
    lktest::TempDir dir_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    lktest::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
    // The service runs with a home of its own (a container's); the old version's files lie below the real one.
    lktest::ScopedEnv processHome_{"HOME", dir_.file("sandbox")};
    lktest::ScopedEnv realHome_{"LK_REAL_HOME", dir_.file("home")};
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    lktest::OldItemStores oldStores_{dir_.path()};
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

// The stored path may begin with "~", which has to be resolved against the old user's home and
// then against the old version's container below it. The process's own home is the empty "sandbox"
// folder, so a lookup there would find nothing.
TEST_F(LKListingImageConversionTest, OldPictureFilesAreFoundWhereTheOldVersionKeptThem) {
    const struct {
        const char* name;
        std::string stored;
        std::string file;
    } cases[] = {
        {"below the real home, not the service's", "~/Pictures/real.jpg", dir_.file("home") + "/Pictures/real.jpg"},
        {"inside the old version's container", "~/Pictures/boxed.jpg",
         dir_.file("home") + kLK6ContainerHomePath + "/Pictures/boxed.jpg"},
        {"at an absolute path", dir_.file("elsewhere/abs.jpg"), dir_.file("elsewhere/abs.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writePicture(c.file);
        auto item = itemWithPictures({file(c.stored)});
        ASSERT_TRUE(item);
        // Starts as true so that the later check proves the conversion set it to false.
        bool leftOut = true;
        auto images = convert(*item, nullptr, &leftOut);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_FALSE(leftOut);
        EXPECT_FALSE(images[0]->isURLImage());
        EXPECT_FALSE(images[0]->isDirty());  // saved here, before a listing refers to it
        const auto copy = libraryFile(*images[0]);
        ASSERT_TRUE(fs::exists(copy)) << copy;
        // The same size as the source suggests that the file was copied and not encoded again.
        EXPECT_EQ(fs::file_size(copy), fs::file_size(c.file));
        EXPECT_TRUE(fs::exists(c.file));  // the old file is only read
        // Removed so that the next case can find its picture only in the place it is about.
        fs::remove(c.file);
    }
}

// Six old pictures, three of them usable. Positions 1 (file gone), 3 (web picture without address)
// and 4 (file that is no picture) are left out, and 0, 2 and 5 close up to 0, 1 and 2, keeping
// their captions and gallery mark.
TEST_F(LKListingImageConversionTest, PicturesThatCannotBeCarriedOverAreLoggedAndLeaveNoGap) {
    writePicture(dir_.file("home/Pictures/first.jpg"));
    // Blue, because a second red picture would have the same bytes as the first and share its
    // library image, and the two are compared as different below.
    writePicture(dir_.file("home/Pictures/third.jpg"), {0, 0, 1, 1});
    fs::create_directories(dir_.file("home/Pictures"));
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the conversion reads it.
    std::ofstream(dir_.file("home/Pictures/notes.png")) << "not a picture";
    auto item = itemWithPictures({
        file("~/Pictures/first.jpg", "front"),
        file("~/Pictures/gone.jpg"),
        web("https://pictures.example/lamp.jpg", "on the web"),
        web(""),
        file("~/Pictures/notes.png"),
        file("~/Pictures/third.jpg", std::nullopt, true),
    });
    ASSERT_TRUE(item);
    std::string log;
    bool leftOut = false;
    auto images = convert(*item, &log, &leftOut);

    ASSERT_EQ(images.size(), 3u);
    // One picture left out is enough to set this; the pictures that did come over are still
    // returned.
    EXPECT_TRUE(leftOut);
    EXPECT_EQ(images[0]->caption(), "front");
    EXPECT_TRUE(fs::exists(libraryFile(*images[0])));
    EXPECT_TRUE(images[1]->isURLImage());
    EXPECT_EQ(images[1]->imageURL(), "https://pictures.example/lamp.jpg");
    EXPECT_EQ(images[1]->caption(), "on the web");
    EXPECT_TRUE(images[2]->isGalleryImage());
    EXPECT_FALSE(images[0]->isGalleryImage() || images[1]->isGalleryImage());
    EXPECT_NE(images[0]->libraryImage().get(), images[2]->libraryImage().get());
    // The numbers are positions in the old item, not in the result, and the path appears as it was
    // stored, with "~". The third message is cut before its path, and the file name is looked for
    // separately.
    for (const char* line : {"Could not import image 1 from item 'Lamp' (could not find image at path ~/Pictures/gone.jpg)",
                             "Could not import image 3 from item 'Lamp' (URL image with no URL)",
                             "Could not import image at path " }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("notes.png"), std::string::npos) << log;
}

// Pictures are matched by content, not by path: copy.jpg has another name but the same bytes.
// Sharing also reaches across items, while caption and order belong to the listing picture and
// therefore stay separate for each owner.
TEST_F(LKListingImageConversionTest, TheSamePictureFileBecomesOneLibraryImageSharedByItsListingPictures) {
    writePicture(dir_.file("home/Pictures/shared.jpg"));
    fs::copy_file(dir_.file("home/Pictures/shared.jpg"), dir_.file("home/Pictures/copy.jpg"));
    auto first = itemWithPictures({file("~/Pictures/shared.jpg"), file("~/Pictures/copy.jpg")}, "First");
    auto second = itemWithPictures({file("~/Pictures/shared.jpg")}, "Second");
    ASSERT_TRUE(first && second);
    auto a = convert(*first);
    auto b = convert(*second);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    std::set<std::string> listingPictures{a[0]->uuid(), a[1]->uuid(), b[0]->uuid()};
    EXPECT_EQ(listingPictures.size(), 3u);  // each owner has pictures of its own
    ASSERT_TRUE(a[0]->libraryImage().get());
    const auto library = a[0]->libraryImage().get()->uuid();
    EXPECT_EQ(a[1]->libraryImage().get()->uuid(), library);
    EXPECT_EQ(b[0]->libraryImage().get()->uuid(), library);
    // Three listing pictures from two items and two source files end in a single file on disk.
    EXPECT_EQ(libraryFileCount(), 1u);
}

// The stored path points to a file that does not exist here, so the import can succeed only by
// using the picture held in memory.
TEST_F(LKListingImageConversionTest, APictureHeldOnlyInMemoryIsWrittenAsJPEGAndImported) {
    auto item = itemWithPictures({file("~/Pictures/on-the-exporting-computer.png")});
    ASSERT_TRUE(item);
    // Passing false leaves out the pictures of a linked product, so exactly the one row written
    // above is expected.
    auto pictures = item->imagesIncludingProductImages(false);
    ASSERT_TRUE(pictures && pictures->size() == 1);
    auto picture = std::dynamic_pointer_cast<LKEbayImage>(pictures->front());
    picture->setImage(plat::Image::filled(10, 4, {0, 1, 0, 1}));  // as an exported-items archive carries it

    std::string log;
    // The picture objects are passed on directly, because the image was set on these objects and
    // not written to the old store. The second argument names the owner for log messages.
    auto images = listingImagesIn(
        importer_->listingImagesFromLK6Images(*pictures, "item 'Lamp'"));
    ASSERT_EQ(images.size(), 1u);
    const auto copy = libraryFile(*images[0]);
    ASSERT_TRUE(fs::exists(copy));
    auto decoded = plat::Image::decodeFile(copy);
    ASSERT_TRUE(decoded.ok());
    // Only the size is compared, as JPEG does not keep colours exactly.
    EXPECT_EQ(decoded.value().width(), 10);
    EXPECT_EQ(decoded.value().height(), 4);
    // The intermediate JPEG is not left behind in the temporary directory.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.file("tmp"))) {
        // A JPEG inside a folder named ImageLibrary belongs to the library and may stay; one
        // anywhere else below the temporary directory would be a leftover.
        if (entry.path().extension() == ".jpg") {
            EXPECT_NE(entry.path().string().find("/ImageLibrary/"), std::string::npos) << entry.path();
        }
    }
}

// The item is linked to a product with three pictures, and its own has index 1, in the middle of
// theirs. The item's conversion must return just its own one, and the product's must return the
// other three by index.
TEST_F(LKListingImageConversionTest, AnItemGetsOnlyItsOwnPicturesAndAProductItsSortedOnes) {
    auto item = oldStores_.writtenAndReadBack(LKItemStateTemplate, [](plat::cd::ManagedObjectContext& writer,
                                                                       LKEbayItem& item) {
        item.setValueForKey("title", Value("Lamp"));
        auto product = writer.insertNewObjectForEntityForName("InventoryProduct");
        product->setValue("title", Value("Lamp stock"));
        item.setValueForKey("inventoryProduct", Value(product));
        const auto self = std::static_pointer_cast<plat::cd::ManagedObject>(item.shared_from_this());
        // The product's rows are written in the order 2, 0, 1, so reading them back unsorted in
        // that order would not pass.
        const struct {
            const char* url;
            int64_t index;
            bool ofProduct;
        } rows[] = {{"https://p.example/2.jpg", 2, true}, {"https://p.example/0.jpg", 0, true},
                    {"https://i.example/own.jpg", 1, false}, {"https://p.example/1.jpg", 1, true}};
        for (const auto& r : rows) {
            auto row = std::dynamic_pointer_cast<LKEbayImage>(writer.insertNewObjectForEntityForName("EbayImage"));
            row->setIsURLBased(true);
            row->setValue("imageURL", Value(r.url));
            row->setValue("index", Value(r.index));
            // A row is tied to one owner only, and this link alone decides whose picture it is.
            row->setValue(r.ofProduct ? "inventoryProduct" : "item", r.ofProduct ? Value(product) : Value(self));
        }
    });
    ASSERT_TRUE(item);
    auto own = convert(*item);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->imageURL(), "https://i.example/own.jpg");

    auto product = item->valueForKey("inventoryProduct").objectAs<LKInventoryProduct>();
    ASSERT_TRUE(product);
    auto ofProduct = listingImagesIn(importer_->listingImagesForInventoryProduct(*product));
    ASSERT_EQ(ofProduct.size(), 3u);
    // The digit in each address equals its index, so the loop checks the sorting without a
    // separate list of expected values.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ofProduct[i]->imageURL(), "https://p.example/" + std::to_string(i) + ".jpg");
}

}  // namespace
