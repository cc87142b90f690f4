// Listing pictures.
#include "model/listings/LKListingImage.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKImageLibraryManager.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"

// Resolves what a picture shows from one of three sources: another picture named by
// inventoryImageUUID_, a URL, or a library image. The inventory UUID takes precedence: while it is
// set, URL, hash and anchor are read from the referred picture, which is looked up in the context
// on each call, so later changes there show through. The factories each fill in one source, and
// didReleaseLastInstance announces the end of deleted pictures that store a URL themselves.
const char* const kLKDatabaseContextWillDeleteUrlBasedListingImage = "kLKDatabaseContextWillUrlBasedListingImage";

const sdb::ClassInfo& LKListingImage::classInfo() {
    using C = LKListingImage;
    // The "imageURL" property reads storedImageURL() and not imageURL(), because the latter
    // answers the referred picture's URL for an inventory-backed picture, and that borrowed value
    // would then be stored as this picture's own.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::libraryImage, &C::setLibraryImage>("libraryImage", sdb::kAssignCopy),
        sdb::prop<&C::storedImageURL, &C::setImageURL>("imageURL"),
        sdb::prop<&C::inventoryImageUUID, &C::setInventoryImageUUID>("inventoryImageUUID"),
        sdb::prop<&C::variationsName, &C::setVariationsName>("variationsName"),
        sdb::prop<&C::variationsValue, &C::setVariationsValue>("variationsValue"),
        sdb::prop<&C::caption, &C::setCaption>("caption"),
        sdb::prop<&C::isGalleryImage, &C::setIsGalleryImage>("isGalleryImage"),
        sdb::prop<&C::name, &C::setName>("name"),
        sdb::prop<&C::temporaryUploadURL, &C::setTemporaryUploadURL>("temporaryUploadURL", sdb::kTransient),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKListingImage", &Super::classInfo(), kProperties,
                                     {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKListingImage> LKListingImage::createWithLibraryImage(
    const std::shared_ptr<LKLibraryImage>& libraryImage) {
    QF_PARAM_ASSERT(libraryImage);
    // The picture is created in the library image's own context, so the reference set below stays
    // within one context.
    auto image = create(libraryImage->context());
    if (!image) return nullptr;
    image->setLibraryImage(libraryImage);
    return image;
}

std::shared_ptr<LKListingImage> LKListingImage::create(const std::shared_ptr<SDBContext>& context,
                                                       const std::optional<std::string>& inURL) {
    QF_PARAM_ASSERT(inURL);
    auto image = create(context);
    if (!image) return nullptr;
    image->setImageURL(inURL);
    return image;
}

std::shared_ptr<LKListingImage> LKListingImage::createWithInventoryImage(
    const std::shared_ptr<LKListingImage>& inInventoryImage) {
    QF_PARAM_ASSERT(inInventoryImage);
    auto image = create(inInventoryImage->context());
    if (!image) return nullptr;
    // Only the UUID is kept, not the picture itself. This picture therefore does not keep the
    // inventory picture alive, and the lookup can later find nothing.
    image->setInventoryImageUUID(inInventoryImage->uuid());
    return image;
}

std::shared_ptr<LKListingImage> LKListingImage::createWithInventoryImage(
    const std::shared_ptr<LKListingImage>& inInventoryImage, std::optional<std::string> variationsName,
    std::optional<std::string> variationsValue) {
    auto image = createWithInventoryImage(inInventoryImage);
    if (!image) return nullptr;
    image->setVariationsName(std::move(variationsName));
    image->setVariationsValue(std::move(variationsValue));
    return image;
}

std::shared_ptr<LKListingImage> LKListingImage::inventoryListingImage() const {
    auto ctx = context();
    if (!inventoryImageUUID_ || !ctx) return nullptr;
    // The cast gives null both when no record is found and when the record is of another class, so
    // callers have a single missing case to handle.
    auto image = std::dynamic_pointer_cast<LKListingImage>(ctx->objectWithUUID(*inventoryImageUUID_, classInfo()));
    // A picture never shows itself; that would make every derived answer recurse.
    return image.get() == this ? nullptr : image;
}

bool LKListingImage::isURLImage() const {
    if (isBackedByInventoryImage()) {
        auto referred = inventoryListingImage();
        // When the referred picture is missing the answer is false, even if this picture has a URL
        // of its own.
        return referred && referred->isURLImage();
    }
    return imageURL_.has_value();
}

std::optional<std::string> LKListingImage::imageURL() const {
    if (isBackedByInventoryImage()) {
        auto referred = inventoryListingImage();
        return referred ? referred->imageURL() : std::nullopt;
    }
    return imageURL_;
}

std::optional<std::string> LKListingImage::libraryImageHash() const {
    if (isBackedByInventoryImage()) {
        auto referred = inventoryListingImage();
        return referred ? referred->libraryImageHash() : std::nullopt;
    }
    auto library = libraryImage_.get();
    return library ? library->imageDataHash() : std::nullopt;
}

std::optional<std::string> LKListingImage::anchor() const {
    // The URL test comes first and already looks through an inventory reference, so a picture
    // showing a URL-based inventory picture answers that URL.
    if (isURLImage()) return imageURL();
    if (isBackedByInventoryImage()) {
        auto referred = inventoryListingImage();
        // Pictures that show the same inventory picture share its anchor instead of using their
        // own uuid.
        return referred ? referred->anchor() : std::nullopt;
    }
    std::string anchor = uuid();
    // Removes every dash: "12AB-34CD" becomes "12AB34CD".
    std::erase(anchor, '-');
    return anchor;
}

std::optional<std::string> LKListingImage::libraryImagePathWithLibraryManager(
    const LKImageLibraryManager& manager) const {
    // Unlike the hash and the URL, the path is not forwarded to the referred picture. Callers must
    // test isBackedByInventoryImage() first and ask the inventory picture instead.
    QF_ASSERT_MSG(!isBackedByInventoryImage(), "library image path should not be called for inventory images");
    auto library = libraryImage_.get();
    if (!library || library->uuid().empty()) {
        plat::logf("libraryImagePathWithLibraryManager: self.libraryImage.uuid is nil for image %@", description());
        return std::nullopt;
    }
    // The file goes by the library image's uuid, not this picture's, so pictures sharing a library
    // image get the same path.
    return manager.pathForLibraryImageWithUUID(library->uuid());
}

// One filled variation field is enough: with an inventory UUID, the name "Color" and no value the
// answer is true, while two empty strings give false.
bool LKListingImage::isVariationImage() const {
    if (!inventoryImageUUID_ || inventoryImageUUID_->empty()) return false;
    return (variationsName_ && !variationsName_->empty()) || (variationsValue_ && !variationsValue_->empty());
}

void LKListingImage::didReleaseLastInstance(bool deleted) {
    // Tests the stored field rather than imageURL(), so an inventory-backed picture without its
    // own URL does not announce one that belongs to the picture it refers to. Released but still
    // stored records and detached copies post nothing either.
    if (!deleted || uuid().empty() || isDetachedCopy() || !imageURL_) return;
    plat::NotificationCenter::defaultCenter().post(kLKDatabaseContextWillDeleteUrlBasedListingImage, context().get(), {},
                                                   plat::Value(uuid()));
}
