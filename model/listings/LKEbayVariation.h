// LKEbayVariation: one variation of a multi-variation listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayItemSpecific.h"
#include "model/listings/LKInventoryItem.h"
#include "platform/Value.h"

/// A variation of an eBay listing (price, quantity, SKU and its item specifics, the first two of which are its primary and secondary variation property); a sync child of the listing. Indexed by SKU.
class LKEbayVariation : public sdb::Record<LKEbayVariation, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    sdb::Ref<LKAmount> startPrice() const { return startPrice_; }
    void setStartPrice(sdb::Ref<LKAmount> v) { assign<&LKEbayVariation::setStartPrice>(startPrice_, std::move(v)); }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&LKEbayVariation::setQuantity>(quantity_, v); }
    int64_t watchCount() const { return watchCount_; }
    void setWatchCount(int64_t v) { assign<&LKEbayVariation::setWatchCount>(watchCount_, v); }
    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKEbayVariation::setTitle>(title_, std::move(v)); }
    /// Remove the variation from the eBay listing.
    bool markForDeletion() const { return markForDeletion_; }
    void setMarkForDeletion(bool v) { assign<&LKEbayVariation::setMarkForDeletion>(markForDeletion_, v); }
    std::optional<std::string> variationViewItemURL() const { return variationViewItemURL_; }
    void setVariationViewItemURL(std::optional<std::string> v) { assign<&LKEbayVariation::setVariationViewItemURL>(variationViewItemURL_, std::move(v)); }
    int64_t quantitySold() const { return quantitySold_; }
    void setQuantitySold(int64_t v) { assign<&LKEbayVariation::setQuantitySold>(quantitySold_, v); }
    int64_t quantityLeft() const { return quantityLeft_; }
    void setQuantityLeft(int64_t v) { assign<&LKEbayVariation::setQuantityLeft>(quantityLeft_, v); }
    std::optional<std::string> sku() const { return sku_; }
    void setSku(std::optional<std::string> v) { assign<&LKEbayVariation::setSku>(sku_, std::move(v)); }
    std::optional<std::string> productBarCode() const { return productBarCode_; }
    void setProductBarCode(std::optional<std::string> v) { assign<&LKEbayVariation::setProductBarCode>(productBarCode_, std::move(v)); }
    /// UUID of the owning listing.
    std::optional<std::string> listingUUID() const { return listingUUID_; }
    void setListingUUID(std::optional<std::string> v) { assign<&LKEbayVariation::setListingUUID>(listingUUID_, std::move(v)); }
    /// LKEbayItemSpecific records: 0 primary, 1 secondary, then the others.
    std::optional<plat::Array> itemSpecifics() const { return itemSpecifics_; }
    void setItemSpecifics(std::optional<plat::Array> v) { assign<&LKEbayVariation::setItemSpecifics>(itemSpecifics_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayVariation::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// The specific at the index; nil beyond the end. customSpecificAtIndex:
    std::shared_ptr<LKEbayItemSpecific> customSpecificAtIndex(uint64_t index) const;
    std::shared_ptr<LKEbayItemSpecific> primaryCustomSpecific() const { return customSpecificAtIndex(0); }
    std::shared_ptr<LKEbayItemSpecific> secondaryCustomSpecific() const { return customSpecificAtIndex(1); }
    /// Name and first value of the primary and secondary specifics (no storage of their own).
    std::optional<std::string> primaryName() const;
    std::optional<std::string> primaryValue() const;
    std::optional<std::string> secondaryName() const;
    std::optional<std::string> secondaryValue() const;
    void setPrimaryName(const std::optional<std::string>& name) { setCustomSpecificValue(std::nullopt, name, 0); }
    void setPrimaryValue(const std::optional<std::string>& value) { setCustomSpecificValue(value, std::nullopt, 0); }
    void setSecondaryName(const std::optional<std::string>& name) { setCustomSpecificValue(std::nullopt, name, 1); }
    void setSecondaryValue(const std::optional<std::string>& value) { setCustomSpecificValue(value, std::nullopt, 1); }
    /// Grows the list with empty specifics up to the index, then sets the value (nil: keeps the first value alone)
    /// and the name (nil: keeps it). setCustomSpecificValue:forName:atIndex:
    void setCustomSpecificValue(const std::optional<std::string>& value, const std::optional<std::string>& name,
                                uint64_t index);
    /// Drops the specific at the index; nothing beyond the end. deleteCustomSpecificAtIndex:
    void deleteCustomSpecificAtIndex(uint64_t index);
    /// An inventory item carrying the SKU; nil without a SKU or item. inventoryItem
    std::shared_ptr<LKInventoryItem> inventoryItem() const;
    /// Which inventory product the variation is linked with (localized); nil without a SKU.
    /// inventoryProductInformation
    std::optional<std::string> inventoryProductInformation() const;
    /// "%ld item" for 1, else "%ld items" (localized). quantityLocalizedString
    std::string quantityLocalizedString() const;

private:
    sdb::Ref<LKAmount> startPrice_;
    int64_t quantity_ = 0;
    int64_t watchCount_ = 0;
    std::optional<std::string> title_;
    bool markForDeletion_ = false;
    std::optional<std::string> variationViewItemURL_;
    int64_t quantitySold_ = 0;
    int64_t quantityLeft_ = 0;
    std::optional<std::string> sku_;
    std::optional<std::string> productBarCode_;
    std::optional<std::string> listingUUID_;
    std::optional<plat::Array> itemSpecifics_;
    std::optional<std::string> synchContainerStorageKey_;
};
