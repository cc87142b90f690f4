// A picture of an old listing or inventory product: a file on disk (paths kept with the home folder as "~") or a
// picture on the web, with the picture itself and its thumbnail held in memory once loaded.
#pragma once

#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/image/Image.h"

class LKEbayImage : public LKManagedObject, public plat::KeyedCoding {
public:
    using LKManagedObject::LKManagedObject;

    // Making pictures in the shared legacy data manager's context (nullptr when it has none).
    /// insertNewImage
    static std::shared_ptr<LKEbayImage> insertNewImage();
    /// imageWithFilePath:thumbPath: (the name is the file's display name)
    static std::shared_ptr<LKEbayImage> imageWithFilePath(const std::string& path,
                                                          const std::optional<std::string>& thumbPath);
    /// imageWithiPhotoDescription: ("ImagePath", "ThumbPath")
    static std::shared_ptr<LKEbayImage> imageWithiPhotoDescription(const plat::Dictionary& description);
    /// imageWithImageURL: (imageWithURL: is the same)
    static std::shared_ptr<LKEbayImage> imageWithImageURL(const std::string& url);

    bool isURLBased() const { return stored("xIsURLBased").boolValue(); }
    void setIsURLBased(bool value) { setValue("xIsURLBased", plat::Value(value)); }
    /// Whether the owning item shows this picture in the gallery.
    bool isGalleryImage() const;
    /// YES makes this picture the owning item's gallery picture (REQUIRES: an item); NO removes it from there.
    void setIsGalleryImage(bool value);

    /// Store the path with the home folder abbreviated as "~"; a new thumbnail path drops the held thumbnail.
    void setImageFilePath(const std::optional<std::string>& path);
    void setThumbFilePath(const std::optional<std::string>& path);
    /// The stored path with "~" expanded to the home folder and "." and ".." resolved.
    std::optional<std::string> standardizedImageFilePath() const { return standardized(stored("imageFilePath")); }
    std::optional<std::string> standardizedThumbFilePath() const { return standardized(stored("thumbFilePath")); }
    /// The stored URL; a picture of an inventory product shown in the editor's preview gets "?inventoryImage=YES".
    std::optional<std::string> imageURL() const;
    /// The URL of a web picture, else "A" and the first ten characters of the file name without extension and "-".
    std::string anchor() const;
    /// "name", "standardizedImageFilePath", "imageFilePath" and "index", each when present.
    plat::Dictionary infoDictionaryForOperations() const;
    /// Copies the flag, index, paths, name, URL and caption of another picture.
    /// takeValuesFromImage:
    void takeValuesFromImage(const LKEbayImage& other);
    /// imageURL for a web picture, the stored file path otherwise.
    std::optional<std::string> imageViewPboardValue() const;
    /// Caption markup of the previous version's editor.
    std::string captionWithEditButtonSuffix() const;
    plat::Value imageCaption() const;

    // The picture in memory.
    /// The held picture; a file picture is loaded once from its standardized path (nullopt when it cannot be read).
    std::optional<plat::Image> image();
    void setImage(std::optional<plat::Image> image) { image_ = std::move(image); }
    /// Drops a loaded file picture so that it is read again on demand; web pictures keep theirs.
    void unloadImage();
    /// The thumbnail: the thumbnail file of a file picture, else (and preferably) the held picture.
    std::optional<plat::Image> thumbImage();
    void setThumbImage(std::optional<plat::Image> image) { thumb_ = std::move(image); }
    void deleteCachedGalleryThumb() { galleryThumb_.reset(); }
    /// Pixel size of the picture; 0 x 0 without one. imageSize, imageSizeFromBitmapRepresenation
    std::pair<int, int> imageSize();
    /// "180" x "135" for a landscape picture, "135" x "180" otherwise (and the EPS preview sizes likewise).
    std::string thumbWidth() { return landscape() ? "180" : "135"; }
    std::string thumbHeight() { return landscape() ? "135" : "180"; }
    std::string EPSPreviewThumbWidth() { return landscape() ? "96" : "72"; }
    std::string EPSPreviewThumbHeight() { return landscape() ? "72" : "96"; }
    std::string EPSPreviewWidth() { return landscape() ? "400" : "300"; }
    std::string EPSPreviewHeight() { return landscape() ? "300" : "400"; }
    /// Drops the held pictures. didTurnIntoFault
    void didTurnIntoFault() override;

    /// Set by the decoder from the archive's "isGalleryImage"; the item's decoder makes the picture its gallery one.
    bool shouldBeGalleryAfterInitWithCoding() const { return shouldBeGallery_; }
    plat::Value epsBackupURL() const { return epsBackupURL_; }
    void setEpsBackupURL(plat::Value url) { epsBackupURL_ = std::move(url); }

    // Keyed coding ("LKEbayImage").
    std::vector<std::string> archivedClassNames() const override { return {"LKEbayImage", "NSManagedObject", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// Inserts a new row into the shared legacy data manager's context and reads the archived keys into it.
    /// initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    /// Path helpers with the home folder as "~".
    static std::string abbreviatingHomeFolder(const std::string& path);
    static std::string standardizingPath(const std::string& path);

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    static std::optional<std::string> standardized(const plat::Value& path);
    bool landscape();

    std::optional<plat::Image> image_;
    std::optional<plat::Image> thumb_;
    std::optional<plat::Image> galleryThumb_;
    bool shouldBeGallery_ = false;
    plat::Value epsBackupURL_;
};

using LKEbayImagePtr = std::shared_ptr<LKEbayImage>;
