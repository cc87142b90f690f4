// LKImagesContainer: the contract of a record that holds listing pictures (listings and inventory items).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AttributedString.h"
#include "platform/Value.h"

class LKListingImage;
class SDBContext;

/// A holder of an ordered list of LKListingImage records.
class LKImagesContainer {
public:
    virtual ~LKImagesContainer() = default;

    /// The pictures in display order (LKListingImage records); nil when there are none yet. images
    virtual std::optional<plat::Array> images() const = 0;
    /// setImages:
    virtual void setImages(std::optional<plat::Array> images) = 0;
    /// REQUIRES: an image ("inImage"). addListingImage:
    virtual void addListingImage(const std::shared_ptr<LKListingImage>& image) = 0;
    /// Appends the pictures and saves the holder with everything it refers to. addListingImages:
    virtual void addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& images) = 0;
    /// Moves a picture to the index (counted before its removal); answers the insertion index used.
    /// moveListingImage:toIndex:
    virtual uint64_t moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) = 0;
    /// existingImages
    virtual plat::Value existingImages() const = 0;
    /// context
    virtual std::shared_ptr<SDBContext> context() const = 0;
};

namespace lk {

/// The pictures of an images array as records, in order (elements that are no picture left out).
std::vector<std::shared_ptr<LKListingImage>> listingImagesIn(const std::optional<plat::Array>& images);
/// The array followed by the pictures (an absent array counts as empty). REQUIRES: no null picture ("inImages").
plat::Array appendingImages(const std::optional<plat::Array>& images,
                            const std::vector<std::shared_ptr<LKListingImage>>& added);
/// The array with the picture moved to the index counted before its removal (beyond the end: the end), and the
/// index it now stands at; nil when the picture is not in the array.
std::optional<std::pair<plat::Array, uint64_t>> movingImage(const std::optional<plat::Array>& images,
                                                            const LKListingImage& image, uint64_t index);

/// Description texts kept as RTF documents: the text of the data (nil without data or for data that is no RTF),
/// and the data of a text (nil for nil).
std::optional<plat::AttributedString> attributedStringFromRTF(const std::optional<plat::Data>& rtf);
std::optional<plat::Data> rtfDataOf(const std::optional<plat::AttributedString>& text);

}  // namespace lk
