// A product of the previous version's inventory: title, custom label (SKU), stock, prices, description and its own
// pictures; old items, variations and sales may point to it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKManagedObject.h"

inline constexpr const char* kLKInventoryErrorDomain = "com.quillforge.inventory";

class LKInventoryProduct : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;
    using Objects = std::vector<std::shared_ptr<plat::cd::ManagedObject>>;

    /// Quantity 1, start price and cost 1.0, the title "New Product".
    void awakeFromInsert() override;
    /// How many other products carry the SKU; a failed count is posted as the old store's error notification.
    /// numberOfProductsWithSKU:
    uint64_t numberOfProductsWithSKU(const std::optional<std::string>& sku);
    /// Whether `sku` may become the product's SKU: present, not empty, not carried by another product, and not a
    /// change of the SKU of a product that items or variations use (refused with the error set to none).
    /// validateSku:error:
    bool validateSku(const std::optional<std::string>* sku, QFError* error = nullptr);
    /// The pictures by "index".
    Objects sortedImages() const;
    /// Copies quantity, prices, title, description and catalogue product; the SKU, pictures and relations stay.
    void takeValuesFromProduct(const plat::cd::ManagedObject& product);
};
