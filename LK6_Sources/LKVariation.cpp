// Variations of old listings and their pictures.
#include "LK6_Sources/LKVariation.h"

#include <filesystem>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKInventoryProduct.h"
#include "platform/Bundle.h"

using plat::Array;
using plat::Dictionary;
using plat::Value;
using Op = plat::cd::FetchCondition::Op;

namespace {

// Keeps variation rows and their picture rows tied to the store's products and pictures, and
// carries both through keyed archives. The SKU decides a variation's product link, and the product
// may fill a missing start price, so copying, decoding and setSKU each pass through
// updateInventoryProductForSKU. A picture link is archived as a small description instead;
// decoding keeps that description in the row until updateImageRefWithTemporaryImageInfoForItem is
// called with the item. The keys listed here serve both as property names and archive keys, and
// encoding and decoding walk the same list. The product link is left out because it is rebuilt
// from "sKU".
constexpr const char* kVariationKeys[] = {"startPrice", "quantity",  "quantitySold",         "watchCount",      "sKU",
                                          "title",      "variationViewItemURL", "customSpecifics", "index",
                                          "markForDeletion"};

std::optional<std::string> optionalString(const Value& v) {
    if (const auto* s = v.string()) return *s;
    return std::nullopt;
}

/// The first inventory product of the store with the SKU (the legacy data manager's productWithSKU: over the
/// object's own context, which is that manager's context wherever old objects are decoded).
std::shared_ptr<plat::cd::ManagedObject> productWithSKU(const plat::cd::ManagedObject& object, const std::string& sku) {
    auto context = object.managedObjectContext();
    if (!context) return nullptr;
    // The fetch has no sort order, so with several products of the same SKU the store decides
    // which one comes back.
    QFError error;
    auto rows = context->executeFetchRequest(
        plat::cd::FetchRequest("InventoryProduct").where("sku", Op::Equal, Value(sku)).limit(1), &error);
    if (!rows) {
        // A failed fetch is reported here and then answers null, which callers cannot tell from an
        // unknown SKU.
        if (auto* lk = dynamic_cast<const LKManagedObject*>(&object)) lk->postErrorOccurredNotificationForError(error);
        return nullptr;
    }
    return rows->empty() ? nullptr : rows->front();
}

}  // namespace

std::string LKVariation::defaultTitle() { return plat::Bundle::mainBundle().localizedStringForKey("New Variation"); }

std::vector<std::string> LKVariation::keyPathsForValuesAffectingValueForKey(std::string_view key) {
    if (key == "inventoryProductInformation") return {"inventoryProduct", "variations"};
    return {};
}

void LKVariation::awakeFromInsert() {
    setValue("title", Value(defaultTitle()));
    setValue("quantity", Value(1LL));
}

// The product link itself is not copied: it is looked up again by SKU in this row's own context.
void LKVariation::takeValuesFromVariation(const LKVariation& other) {
    for (const char* key : {"quantity", "quantitySold", "watchCount", "startPrice", "variationViewItemURL",
                            "customSpecifics", "sKU"}) {
        setValue(key, other.stored(key));
    }
    // Runs after "startPrice" and "sKU" are copied, because it reads both. A source without a
    // price can therefore give a copy that carries the product's cost.
    updateInventoryProductForSKU(optionalString(stored("sKU")));
    for (const char* key : {"title", "markForDeletion", "index"}) setValue(key, other.stored(key));
}

// With "A-1" linked, passing "A-1" needs no fetch; passing "B-2" fetches, and if no product has it
// the old link is dropped. A null or empty SKU unlinks without a fetch.
void LKVariation::updateInventoryProductForSKU(const std::optional<std::string>& sku) {
    auto linked = stored("inventoryProduct").objectAs<plat::cd::ManagedObject>();
    if (sku && !sku->empty()) {
        if (!linked || linked->valueForKey("sku").stringValue() != *sku) {
            auto product = productWithSKU(*this, *sku);
            if (product != linked) setValue("inventoryProduct", Value(product));
        }
    } else if (linked) {
        setValue("inventoryProduct", Value());
    }
    // The link is read again because the steps above may have changed it. The test is for nil, so
    // a price of 0 counts as set and stays.
    if (auto product = stored("inventoryProduct").objectAs<plat::cd::ManagedObject>();
        product && stored("startPrice").isNil()) {
        setValue("startPrice", product->valueForKey("productCost"));
    }
}

// The relinking works from the argument, not from the stored SKU, so it can run before the new
// value is written.
void LKVariation::setSKU(const std::optional<std::string>& sku) {
    updateInventoryProductForSKU(sku);
    setValue("sKU", sku ? Value(*sku) : Value());
}

// The caller gets a copy; a change takes effect once the whole list is written back with setValue,
// as the editing methods below do.
Array LKVariation::customSpecifics() const {
    Value v = stored("customSpecifics");
    return v.array() ? *v.array() : Array{};
}

Value LKVariation::customSpecificAtIndex(uint64_t index) const {
    Array list = customSpecifics();
    return index < list.size() ? list[index] : Value();
}

Value LKVariation::field(uint64_t index, const char* key) const {
    Value entry = customSpecificAtIndex(index);
    if (const auto* d = entry.dictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return {};
}

// Later entries move down one place, so deleting entry 0 turns the secondary specific into the
// primary one.
void LKVariation::deleteCustomSpecificAtIndex(uint64_t index) {
    Array list = customSpecifics();
    if (index >= list.size()) return;
    list.erase(list.begin() + static_cast<ptrdiff_t>(index));
    setValue("customSpecifics", Value(std::move(list)));
}

// On an empty list, setSecondaryValue("Red") arrives with index 1: two blank entries are appended,
// then entry 1 becomes name "" and value "Red" while entry 0 stays blank. The replaced entry is
// built anew with just these two keys, so other keys it held are dropped.
void LKVariation::setCustomSpecificValue(const std::optional<std::string>& value,
                                         const std::optional<std::string>& name, uint64_t index) {
    Array list = customSpecifics();
    while (list.size() <= index) list.emplace_back(Dictionary{{"name", Value("")}, {"value", Value("")}});
    // Both old values must be read before the entry is overwritten. An entry that is no
    // dictionary, or lacks the key, yields nil; testing d first keeps the default iterator from
    // being compared.
    auto old = [&](const char* key) {
        const auto* d = list[index].dictionary();
        auto it = d ? d->find(key) : Dictionary::const_iterator();
        return d && it != d->end() ? it->second : Value();
    };
    Value oldName = old("name"), oldValue = old("value");
    list[index] = Value(Dictionary{{"name", name ? Value(*name) : oldName}, {"value", value ? Value(*value) : oldValue}});
    setValue("customSpecifics", Value(std::move(list)));
}

// These keys are computed from "customSpecifics" on each call and have no stored value of their
// own. stored() bypasses this override.
Value LKVariation::valueForKey(std::string_view key) const {
    if (key == "primaryCustomSpecific") return primaryCustomSpecific();
    if (key == "secondaryCustomSpecific") return secondaryCustomSpecific();
    if (key == "primaryName") return primaryName();
    if (key == "primaryValue") return primaryValue();
    if (key == "secondaryName") return secondaryName();
    if (key == "secondaryValue") return secondaryValue();
    return LKManagedObject::valueForKey(key);
}

void LKVariation::encodeWithCoder(plat::KeyedArchiver& coder) const {
    for (const char* key : kVariationKeys) coder.encodeObject(stored(key), key);
}

Value LKVariation::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto v = lk6::insertForCoding<LKVariation>(coder, "Variation", "missing managedObjectcontext for LKVariation");
    if (!v) return {};
    for (const char* key : kVariationKeys) v->setValue(key, coder.decodeObjectForKey(key));
    // Needs the decoded SKU and price, so it follows the loop; an archived price wins over the
    // product's cost.
    v->updateInventoryProductForSKU(optionalString(v->stored("sKU")));
    return Value(v);
}

// A pending temporaryImageInfo_ is not copied, so an unresolved source hands over just its current
// "image" value.
void LKVariationImage::takeValuesFromVariationImage(const LKVariationImage& other) {
    for (const char* key : {"variationValue", "variationName", "gallery", "index", "image"}) {
        setValue(key, other.stored(key));
    }
}

// One attempt per archive: the info is cleared on a match and on failure alike, and a later call
// returns at once. A URL rules out the path search even when no picture has it, but the SKU search
// still follows either one.
void LKVariationImage::updateImageRefWithTemporaryImageInfoForItem(const std::shared_ptr<plat::cd::ManagedObject>& item) {
    QF_PARAM_ASSERT(nullptr != item);
    if (temporaryImageInfo_.empty()) return;
    auto info = [&](const char* key) {
        auto it = temporaryImageInfo_.find(key);
        return it == temporaryImageInfo_.end() ? Value() : it->second;
    };
    LKEbayItem::Objects pictures;
    // An item of another class leaves the list empty, so just the SKU search can succeed.
    if (auto* old = dynamic_cast<LKEbayItem*>(item.get())) {
        pictures = old->images().value_or(LKEbayItem::Objects{});
    }
    auto link = [&](const std::shared_ptr<plat::cd::ManagedObject>& picture) {
        setValue("image", Value(picture));
        temporaryImageInfo_.clear();
    };
    Value url = info("url"), filePath = info("filePath");
    if (!url.isNilOrNull()) {
        for (const auto& p : pictures) {
            if (p->valueForKey("imageURL") == url) return link(p);
        }
    } else if (!filePath.stringValue().empty() &&
               std::filesystem::exists(LKEbayImage::standardizingPath(filePath.stringValue()))) {
        for (const auto& p : pictures) {
            // The qualified call reads the stored path text, the same form encodeWithCoder wrote.
            // The standardized path serves the existence test alone.
            if (p->plat::cd::ManagedObject::valueForKey("imageFilePath") == filePath) return link(p);
        }
    }
    if (Value sku = info("sku"); sku.string()) {
        if (auto product = std::dynamic_pointer_cast<LKInventoryProduct>(productWithSKU(*this, *sku.string()))) {
            Value index = info("index");
            for (const auto& p : product->sortedImages()) {
                // Info without an index matches no picture, whatever number a nil index would
                // convert to.
                if (p->valueForKey("index").int64Value() == index.int64Value() && !index.isNil()) return link(p);
            }
        }
    }
    temporaryImageInfo_.clear();
}

void LKVariationImage::encodeWithCoder(plat::KeyedArchiver& coder) const {
    for (const char* key : {"variationValue", "variationName", "gallery", "index"}) coder.encodeObject(stored(key), key);
    auto picture = stored("image").objectAs<plat::cd::ManagedObject>();
    if (!picture) return;
    Dictionary info;
    auto image = std::dynamic_pointer_cast<LKEbayImage>(picture);
    if (picture->valueForKey("xIsURLBased").boolValue()) {
        if (auto url = image ? image->imageURL() : optionalString(picture->valueForKey("imageURL"))) {
            info["url"] = Value(*url);
        }
    } else if (Value path = picture->plat::cd::ManagedObject::valueForKey("imageFilePath"); path.string()) {
        info["filePath"] = path;
    }
    // Written in addition to the URL or path, as a second way to find the picture when the item
    // has no match. SKU and index go in together, since the lookup needs both: for example "A-1"
    // with index 2.
    auto product = picture->valueForKey("inventoryProduct").objectAs<plat::cd::ManagedObject>();
    Value index = picture->valueForKey("index");
    if (product && !product->valueForKey("sku").stringValue().empty() && !index.isNil()) {
        info["sku"] = product->valueForKey("sku");
        info["index"] = index;
    }
    if (!info.empty()) coder.encodeObject(Value(std::move(info)), "imageInfo");
}

// The "image" link is still unresolved on return; the item's pictures are needed to set it.
Value LKVariationImage::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto v = lk6::insertForCoding<LKVariationImage>(coder, "VariationImage",
                                                    "missing managedObjectcontext for LKVariationImage");
    if (!v) return {};
    for (const char* key : {"variationValue", "variationName", "gallery", "index"}) {
        v->setValue(key, coder.decodeObjectForKey(key));
    }
    if (Value info = coder.decodeObjectForKey("imageInfo"); info.dictionary()) v->temporaryImageInfo_ = *info.dictionary();
    return Value(v);
}
