// LKListingImage: one picture of a listing or an inventory item, backed by a library image, an inventory item's
// picture or a URL.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKLibraryImage.h"

class LKImageLibraryManager;

/// Posted when the last in-memory instance of an unreferenced URL picture goes: object value the picture's uuid.
/// The name text keeps its historical spelling.
extern const char* const kLKDatabaseContextWillDeleteUrlBasedListingImage;  // "kLKDatabaseContextWillUrlBasedListingImage"

/// A listing picture; a sync child of the listing or inventory item that holds it. Copies share the library image.
class LKListingImage : public sdb::Record<LKListingImage, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// A picture of the library image, in its context. initWithLibraryImage:
    static std::shared_ptr<LKListingImage> createWithLibraryImage(const std::shared_ptr<LKLibraryImage>& libraryImage);
    /// REQUIRES: a URL ("inURL"). initWithContext:url:
    static std::shared_ptr<LKListingImage> create(const std::shared_ptr<SDBContext>& context,
                                                  const std::optional<std::string>& inURL);
    /// A picture showing an inventory item's picture. REQUIRES: the picture ("inInventoryImage").
    /// initWithInventoryImage:
    static std::shared_ptr<LKListingImage> createWithInventoryImage(
        const std::shared_ptr<LKListingImage>& inInventoryImage);
    /// initWithInventoryImage:variationsName:variationsValue:
    static std::shared_ptr<LKListingImage> createWithInventoryImage(
        const std::shared_ptr<LKListingImage>& inInventoryImage, std::optional<std::string> variationsName,
        std::optional<std::string> variationsValue);

    sdb::Ref<LKLibraryImage> libraryImage() const { return libraryImage_; }
    void setLibraryImage(sdb::Ref<LKLibraryImage> v) { assign<&LKListingImage::setLibraryImage>(libraryImage_, std::move(v)); }
    /// The stored URL text (what imageURL() answers for a picture that is not inventory-backed).
    std::optional<std::string> storedImageURL() const { return imageURL_; }
    void setImageURL(std::optional<std::string> v) { assign<&LKListingImage::setImageURL>(imageURL_, std::move(v)); }
    std::optional<std::string> inventoryImageUUID() const { return inventoryImageUUID_; }
    void setInventoryImageUUID(std::optional<std::string> v) {
        assign<&LKListingImage::setInventoryImageUUID>(inventoryImageUUID_, std::move(v));
    }
    std::optional<std::string> variationsName() const { return variationsName_; }
    void setVariationsName(std::optional<std::string> v) { assign<&LKListingImage::setVariationsName>(variationsName_, std::move(v)); }
    std::optional<std::string> variationsValue() const { return variationsValue_; }
    void setVariationsValue(std::optional<std::string> v) {
        assign<&LKListingImage::setVariationsValue>(variationsValue_, std::move(v));
    }
    std::optional<std::string> caption() const { return caption_; }
    void setCaption(std::optional<std::string> v) { assign<&LKListingImage::setCaption>(caption_, std::move(v)); }
    bool isGalleryImage() const { return isGalleryImage_; }
    void setIsGalleryImage(bool v) { assign<&LKListingImage::setIsGalleryImage>(isGalleryImage_, v); }
    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> v) { assign<&LKListingImage::setName>(name_, std::move(v)); }
    /// Kept in memory only.
    std::optional<std::string> temporaryUploadURL() const { return temporaryUploadURL_; }
    void setTemporaryUploadURL(std::optional<std::string> v) { temporaryUploadURL_ = std::move(v); }
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&LKListingImage::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v));
    }

    /// isBackedByInventoryImage
    bool isBackedByInventoryImage() const { return inventoryImageUUID_.has_value(); }
    /// The inventory picture this one shows, looked up on each call; nil when missing. inventoryListingImage
    std::shared_ptr<LKListingImage> inventoryListingImage() const;
    /// isURLImage
    bool isURLImage() const;
    /// The referred picture's URL for an inventory-backed picture, else the stored one. imageURL
    std::optional<std::string> imageURL() const;
    /// libraryImageHash
    std::optional<std::string> libraryImageHash() const;
    /// The URL, the referred picture's anchor, or the uuid without "-". anchor
    std::optional<std::string> anchor() const;
    /// The library file of the library image; nil (logged) without one. REQUIRES: not inventory-backed
    /// ("library image path should not be called for inventory images"). libraryImagePathWithLibraryManager:
    std::optional<std::string> libraryImagePathWithLibraryManager(const LKImageLibraryManager& manager) const;
    /// canBeDeleted
    bool canBeDeleted() const { return !isBackedByInventoryImage(); }
    /// canBeEdited
    bool canBeEdited() const { return !isURLImage() && !isBackedByInventoryImage(); }
    /// isVariationImage
    bool isVariationImage() const;
    /// hasCaption
    bool hasCaption() const { return caption_ && !caption_->empty(); }

    /// Announces the removal of the record's file once the record is gone from the store.
    void didReleaseLastInstance(bool deleted) override;

private:
    sdb::Ref<LKLibraryImage> libraryImage_;
    std::optional<std::string> imageURL_;
    std::optional<std::string> inventoryImageUUID_;
    std::optional<std::string> variationsName_;
    std::optional<std::string> variationsValue_;
    std::optional<std::string> caption_;
    bool isGalleryImage_ = false;
    std::optional<std::string> name_;
    std::optional<std::string> temporaryUploadURL_;
    std::optional<std::string> synchContainerStorageKey_;
};
