// Helpers shared by the holders of listing pictures and RTF descriptions.
#include "model/listings/LKImagesContainer.h"

#include <algorithm>

#include "model/listings/LKListingImage.h"
#include "platform/QFError.h"

namespace lk {

// Each element is resolved through its reference, and those that yield no record are dropped. The
// result can therefore be shorter than the array, and a position in it need not be the same
// position in the array.
std::vector<std::shared_ptr<LKListingImage>> listingImagesIn(const std::optional<plat::Array>& images) {
    std::vector<std::shared_ptr<LKListingImage>> pictures;
    if (images) {
        for (const auto& v : *images) {
            if (auto image = sdb::Ref<LKListingImage>::fromValue(v).get()) pictures.push_back(image);
        }
    }
    return pictures;
}

plat::Array appendingImages(const std::optional<plat::Array>& images,
                            const std::vector<std::shared_ptr<LKListingImage>>& added) {
    // The work is done on a copy, so nothing changes in the holder until the caller passes the
    // result to its setter.
    plat::Array list = images.value_or(plat::Array{});
    for (const auto& image : added) {
        QF_ASSERT_MSG(image != nullptr, "Invalid parameter not satisfying: inImages");
        list.push_back(sdb::Ref<LKListingImage>(image).toValue());
    }
    return list;
}

std::optional<std::pair<plat::Array, uint64_t>> movingImage(const std::optional<plat::Array>& images,
                                                            const LKListingImage& image, uint64_t index) {
    if (!images) return std::nullopt;
    plat::Array list = *images;
    const auto& key = image.storageKey();
    // Pictures are matched by storage key, not by pointer, so another object for the same record
    // is found too. If a picture is listed twice, only its first entry moves.
    auto it = std::find_if(list.begin(), list.end(), [&](const plat::Value& v) {
        return sdb::Ref<LKListingImage>::fromValue(v).storageKey() == key;
    });
    if (it == list.end()) return std::nullopt;
    const auto oldIndex = static_cast<uint64_t>(it - list.begin());
    plat::Value moved = *it;
    list.erase(it);
    // Erasing shifts later elements down by one. In [A, B, C, D], moving A to 3 gives target 2 and
    // [B, C, A, D]; moving D to 1 keeps target 1 and gives [A, D, B, C].
    uint64_t target = oldIndex < index ? index - 1 : index;
    // The clamp keeps the insertion iterator inside the shortened list: index 9 with four pictures
    // becomes 8, then 3, which appends.
    target = std::min<uint64_t>(target, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    return std::make_pair(std::move(list), target);
}

std::optional<plat::AttributedString> attributedStringFromRTF(const std::optional<plat::Data>& rtf) {
    if (!rtf) return std::nullopt;
    return plat::AttributedString::fromRTF(*rtf);
}

std::optional<plat::Data> rtfDataOf(const std::optional<plat::AttributedString>& text) {
    return text ? std::optional<plat::Data>(text->toRTF()) : std::nullopt;
}

}  // namespace lk
