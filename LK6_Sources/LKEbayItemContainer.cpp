// Entries of exported-items files: reading, writing and attaching the archived pictures.
#include "LK6_Sources/LKEbayItemContainer.h"

#include <fstream>
#include <sys/stat.h>

#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/SystemLog.h"

using plat::Value;

// The container takes over both arguments and starts with no picture entries. When it is encoded,
// its pictures come from the item's own images, so the exporting side doesn't need to fill the
// entry lists.
std::shared_ptr<LKEbayItemContainer> LKEbayItemContainer::containerWithEbayItem(LKEbayItemPtr item,
                                                                                std::string encodingFormat) {
    auto container = std::make_shared<LKEbayItemContainer>();
    container->item_ = std::move(item);
    container->encodingFormat_ = std::move(encodingFormat);
    return container;
}

// Images and entries are matched by position alone: next moves on only past an image that takes an
// entry. For the images local A, URL-based B, local C with two entries, A takes entry 0, B is
// passed over and C takes entry 1.
void LKEbayItemContainer::importImages() {
    if (!item_) return;
    const bool fileDatas = encodingFormat_ == "2";
    const size_t entries = fileDatas ? importedImageFileDatas_.size() : importedImages_.size();
    // Without entries the images keep their file paths. Going on would serve no purpose, as there
    // is nothing to put in their place.
    if (entries == 0) return;
    size_t next = 0;
    for (const auto& row : item_->images().value_or(LKEbayItem::Objects{})) {
        auto image = std::dynamic_pointer_cast<LKEbayImage>(row);
        if (!image || image->isURLBased()) continue;
        // Once the entries run out, the remaining images stay untouched, paths included.
        if (next >= entries) break;
        // An empty picture is a valid result. Empty data, data that fails to decode and a null
        // entry all end here, and the image still uses up its entry, so later images stay aligned.
        std::optional<plat::Image> picture;
        if (fileDatas) {
            const plat::Data& bytes = importedImageFileDatas_[next];
            if (!bytes.empty()) {
                auto decoded = plat::Image::decode(bytes);
                if (decoded) {
                    picture = std::move(*decoded);
                } else {
                    plat::logf("Exported item %@: picture %ld cannot be decoded: %@", item_->valueForKey("title"),
                               static_cast<long>(next), decoded.error());
                }
            }
        } else {
            picture = importedImages_[next];
        }
        image->setImage(std::move(picture));
        // The paths are cleared even when the entry held no picture, because they name files on
        // the exporting computer.
        image->setImageFilePath(std::nullopt);
        image->setThumbFilePath(std::nullopt);
        ++next;
    }
}

void LKEbayItemContainer::encodeWithCoder(plat::KeyedArchiver& coder) const {
    // This global is raised only around the encoding of the item. It has to be lowered again
    // before anything else is archived, since it isn't tied to this coder or container.
    gEncodeItemDescriptionString = true;
    coder.encodeObject(item_ ? Value(std::static_pointer_cast<plat::cd::ManagedObject>(item_)) : Value(), "item");
    gEncodeItemDescriptionString = false;
    plat::Array entries;
    // With a missing item or another format the list stays empty. For formats "1" and "2" the
    // empty array is still written under its key.
    if (item_ && (encodingFormat_ == "1" || encodingFormat_ == "2")) {
        for (const auto& row : item_->images().value_or(LKEbayItem::Objects{})) {
            auto image = std::dynamic_pointer_cast<LKEbayImage>(row);
            if (!image || image->isURLBased()) continue;
            if (encodingFormat_ == "1") {
                // A picture that cannot be loaded keeps its place, so that the k-th entry stays the k-th image's.
                auto picture = image->image();
                entries.push_back(picture ? Value(std::make_shared<lk6::ArchivedPicture>(*picture)) : Value::null());
            } else {
                // The file's bytes go into the archive as they are, without being decoded. An
                // image without a path, or whose file can't be opened, still adds an empty entry,
                // which holds its position for importImages.
                plat::Data bytes;
                if (auto path = image->standardizedImageFilePath()) {
                    std::ifstream in(*path, std::ios::binary);
                    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                    if (!in && !in.eof()) bytes.clear();
                }
                entries.emplace_back(std::move(bytes));
            }
        }
    }
    if (encodingFormat_ == "1") coder.encodeObject(Value(std::move(entries)), "images");
    if (encodingFormat_ == "2") coder.encodeObject(Value(std::move(entries)), "imageFileDatas");
    // The format is written whatever its value, as initWithCoder needs it to choose between the
    // two picture keys.
    coder.encodeObject(Value(encodingFormat_), "encodingFormat");
}

// The item, the format and the entries are read in separate steps, so a failure in one doesn't
// stop the next. The format must come before the entries because it decides which key they are
// read from.
Value LKEbayItemContainer::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto container = std::make_shared<LKEbayItemContainer>();
    std::string reason;
    Value item = coder.decodeObjectForKeyContainingFailure("item", &reason);
    // The cast yields null both for an item that failed to decode and for an object of another
    // class. In the second case reason may be empty, so the log line below has its own text.
    container->item_ = std::dynamic_pointer_cast<LKEbayItem>(item.objectAs<plat::cd::ManagedObject>());
    if (!container->item_) {
        plat::logf("error: %@", reason.empty() ? std::string("the archived item is no old item") : reason);
        // The title is taken from the raw archive by key path, since there is no decoded item to
        // ask.
        container->unreadableItemTitle_ = coder.rawScalarForKeyPath({"item", "title"}).stringValue();
    }
    Value format = coder.decodeObjectForKeyContainingFailure("encodingFormat");
    container->encodingFormat_ = format.stringValue();
    // The picture entries fail on their own: the item keeps its images without pictures.
    const char* entriesKey = container->encodingFormat_ == "2" ? "imageFileDatas" : "images";
    // The same string served for the item. Left uncleared, a failed item would make readable
    // entries look failed and they would be dropped below.
    reason.clear();
    Value entries = coder.decodeObjectForKeyContainingFailure(entriesKey, &reason);
    // Nil isn't an error here: it simply leaves the container without entries.
    if (reason.empty() && !entries.isNil() && !entries.isArray()) reason = std::string(entriesKey) + " is no array";
    if (!reason.empty()) {
        plat::logf("error: %@", reason);
        entries = Value();
    }
    if (container->encodingFormat_ == "2") {
        for (const auto& d : entries.array() ? *entries.array() : plat::Array{}) {
            // Anything but data counts as a file that was not readable.
            container->importedImageFileDatas_.push_back(d.data() ? *d.data() : plat::Data{});
        }
    } else {
        for (const auto& p : entries.array() ? *entries.array() : plat::Array{}) {
            auto picture = p.objectAs<lk6::ArchivedPicture>();
            // An element that is no picture, such as the null written for an image that could not
            // be loaded, becomes nullopt instead of being skipped, so the positions hold.
            container->importedImages_.push_back(picture ? std::optional(picture->image()) : std::nullopt);
        }
    }
    return Value(container);
}

namespace lk6 {

const plat::KeyedClassRegistry& exportedItemsArchiveClasses() {
    // Built once, on the first call, and shared afterwards. The additions go into a copy of the
    // legacy registry.
    static const plat::KeyedClassRegistry classes = [] {
        plat::KeyedClassRegistry r = legacyArchiveClasses();
        r.registerClass("LKEbayItemContainer", LKEbayItemContainer::initWithCoder);
        r.registerClass("LKEbayItem", LKEbayItem::initWithCoder);
        r.registerClass("NSImage", ArchivedPicture::initWithCoder);
        r.registerClass("NSBitmapImageRep", decodeBitmapRepresentation);
        return r;
    }();
    return classes;
}

std::optional<std::vector<std::shared_ptr<LKEbayItemContainer>>> readExportedItemsFile(
    const std::string& path, QFError* error, std::vector<std::string>* unreadableMembers) {
    // The file is checked before it is opened: only a regular file is accepted, and its size is
    // known before its contents are taken into memory.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 260, "The file of exported items cannot be found: " + path));
        return std::nullopt;
    }
    // A file of exactly 536,870,912 bytes is still accepted; one byte more is refused.
    if (static_cast<uint64_t>(st.st_size) > kMaxExportedItemsFileBytes) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4864, "The file of exported items is too large: " + path));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    plat::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that exists but can't be opened leaves the stream failed without end of file, and
    // ends here.
    if (!in && !in.eof()) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 256, "The file of exported items cannot be read: " + path));
        return std::nullopt;
    }
    plat::KeyedArchiveLimits limits;
    // The decoder gets the same bound as the size check above, so both agree on which files are
    // acceptable.
    limits.maxBytes = kMaxExportedItemsFileBytes;
    // Every member is decoded on its own, so that one unreadable container costs that container only.
    std::vector<plat::KeyedUnarchiver::MemberFailure> failures;
    auto root = plat::KeyedUnarchiver::unarchivedRootArrayContainingFailures(bytes, exportedItemsArchiveClasses(),
                                                                             &failures, error, limits);
    if (!root) return std::nullopt;
    for (const auto& failure : failures) {
        plat::logf("error: %@", failure.reason);
        // Indexes count from zero and the names from one, so a failure at index 1 is reported as
        // "entry 2".
        if (unreadableMembers) unreadableMembers->push_back(plat::format("entry %ld", static_cast<long>(failure.index + 1)));
    }
    std::vector<std::shared_ptr<LKEbayItemContainer>> containers;
    for (const auto& member : *root) {
        // A container whose item could not be decoded is still returned. Callers must expect a
        // null item() and can use unreadableItemTitle() to name it.
        if (auto c = member.objectAs<LKEbayItemContainer>()) {
            containers.push_back(std::move(c));
        } else {
            plat::logf("Exported items: a member of the file is no item container and is skipped");
        }
    }
    return containers;
}

}  // namespace lk6
