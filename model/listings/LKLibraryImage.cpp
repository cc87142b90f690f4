// Library images.
#include "model/listings/LKLibraryImage.h"

#include "platform/NotificationCenter.h"

const char* const kLKDatabaseContextWillDeleteLibraryImage = "kLKDatabaseContextWillDeleteLibraryImage";

const sdb::ClassInfo& LKLibraryImage::classInfo() {
    using C = LKLibraryImage;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::imageDataHash, &C::setImageDataHash>("imageDataHash", sdb::kIndexed),
    };
    static const sdb::ClassInfo info{"LKLibraryImage", &Super::classInfo(), kProperties,
                                     {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKLibraryImage> LKLibraryImage::create(const std::shared_ptr<SDBContext>& context,
                                                       std::string imageDataHash) {
    auto image = create(context);
    if (!image) return nullptr;
    image->setImageDataHash(std::move(imageDataHash));
    return image;
}

void LKLibraryImage::didReleaseLastInstance(bool deleted) {
    // Only a record that is really gone takes its file with it; a released but still stored image keeps it.
    if (!deleted || isDetachedCopy() || !imageDataHash_) return;
    // Sent by the record's store: only the image library of that store looks for the file.
    plat::NotificationCenter::defaultCenter().post(kLKDatabaseContextWillDeleteLibraryImage, context().get(),
                                                   {{"hash", *imageDataHash_}}, plat::Value(uuid()));
}
