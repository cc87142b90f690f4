// Section data controllers: the pictures of exported-listing packages, written out of and read into the image
// library.
#include <filesystem>
#include <fstream>

#include "QFKit/QFLog.h"
#include "model/listings/LKImageLibraryManager.h"
#include "model/listings/LKLibraryImage.h"
#include "model/listings/LKListingImage.h"
#include "model/organisation/LKSectionDataController.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

namespace fs = std::filesystem;

namespace {

/// Library files larger than this are not read into a package.
constexpr size_t kMaxImageFileBytes = 512u * 1024 * 1024;

// Packs the images into one value, because the log format has a single %@ for the whole list.
plat::Value describe(const std::vector<std::shared_ptr<LKListingImage>>& images) {
    plat::Array array;
    for (const auto& image : images) array.emplace_back(image);
    return plat::Value(std::move(array));
}

}  // namespace

// Writes depth first: the folder itself, its files, then each subfolder through the same method.
// The first failure ends the whole walk, and what was written up to then stays on disk.
bool lk::FolderContents::writeToPath(const std::string& path, QFError* error) const {
    std::error_code ec;
    // create_directory() also returns false when the folder is already there, so an existing
    // target counts as a failure. It creates one level only; the parent must exist.
    if (!fs::create_directory(path, ec)) {
        if (error) *error = QFError("NSCocoaErrorDomain", 516, "Could not create folder " + path);
        return false;
    }
    for (const auto& [name, data] : files) {
        const std::string filePath = (fs::path(path) / name).string();
        // A local error is used because the caller may pass a null error pointer.
        QFError writeError;
        if (!plat::writeFileAtomically(filePath, data.data(), data.size(), &writeError)) {
            if (error) *error = writeError;
            return false;
        }
    }
    for (const auto& [name, folder] : folders) {
        if (!folder.writeToPath((fs::path(path) / name).string(), error)) return false;
    }
    return true;
}

// Collects the image data in imagesFolder without writing to disk; writeToPath() does that later.
// Images are also changed on the way: except for URL images, each one handled loses its link to
// the library image. A failed read is logged and makes the result false, but the loop carries on
// with the remaining images.
bool LKSectionDataController::exportImages(const std::vector<std::shared_ptr<LKListingImage>>& images,
                                           lk::FolderContents& imagesFolder,
                                           const LKImageLibraryManager& imageLibraryManager, QFError*) {
    QFLogWithLevel(7, "exportImages:imagesFileWrapper:imageLibraryManager - called with images %@    ",
                   describe(images));
    bool result = true;
    for (size_t index = 0; index < images.size(); ++index) {
        const auto& image = images[index];
        if (!image) continue;
        QFLogWithLevel(7, "exportImages:imagesFileWrapper:imageLibraryManager - iterating over image %@",
                       plat::Value(image));
        // Pictures backed by an inventory image get no file in the package; only their library
        // link is dropped.
        if (image->isBackedByInventoryImage()) {
            image->setLibraryImage(nullptr);
            continue;
        }
        if (image->isURLImage()) continue;
        const auto name = image->name().value_or("(null)");
        const auto path = image->libraryImagePathWithLibraryManager(imageLibraryManager);
        // An image without a library path is logged and skipped, and the result stays as it was.
        if (!path) {
            plat::logf("Could not get image path at index %lu with name %@", static_cast<unsigned long>(index), name);
            image->setLibraryImage(nullptr);
            continue;
        }
        QFLogWithLevel(7, "exportImages:imagesFileWrapper:imageLibraryManager - got image path %@", *path);
        QFError readError;
        auto data = plat::readFile(*path, kMaxImageFileBytes, &readError);
        if (!data) {
            result = false;
            plat::logf("received error when trying to save image %@", readError.text());
            plat::logf("Could not export image %lu with name %@", static_cast<unsigned long>(index), name);
        } else {
            // The number is the position in the given list, and skipped images leave gaps. If the
            // second of three images is a URL image, the files are image_00000.jpg and
            // image_00002.jpg.
            imagesFolder.files[plat::format("image_%05lu.jpg", static_cast<unsigned long>(index))] = std::move(*data);
        }
        // The link is dropped only now, after the path has been looked up and the file read.
        image->setLibraryImage(nullptr);
    }
    return result;
}

std::shared_ptr<LKListingImage> LKSectionDataController::importListingImage(
    const LKListingImage& image, const std::optional<std::string>& filePath, LKImageLibraryManager& imageLibraryManager) {
    // The error starts with a text of its own, because without a file path the import is not
    // called and the log line below would have no reason to show.
    QFError error("LotkeeperErrorDomain", 1, "No image file");
    auto libraryImage = filePath ? imageLibraryManager.importImageFileAtPath(*filePath, &error) : nullptr;
    if (!libraryImage) {
        plat::logf("Could not import image from file %@: %@", filePath.value_or("(null)"), error.text());
        return nullptr;
    }
    auto imported = LKListingImage::createWithLibraryImage(libraryImage);
    if (!imported) return nullptr;
    // Caption, gallery flag and name are carried over to the new record; the given image is only
    // read.
    imported->setCaption(image.caption());
    imported->setIsGalleryImage(image.isGalleryImage());
    imported->setName(image.name());
    imported->saveRecursively();
    return imported;
}
