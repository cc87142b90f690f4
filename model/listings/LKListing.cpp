// The listing base.
#include "model/listings/LKListing.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKResourceFolders.h"
#include "platform/QFError.h"

// Keeps a listing's pictures and texts in stored form and derives the readable forms on demand.
// Pictures sit in one array: adding or moving builds a new array, passes it to setImages and then
// saves, while removeAllInventoryImages leaves saving to the caller. The description and the
// private comment exist only as RTF data, so each text getter parses that data and each text
// setter replaces it whole.
const sdb::ClassInfo& LKListing::classInfo() {
    using C = LKListing;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::listingDescriptionRTFData, &C::setListingDescriptionRTFData>("listingDescriptionRTFData"),
        sdb::prop<&C::convertDescriptionToHTML, &C::setConvertDescriptionToHTML>("convertDescriptionToHTML"),
        sdb::prop<&C::convertMarkdownToHTML, &C::setConvertMarkdownToHTML>("convertMarkdownToHTML"),
        sdb::prop<&C::privateComment, &C::setPrivateComment>("privateComment"),
        sdb::prop<&C::images, &C::setImages>("images"),
        sdb::prop<&C::useSKU, &C::setUseSKU>("useSKU", sdb::kIndexed),
        sdb::prop<&C::sku, &C::setSku>("sku", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
        sdb::prop<&C::itemDescriptionString>("itemDescriptionString", sdb::kFullText),
    };
    // The plain description has no setter in the table because it is computed from the RTF data.
    // The affects entry links the two, so a change of the RTF also counts for the full-text
    // property.
    static const sdb::ClassInfo info{
        "LKListing", &Super::classInfo(), kProperties,
        {.affects = {{"listingDescriptionRTFData", {"itemDescriptionString"}}},
         .protocols = {"LKOutlineItemProtocol", "LKImagesContainer"}}};
    return info;
}

// --- Pictures ---

std::vector<std::shared_ptr<LKListingImage>> LKListing::listingImages() const { return lk::listingImagesIn(images_); }

void LKListing::addListingImage(const std::shared_ptr<LKListingImage>& inImage) {
    QF_PARAM_ASSERT(inImage);
    addListingImages({inImage});
}

void LKListing::addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& inImages) {
    setImages(lk::appendingImages(images_, inImages));
    // The save is recursive because the appended pictures are records of their own and may not be
    // stored yet. Without a context the new list stays in memory only.
    if (auto ctx = context()) ctx->saveObjectRecursively(*this);
}

uint64_t LKListing::moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) {
    if (!image) return index;
    auto moved = lk::movingImage(images_, *image, index);
    // Leaving before setImages means that a failed move neither changes nor saves the listing.
    if (!moved) return index;
    setImages(std::move(moved->first));
    saveRecursively();
    // This is the position the picture really took, which can differ from the requested index.
    return moved->second;
}

void LKListing::removeAllInventoryImages() {
    if (!images_) return;
    plat::Array kept;
    for (const auto& v : *images_) {
        auto image = sdb::Ref<LKListingImage>::fromValue(v).get();
        // An element that does not resolve to a picture is kept, since nothing shows it to be
        // inventory-backed. With A, an inventory picture and B, kept holds A and B; 2 differs from
        // 3, so the list is set.
        if (!image || !image->isBackedByInventoryImage()) kept.push_back(v);
    }
    // A list without inventory pictures stays as it is rather than being set again unchanged.
    if (kept.size() != images_->size()) setImages(std::move(kept));
}

// --- Description and comment ---

plat::AttributedString LKListing::attributedItemDescriptionString() const {
    return lk::attributedStringFromRTF(listingDescriptionRTFData_).value_or(plat::AttributedString{});
}

void LKListing::setAttributedItemDescriptionString(const std::optional<plat::AttributedString>& text) {
    setListingDescriptionRTFData(lk::rtfDataOf(text));
}

std::string LKListing::itemDescriptionString() const { return attributedItemDescriptionString().string(); }

void LKListing::setItemDescriptionString(const std::optional<std::string>& text) {
    // An empty string is still a text and is stored as RTF; only nullopt passes on as no
    // description.
    setAttributedItemDescriptionString(text ? std::optional<plat::AttributedString>(plat::AttributedString(*text))
                                            : std::nullopt);
}

std::optional<std::string> LKListing::privateCommentString() const {
    auto text = lk::attributedStringFromRTF(privateComment_);
    // Unlike the description, a missing comment stays distinguishable from an empty one.
    return text ? std::optional<std::string>(text->string()) : std::nullopt;
}

void LKListing::setPrivateCommentString(const std::optional<std::string>& text) {
    setPrivateComment(text ? std::optional<plat::Data>(plat::AttributedString(*text).toRTF()) : std::nullopt);
}

std::optional<std::string> LKListing::thumbnailImageForOverviewMode() const {
    return lk::bundleResourcePath("ListingThumb", "png");
}
