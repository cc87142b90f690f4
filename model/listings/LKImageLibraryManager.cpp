// The image library.
#include "model/listings/LKImageLibraryManager.h"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>

#include "QFKit/NSBundle+QFExtensions.h"
#include "QFKit/NSData+Base64.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKLocalizedString.h"
#include "model/listings/LKRecordLookup.h"
#include "platform/Dispatch.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/UniformType.h"
#include "platform/Uuid.h"
#include "platform/image/Image.h"

// Keeps listing pictures as JPEG files on disk beside LKLibraryImage records in the database, and
// makes small thumbnails of them. An import checks the path, converts other formats to JPEG,
// hashes the result, and either returns a record already holding that hash or makes a new one and
// copies the file in under the record's UUID. A thumbnail request answers from disk, or starts a
// background task that writes the file and then posts a notification on the main run loop, after
// which the caller can ask again. Deletion notices from the manager's own context lead to removal
// of the files.
const char* const kLKLotkeeperErrorDomain = "LotkeeperErrorDomain";
const char* const kLKImageThumbnailChangedNotification = "kLKImageThumbnailChangedNotification";

namespace {

namespace fs = std::filesystem;

constexpr int kThumbnailMaxPixelSize = 256;
/// Remote pictures: the whole fetch, redirects included, and the largest body taken.
constexpr double kRemotePictureTimeoutSeconds = 60;
constexpr size_t kMaxRemotePictureBytes = 64u * 1024 * 1024;
/// Pictures larger than this are not read whole for hashing.
constexpr size_t kMaxImageFileBytes = 512u * 1024 * 1024;

// The code's number is the index into the table, so the texts must stay in the enum's numeric
// order with slot 0 left blank. The table ends at index 5, and a code beyond that needs its own
// text here first.
QFError libraryError(LKImageLibraryError code) {
    static const char* const texts[] = {"", "File does not exist", "Path points to directory", "File is not an image",
                                        "Couldn't load image file.", "Couldn't convert file to JPEG format."};
    return QFError(kLKLotkeeperErrorDomain, static_cast<int64_t>(code),
                   lk::localizedString(texts[static_cast<int>(code)]));
}

enum class Entry { Missing, File, Folder };

// Follows symbolic links, so a link to a folder is a Folder. Missing covers any failure of stat, a
// denied parent folder as well as an absent file, and whatever exists but is no folder counts as
// File.
Entry entryAt(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Entry::Missing;
    return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::File;
}

/// The local path a "file://" URL or a plain absolute path names; nil for other addresses.
std::optional<std::string> localPathOfURL(const std::string& url) {
    // The path is taken as written, with no percent-decoding. This pairs with pathURLForImage,
    // which adds the scheme without encoding; changing one side alone would break paths that hold
    // a blank or a percent sign.
    static const std::string scheme = "file://";
    if (url.rfind(scheme, 0) == 0) {
        auto path = url.substr(scheme.size());
        if (path.rfind("localhost/", 0) == 0) path = path.substr(9);
        return path.empty() || path[0] != '/' ? std::nullopt : std::optional<std::string>(path);
    }
    if (!url.empty() && url[0] == '/') return url;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<LKImageLibraryManager> LKImageLibraryManager::create(const std::shared_ptr<SDBContext>& inContext) {
    return createSubclass<LKImageLibraryManager>(inContext);
}

void LKImageLibraryManager::initWithContext(const std::shared_ptr<SDBContext>& inContext) {
    QF_PARAM_ASSERT(inContext);
    // Set before the observers are added, because the library image handler returns at once while
    // there is no context.
    context_ = inContext;
    auto& center = plat::NotificationCenter::defaultCenter();
    // The tokens are members, so delivery stops before the manager is gone. Only deletions in this manager's own
    // store reach it: another store's records are deleted on another connection's thread, and a file of the same
    // UUID in this library is not theirs.
    libraryImageObserver_ = center.addObserver(kLKDatabaseContextWillDeleteLibraryImage, inContext.get(),
                                               [this](const plat::Notification& n) {
                                                   contextWillDeleteLibraryImageWithUUID(n);
                                               });
    urlImageObserver_ = center.addObserver(kLKDatabaseContextWillDeleteUrlBasedListingImage, inContext.get(),
                                           [this](const plat::Notification& n) {
                                               contexWillDeleteUrlBasedListingImage(n);
                                           });
}

LKImageLibraryManager::~LKImageLibraryManager() {
    libraryImageObserver_.remove();
    urlImageObserver_.remove();
    // The folder exists only if an import needed one. Converted or pasted pictures still in it go
    // with it, and a failed removal lands in ec instead of throwing from the destructor.
    if (temporaryFolder_) {
        std::error_code ec;
        fs::remove_all(*temporaryFolder_, ec);
    }
}

std::shared_ptr<plat::HttpTransport> LKImageLibraryManager::httpTransport() const {
    std::lock_guard lock(transportLock_);
    // Returns a shared pointer copied under the lock, so a request under way keeps its transport
    // alive when setHttpTransport swaps in another. Setting null brings back the shared transport.
    return httpTransport_ ? httpTransport_ : plat::HttpTransport::shared();
}

void LKImageLibraryManager::setHttpTransport(std::shared_ptr<plat::HttpTransport> transport) {
    std::lock_guard lock(transportLock_);
    httpTransport_ = std::move(transport);
}

// --- Folders ---

std::string LKImageLibraryManager::defaultApplicationSupportFolder() { return existingApplicationSupportFolder(); }

std::string LKImageLibraryManager::applicationSupportFolder() const { return defaultApplicationSupportFolder(); }

namespace {

void createFolderUnlessPresent(const std::string& path) {
    switch (entryAt(path)) {
        case Entry::Missing: {
            std::error_code ec;
            fs::create_directories(path, ec);
            break;
        }
        case Entry::File:
            plat::logf("Cannot create data directory because plain file exists at path %@", path);
            break;
        case Entry::Folder:
            break;
    }
}

std::optional<std::string> subdirectory(const std::string& root, const std::string& name) {
    createFolderUnlessPresent(root);
    auto path = plat::appendPathComponent(root, name);
    if (entryAt(path) == Entry::File) {
        // The folder cannot be made: the library stays unusable, and imports fail, rather than the process ending.
        plat::logf("Cannot create data directory because plain file exists at path %@", path);
        return std::nullopt;
    }
    createFolderUnlessPresent(path);
    if (entryAt(path) != Entry::Folder) return std::nullopt;  // the root is no folder, or the folder cannot be made
    return path;
}

/// A file in the folder; empty (never a path relative to the working directory) when the folder is unusable.
std::string fileInFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? std::string() : plat::appendPathComponent(folder, name);
}

}  // namespace

void LKImageLibraryManager::createApplicationSupportDirectory() const {
    createFolderUnlessPresent(applicationSupportFolder());
}

std::optional<std::string> LKImageLibraryManager::applicationSupportSubdirectoryWithName(
    const std::string& name) const {
    return subdirectory(applicationSupportFolder(), name);
}

std::string LKImageLibraryManager::imageLibraryPath() const {
    // A test path is returned as it stands: it is neither created nor checked here, so the folder
    // must exist beforehand for an import to succeed.
    if (imageLibraryPathForTesting_) return *imageLibraryPathForTesting_;
    return applicationSupportSubdirectoryWithName("ImageLibrary").value_or("");
}

std::string LKImageLibraryManager::thumbnailLibraryPath() const {
    if (thumbnailLibraryPathForTesting_) return *thumbnailLibraryPathForTesting_;
    return applicationSupportSubdirectoryWithName("ImageThumbnailLibrary").value_or("");
}

std::string LKImageLibraryManager::defaultImageLibraryPath() {
    return subdirectory(defaultApplicationSupportFolder(), "ImageLibrary").value_or("");
}

std::string LKImageLibraryManager::pathForLibraryImageWithUUID(const std::string& uuid) const {
    // The record's UUID alone decides the file name, for example ABC.jpg for the UUID ABC. When
    // the library is unusable the result is empty, and entryAt then reports Missing for it.
    return fileInFolder(imageLibraryPath(), uuid + ".jpg");
}

std::string LKImageLibraryManager::pathForThumbnailImageWithUUID(const std::string& uuid) const {
    return fileInFolder(thumbnailLibraryPath(), uuid + ".jpg");
}

std::string LKImageLibraryManager::pathURLForImage(const LKLibraryImage& image) const {
    return "file://" + pathForLibraryImageWithUUID(image.uuid());
}

bool LKImageLibraryManager::imageExistsOnDisk(const LKLibraryImage& image) const {
    if (image.uuid().empty()) return false;
    return entryAt(pathForLibraryImageWithUUID(image.uuid())) != Entry::Missing;
}

std::string LKImageLibraryManager::thumbnailPathForLibraryImage(const LKLibraryImage& image) const {
    return pathForThumbnailImageWithUUID(image.uuid());
}

bool LKImageLibraryManager::thumbnailExitsOnDiskForImageWithUUID(const std::string& uuid) const {
    return entryAt(pathForThumbnailImageWithUUID(uuid)) != Entry::Missing;
}

// --- Files ---

bool LKImageLibraryManager::fileAtPathIsImageFile(const std::string& path) {
    return plat::uti::conformsTo(plat::uti::preferredIdentifierForPath(path), "public.image");
}

bool LKImageLibraryManager::fileAtPathIsJPEGImageFile(const std::string& path) {
    return plat::uti::preferredIdentifierForPath(path) == "public.jpeg";
}

std::optional<std::string> LKImageLibraryManager::fileHashAtPath(const std::string& path, QFError* error) {
    auto bytes = plat::readFile(path, kMaxImageFileBytes, error);
    if (!bytes) return std::nullopt;
    return sha1DigestString(*bytes);
}

// --- Lookup and import ---

std::vector<std::shared_ptr<LKLibraryImage>> LKImageLibraryManager::existingImagesWithHash(
    const std::string& hash) const {
    if (!context_) return {};
    return lk::recordsWithValue<LKLibraryImage>(*context_, "imageDataHash", plat::Value(hash));
}

std::shared_ptr<LKLibraryImage> LKImageLibraryManager::existingImageWithHash(const std::string& hash) const {
    auto images = existingImagesWithHash(hash);
    return images.empty() ? nullptr : images.front();
}

std::optional<std::string> LKImageLibraryManager::privateTemporaryFolder(QFError* error) {
    std::lock_guard lock(temporaryLock_);
    // Made at the first need and then reused until the destructor removes it. If creation fails
    // the member stays empty, so the next call tries again; the lock keeps two threads from each
    // making a folder.
    if (!temporaryFolder_) temporaryFolder_ = plat::makePrivateFolder({}, {}, error);
    return temporaryFolder_;
}

// The result may be a record that existed before the call, when the same bytes are already in the
// library, so a caller must not treat it as new.
std::shared_ptr<LKLibraryImage> LKImageLibraryManager::importImageFileAtPath(const std::string& path,
                                                                             QFError* error) {
    switch (entryAt(path)) {
        case Entry::Missing:
            QFSetError(error, libraryError(LKImageLibraryError::FileDoesNotExist));
            return nullptr;
        case Entry::Folder:
            QFSetError(error, libraryError(LKImageLibraryError::PathIsDirectory));
            return nullptr;
        case Entry::File:
            break;
    }
    if (!fileAtPathIsImageFile(path)) {
        QFSetError(error, libraryError(LKImageLibraryError::NotAnImage));
        return nullptr;
    }

    std::string source = path;
    // Library files carry the .jpg ending, so other formats are decoded and rewritten as JPEG. A
    // file that is JPEG already is used as it is, without being decoded, and keeps its bytes.
    if (!fileAtPathIsJPEGImageFile(path)) {
        auto image = plat::Image::decodeFile(path);
        if (!image) {
            QFSetError(error, libraryError(LKImageLibraryError::CannotLoadImage));
            return nullptr;
        }
        auto folder = privateTemporaryFolder(nullptr);
        if (!folder) {
            QFSetError(error, libraryError(LKImageLibraryError::CannotConvertToJPEG));
            return nullptr;
        }
        source = plat::appendPathComponent(*folder, plat::newUUIDString() + ".jpg");
        if (!image->writeJPEG(source)) {
            QFSetError(error, libraryError(LKImageLibraryError::CannotConvertToJPEG));
            return nullptr;
        }
    }

    // Hashed after any conversion, so imageDataHash describes the bytes that the library stores. A
    // PNG is therefore recognised on a second import if its conversion yields the same JPEG bytes.
    auto hash = fileHashAtPath(source, error);
    if (!hash) return nullptr;
    if (auto existing = existingImageWithHash(*hash)) return existing;

    // A library that cannot be used fails the call before a record is made for the picture.
    const std::string library = imageLibraryPath();
    if (library.empty() || entryAt(library) != Entry::Folder) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", ENOTDIR,
                                  plat::format("The image library folder %@ cannot be used.",
                                               library.empty() ? std::string("(none)") : library)));
        return nullptr;
    }

    // The record must come before the copy, as its UUID names the file.
    auto image = LKLibraryImage::create(context_, *hash);
    if (!image) {
        QFSetError(error, QFError("SBDErrorDomain", 1, "The library image could not be created."));
        return nullptr;
    }
    std::error_code ec;
    // Into the folder checked above, without resolving (and statting) the library path again.
    fs::copy_file(source, fileInFolder(library, image->uuid() + ".jpg"), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", ec.value(),
                                  plat::format("Cannot copy %@ into the image library: %@", source, ec.message())));
        // Takes the new record back, so that a failed copy leaves no record without its picture.
        context_->deleteObjectFromDatabase(*image);
        return nullptr;
    }
    return image;
}

std::shared_ptr<LKLibraryImage> LKImageLibraryManager::libraryImageWithData(const plat::Data& data,
                                                                            const std::string& type,
                                                                            QFError* error) {
    auto folder = privateTemporaryFolder(error);
    if (!folder) return nullptr;
    auto name = std::string("com.quillforge.lotkeeper-lastPasteboardImageData");
    // The ending matters because importImageFileAtPath judges the format by the path. The base
    // name is fixed, so a new picture replaces the last one with the same ending in the temporary
    // folder.
    if (auto extension = plat::uti::preferredExtension(type)) name += "." + *extension;
    auto path = plat::appendPathComponent(*folder, name);
    if (!plat::writeFileAtomically(path, data.data(), data.size(), error, 0600)) return nullptr;
    return importImageFileAtPath(path, error);
}

// --- Thumbnails ---

std::optional<plat::Image> LKImageLibraryManager::thumbnailForListingImage(
    const std::shared_ptr<LKListingImage>& image) {
    // Nil on the first request is normal: this call starts the thumbnail, and the caller can ask
    // again when kLKImageThumbnailChangedNotification arrives.
    const auto path = thumbnailPathForListingImage(image);
    if (!path) return std::nullopt;
    auto thumbnail = plat::Image::decodeFile(*path);
    if (!thumbnail) return std::nullopt;
    return std::move(*thumbnail);
}

std::optional<std::string> LKImageLibraryManager::thumbnailPathForListingImage(
    const std::shared_ptr<LKListingImage>& image) {
    QF_PARAM_ASSERT(image);
    if (auto library = image->libraryImage().get()) {
        // A library image's thumbnail is filed under the library image's UUID, so all listing
        // images that use it share one file. A picture known only by its URL uses the listing
        // image's own UUID instead.
        if (thumbnailExitsOnDiskForImageWithUUID(library->uuid())) return thumbnailPathForLibraryImage(*library);
        startGeneratingThumbnailImageForLibraryImage(*library, image);
        return std::nullopt;
    }
    if (image->imageURL()) {
        if (thumbnailExitsOnDiskForImageWithUUID(image->uuid())) return pathForThumbnailImageWithUUID(image->uuid());
        startGeneratingThumbnailImageForURLBasedListingImage(image);
    }
    return std::nullopt;
}

void LKImageLibraryManager::startGeneratingThumbnailImageForLibraryImage(
    const LKLibraryImage& libraryImage, const std::shared_ptr<LKListingImage>& listingImage) {
    startGeneratingThumbnailForURL(pathURLForImage(libraryImage), libraryImage.uuid(), listingImage);
}

void LKImageLibraryManager::startGeneratingThumbnailImageForURLBasedListingImage(
    const std::shared_ptr<LKListingImage>& listingImage) {
    QF_PARAM_ASSERT(listingImage);
    auto url = listingImage->imageURL();
    if (!url || !isThumbnailSourceURL(*url)) return;
    startGeneratingThumbnailForURL(*url, listingImage->uuid(), listingImage);
}

bool LKImageLibraryManager::isThumbnailSourceURL(const std::string& url) {
    // Must accept the same addresses as thumbnailOfURL, which tries the local path first and then
    // parseURL; otherwise tasks would be started that can only fail, or usable pictures passed
    // over.
    return localPathOfURL(url) || plat::parseURL(url);
}

qf::Result<plat::Image> LKImageLibraryManager::thumbnailOfURL(const std::string& url,
                                                              plat::HttpTransport& transport) {
    if (auto path = localPathOfURL(url)) return plat::Image::thumbnailOfFile(*path, kThumbnailMaxPixelSize);
    if (!plat::parseURL(url)) {
        return QFError(plat::kURLErrorDomain, static_cast<int64_t>(plat::URLErrorCode::UnsupportedURL),
                       plat::format("No picture can be read from %@", url));
    }
    plat::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kRemotePictureTimeoutSeconds;
    request.followRedirects = true;
    request.maxBodyBytes = kMaxRemotePictureBytes;
    QFError error;
    auto response = transport.perform(request, {}, &error);
    if (!response) return error;
    // A completed request can still carry an error page, so only 200 to 299 goes on to the
    // decoder: 404 becomes an error here, while an empty 204 is left for the decoder to judge.
    if (response->statusCode < 200 || response->statusCode > 299) {
        return QFError(plat::kURLErrorDomain, static_cast<int64_t>(plat::URLErrorCode::Unknown),
                       plat::format("The picture at %@ was answered with status %ld", url, response->statusCode));
    }
    return plat::Image::thumbnail(response->body, kThumbnailMaxPixelSize);
}

void LKImageLibraryManager::startGeneratingThumbnailForURL(const std::string& url, const std::string& imageUUID,
                                                           const std::shared_ptr<LKListingImage>& notificationObject) {
    if (!isThumbnailSourceURL(url)) return;
    // Worked out before the task starts, like the transport, so the background closure holds
    // copies and no pointer to the manager, which may be destroyed while the task runs.
    const auto target = pathForThumbnailImageWithUUID(imageUUID);
    // The record stays on its own thread: the background task holds it weakly and only the main run loop uses it.
    std::weak_ptr<LKListingImage> weakImage = notificationObject;
    plat::globalQueue().async([url, target, weakImage, transport = httpTransport()] {
        auto thumbnail = thumbnailOfURL(url, *transport);
        // Any failure ends the task without a notification. While no thumbnail file exists, the
        // next request for it starts another task.
        if (!thumbnail || !thumbnail->writeJPEG(target)) return;
        plat::RunLoop::main().post([weakImage] {
            auto image = weakImage.lock();
            plat::NotificationCenter::defaultCenter().post(kLKImageThumbnailChangedNotification, image.get(), {},
                                                           image ? plat::Value(image) : plat::Value());
        });
    });
}

// --- Deletion hooks ---

void LKImageLibraryManager::contextWillDeleteLibraryImageWithUUID(const plat::Notification& notification) {
    // The lookup by hash below needs an open database, so with the context gone or closed the
    // files are left alone.
    if (!context_ || context_->databaseClosed()) return;
    const auto uuid = notification.objectValue.stringValue();
    // The count test is needed because at() throws for a missing key; a notice without a hash
    // skips the lookup and goes straight to removal.
    const auto hash = notification.userInfo.count("hash") ? notification.userInfo.at("hash").stringValue() : "";
    if (uuid.empty()) return;
    if (!hash.empty()) {
        for (const auto& other : existingImagesWithHash(hash)) {
            if (other->uuid() != uuid) return;
        }
    }
    // An absent file is no error for remove, so a picture that never had a thumbnail passes
    // quietly; other failures end in ec and are dropped.
    std::error_code ec;
    fs::remove(pathForLibraryImageWithUUID(uuid), ec);
    fs::remove(pathForThumbnailImageWithUUID(uuid), ec);
}

void LKImageLibraryManager::contexWillDeleteUrlBasedListingImage(const plat::Notification& notification) {
    // Only a thumbnail under the image's own UUID is removed for such an image. Nothing is looked
    // up in the database, so this handler does not ask whether it is open.
    const auto uuid = notification.objectValue.stringValue();
    if (uuid.empty()) return;
    std::error_code ec;
    fs::remove(pathForThumbnailImageWithUUID(uuid), ec);
}
