// Pictures of old listings and products.
#include "LK6_Sources/LKEbayImage.h"

#include <filesystem>

#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

using plat::Value;

namespace {

// Keeps the stored values of a picture that comes from a file or from a URL, and derives paths,
// URLs, caption markup and decoded pictures from them. File paths are stored with the home folder
// shortened to "~", and standardizing expands them again. Decoded pictures live in memory beside
// the row: they are read on first request and dropped when the object turns into a fault. The
// gallery choice is stored on the item, not on the image, so an image needs its item before it can
// be chosen. An archive carries the choice as a flag that is set aside on decoding.
std::optional<std::string> optionalString(const Value& v) {
    if (const auto* s = v.string()) return *s;
    return std::nullopt;
}

Value fromOptional(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

/// Escapes what may not stand in a URL (the caption markup passes the URL to a script).
std::string percentEscaped(const std::string& text) {
    static const std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which a
    // plain char can give for non-ASCII text.
    for (unsigned char c : text) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Each byte is escaped by itself with two hex digits, so a space becomes "%20" and a
            // line feed "%0A".
            out += plat::format("%%%02X", c);
        }
    }
    return out;
}

}  // namespace

// Answers nullptr without a coding context or when the new row is not of this class, so callers
// check before setting values.
std::shared_ptr<LKEbayImage> LKEbayImage::insertNewImage() {
    auto context = lk6::managedObjectContextForCoding();
    if (!context) return nullptr;
    return std::dynamic_pointer_cast<LKEbayImage>(context->insertNewObjectForEntityForName("EbayImage"));
}

std::shared_ptr<LKEbayImage> LKEbayImage::imageWithFilePath(const std::string& path,
                                                            const std::optional<std::string>& thumbPath) {
    auto image = insertNewImage();
    if (!image) return nullptr;
    image->setImageFilePath(path);
    image->setThumbFilePath(thumbPath);
    image->setValue("name", Value(std::filesystem::path(path).filename().string()));
    return image;
}

// A description without "ImagePath" still makes an image, with an empty path and an empty name; a
// missing or non-string "ThumbPath" leaves the thumbnail path nil.
std::shared_ptr<LKEbayImage> LKEbayImage::imageWithiPhotoDescription(const plat::Dictionary& description) {
    auto path = description.find("ImagePath");
    auto thumb = description.find("ThumbPath");
    return imageWithFilePath(path != description.end() ? path->second.stringValue() : std::string(),
                             thumb != description.end() ? optionalString(thumb->second) : std::nullopt);
}

std::shared_ptr<LKEbayImage> LKEbayImage::imageWithImageURL(const std::string& url) {
    auto image = insertNewImage();
    if (!image) return nullptr;
    image->setIsURLBased(true);
    image->setValue("imageURL", Value(url));
    image->setValue("name", Value(url));
    return image;
}

// With the home folder "/Users/me", "/Users/me/Pics/a.jpg" becomes "~/Pics/a.jpg". A path outside
// it comes back unchanged, and so does one that already starts with "~".
std::string LKEbayImage::abbreviatingHomeFolder(const std::string& path) {
    std::string home = plat::realHomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" would match any absolute path, so nothing is shortened then.
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // The added slash keeps a sibling such as "/Users/me2/a.jpg" from matching "/Users/me".
    if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

// Works on the text alone, without looking at the disk, so symbolic links are not resolved. With
// the home folder "/Users/me", "~/Pics/../a.jpg" becomes "/Users/me/a.jpg". Only "~" and "~/" are
// expanded; "~other/a.jpg" keeps its tilde.
std::string LKEbayImage::standardizingPath(const std::string& path) {
    std::string expanded = path;
    if (expanded == "~" || expanded.starts_with("~/")) expanded = plat::realHomeFolder() + expanded.substr(1);
    auto normal = std::filesystem::path(expanded).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::optional<std::string> LKEbayImage::standardized(const Value& path) {
    if (!path.string()) return std::nullopt;
    return standardizingPath(*path.string());
}

void LKEbayImage::setImageFilePath(const std::optional<std::string>& path) {
    setValue("imageFilePath", path ? Value(abbreviatingHomeFolder(*path)) : Value());
}

void LKEbayImage::setThumbFilePath(const std::optional<std::string>& path) {
    setValue("thumbFilePath", path ? Value(abbreviatingHomeFolder(*path)) : Value());
    galleryThumb_.reset();
}

// Object identity decides: another image with equal values does not count as the gallery image.
bool LKEbayImage::isGalleryImage() const {
    auto item = stored("item").objectAs<plat::cd::ManagedObject>();
    if (!item) return false;
    auto gallery = item->valueForKey("galleryImage").objectAs<plat::cd::ManagedObject>();
    return gallery.get() == this;
}

// Choosing an image requires an item and replaces the item's earlier choice.
void LKEbayImage::setIsGalleryImage(bool value) {
    auto item = stored("item").objectAs<plat::cd::ManagedObject>();
    if (value) {
        QF_ASSERT_MSG(item != nullptr, "Can not set gallery to image without item");
        item->setValue("galleryImage", Value(std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this())));
    } else if (item && isGalleryImage()) {
        item->setValue("galleryImage", Value());
    }
}

std::optional<std::string> LKEbayImage::imageURL() const {
    auto url = stored("imageURL");
    if (!url.string()) return std::nullopt;
    // Only an image of an inventory product shown in the editing preview gets the suffix; the
    // stored URL itself stays unchanged.
    if (!stored("inventoryProduct").isNil() && stored("editingPreview").boolValue()) {
        return *url.string() + "?inventoryImage=YES";
    }
    return *url.string();
}

// For a file, dashes are dropped and ten characters kept: "red-leather-bag.jpg" gives
// "redleatherbag" and then "Aredleather".
std::string LKEbayImage::anchor() const {
    if (isURLBased()) return imageURL().value_or("");
    // A short file name gives a short anchor.
    std::string name = std::filesystem::path(stored("imageFilePath").stringValue()).stem().string();
    std::erase(name, '-');
    return "A" + name.substr(0, 10);
}

// Nil values are left out, so a reader must expect missing keys.
plat::Dictionary LKEbayImage::infoDictionaryForOperations() const {
    plat::Dictionary info;
    if (auto name = stored("name"); !name.isNil()) info["name"] = name;
    if (auto path = standardizedImageFilePath()) info["standardizedImageFilePath"] = Value(*path);
    if (auto path = stored("imageFilePath"); !path.isNil()) info["imageFilePath"] = path;
    if (auto index = stored("index"); !index.isNil()) info["index"] = index;
    return info;
}

// Copies the stored values as they are, so the preview suffix of the URL is not carried over. The
// item, the gallery choice and decoded pictures stay with the other image.
void LKEbayImage::takeValuesFromImage(const LKEbayImage& other) {
    for (const char* key : {"xIsURLBased", "index", "thumbFilePath", "name", "imageURL", "imageFilePath", "caption"}) {
        setValue(key, other.stored(key));
    }
}

std::optional<std::string> LKEbayImage::imageViewPboardValue() const {
    return isURLBased() ? imageURL() : optionalString(stored("imageFilePath"));
}

std::string LKEbayImage::captionWithEditButtonSuffix() const {
    std::string edit = plat::Bundle::mainBundle().localizedStringForKey("Edit", "", "ManualLocalizable");
    return plat::format("<span onclick=\"imageCaptionLinkClicked(event, '%@')\" class=\"EditButton captionLink\">%@</span>",
                        percentEscaped(imageURL().value_or("")), edit);
}

Value LKEbayImage::imageCaption() const {
    Value caption = stored("caption");
    // An empty or nil caption is returned as it is, so no empty box and no edit link appear.
    if (caption.stringValue().empty()) return caption;
    std::string text = caption.stringValue();
    if (stored("editingPreview").boolValue()) text += captionWithEditButtonSuffix();
    return Value(plat::format("<div class=\"captionText\">%@</div>", text));
}

// A file that cannot be decoded leaves the picture unset, and the next call tries again.
std::optional<plat::Image> LKEbayImage::image() {
    if (!image_ && !stored("imageFilePath").stringValue().empty()) {
        if (auto decoded = plat::Image::decodeFile(*standardizedImageFilePath())) image_ = std::move(*decoded);
    }
    return image_;
}

void LKEbayImage::unloadImage() {
    // Only a picture that image() can decode again from its file is released; one that was set
    // directly without a path would be lost.
    if (!isURLBased() && !stored("imageFilePath").stringValue().empty()) image_.reset();
}

std::optional<plat::Image> LKEbayImage::thumbImage() {
    if (!thumb_) {
        if (!isURLBased()) {
            if (auto path = standardizedThumbFilePath(); path && !path->empty()) {
                if (auto decoded = plat::Image::decodeFile(*path)) thumb_ = std::move(*decoded);
            }
        }
        // A full picture already in memory takes precedence over the thumbnail file, and also
        // serves images that have no such file. The result is then kept, so a picture loaded later
        // does not replace it.
        if (image_) thumb_ = image_;
    }
    return thumb_;
}

std::pair<int, int> LKEbayImage::imageSize() {
    auto picture = image();
    if (!picture || picture->isEmpty()) return {0, 0};
    return {picture->width(), picture->height()};
}

// False for square pictures, and for missing ones, whose size is 0 by 0.
bool LKEbayImage::landscape() {
    auto [width, height] = imageSize();
    return width > height;
}

void LKEbayImage::didTurnIntoFault() {
    image_.reset();
    thumb_.reset();
    galleryThumb_.reset();
}

void LKEbayImage::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(stored("name"), "name");
    coder.encodeBool(isGalleryImage(), "isGalleryImage");
    coder.encodeObject(fromOptional(imageURL()), "imageURL");
    coder.encodeObject(stored("imageFilePath"), "imageFilePath");
    coder.encodeObject(stored("thumbFilePath"), "thumbFilePath");
    coder.encodeBool(isURLBased(), "isURLBased");
    coder.encodeObject(stored("caption"), "caption");
}

Value LKEbayImage::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto image = lk6::insertForCoding<LKEbayImage>(coder, "EbayImage", "missing managedObjectcontext for LKEBayImage");
    if (!image) return {};
    image->setValue("name", coder.decodeObjectForKey("name"));
    // Archives of other writers carry the picture itself; one that cannot be read leaves the image without it.
    if (coder.containsValueForKey("image")) {
        std::string reason;
        Value picture = coder.decodeObjectForKeyContainingFailure("image", &reason);
        if (auto archived = picture.objectAs<lk6::ArchivedPicture>()) {
            image->setImage(archived->image());
        } else if (!reason.empty()) {
            // A failed picture is only logged; the remaining values are still decoded.
            plat::logf("An archived picture of image %@ cannot be read: %@", image->valueForKey("name"), reason);
        }
    }
    image->setValue("imageURL", coder.decodeObjectForKey("imageURL"));
    image->setImageFilePath(optionalString(coder.decodeObjectForKey("imageFilePath")));
    image->setThumbFilePath(optionalString(coder.decodeObjectForKey("thumbFilePath")));
    image->setIsURLBased(coder.decodeBoolForKey("isURLBased"));
    image->setValue("caption", coder.decodeObjectForKey("caption"));
    // The new image has no item yet, and setIsGalleryImage(true) asserts one, so the flag is only
    // remembered here.
    image->shouldBeGallery_ = coder.decodeBoolForKey("isGalleryImage");
    return Value(image);
}

// Answers derived values by key and leaves other keys to the base class. The methods called here
// read through stored(), because imageURL() asking valueForKey("imageURL") would call itself
// without end.
Value LKEbayImage::valueForKey(std::string_view key) const {
    if (key == "isURLBased") return Value(isURLBased());
    if (key == "isGalleryImage") return Value(isGalleryImage());
    if (key == "imageURL") return fromOptional(imageURL());
    if (key == "standardizedImageFilePath") return fromOptional(standardizedImageFilePath());
    if (key == "standardizedThumbFilePath") return fromOptional(standardizedThumbFilePath());
    if (key == "anchor") return Value(anchor());
    if (key == "imageCaption") return imageCaption();
    return LKManagedObject::valueForKey(key);
}
