// LKImagesContainer: the contract of a record that holds listing pictures (listings and inventory items).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
