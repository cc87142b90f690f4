// The listing base.
#include "model/listings/LKListing.h"

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKResourceFolders.h"
#include "platform/QFError.h"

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
    static const sdb::ClassInfo info{
        "LKListing", &Super::classInfo(), kProperties,
        {.affects = {{"listingDescriptionRTFData", {"itemDescriptionString"}}},
         .protocols = {"LKOutlineItemProtocol", "LKImagesContainer"}}};
    return info;
}

// --- Pictures ---

std::vector<std::shared_ptr<LKListingImage>> LKListing::listingImages() const {
    std::vector<std::shared_ptr<LKListingImage>> pictures;
    if (images_) {
        for (const auto& v : *images_) {
            if (auto image = sdb::Ref<LKListingImage>::fromValue(v).get()) pictures.push_back(image);
        }
    }
    return pictures;
}

void LKListing::addListingImage(const std::shared_ptr<LKListingImage>& inImage) {
    QF_PARAM_ASSERT(inImage);
    addListingImages({inImage});
}

void LKListing::addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& inImages) {
    for (const auto& image : inImages) QF_PARAM_ASSERT(image);
    plat::Array list = images_.value_or(plat::Array{});
    for (const auto& image : inImages) list.push_back(sdb::Ref<LKListingImage>(image).toValue());
    setImages(std::move(list));
    if (auto ctx = context()) ctx->saveObjectRecursively(*this);
}

uint64_t LKListing::moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) {
    if (!image || !images_) return index;
    plat::Array list = *images_;
    const auto& key = image->storageKey();
    auto it = std::find_if(list.begin(), list.end(), [&](const plat::Value& v) {
        return sdb::Ref<LKListingImage>::fromValue(v).storageKey() == key;
    });
    if (it == list.end()) return index;
    const auto oldIndex = static_cast<uint64_t>(it - list.begin());
    plat::Value moved = *it;
    list.erase(it);
    uint64_t target = oldIndex < index ? index - 1 : index;
    target = std::min<uint64_t>(target, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    setImages(std::move(list));
    saveRecursively();
    return target;
}

void LKListing::removeAllInventoryImages() {
    if (!images_) return;
    plat::Array kept;
    for (const auto& v : *images_) {
        auto image = sdb::Ref<LKListingImage>::fromValue(v).get();
        if (!image || !image->isBackedByInventoryImage()) kept.push_back(v);
    }
    setImages(std::move(kept));
}

// --- Description and comment ---

namespace {

std::optional<plat::AttributedString> attributedStringFromRTF(const std::optional<plat::Data>& rtf) {
    if (!rtf) return std::nullopt;
    return plat::AttributedString::fromRTF(*rtf);
}

}  // namespace

plat::AttributedString LKListing::attributedItemDescriptionString() const {
    return attributedStringFromRTF(listingDescriptionRTFData_).value_or(plat::AttributedString{});
}

void LKListing::setAttributedItemDescriptionString(const std::optional<plat::AttributedString>& text) {
    setListingDescriptionRTFData(text ? std::optional<plat::Data>(text->toRTF()) : std::nullopt);
}

std::string LKListing::itemDescriptionString() const { return attributedItemDescriptionString().string(); }

void LKListing::setItemDescriptionString(const std::optional<std::string>& text) {
    setAttributedItemDescriptionString(text ? std::optional<plat::AttributedString>(plat::AttributedString(*text))
                                            : std::nullopt);
}

std::optional<std::string> LKListing::privateCommentString() const {
    auto text = attributedStringFromRTF(privateComment_);
    return text ? std::optional<std::string>(text->string()) : std::nullopt;
}

void LKListing::setPrivateCommentString(const std::optional<std::string>& text) {
    setPrivateComment(text ? std::optional<plat::Data>(plat::AttributedString(*text).toRTF()) : std::nullopt);
}

std::optional<std::string> LKListing::thumbnailImageForOverviewMode() const {
    return lk::bundleResourcePath("ListingThumb", "png");
}
