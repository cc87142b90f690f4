// Exported-listing packages: listings with their pictures written to a folder and read back into a store.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "QFKit/QFLog.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKImageLibraryManager.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKInventoryDataController.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Writes listings to a package folder and builds new records from such a folder. Each exported
// listing gets a JSON file and a picture folder that share a numbered base name, such as
// listing_00003.json and listing_00003.images. Export collects everything in memory and only then
// replaces the target path. Import scans the folder into a dictionary keyed by the number text,
// then creates the records in number order, settles their pictures by position and saves them.
// Export and import rely on the same naming, so a change to the prefix or the five-digit format
// must be made on both sides.
constexpr const char* kListingPrefix = "listing_";
// Characters cut from a picture's file stem to get its position text: "image_00002" becomes
// "00002".
constexpr size_t kImagePrefixLength = 6;  // "image_"

plat::Value describe(const LKListingDataController::Listings& listings) {
    plat::Array array;
    for (const auto& listing : listings) array.emplace_back(listing);
    return plat::Value(std::move(array));
}

/// The integer value of leading decimal digits (as text numbers are read), 0 without any.
long long integerValue(const std::string& text) { return std::atoll(text.c_str()); }

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// False does not always mean that nothing was written: if only pictures failed, the package is
// already on disk when the error is returned.
bool LKListingDataController::exportListings(const Listings& listings, const std::string& path, QFError* error) {
    QFLogWithLevel(7, "exportListings:toFilePath:withImageLibraryManager:error: - called with listings %@, path %@ ",
                   describe(listings), path);
    lk::FolderContents package;
    bool imagesFailed = false;
    // The number is the index in the given list, so a null listing leaves a gap: with the second
    // of three missing, the names use 00000 and 00002.
    for (size_t number = 0; number < listings.size(); ++number) {
        const auto& listing = listings[number];
        if (!listing) continue;
        QFLogWithLevel(7, "exportListings:toFilePath:withImageLibraryManager:error: - iteratoring over listing %@",
                       plat::Value(listing));
        const std::string base = plat::format("listing_%05lu", static_cast<unsigned long>(number));
        lk::FolderContents& images = package.folders[base + ".images"];
        // Pictures and JSON are taken from a detached copy, so the export does not work on the
        // stored listing itself.
        auto copy = std::dynamic_pointer_cast<LKEbayListing>(listing->detachedCopy());
        if (!copy) continue;
        // Without an image library the pictures are left out, and this does not count as a
        // failure. A real failure is only remembered, so that the other listings are still
        // exported.
        if (imageLibraryManager_ && !exportImages(copy->listingImages(), images, *imageLibraryManager_)) {
            imagesFailed = true;
        }
        package.files[base + ".json"] = SDBJSONEncoder::deepRepresentationJSONDataForObject(*copy);
    }

    std::error_code ec;
    // The status of the link itself is asked for, so a link whose target is gone is also found.
    // remove_all then deletes the link and not what it points to.
    if (fs::exists(fs::symlink_status(path, ec))) {
        fs::remove_all(path, ec);
        if (ec) {
            if (error) *error = QFError("NSCocoaErrorDomain", 512, "Could not remove " + path + ": " + ec.message());
            return false;
        }
    }
    if (!package.writeToPath(path, error)) return false;
    // Picture errors are reported last, so a write error takes precedence over them.
    if (imagesFailed) {
        if (error) {
            *error = QFError("Lotkeeper", 1,
                             lk::localizedString("Errors were encountered when trying to export some images."));
        }
        return false;
    }
    return true;
}

bool LKListingDataController::exportListingsToFile(const Listings& listings, const std::string& path,
                                                   QFError* error) {
    // exportListings tolerates a missing image library; this entry point insists on one, so its
    // packages are written with their pictures.
    QF_ASSERT_MSG(imageLibraryManager_, "Need imageLibraryManager");
    return exportListings(listings, path, error);
}

std::optional<LKListingDataController::Listings> LKListingDataController::importListingsFromFile(
    const std::string& path, const LKInventoryDataController& inventoryDataController, const Group& parent,
    QFError* error) {
    QF_ASSERT_MSG(imageLibraryManager_, "Need imageLibraryManager");
    // The extension includes its dot and is compared in lower case, so "Shop.LKLISTING" is
    // accepted too.
    if (plat::lowercaseString(fs::path(path).extension().string()) != ".lklisting") {
        plat::logf("Unknown import format for file at %@", path);
        if (error) {
            *error = QFError("LotkeeperErrorDomain", 1,
                             plat::format(lk::localizedString("Could not import listings from file %@"), path));
        }
        return std::nullopt;
    }
    auto listings = importListingsFromFilePath(path, inventoryDataController, error);
    // nullopt means a wrong extension or an unreadable folder. An empty list is a success without
    // listings, and the records in a non-empty one are already saved before they are placed in the
    // group.
    if (listings && parent) {
        for (const auto& listing : *listings) addItem(listing, parent, false);
    }
    return listings;
}

std::optional<LKListingDataController::Listings> LKListingDataController::importListingsFromFilePath(
    const std::string& path, const LKInventoryDataController& inventoryDataController, QFError* error) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The error code form of increment keeps a read error from throwing. The loop ends on it and
    // the check below rejects the whole package, so a half-read folder is not imported.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        if (error) *error = QFError("NSCocoaErrorDomain", 260, "Could not open " + path + ": " + ec.message());
        return std::nullopt;
    }
    // Entries are taken only as plain files and folders: a link could point anywhere outside the package.
    auto isFile = [](const fs::directory_entry& e) { return e.is_regular_file() && !e.is_symlink(); };
    auto isFolder = [](const fs::directory_entry& e) { return e.is_directory() && !e.is_symlink(); };

    plat::Dictionary importPaths;
    // The JSON files are collected first because directory order is unspecified; the second pass
    // can then attach each picture folder to a key that is already known.
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!startsWith(name, kListingPrefix) || entry.path().extension() != ".json" || !isFile(entry)) continue;
        // For "listing_00003.json" the stem is "listing_00003" and the key "00003"; the picture
        // folder of the same listing gives the same key.
        const std::string key = entry.path().stem().string().substr(std::string_view(kListingPrefix).size());
        importPaths[key] = plat::Dictionary{{"json", plat::Value(path + "/" + name)}};
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!startsWith(name, kListingPrefix) || entry.path().extension() != ".images" || !isFolder(entry)) continue;
        const std::string key = entry.path().stem().string().substr(std::string_view(kListingPrefix).size());
        auto known = importPaths.find(key);
        // A picture folder without its JSON file has no record to belong to and is passed over.
        if (known == importPaths.end()) continue;
        plat::Dictionary images;
        // This error code is separate from the one above: trouble reading a picture folder ends
        // that folder's scan, and the listing is still imported with the paths found so far.
        std::error_code imagesError;
        for (fs::directory_iterator it(entry.path(), imagesError), end; !imagesError && it != end;
             it.increment(imagesError)) {
            if (!isFile(*it)) continue;
            const std::string stem = it->path().stem().string();
            // substr throws when the start lies beyond the end of the text, so shorter stems must
            // be skipped first.
            if (stem.size() < kImagePrefixLength) continue;
            images[stem.substr(kImagePrefixLength)] =
                plat::Value(path + "/" + name + "/" + it->path().filename().string());
        }
        (*known->second.dictionary())["images"] = plat::Value(std::move(images));
    }
    return importListingsFromImportPathDictionary(importPaths, inventoryDataController);
}

LKListingDataController::Listings LKListingDataController::importListingsFromImportPathDictionary(
    const plat::Dictionary& importPaths, const LKInventoryDataController& inventoryDataController) {
    // The pointers refer to entries inside importPaths, which must stay unchanged until the loop
    // below is done.
    std::vector<std::pair<long long, const plat::Dictionary*>> ordered;
    for (const auto& [key, value] : importPaths) {
        if (const auto* entry = value.dictionary()) ordered.emplace_back(integerValue(key), entry);
    }
    // Sorting by number puts "9" before "10", which text order would reverse. Keys with an equal
    // number, such as "7" and "007", keep the dictionary's order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    Listings imported;
    auto context = databaseContext();
    if (!context) return imported;
    for (const auto& [number, entry] : ordered) {
        auto json = entry->find("json");
        const std::string* jsonPath = json != entry->end() ? json->second.string() : nullptr;
        if (!jsonPath) continue;
        QFError importError;
        auto record = context->importFromFile(*jsonPath, &importError);
        // A file that cannot be read or holds another class is logged and skipped, so the result
        // can be shorter than the package without an error for the caller.
        if (!record) {
            plat::logf("Could not import listing from file %@", *jsonPath);
            continue;
        }
        auto listing = std::dynamic_pointer_cast<LKEbayListing>(record);
        if (!listing) {
            plat::logf("Wrong imported object class %@", record->className());
            continue;
        }
        SDBSynchContainerPropagator::propagateContainerStorageKey(listing->storageKey(), *listing);
        // listingsUsingSKUInVariations gets from a variation to its listing through the listing
        // UUID, so the variations must refer to this record before it is saved.
        listing->updateVariationListingUUIDs();

        const plat::Dictionary* imagePaths = nullptr;
        if (auto images = entry->find("images"); images != entry->end()) imagePaths = images->second.dictionary();
        plat::Array kept;
        bool lostInventoryImage = false;
        const auto pictures = listing->listingImages();
        // The position counts every picture, including URL and inventory ones. In a list of one
        // URL picture followed by one file picture, the file picture is therefore looked up as
        // "00001".
        for (size_t position = 0; position < pictures.size(); ++position) {
            const auto& picture = pictures[position];
            if (picture->isURLImage()) {
                kept.emplace_back(picture);
            } else if (picture->isBackedByInventoryImage()) {
                // An inventory picture is kept only if its original can be found here. Otherwise
                // it is dropped, and the flag has the inventory pictures rebuilt from the SKU
                // below.
                if (picture->inventoryListingImage()) {
                    kept.emplace_back(picture);
                } else {
                    lostInventoryImage = true;
                }
            } else {
                std::optional<std::string> filePath;
                if (imagePaths) {
                    auto found = imagePaths->find(plat::format("%05lu", static_cast<unsigned long>(position)));
                    if (found != imagePaths->end() && found->second.string()) filePath = *found->second.string();
                }
                if (!imageLibraryManager_) continue;
                // The path may still be unset here; importListingImage then decides whether the
                // picture can be kept, and null drops it.
                if (auto image = importListingImage(*picture, filePath, *imageLibraryManager_)) kept.emplace_back(image);
            }
        }
        listing->setImages(std::move(kept));
        // This must follow setImages: it removes the remaining inventory pictures and adds those
        // of the item with the listing's SKU, which a later setImages would overwrite.
        if (lostInventoryImage) updateListingAfterSKUChange(*listing, inventoryDataController);
        listing->saveRecursively();
        imported.push_back(listing);
    }
    return imported;
}
