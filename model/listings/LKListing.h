// LKListing: the abstract base of listings (title, description, private comment, SKU, pictures, outline group).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKImagesContainer.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "platform/AttributedString.h"

/// The listing base shared by every listing class. Shown in outline trees, holds pictures. Indexed by title, SKU
/// and the SKU switch; its title, SKU and the plain text of its description are full-text indexed.
/// Used on the thread of its context.
class LKListing : public sdb::Record<LKListing, SDBObject>, public LKOutlineItemProtocol, public LKImagesContainer {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKListing::setTitle>(title_, std::move(v)); }
    /// The description as an RTF document.
    std::optional<plat::Data> listingDescriptionRTFData() const { return listingDescriptionRTFData_; }
    void setListingDescriptionRTFData(std::optional<plat::Data> v) {
        assign<&LKListing::setListingDescriptionRTFData>(listingDescriptionRTFData_, std::move(v));
    }
    bool convertDescriptionToHTML() const { return convertDescriptionToHTML_; }
    void setConvertDescriptionToHTML(bool v) { assign<&LKListing::setConvertDescriptionToHTML>(convertDescriptionToHTML_, v); }
    bool convertMarkdownToHTML() const { return convertMarkdownToHTML_; }
    void setConvertMarkdownToHTML(bool v) { assign<&LKListing::setConvertMarkdownToHTML>(convertMarkdownToHTML_, v); }
    /// The seller's private note as an RTF document.
    std::optional<plat::Data> privateComment() const { return privateComment_; }
    void setPrivateComment(std::optional<plat::Data> v) { assign<&LKListing::setPrivateComment>(privateComment_, std::move(v)); }
    std::optional<plat::Array> images() const override { return images_; }
    void setImages(std::optional<plat::Array> v) override { assign<&LKListing::setImages>(images_, std::move(v)); }
    bool useSKU() const { return useSKU_; }
    void setUseSKU(bool v) { assign<&LKListing::setUseSKU>(useSKU_, v); }
    std::optional<std::string> sku() const { return sku_; }
    void setSku(std::optional<std::string> v) { assign<&LKListing::setSku>(sku_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKListing::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    // --- Pictures ---

    /// The pictures as records, in order (elements that are no picture left out).
    std::vector<std::shared_ptr<LKListingImage>> listingImages() const;
    void addListingImage(const std::shared_ptr<LKListingImage>& inImage) override;
    /// Appends and saves the listing with every dirty record it reaches. addListingImages:
    void addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& inImages) override;
    /// A picture not among the images is left where it is and the index is answered unchanged; an index beyond
    /// the end moves the picture to the end. moveListingImage:toIndex:
    uint64_t moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) override;
    plat::Value existingImages() const override { return {}; }
    /// Keeps the pictures that are not inventory-backed, in order; no save. removeAllInventoryImages
    void removeAllInventoryImages();
    std::shared_ptr<SDBContext> context() const override { return SDBObject::context(); }

    // --- Description and comment ---

    /// The description read from its RTF data; empty without one. attributedItemDescriptionString
    plat::AttributedString attributedItemDescriptionString() const;
    /// Stores the RTF data of the string (nil for nil). setAttributedItemDescriptionString:
    void setAttributedItemDescriptionString(const std::optional<plat::AttributedString>& text);
    /// The plain text of the description; "" without one. itemDescriptionString
    std::string itemDescriptionString() const;
    /// setItemDescriptionString:
    void setItemDescriptionString(const std::optional<std::string>& text);
    /// The plain text of the private comment; nil without one. privateCommentString
    std::optional<std::string> privateCommentString() const;
    /// setPrivateCommentString:
    void setPrivateCommentString(const std::optional<std::string>& text);

    /// The SKU when it is used, else nil. skuForReport
    std::optional<std::string> skuForReport() const { return useSKU_ ? sku_ : std::nullopt; }
    /// isEbayListing
    virtual bool isEbayListing() const { return false; }
    /// hasBeenListed
    virtual bool hasBeenListed() const { return false; }
    /// The bundle image "ListingThumb"; nil when the bundle has none. thumbnailImageForOverviewMode
    virtual std::optional<std::string> thumbnailImageForOverviewMode() const;

    // --- Outline item ---

    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    plat::Value outlineViewImage() const override { return {}; }
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

private:
    std::optional<std::string> title_;
    std::optional<plat::Data> listingDescriptionRTFData_;
    bool convertDescriptionToHTML_ = false;
    bool convertMarkdownToHTML_ = false;
    std::optional<plat::Data> privateComment_;
    std::optional<plat::Array> images_;
    bool useSKU_ = false;
    std::optional<std::string> sku_;
    std::optional<std::string> parentGroupUUID_;
};
