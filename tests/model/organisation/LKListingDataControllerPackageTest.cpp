// Exported-listing packages: which pictures become files, the numbering of the entries, replacing an old package,
// and reading a package into another store with its pictures imported and lost inventory pictures relinked.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/listings/LKEbayListing.h"
#include "model/listings/LKImageLibraryManager.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingImage.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKListingDataController.h"
#include "platform/Format.h"
#include "tests/model/organisation/SectionControllerFixture.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {

/// A library rooted in a folder of the test.
class RootedLibraryManager : public LKImageLibraryManager {
public:
    std::string root;
    std::string applicationSupportFolder() const override { return root; }
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// One store with its library, data manager and the two controllers the package code uses.
struct Section {
    Section(const lktest::TempDir& files, const std::string& name) {
        library = LKImageLibraryManager::createSubclass<RootedLibraryManager>(store.context());
        library->root = files.file(name);
        manager = lktest::ContextDataManager::make(store.context());
        listings = LKListingDataController::create(manager, library);
        inventory = LKInventoryDataController::create(manager);
    }
    /// An inventory item with the SKU and one web picture.
    std::shared_ptr<LKInventoryItem> inventoryItem(const std::string& sku) {
        auto item = LKInventoryItem::create(store.context(), std::string("EUR"));
        item->setSku(sku);
        item->addListingImage(LKListingImage::create(store.context(), "https://example.com/" + sku + ".jpg"));
        item->saveRecursively();
        return item;
    }
    lktest::StoreFixture store;
    std::shared_ptr<RootedLibraryManager> library;
    std::shared_ptr<lktest::ContextDataManager> manager;
    std::shared_ptr<LKListingDataController> listings;
    std::shared_ptr<LKInventoryDataController> inventory;
};

class LKListingDataControllerPackageTest : public lktest::SectionControllerTest {
protected:
    /// A picture file; JPEG names are taken by the library without decoding.
    std::string pictureFile(const std::string& name, const std::string& bytes) {
        auto path = files_.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::shared_ptr<LKListingImage> libraryPicture(Section& section, const std::string& name,
                                                   const std::string& bytes) {
        auto libraryImage = section.library->importImageFileAtPath(pictureFile(name, bytes));
        EXPECT_TRUE(libraryImage);
        auto picture = LKListingImage::createWithLibraryImage(libraryImage);
        picture->setName(name);
        return picture;
    }

    lktest::TempDir files_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", files_.file("data")};
};

}  // namespace

TEST_F(LKListingDataControllerPackageTest, PackageCarriesListingsAndTheirLibraryPictures) {
    Section source(files_, "source");
    auto item = source.inventoryItem("INV");
    LKListingDataController::Listings listings;
    for (int n = 0; n < 12; ++n) {
        auto listing = LKEbayListing::create(source.store.context());
        listing->setTitle(plat::format("L%d", n));
        listing->saveRecursively();
        listings.push_back(listing);
    }
    // Pictures at positions 0 (web), 1 (inventory), 2 and 3 (library).
    auto& first = *listings[0];
    first.setSku(std::string("INV"));
    first.setUseSKU(true);
    first.addListingImage(LKListingImage::create(source.store.context(), std::string("https://example.com/web.jpg")));
    first.addListingImage(LKListingImage::createWithInventoryImage(item->listingImages()[0]));
    first.addListingImage(libraryPicture(source, "two.jpg", "picture two"));
    first.addListingImage(libraryPicture(source, "three.jpg", "picture three"));
    first.saveRecursively();

    const std::string package = files_.file("export.lklisting");
    fs::create_directories(package + "/stale");
    QFError error;
    ASSERT_TRUE(source.listings->exportListingsToFile(listings, package, &error)) << error.text();
    EXPECT_FALSE(fs::exists(package + "/stale"));  // an old package is replaced
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(fs::is_regular_file(plat::format("%@/listing_%05d.json", package, n)));
        EXPECT_TRUE(fs::is_directory(plat::format("%@/listing_%05d.images", package, n)));
    }
    std::vector<std::string> pictureFiles;
    for (const auto& entry : fs::directory_iterator(package + "/listing_00000.images")) {
        pictureFiles.push_back(entry.path().filename().string());
    }
    std::sort(pictureFiles.begin(), pictureFiles.end());
    EXPECT_EQ(pictureFiles, (std::vector<std::string>{"image_00002.jpg", "image_00003.jpg"}));
    EXPECT_EQ(readText(package + "/listing_00000.images/image_00003.jpg"), "picture three");
    const std::string json = readText(package + "/listing_00000.json");
    EXPECT_NE(json.find("https://example.com/web.jpg"), std::string::npos);
    EXPECT_EQ(json.find("LKLibraryImage"), std::string::npos);  // the JSON names no library picture
    // The listing in the store keeps its library pictures.
    EXPECT_TRUE(first.listingImages()[2]->libraryImage());

    // Into another store, which has an inventory item of the SKU but not the exported one's picture. The folder's
    // extension is accepted in any letter case; a picture file gone missing drops that picture only.
    const std::string upper = files_.file("export.LKLISTING");
    fs::rename(package, upper);
    fs::remove(upper + "/listing_00000.images/image_00003.jpg");
    Section target(files_, "target");
    auto targetItem = target.inventoryItem("INV");
    auto root = target.listings->rootGroup();
    auto imported = target.listings->importListingsFromFile(upper, *target.inventory, root, &error);
    ASSERT_TRUE(imported) << error.text();
    ASSERT_EQ(imported->size(), 12u);
    for (int n = 0; n < 12; ++n) EXPECT_EQ((*imported)[n]->title(), plat::format("L%d", n));
    EXPECT_EQ(root->childCount(), 13u);  // twelve listings above the trash

    auto& copy = *(*imported)[0];
    EXPECT_NE(copy.uuid(), first.uuid());
    auto pictures = copy.listingImages();
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(pictures[0]->isURLImage());
    ASSERT_TRUE(pictures[1]->libraryImage().get());
    auto path = pictures[1]->libraryImagePathWithLibraryManager(*target.library);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->rfind(files_.file("target"), 0), 0u);
    EXPECT_EQ(readText(*path), "picture two");
    EXPECT_EQ(pictures[1]->name(), "two.jpg");
    // The inventory picture missing here was dropped and the listing linked with the item of its SKU.
    EXPECT_EQ(pictures[2]->inventoryImageUUID(), targetItem->listingImages()[0]->uuid());
}

TEST_F(LKListingDataControllerPackageTest, OnlyPackagesAreRead) {
    Section target(files_, "target");
    fs::create_directories(files_.file("listings.zip"));
    QFError error;
    EXPECT_FALSE(target.listings->importListingsFromFile(files_.file("listings.zip"), *target.inventory,
                                                         target.listings->rootGroup(), &error));
    EXPECT_EQ(error.domain, "LotkeeperErrorDomain");
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(target.listings->importListingsFromFilePath(files_.file("missing.lklisting"), *target.inventory,
                                                             &error));

    auto withoutLibrary = LKListingDataController::create(target.manager, nullptr);
    EXPECT_THROW(withoutLibrary->exportListingsToFile({}, files_.file("x.lklisting")), qf::InternalInconsistency);
}
