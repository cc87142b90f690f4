// Attributed text and pictures in old archives.
#include "LK6_Sources/LKArchivedFoundationObjects.h"

#include "platform/SystemLog.h"

namespace lk6 {

void ArchivedAttributedString::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(plat::Value(text_.string()), "NSString");
}

void ArchivedPicture::encodeWithCoder(plat::KeyedArchiver& coder) const {
    auto png = image_.pngData();
    coder.encodeObject(png ? plat::Value(*png) : plat::Value(plat::Data{}), "NSImageData");
}

plat::Value ArchivedPicture::initWithCoder(plat::KeyedUnarchiver& coder) {
    plat::Value bytes = coder.decodeObjectForKey("NSImageData");
    if (!bytes.data()) {
        coder.failWithReason("a picture without its bytes");
        return {};
    }
    auto image = plat::Image::decode(*bytes.data());
    if (!image) {
        // One unreadable picture costs that picture only: its place in a list stays, empty.
        plat::logf("An archived picture cannot be decoded: %@", image.error());
        return plat::Value::null();
    }
    return plat::Value(std::make_shared<ArchivedPicture>(std::move(*image)));
}

}  // namespace lk6
