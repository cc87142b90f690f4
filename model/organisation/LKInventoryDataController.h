// LKInventoryDataController: the section data controller of the inventory products, with the SKU lookups that tie
// listings to products.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/organisation/LKSectionDataController.h"

class LKInventoryItem;

/// The inventory section: identifier "inventoryItems", searched over LKInventoryItem by title, description and SKU.
/// No state of its own.
class LKInventoryDataController : public LKSectionDataController {
public:
    /// initWithDataManager:
    static std::shared_ptr<LKInventoryDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKInventoryDataController>(dataManager);
    }

    std::string className() const override { return "LKInventoryDataController"; }
    /// "inventoryItems". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "inventoryItems"; }
    /// The localized "Inventory", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Products". trashGroupTitle
    std::string trashGroupTitle() const override;

    /// Every distinct value of the SKU index, in index order. allInventoryItemSKUs
    std::vector<std::string> allInventoryItemSKUs() const;
    /// Any one item carrying the SKU, or null. REQUIRES: a SKU ("inSKU"). inventoryItemWithSKU:
    std::shared_ptr<LKInventoryItem> inventoryItemWithSKU(const std::optional<std::string>& inSKU) const;

    /// The base's new group searching "LKInventoryItem" by a placeholder title. newSmartGroup
    std::shared_ptr<SDBSmartGroup> newSmartGroup() override;
    /// LKInventoryItem. classForSearch
    const sdb::ClassInfo* classForSearch() const override;
    /// "title", "productDescriptionString", "sku". searchableKeysForSearchField
    std::optional<std::vector<std::string>> searchableKeysForSearchField() const override;
    /// The localized title of a search key; nil for a key that is not searchable. titleForSearchKeyMenuItem:
    std::optional<std::string> titleForSearchKeyMenuItem(const std::optional<std::string>& key) const override;

protected:
    friend class LKSectionDataController;
    LKInventoryDataController() = default;
};
