// One entry of a file of exported items: an old item with the pictures of its local image files, which stay on the
// exporting computer and so travel in the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKEbayItem.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/image/Image.h"

/// Made by the decoder of an exported-items file or by the exporting side; used on the thread of the old store's
/// context into which its item was decoded.
class LKEbayItemContainer : public plat::Object, public plat::KeyedCoding {
public:
    /// containerWithEbayItem:encodingFormat:, initWithEbayItem:encodingFormat: (no image entries)
    static std::shared_ptr<LKEbayItemContainer> containerWithEbayItem(LKEbayItemPtr item, std::string encodingFormat);

    LKEbayItemPtr item() const { return item_; }
    void setItem(LKEbayItemPtr item) { item_ = std::move(item); }
    /// Format "1": one picture per image of the item that is not URL-based, in image order (nullopt: none).
    const std::vector<std::optional<plat::Image>>& importedImages() const { return importedImages_; }
    void setImportedImages(std::vector<std::optional<plat::Image>> images) { importedImages_ = std::move(images); }
    /// Format "2": the file contents of those images (empty for a file that was not readable).
    const std::vector<plat::Data>& importedImageFileDatas() const { return importedImageFileDatas_; }
    void setImportedImageFileDatas(std::vector<plat::Data> datas) { importedImageFileDatas_ = std::move(datas); }
    const std::string& encodingFormat() const { return encodingFormat_; }
    /// The archived title of an item that could not be decoded (empty when it has none), to name it.
    const std::string& unreadableItemTitle() const { return unreadableItemTitle_; }
    void setEncodingFormat(std::string format) { encodingFormat_ = std::move(format); }

    /// Gives every image of the item that is not URL-based, in order, the picture of its archived entry (format "2":
    /// decoded from the data; empty or unreadable data gives none) and drops its file paths. URL-based images use no
    /// entry; surplus images or entries are ignored. importImages
    void importImages();

    // Keyed coding ("LKEbayItemContainer").
    std::string className() const override { return "LKEbayItemContainer"; }
    std::vector<std::string> archivedClassNames() const override { return {"LKEbayItemContainer", "NSObject"}; }
    /// Writes the item (with its description as attributed text), the picture entries of its format, and the
    /// format. encodeWithCoder:
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// An item that cannot be decoded (an exception of its decoder included) is logged ("error: %@") and left nil;
    /// the format and the entries are read all the same. Entries that cannot be read are logged the same way and
    /// leave the container without entries. initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    LKEbayItemPtr item_;
    std::vector<std::optional<plat::Image>> importedImages_;
    std::vector<plat::Data> importedImageFileDatas_;
    std::string encodingFormat_;
    std::string unreadableItemTitle_;
};

namespace lk6 {

/// The classes a file of exported items may name: those of the old store's archives plus the container, the item and
/// pictures.
const plat::KeyedClassRegistry& exportedItemsArchiveClasses();

/// Bounds of an exported-items file: it carries whole picture files, so it may be larger than other archives.
inline constexpr size_t kMaxExportedItemsFileBytes = 512u * 1024 * 1024;

/// Decodes a file of exported items into its containers. nil with an error for a file that cannot be read, is too
/// large, is no keyed archive of the allowed classes, or whose root is not an array. Each member is decoded on its
/// own: one that cannot be decoded is logged ("error: %@"), left out and named in `unreadableMembers` ("entry 2");
/// non-container members are skipped with a log line.
std::optional<std::vector<std::shared_ptr<LKEbayItemContainer>>> readExportedItemsFile(
    const std::string& path, QFError* error = nullptr, std::vector<std::string>* unreadableMembers = nullptr);

/// The default old eBay account whose store category numbers old archives hold; set by the import service.
void setDefaultOldAccountIDProvider(std::function<std::optional<std::string>()> provider);

}  // namespace lk6
