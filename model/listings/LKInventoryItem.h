// LKInventoryItem: a product of the seller's inventory (title, SKU, bar code, prices, stock, description, pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/listings/LKAmount.h"
#include "model/listings/LKImagesContainer.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "platform/AttributedString.h"

/// An inventory product: a node of the inventory outline tree, a holder of pictures and a sync container of its
/// amounts and pictures. Listings and variations refer to it by SKU; a copy gets a SKU of its own.
/// Used on the thread of its context.
class LKInventoryItem : public sdb::Record<LKInventoryItem, SDBObject>,
                        public LKOutlineItemProtocol,
                        public LKImagesContainer {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// An item with a sales price and a cost of 0.0 in the currency. REQUIRES: a code ("inCurrencyID").
    /// initWithContext:currencyID:
    static std::shared_ptr<LKInventoryItem> create(const std::shared_ptr<SDBContext>& context,
                                                   const std::optional<std::string>& inCurrencyID);

    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKInventoryItem::setTitle>(title_, std::move(v)); }
    std::optional<std::string> sku() const { return sku_; }
    void setSku(std::optional<std::string> v) { assign<&LKInventoryItem::setSku>(sku_, std::move(v)); }
    std::optional<plat::Data> productDescriptionRTFData() const { return productDescriptionRTFData_; }
    void setProductDescriptionRTFData(std::optional<plat::Data> v) {
        assign<&LKInventoryItem::setProductDescriptionRTFData>(productDescriptionRTFData_, std::move(v));
    }
    std::optional<std::string> barcode() const { return barcode_; }
    void setBarcode(std::optional<std::string> v) { assign<&LKInventoryItem::setBarcode>(barcode_, std::move(v)); }
    std::optional<std::string> ebayProductID() const { return ebayProductID_; }
    void setEbayProductID(std::optional<std::string> v) {
        assign<&LKInventoryItem::setEbayProductID>(ebayProductID_, std::move(v));
    }
    bool useTitleAsSKU() const { return useTitleAsSKU_; }
    void setUseTitleAsSKU(bool v) { assign<&LKInventoryItem::setUseTitleAsSKU>(useTitleAsSKU_, v); }
    sdb::Ref<LKAmount> cost() const { return cost_; }
    void setCost(sdb::Ref<LKAmount> v) { assign<&LKInventoryItem::setCost>(cost_, std::move(v)); }
    sdb::Ref<LKAmount> salesPrice() const { return salesPrice_; }
    void setSalesPrice(sdb::Ref<LKAmount> v) { assign<&LKInventoryItem::setSalesPrice>(salesPrice_, std::move(v)); }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&LKInventoryItem::setQuantity>(quantity_, v); }
    bool convertDescriptionToHTML() const { return convertDescriptionToHTML_; }
    void setConvertDescriptionToHTML(bool v) {
        assign<&LKInventoryItem::setConvertDescriptionToHTML>(convertDescriptionToHTML_, v);
    }
    std::optional<plat::Array> images() const override { return images_; }
    void setImages(std::optional<plat::Array> v) override { assign<&LKInventoryItem::setImages>(images_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKInventoryItem::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    // --- Description ---

    /// The description read from its RTF data; empty without one. attributedProductDescriptionString
    plat::AttributedString attributedProductDescriptionString() const;
    /// setAttributedProductDescriptionString:
    void setAttributedProductDescriptionString(const std::optional<plat::AttributedString>& text);
    /// productDescriptionString
    std::string productDescriptionString() const { return attributedProductDescriptionString().string(); }
    /// REQUIRES: a text ("inString"). setProductDescriptionString:
    void setProductDescriptionString(const std::optional<std::string>& inString);

    // --- Pictures ---

    std::vector<std::shared_ptr<LKListingImage>> listingImages() const;
    void addListingImage(const std::shared_ptr<LKListingImage>& inListingImage) override;
    void addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& inImages) override;
    uint64_t moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) override;
    plat::Value existingImages() const override { return {}; }
    std::shared_ptr<SDBContext> context() const override { return SDBObject::context(); }

    // --- Outline item ---

    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    /// The name of the linked or not-linked product image. outlineViewImage
    plat::Value outlineViewImage() const override;
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

    // --- Other values ---

    /// The sales price in the currency style; nil without one. salesPriceString
    std::optional<std::string> salesPriceString() const;
    struct Color {
        double red, green, blue, alpha;
        bool operator==(const Color&) const = default;
    };
    /// Red when out of stock, else grey. overlayColorForCurrentState
    Color overlayColorForCurrentState() const;
    /// Finds the eBay listings that use a SKU; set by the application that keeps a listing data controller.
    using ListingsUsingSKU = std::function<std::optional<plat::Array>(const std::string& sku)>;
    static void setListingsUsingSKUProvider(ListingsUsingSKU provider);
    /// The listings that use the SKU; nil without a SKU or without a provider. linkedTemplates
    std::optional<plat::Array> linkedTemplates() const;

    /// A saved copy whose SKU no stored item carries yet ("A" gives "A_1", "A_2"...; no SKU gives the localized
    /// "sku", then "sku_1"...). copyWithZone:
    std::shared_ptr<LKInventoryItem> copyItem() const;
    /// Gives this new copy of `original` a SKU no stored item carries yet, made from the original's, and saves it
    /// (what copyItem does after the record copy; a folder copy does it for the items it copies).
    void takeUniqueSKUAfterCopyOf(const LKInventoryItem& original);

private:
    std::optional<std::string> title_;
    std::optional<std::string> sku_;
    std::optional<plat::Data> productDescriptionRTFData_;
    std::optional<std::string> barcode_;
    std::optional<std::string> ebayProductID_;
    bool useTitleAsSKU_ = false;
    sdb::Ref<LKAmount> cost_;
    sdb::Ref<LKAmount> salesPrice_;
    int64_t quantity_ = 0;
    bool convertDescriptionToHTML_ = false;
    std::optional<plat::Array> images_;
    std::optional<std::string> parentGroupUUID_;
};
