// LKImageLibraryManager: the on-disk image library of one store ("ImageLibrary" of JPEG files named by library
// image UUID, "ImageThumbnailLibrary" of thumbnails made on demand).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/listings/LKLibraryImage.h"
#include "platform/HttpTransport.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/image/Image.h"

class LKListingImage;
class SDBContext;

/// Error domain and codes of the image library.
extern const char* const kLKLotkeeperErrorDomain;  // "LotkeeperErrorDomain"
enum class LKImageLibraryError : int64_t {
    FileDoesNotExist = 1,       ///< "File does not exist"
    PathIsDirectory = 2,        ///< "Path points to directory"
    NotAnImage = 3,             ///< "File is not an image"
    CannotLoadImage = 4,        ///< "Couldn't load image file."
    CannotConvertToJPEG = 5,    ///< "Couldn't convert file to JPEG format."
};

/// Posted on the main run loop when a thumbnail was written; object value the listing image.
extern const char* const kLKImageThumbnailChangedNotification;  // "kLKImageThumbnailChangedNotification"

/// Imports pictures into the library of one store without duplicates (same SHA-1 digest, same library image),
/// converts other formats to JPEG at quality 0.8, answers file paths, makes thumbnails of at most 256 pixels on a
/// background queue and removes files whose records are deleted.
///
/// Owned by the data manager or the importer; lives as long as the store it serves and holds its context.
/// Import, lookup and deletion run on the context's thread; thumbnails are made on the global queue and announced
/// on the main run loop. Subclasses may root the library elsewhere by overriding applicationSupportFolder().
class LKImageLibraryManager : public std::enable_shared_from_this<LKImageLibraryManager> {
public:
    /// A manager for the store, observing the deletion notices of library images and URL pictures.
    /// REQUIRES: a context ("inContext"). initWithContext:
    static std::shared_ptr<LKImageLibraryManager> create(const std::shared_ptr<SDBContext>& inContext);
    template <class Subclass>
    static std::shared_ptr<Subclass> createSubclass(const std::shared_ptr<SDBContext>& inContext) {
        auto manager = std::shared_ptr<Subclass>(new Subclass());
        manager->initWithContext(inContext);
        return manager;
    }
    virtual ~LKImageLibraryManager();

    std::shared_ptr<SDBContext> context() const { return context_; }
    std::optional<std::string> imageLibraryPathForTesting() const { return imageLibraryPathForTesting_; }
    void setImageLibraryPathForTesting(std::optional<std::string> path) { imageLibraryPathForTesting_ = std::move(path); }
    std::optional<std::string> thumbnailLibraryPathForTesting() const { return thumbnailLibraryPathForTesting_; }
    void setThumbnailLibraryPathForTesting(std::optional<std::string> path) {
        thumbnailLibraryPathForTesting_ = std::move(path);
    }

    /// The transport that fetches remote pictures for thumbnails; the process's shared one unless set.
    std::shared_ptr<plat::HttpTransport> httpTransport() const;
    void setHttpTransport(std::shared_ptr<plat::HttpTransport> transport);

    // --- Folders ---

    /// The application's Application Support folder (made when missing). applicationSupportFolder (class)
    static std::string defaultApplicationSupportFolder();
    /// The root of this manager's library; the application's folder unless a subclass says otherwise.
    /// applicationSupportFolder
    virtual std::string applicationSupportFolder() const;
    /// Makes the root folder when nothing is there; a plain file there is logged. createApplicationSupportDirectory
    void createApplicationSupportDirectory() const;
    /// root/name, made when missing; nil (logged) when a plain file stands there.
    /// applicationSupportSubdirectoryWithName:
    std::optional<std::string> applicationSupportSubdirectoryWithName(const std::string& name) const;
    /// The library folder (the testing path when set). Empty when it cannot be made; the paths of files in it are
    /// then empty too, and imports fail with an error. imageLibraryPath
    std::string imageLibraryPath() const;
    /// thumbnailLibraryPath
    std::string thumbnailLibraryPath() const;
    /// The application's default library folder, made when missing. imageLibraryPath (class)
    static std::string defaultImageLibraryPath();
    /// pathForLibraryImageWithUUID:
    std::string pathForLibraryImageWithUUID(const std::string& uuid) const;
    /// pathForThumbnailImageWithUUID:
    std::string pathForThumbnailImageWithUUID(const std::string& uuid) const;
    /// "file://" URL of the image's library file. pathURLForImage:
    std::string pathURLForImage(const LKLibraryImage& image) const;
    /// imageExistsOnDisk:
    bool imageExistsOnDisk(const LKLibraryImage& image) const;
    /// thumbnailPathForLibraryImage:
    std::string thumbnailPathForLibraryImage(const LKLibraryImage& image) const;
    /// thumbnailExitsOnDiskForImageWithUUID:
    bool thumbnailExitsOnDiskForImageWithUUID(const std::string& uuid) const;

    // --- Files ---

    /// Whether the extension names an image type (the content is not looked at). fileAtPathIsImageFile:
    static bool fileAtPathIsImageFile(const std::string& path);
    /// fileAtPathIsJPEGImageFile:
    static bool fileAtPathIsJPEGImageFile(const std::string& path);
    /// SHA-1 of the file as 40 lower-case hex digits; nil (with the read error) when it cannot be read.
    /// fileHashAtPath:
    static std::optional<std::string> fileHashAtPath(const std::string& path, QFError* error = nullptr);

    // --- Lookup and import ---

    /// The library images of the store with that hash, found through the hash index. existingImagesWithHash:
    std::vector<std::shared_ptr<LKLibraryImage>> existingImagesWithHash(const std::string& hash) const;
    /// existingImageWithHash:
    std::shared_ptr<LKLibraryImage> existingImageWithHash(const std::string& hash) const;
    /// The library image of the file's picture: an existing one with the same digest, or a new one whose file is
    /// a copy in the library (not saved; the caller references and saves it). Nil with an error of
    /// "LotkeeperErrorDomain" (codes above), a read error or the copy's error. importImageFileAtPath:error:
    std::shared_ptr<LKLibraryImage> importImageFileAtPath(const std::string& path, QFError* error = nullptr);
    /// Writes the data to a private temporary file with the type's extension and imports it.
    /// libraryImageWithData:type:error:
    std::shared_ptr<LKLibraryImage> libraryImageWithData(const plat::Data& data, const std::string& type,
                                                         QFError* error = nullptr);

    // --- Thumbnails ---

    /// The thumbnail's path when it exists; otherwise starts making it and answers nil.
    /// thumbnailPathForListingImage:
    std::optional<std::string> thumbnailPathForListingImage(const std::shared_ptr<LKListingImage>& image);
    /// The thumbnail loaded from thumbnailPathForListingImage; nil while it is being made or when it cannot be read.
    /// thumbnailForListingImage:
    std::optional<plat::Image> thumbnailForListingImage(const std::shared_ptr<LKListingImage>& image);
    /// startGeneratingThumbnailImageForLibraryImage:usedInListingImage:
    void startGeneratingThumbnailImageForLibraryImage(const LKLibraryImage& libraryImage,
                                                      const std::shared_ptr<LKListingImage>& listingImage);
    /// Starts making the thumbnail of the picture's URL (a local file or an http or https address, see
    /// thumbnailOfURL); an address of another kind makes none. startGeneratingThumbnailImageForURLBasedListingImage:
    void startGeneratingThumbnailImageForURLBasedListingImage(const std::shared_ptr<LKListingImage>& listingImage);
    /// Makes the thumbnail of the URL's picture on the global queue, writes it as the UUID's thumbnail and announces
    /// it on the main run loop; a failure is silent (no file, no notice).
    /// startGeneratingThumbnailForURL:imageUUID:notificationObject:
    void startGeneratingThumbnailForURL(const std::string& url, const std::string& imageUUID,
                                        const std::shared_ptr<LKListingImage>& notificationObject);
    /// Whether the text names a picture a thumbnail can be made from: a "file://" URL or absolute path, or an
    /// absolute http or https URL.
    static bool isThumbnailSourceURL(const std::string& url);
    /// The thumbnail (at most 256 pixels on the longer side, EXIF orientation applied) of the picture a local path
    /// or "file://" URL names, or of the body of a successful (2xx) answer to a GET of an http or https URL through
    /// the transport (redirects followed, a time-out and a size limit applied). An error for another kind of
    /// address, a transport failure, another status or bytes that are no picture. Blocks; any thread.
    static qf::Result<plat::Image> thumbnailOfURL(const std::string& url, plat::HttpTransport& transport);

    // --- Deletion hooks ---

    /// Removes the library file and thumbnail of a deleted library image unless another image has the same hash.
    /// contextWillDeleteLibraryImageWithUUID:
    void contextWillDeleteLibraryImageWithUUID(const plat::Notification& notification);
    /// Removes the thumbnail of a deleted URL picture. contexWillDeleteUrlBasedListingImage:
    void contexWillDeleteUrlBasedListingImage(const plat::Notification& notification);

protected:
    LKImageLibraryManager() = default;
    void initWithContext(const std::shared_ptr<SDBContext>& inContext);

private:
    /// A private (0700) folder for converted and pasted pictures, made on first use and removed with the manager.
    std::optional<std::string> privateTemporaryFolder(QFError* error);

    std::shared_ptr<SDBContext> context_;
    std::optional<std::string> imageLibraryPathForTesting_;
    std::optional<std::string> thumbnailLibraryPathForTesting_;
    plat::ObserverToken libraryImageObserver_;
    plat::ObserverToken urlImageObserver_;
    mutable std::mutex transportLock_;
    std::shared_ptr<plat::HttpTransport> httpTransport_;
    std::mutex temporaryLock_;
    std::optional<std::string> temporaryFolder_;
};
