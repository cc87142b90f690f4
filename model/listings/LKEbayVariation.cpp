// LKEbayVariation: its property table and its specifics helpers.
#include "model/listings/LKEbayVariation.h"

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKLocalizedString.h"
#include "model/listings/LKRecordLookup.h"
#include "platform/Format.h"

// Ties the variation's named properties to their getters and setters for the sdb store, and adds
// helpers that work on the record's own fields. The primary and secondary names and values are
// views of slots 0 and 1 of the item specifics list, read through customSpecificAtIndex and
// written through setCustomSpecificValue. The SKU leads to an inventory item by a lookup at the
// time of asking, so nothing about that link is stored here.
const sdb::ClassInfo& LKEbayVariation::classInfo() {
    using C = LKEbayVariation;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::startPrice, &C::setStartPrice>("startPrice"),
        sdb::prop<&C::quantity, &C::setQuantity>("quantity"),
        sdb::prop<&C::watchCount, &C::setWatchCount>("watchCount"),
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::markForDeletion, &C::setMarkForDeletion>("markForDeletion"),
        sdb::prop<&C::variationViewItemURL, &C::setVariationViewItemURL>("variationViewItemURL"),
        sdb::prop<&C::quantitySold, &C::setQuantitySold>("quantitySold"),
        sdb::prop<&C::quantityLeft, &C::setQuantityLeft>("quantityLeft"),
        sdb::prop<&C::sku, &C::setSku>("sku", sdb::kIndexed),
        sdb::prop<&C::productBarCode, &C::setProductBarCode>("productBarCode"),
        sdb::prop<&C::listingUUID, &C::setListingUUID>("listingUUID"),
        sdb::prop<&C::itemSpecifics, &C::setItemSpecifics>("itemSpecifics"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayVariation", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::shared_ptr<LKEbayItemSpecific> LKEbayVariation::customSpecificAtIndex(uint64_t index) const {
    // Covers a nil list and a short one alike, so the four name and value getters need no bounds
    // check of their own.
    if (!itemSpecifics_ || index >= itemSpecifics_->size()) return nullptr;
    return sdb::Ref<LKEbayItemSpecific>::fromValue((*itemSpecifics_)[index]).get();
}

std::optional<std::string> LKEbayVariation::primaryName() const {
    auto s = primaryCustomSpecific();
    return s ? s->name() : std::nullopt;
}

std::optional<std::string> LKEbayVariation::primaryValue() const {
    auto s = primaryCustomSpecific();
    return s ? s->value() : std::nullopt;
}

std::optional<std::string> LKEbayVariation::secondaryName() const {
    auto s = secondaryCustomSpecific();
    return s ? s->name() : std::nullopt;
}

std::optional<std::string> LKEbayVariation::secondaryValue() const {
    auto s = secondaryCustomSpecific();
    return s ? s->value() : std::nullopt;
}

void LKEbayVariation::setCustomSpecificValue(const std::optional<std::string>& value,
                                             const std::optional<std::string>& name, uint64_t index) {
    if (!itemSpecifics_ || index >= itemSpecifics_->size()) {
        // Works on a copy and stores it through the setter. With no list and index 1 the loop adds
        // two empty specifics, so setting the secondary value first also creates an empty primary.
        plat::Array list = itemSpecifics_.value_or(plat::Array{});
        while (list.size() < index + 1) list.emplace_back(LKEbayItemSpecific::create(context()));
        setItemSpecifics(std::move(list));
    }
    auto specific = customSpecificAtIndex(index);
    if (!specific) return;
    specific->setValue(value ? value : specific->value());
    specific->setName(name ? name : specific->name());
}

void LKEbayVariation::deleteCustomSpecificAtIndex(uint64_t index) {
    if (!itemSpecifics_ || index >= itemSpecifics_->size()) return;
    plat::Array list = *itemSpecifics_;
    // Later specifics move down one place: deleting index 0 of colour, size, material makes size
    // the primary and material the secondary property.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    setItemSpecifics(std::move(list));
}

std::string LKEbayVariation::quantityLocalizedString() const {
    // Only 1 takes the singular, so 0 reads as "0 items" before translation.
    return plat::format(lk::localizedString(quantity_ == 1 ? "%ld item" : "%ld items"), quantity_);
}

std::shared_ptr<LKInventoryItem> LKEbayVariation::inventoryItem() const {
    auto ctx = context();
    if (!sku_ || sku_->empty() || !ctx) return nullptr;
    return lk::anyRecordWithValue<LKInventoryItem>(*ctx, "sku", plat::Value(*sku_));
}

std::optional<std::string> LKEbayVariation::inventoryProductInformation() const {
    if (!sku_ || sku_->empty()) return std::nullopt;
    // An item without a title shows empty quotation marks. With a SKU but no match, or no context
    // to search, the text is "No product found" instead of nil.
    if (auto item = inventoryItem()) {
        return plat::format(lk::localizedString("Linked with inventory product \u201c%@\u201d"),
                            item->title().value_or(""));
    }
    return lk::localizedString("No product found");
}
