// The variations of an old listing (for example sizes and colours), each with its own price, quantity and SKU, and
// the pictures that belong to one variation value. Both are rows of the old store owned by the old item.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

/// Entity "Variation".
class LKVariation : public LKManagedObject, public plat::KeyedCoding {
public:
    using LKManagedObject::LKManagedObject;

    /// The localized "New Variation".
    static std::string defaultTitle();
    /// keyPathsForValuesAffectingValueForKey: "inventoryProductInformation" depends on "inventoryProduct" and
    /// "variations".
    static std::vector<std::string> keyPathsForValuesAffectingValueForKey(std::string_view key);
    /// A new row gets the default title and quantity 1.
    void awakeFromInsert() override;
    /// Copies quantities, watch count, price, URL, specifics and SKU (relinking the product), then title,
    /// deletion mark and index. takeValuesFromVariation:
    void takeValuesFromVariation(const LKVariation& other);
    /// Links the product with this SKU (none for an empty SKU); a linked product gives a missing start price its
    /// cost. updateInventoryProductForSKU:
    void updateInventoryProductForSKU(const std::optional<std::string>& sku);
    /// Stores the SKU after relinking the product (the SKU's validation hook).
    void setSKU(const std::optional<std::string>& sku);

    // The variation's values: an array of {"name", "value"} dictionaries.
    plat::Array customSpecifics() const;
    /// customSpecificAtIndex: (nil out of range)
    plat::Value customSpecificAtIndex(uint64_t index) const;
    /// deleteCustomSpecificAtIndex:
    void deleteCustomSpecificAtIndex(uint64_t index);
    /// Fills the list up to the position with empty entries, then replaces the entry there, keeping its old name
    /// or value where none is given. setCustomSpecificValue:forName:atIndex:
    void setCustomSpecificValue(const std::optional<std::string>& value, const std::optional<std::string>& name,
                                uint64_t index);
    plat::Value primaryCustomSpecific() const { return customSpecificAtIndex(0); }
    plat::Value secondaryCustomSpecific() const { return customSpecificAtIndex(1); }
    plat::Value primaryName() const { return field(0, "name"); }
    plat::Value primaryValue() const { return field(0, "value"); }
    plat::Value secondaryName() const { return field(1, "name"); }
    plat::Value secondaryValue() const { return field(1, "value"); }
    void setPrimaryName(const std::optional<std::string>& n) { setCustomSpecificValue(std::nullopt, n, 0); }
    void setPrimaryValue(const std::optional<std::string>& v) { setCustomSpecificValue(v, std::nullopt, 0); }
    void setSecondaryName(const std::optional<std::string>& n) { setCustomSpecificValue(std::nullopt, n, 1); }
    void setSecondaryValue(const std::optional<std::string>& v) { setCustomSpecificValue(v, std::nullopt, 1); }

    plat::Value valueForKey(std::string_view key) const override;

    // Keyed coding ("LKVariation").
    std::vector<std::string> archivedClassNames() const override { return {"LKVariation", "NSManagedObject", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// A new row of the context for coding with the archived values; the product of its SKU is linked.
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    plat::Value field(uint64_t index, const char* key) const;
};

/// Entity "VariationImage": the picture of one value of a variation specific.
class LKVariationImage : public LKManagedObject, public plat::KeyedCoding {
public:
    using LKManagedObject::LKManagedObject;

    /// The picture reference of an archive until updateImageRefWithTemporaryImageInfoForItem resolves it.
    const plat::Dictionary& temporaryImageInfo() const { return temporaryImageInfo_; }
    void setTemporaryImageInfo(plat::Dictionary info) { temporaryImageInfo_ = std::move(info); }
    /// Links the item's picture with the archived URL, else (the file existing) with the archived path text, else
    /// the product picture of the archived SKU and index; the info is cleared when nothing matched.
    /// REQUIRES: an item ("nil != inItem"). updateImageRefWithTemporaryImageInfoForItem:
    void updateImageRefWithTemporaryImageInfoForItem(const std::shared_ptr<plat::cd::ManagedObject>& item);
    /// Copies the name, value, gallery flag, index and picture link. takeValuesFromVariationImage:
    void takeValuesFromVariationImage(const LKVariationImage& other);

    // Keyed coding ("LKVariationImage"); the picture travels as "imageInfo" ("url", "filePath", "sku", "index").
    std::vector<std::string> archivedClassNames() const override {
        return {"LKVariationImage", "NSManagedObject", "NSObject"};
    }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    plat::Dictionary temporaryImageInfo_;
};
