// Carrying the pictures of old items and inventory products into listing pictures of the import's store: web
// pictures keep their address, file pictures are looked for below the real home folder and the old version's
// container and copied into the import's image library (one library image per distinct file), and a picture the old
// store only holds in memory (carried by an exported-items archive) is written as a JPEG first.
#include "importer/Lotkeeper6Importer.h"

#include <exception>
#include <filesystem>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKInventoryProduct.h"
#include "importer/LK6StorePreparation.h"
#include "model/listings/LKListingImage.h"
#include "platform/ClaimedFolder.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

namespace {

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

/// Where the old picture file may be now, in the order tried: the stored path as the running process expands it,
/// then, for a path kept relative to the home folder, below the real user's home and below the old version's
/// sandbox container there.
std::optional<std::string> existingPictureFile(const LKEbayImage& picture, const std::optional<std::string>& stored) {
    if (auto standardized = picture.standardizedImageFilePath(); standardized && fileExists(*standardized))
        return standardized;
    if (!stored || stored->empty() || stored->front() != '~') return std::nullopt;
    const std::string home = Lotkeeper6Importer::realHomeDirectory();
    const std::string rest = stored->substr(1);
    for (const std::string& candidate : {home + rest, home + kLK6ContainerHomePath + rest}) {
        if (fileExists(candidate)) return candidate;
    }
    return std::nullopt;
}

/// A private folder for pictures written from memory, made on first use and removed with its contents at the end
/// of one conversion (the library keeps its own copies).
class TemporaryPictureFolder {
public:
    ~TemporaryPictureFolder() {
        if (!path_) return;
        std::error_code ec;
        std::filesystem::remove_all(*path_, ec);
    }
    std::optional<std::string> newJPEGPath() {
        if (!path_) path_ = plat::makeClaimedFolder();
        if (!path_) return std::nullopt;
        return plat::appendPathComponent(*path_, plat::newUUIDString() + ".jpg");
    }

private:
    std::optional<std::string> path_;
};

std::optional<std::string> textOf(const plat::Value& value) {
    if (const std::string* text = value.string()) return *text;
    return std::nullopt;
}

}  // namespace

std::optional<plat::Array> Lotkeeper6Importer::listingImagesForItem(LKEbayItem& item, bool* somePicturesLeftOut) {
    if (somePicturesLeftOut) *somePicturesLeftOut = false;
    std::optional<LKEbayItem::Objects> pictures;
    try {
        pictures = item.imagesIncludingProductImages(false);
    } catch (const std::exception& exception) {
        LKImporterLog("Exception while getting images: %@", exception.what());
        if (somePicturesLeftOut) *somePicturesLeftOut = true;
        return std::nullopt;
    }
    if (!pictures) {
        // The old store announced the failed fetch; the item keeps no pictures rather than a part of them.
        LKImporterLog("Exception while getting images: %@", "the pictures of the item could not be fetched");
        if (somePicturesLeftOut) *somePicturesLeftOut = true;
        return std::nullopt;
    }
    size_t leftOut = 0;
    auto images = listingImagesFromLK6Images(
        *pictures, plat::format("item '%@'", item.valueForKey("title")), &leftOut);
    if (somePicturesLeftOut) *somePicturesLeftOut = leftOut > 0;
    return images;
}

plat::Array Lotkeeper6Importer::listingImagesForInventoryProduct(const LKInventoryProduct& product) {
    return listingImagesFromLK6Images(product.sortedImages(),
                                      plat::format("product '%@'", product.valueForKey("title")));
}

plat::Array Lotkeeper6Importer::listingImagesFromLK6Images(
    const std::vector<std::shared_ptr<plat::cd::ManagedObject>>& images, const std::string& description,
    size_t* leftOut) {
    plat::Array result;
    size_t skipped = 0;
    const auto context = dataManager_ ? dataManager_->databaseContext() : nullptr;
    if (!context || !imageLibraryManager_) {
        // No import store: nothing can be carried over (a programming error of the caller, not of the old data).
        LKImporterLog("Could not import images from %@ (no import store)", description);
        if (leftOut) *leftOut = images.size();
        return result;
    }
    TemporaryPictureFolder temporary;
    for (size_t position = 0; position < images.size(); ++position) {
        auto* picture = dynamic_cast<LKEbayImage*>(images[position].get());
        if (!picture) {
            LKImporterLog("Could not import image %lu from %@ (not a picture)", position, description);
            ++skipped;
            continue;
        }
        std::shared_ptr<LKListingImage> listingImage;
        if (picture->isURLBased()) {
            const auto url = textOf(picture->valueForKey("imageURL"));
            if (!url || url->empty()) {
                LKImporterLog("Could not import image %lu from %@ (URL image with no URL)", position, description);
                ++skipped;
                continue;
            }
            listingImage = LKListingImage::create(context, url);
        } else {
            const auto stored = textOf(picture->valueForKey("imageFilePath"));
            auto path = existingPictureFile(*picture, stored);
            if (!path) {
                auto inMemory = picture->image();
                if (!inMemory || inMemory->isEmpty()) {
                    LKImporterLog("Could not import image %lu from %@ (could not find image at path %@)", position,
                                  description, stored ? plat::Value(*stored) : plat::Value());
                    ++skipped;
                    continue;
                }
                path = temporary.newJPEGPath();
                if (!path || !inMemory->writeJPEG(*path, nullptr, plat::kDefaultJPEGQuality)) {
                    LKImporterLog("Could not import image %lu from %@ (writeAsJPEGToPath failed)", position,
                                  description);
                    ++skipped;
                    continue;
                }
            }
            QFError error;
            auto libraryImage = imageLibraryManager_->importImageFileAtPath(*path, &error);
            if (!libraryImage) {
                LKImporterLog("Could not import image at path %@: %@", *path, error);
                ++skipped;
                continue;
            }
            listingImage = LKListingImage::createWithLibraryImage(libraryImage);
        }
        if (!listingImage) {
            ++skipped;
            continue;
        }
        listingImage->setCaption(textOf(picture->valueForKey("caption")));
        listingImage->setIsGalleryImage(picture->isGalleryImage());
        listingImage->saveRecursively();
        result.push_back(sdb::Ref<LKListingImage>(listingImage).toValue());
    }
    if (leftOut) *leftOut = skipped;
    return result;
}
