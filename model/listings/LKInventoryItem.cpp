// Inventory items.
#include "model/listings/LKInventoryItem.h"

#include <set>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKLocalizedString.h"
#include "platform/Format.h"
#include "platform/QFError.h"

// The description is stored only as RTF data. productDescriptionString is computed from it and
// registered without a setter, so the affects entry ties the text to changes of the data.
const sdb::ClassInfo& LKInventoryItem::classInfo() {
    using C = LKInventoryItem;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::sku, &C::setSku>("sku", sdb::kIndexed | sdb::kFullText | sdb::kSkipCopy),
        sdb::prop<&C::productDescriptionRTFData, &C::setProductDescriptionRTFData>("productDescriptionRTFData"),
        sdb::prop<&C::barcode, &C::setBarcode>("barcode", sdb::kIndexed),
        sdb::prop<&C::ebayProductID, &C::setEbayProductID>("ebayProductID"),
        sdb::prop<&C::useTitleAsSKU, &C::setUseTitleAsSKU>("useTitleAsSKU"),
        sdb::prop<&C::cost, &C::setCost>("cost"),
        sdb::prop<&C::salesPrice, &C::setSalesPrice>("salesPrice"),
        sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
        sdb::prop<&C::convertDescriptionToHTML, &C::setConvertDescriptionToHTML>("convertDescriptionToHTML"),
        sdb::prop<&C::images, &C::setImages>("images"),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
        sdb::prop<&C::productDescriptionString>("productDescriptionString", sdb::kFullText),
    };
    static const sdb::ClassInfo info{
        "LKInventoryItem", &Super::classInfo(), kProperties,
        {.affects = {{"productDescriptionRTFData", {"productDescriptionString"}}},
         .indexedExactly = std::vector<std::string_view>{"title", "sku", "barcode", "quantity"},
         .protocols = {"LKOutlineItemProtocol", "LKImagesContainer", "SDBSynchContainer"}}};
    return info;
}

std::shared_ptr<LKInventoryItem> LKInventoryItem::create(const std::shared_ptr<SDBContext>& context,
                                                         const std::optional<std::string>& inCurrencyID) {
    QF_PARAM_ASSERT(inCurrencyID);
    auto item = create(context);
    if (!item) return nullptr;
    // Price and cost get separate amount records, so editing one leaves the other as it was.
    item->setSalesPrice(LKAmount::create(context, 0.0f, inCurrencyID));
    item->setCost(LKAmount::create(context, 0.0f, inCurrencyID));
    return item;
}

// --- Description ---

plat::AttributedString LKInventoryItem::attributedProductDescriptionString() const {
    // Absent data and data that cannot be read as RTF both come out as empty text, so a caller who
    // must tell them apart has to look at the data itself.
    return lk::attributedStringFromRTF(productDescriptionRTFData_).value_or(plat::AttributedString{});
}

void LKInventoryItem::setAttributedProductDescriptionString(const std::optional<plat::AttributedString>& text) {
    // A nil text clears the stored data instead of storing an empty document.
    setProductDescriptionRTFData(lk::rtfDataOf(text));
}

void LKInventoryItem::setProductDescriptionString(const std::optional<std::string>& inString) {
    QF_PARAM_ASSERT(inString);
    // The plain text goes through an attributed string into RTF, which replaces the whole earlier
    // description including its formatting.
    setAttributedProductDescriptionString(plat::AttributedString(*inString));
}

// --- Pictures ---

std::vector<std::shared_ptr<LKListingImage>> LKInventoryItem::listingImages() const {
    return lk::listingImagesIn(images_);
}

void LKInventoryItem::addListingImage(const std::shared_ptr<LKListingImage>& inListingImage) {
    QF_PARAM_ASSERT(inListingImage);
    addListingImages({inListingImage});
}

void LKInventoryItem::addListingImages(const std::vector<std::shared_ptr<LKListingImage>>& inImages) {
    // appendingImages asserts on a null picture before the setter runs. The list is set before the
    // save so that the recursive save reaches the new pictures; without a context the change stays
    // in memory.
    setImages(lk::appendingImages(images_, inImages));
    if (auto ctx = context()) ctx->saveObjectRecursively(*this);
}

uint64_t LKInventoryItem::moveListingImage(const std::shared_ptr<LKListingImage>& image, uint64_t index) {
    if (!image) return index;
    auto moved = lk::movingImage(images_, *image, index);
    // A null picture or one this item does not hold changes and saves nothing, and the requested
    // index comes back as it was. The answer alone therefore does not prove that a move happened.
    if (!moved) return index;
    setImages(std::move(moved->first));
    saveRecursively();
    return moved->second;
}

// --- Other values ---

plat::Value LKInventoryItem::outlineViewImage() const {
    auto linked = linkedTemplates();
    // No answer and an empty list of listings both count as not linked.
    return plat::Value(linked && !linked->empty() ? "OV_InventoryProduct-linkedTemplate"
                                                  : "OV_InventoryProduct-notlinkedTemplate");
}

std::optional<std::string> LKInventoryItem::salesPriceString() const {
    auto price = salesPrice_.get();
    return price ? std::optional<std::string>(price->localizedCurrencyString()) : std::nullopt;
}

LKInventoryItem::Color LKInventoryItem::overlayColorForCurrentState() const {
    // A negative quantity counts as out of stock, just like zero.
    if (quantity_ <= 0) return {240.0 / 255.0, 16.0 / 255.0, 16.0 / 255.0, 1.0};
    return {60.0 / 255.0, 60.0 / 255.0, 60.0 / 255.0, 1.0};
}

namespace {

// One provider serves all items. The local static is built on first use, so it can be set during
// start-up regardless of the order in which other statics are initialized. Setting an empty
// function turns the lookup off.
LKInventoryItem::ListingsUsingSKU& listingsUsingSKUProvider() {
    static LKInventoryItem::ListingsUsingSKU provider;
    return provider;
}

}  // namespace

void LKInventoryItem::setListingsUsingSKUProvider(ListingsUsingSKU provider) {
    listingsUsingSKUProvider() = std::move(provider);
}

std::optional<plat::Array> LKInventoryItem::linkedTemplates() const {
    // An empty SKU is treated like a missing one, so the provider is never asked for listings with
    // a blank SKU.
    if (!sku_ || sku_->empty()) return std::nullopt;
    const auto& provider = listingsUsingSKUProvider();
    return provider ? provider(*sku_) : std::nullopt;
}

std::shared_ptr<LKInventoryItem> LKInventoryItem::copyItem() const {
    // The record copy comes first and the SKU second, because the new SKU is derived from this
    // item's and the copy is what gets saved. A failed copy or cast gives null and saves nothing.
    auto copy = std::dynamic_pointer_cast<LKInventoryItem>(this->copy());
    if (copy) copy->takeUniqueSKUAfterCopyOf(*this);
    return copy;
}

void LKInventoryItem::takeUniqueSKUAfterCopyOf(const LKInventoryItem& original) {
    auto ctx = context();
    // The SKUs stored items carry, from the SKU index (an item that was never saved is not among them).
    std::set<std::string> taken;
    // Without a context the set stays empty and the first candidate is accepted unchecked.
    if (ctx) {
        for (auto& value : ctx->allIndexedValuesForClass(classInfo(), "sku")) taken.insert(std::move(value));
    }
    const auto& copied = original.sku_;
    // The base comes from the original, not from this copy, whose own SKU is not consulted.
    const std::string base = copied && !copied->empty() ? *copied : lk::localizedString("sku");
    std::string candidate = base;
    // The bare base is tried first, so the copy of an item that was never saved may keep the same
    // SKU. With "A" and "A_1" stored, n = 1 is taken and n = 2 gives "A_2". A suffix already in
    // the base is kept, so copying "A_1" gives "A_1_1".
    for (uint64_t n = 1; taken.count(candidate); ++n) candidate = base + plat::format("_%lu", n);
    setSku(candidate);
    // Saving before returning lets the next copy find this SKU among the stored ones; copying
    // several items in a row relies on that to keep their SKUs apart.
    save();
}
