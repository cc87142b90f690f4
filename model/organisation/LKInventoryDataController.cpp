// The inventory section: names, search fields and the SKU lookups.
#include "model/organisation/LKInventoryDataController.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKLocalizedString.h"
#include "platform/QFError.h"
#include "platform/Text.h"

// Supplies the inventory section with its titles, its search setup and its SKU lookups. Both
// lookups go through the database context and give an empty list or null when there is none.
// LKListingDataController calls inventoryItemWithSKU to find the product behind a listing's SKU.
std::string LKInventoryDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Inventory"));
}

std::string LKInventoryDataController::trashGroupTitle() const { return lk::localizedString("Deleted Products"); }

std::vector<std::string> LKInventoryDataController::allInventoryItemSKUs() const {
    auto context = databaseContext();
    if (!context) return {};
    // The values come from the "sku" index, so no inventory item has to be loaded to list them.
    return context->allIndexedValuesForClass(LKInventoryItem::classInfo(), "sku");
}

std::shared_ptr<LKInventoryItem> LKInventoryDataController::inventoryItemWithSKU(
    const std::optional<std::string>& inSKU) const {
    QF_PARAM_ASSERT(inSKU);
    auto context = databaseContext();
    if (!context) return nullptr;
    // The stored SKU must equal the given one; when nothing matches, the caller has to handle
    // null.
    return lk::anyLoadedRecord<LKInventoryItem>(context->fetchObjectsOfClass(
        LKInventoryItem::classInfo(), SDBPredicate::predicateWithFormat("sku == %@", *inSKU)));
}

std::shared_ptr<SDBSmartGroup> LKInventoryDataController::newSmartGroup() {
    return newSmartGroupSearching("LKInventoryItem", "title == %@", lk::localizedString("Listing Title"));
}

const sdb::ClassInfo* LKInventoryDataController::classForSearch() const { return &LKInventoryItem::classInfo(); }

std::optional<std::vector<std::string>> LKInventoryDataController::searchableKeysForSearchField() const {
    // A key added here also needs a branch in titleForSearchKeyMenuItem, which otherwise answers
    // nullopt for it.
    return std::vector<std::string>{"title", "productDescriptionString", "sku"};
}

std::optional<std::string> LKInventoryDataController::titleForSearchKeyMenuItem(
    const std::optional<std::string>& key) const {
    // A missing key is the base class's case; an unknown key falls through to nullopt below.
    if (!key) return LKSectionDataController::titleForSearchKeyMenuItem(key);
    if (*key == "title") return lk::localizedString("Title");
    if (*key == "productDescriptionString") return lk::localizedString("Description");
    if (*key == "sku") return lk::localizedString("SKU");
    return std::nullopt;
}
