// Item specifics, variations and variation pictures of a converted listing from the old item's values.
#include "importer/LKVariationsConversion.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKVariation.h"
#include "importer/LKItemValues.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKEbayItemSpecific.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKRecordLookup.h"
#include "platform/SystemLog.h"

using imp::setIfDifferent;
using imp::textOf;

namespace {

// Turns an old item's custom specifics, variations and variation pictures into values on a new
// listing. Specifics are built anew on each run, while variations and their own specifics reuse
// the listing's current records by position. Pictures come last: an old variation picture is
// matched to old variations by name and value, followed through the product's SKU to an inventory
// item, and taken from that item's images by index. The listing's site ID must be set beforehand,
// because it decides the handling of VIN and goes into the start price amounts.
constexpr std::string_view kValueSeparator = "####";
/// The eBay Motors sites, where the vehicle identification number has a property of its own.
constexpr int64_t kMotorsSiteIDs[] = {100, 2};

std::string lowercased(std::string text) {
    // Taking each character as unsigned char matters because std::tolower is undefined for
    // negative values, which bytes outside ASCII can give as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

/// "a####b" -> {"a", "b"}; an empty text gives one empty part.
std::vector<std::string> splitValues(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // For "a####b" the separator is found at 1, so "a" is stored and the search resumes at 5,
    // behind all four characters.
    for (size_t at; (at = text.find(kValueSeparator, start)) != std::string::npos;
         start = at + kValueSeparator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    // The rest after the last separator is always stored, even when empty: "a####" gives "a" and
    // "".
    parts.push_back(text.substr(start));
    return parts;
}

// Null means there is no record to reuse, either because the list is missing or because it is
// shorter than the position; callers then create one.
template <class T>
std::shared_ptr<T> recordIn(const std::optional<plat::Array>& records, size_t position) {
    if (!records || position >= records->size()) return nullptr;
    return sdb::Ref<T>::fromValue((*records)[position]).get();
}

template <class T>
plat::Value valueOf(const std::shared_ptr<T>& record) {
    return sdb::Ref<T>(record).toValue();
}

/// The variation's specifics from the old {"name", "value"} entries, records reused by position; none when empty.
std::optional<plat::Array> variationSpecifics(const LKEbayVariation& variation, const plat::Array& entries,
                                              const std::shared_ptr<SDBContext>& context) {
    plat::Array specifics;
    const auto current = variation.itemSpecifics();
    // Position j counts old entries, so an entry skipped for lack of a record does not shift the
    // reuse of those after it.
    for (size_t j = 0; j < entries.size(); ++j) {
        auto specific = recordIn<LKEbayItemSpecific>(current, j);
        if (!specific) specific = LKEbayItemSpecific::create(context);
        if (!specific) continue;
        setIfDifferent(*specific, &LKEbayItemSpecific::name, &LKEbayItemSpecific::setName, textOf(entries[j]["name"]));
        specific->setValue(textOf(entries[j]["value"]));
        specifics.push_back(valueOf(specific));
    }
    if (specifics.empty()) return std::nullopt;
    return specifics;
}

/// Pictures of the inventory items behind the variations that show the old variation picture.
void appendVariationPictures(const plat::cd::ManagedObject& picture, const LKEbayItem::Objects& variations,
                             SDBContext& context, std::vector<std::shared_ptr<LKListingImage>>& pictures) {
    const auto name = textOf(picture.valueForKey("variationName"));
    const auto value = textOf(picture.valueForKey("variationValue"));
    std::vector<const plat::cd::ManagedObject*> matching;
    for (const auto& variation : variations) {
        // Without this check a picture lacking a name or value would match variations lacking the
        // same, since two empty optionals compare equal.
        if (!variation || !name || !value) continue;
        if (textOf(variation->valueForKey("primaryName")) == name &&
            textOf(variation->valueForKey("primaryValue")) == value) {
            matching.push_back(variation.get());
        }
    }
    if (matching.empty()) {
        plat::logf("Could not find product for product image (%@/%@)", name.value_or("(null)"),
                   value.value_or("(null)"));
        return;
    }
    const int64_t index = picture.valueForKey("index").int64Value();
    // Several variations can share the primary value, for example one red shirt in two sizes, and
    // each contributes its own picture. A variation whose product, SKU, inventory item or image is
    // missing is passed over without a log line.
    for (const auto* variation : matching) {
        const auto product = variation->valueForKey("inventoryProduct").objectAs<plat::cd::ManagedObject>();
        const auto sku = product ? textOf(product->valueForKey("sku")) : std::nullopt;
        if (!sku || sku->empty()) continue;
        const auto inventoryItem = lk::anyRecordWithValue<LKInventoryItem>(context, "sku", plat::Value(*sku));
        const auto images = inventoryItem ? inventoryItem->images() : std::nullopt;
        // The negative test has to come before the cast, which would turn -1 into a huge unsigned
        // number. An index of 2 needs at least three images.
        if (!images || index < 0 || static_cast<uint64_t>(index) >= images->size()) continue;
        const auto image = sdb::Ref<LKListingImage>::fromValue((*images)[index]).get();
        if (!image) continue;
        if (auto listingImage = LKListingImage::createWithInventoryImage(image, name, value)) {
            pictures.push_back(std::move(listingImage));
        }
    }
}

}  // namespace

void LKVariationsConversion::updateItemSpecificsInListing(LKEbayListing& listing, const LKEbayItem& item) {
    const bool motors =
        std::find(std::begin(kMotorsSiteIDs), std::end(kMotorsSiteIDs), listing.siteID()) != std::end(kMotorsSiteIDs);
    plat::Array specifics;
    const plat::Value custom = item.valueForKey("customItemSpecifics");
    // Anything but a dictionary leaves the list empty, so the listing ends up with no specifics.
    if (const plat::Dictionary* entries = custom.dictionary()) {
        for (const auto& [key, value] : *entries) {
            const std::string text = value.string() ? *value.string() : value.stringValue();
            if (motors && lowercased(key) == "vin") {
                listing.setVehicleIdentificationNumber(text);
                // Skipping the rest keeps the number out of the ordinary specifics; an item whose
                // only specific is the VIN gets none.
                continue;
            }
            auto specific = LKEbayItemSpecific::create(listing.context());
            if (!specific) continue;
            specific->setName(key);
            for (const auto& part : splitValues(text)) specific->addValue(part);
            specifics.push_back(valueOf(specific));
        }
    }
    listing.setItemSpecifics(specifics.empty() ? std::nullopt : std::optional<plat::Array>(std::move(specifics)));
}

void LKVariationsConversion::updateVariationsInListing(LKEbayListing& listing, LKEbayItem& item) {
    const auto context = listing.context();
    const LKEbayItem::Objects oldVariations = item.sortedVariations().value_or(LKEbayItem::Objects{});
    // Read before the loop because the list is replaced after it, and the loop needs the former
    // records for reuse.
    const auto current = listing.variations();
    plat::Array variations;
    for (size_t i = 0; i < oldVariations.size(); ++i) {
        const auto& old = oldVariations[i];
        if (!old) continue;
        // Index i is the place in the old list, gaps included: with the second of three old
        // entries null, the third still reuses the record at position 2.
        auto variation = recordIn<LKEbayVariation>(current, i);
        if (!variation) variation = LKEbayVariation::create(context);
        if (!variation) continue;
        // The variation's present amount is handed over so that it can be updated instead of
        // replaced.
        variation->setStartPrice(Lotkeeper6Importer::createOrUpdateAmountWithContextAmountNumberSiteID(
            variation->startPrice().get(), context, old->valueForKey("startPrice"), listing.siteID()));
        setIfDifferent(*variation, &LKEbayVariation::title, &LKEbayVariation::setTitle,
                       textOf(old->valueForKey("title")));
        setIfDifferent(*variation, &LKEbayVariation::quantity, &LKEbayVariation::setQuantity,
                       old->valueForKey("quantity").int64Value());
        setIfDifferent(*variation, &LKEbayVariation::quantitySold, &LKEbayVariation::setQuantitySold,
                       old->valueForKey("quantitySold").int64Value());
        setIfDifferent(*variation, &LKEbayVariation::watchCount, &LKEbayVariation::setWatchCount,
                       old->valueForKey("watchCount").int64Value());
        setIfDifferent(*variation, &LKEbayVariation::markForDeletion, &LKEbayVariation::setMarkForDeletion,
                       old->valueForKey("markForDeletion").boolValue());
        setIfDifferent(*variation, &LKEbayVariation::variationViewItemURL, &LKEbayVariation::setVariationViewItemURL,
                       textOf(old->valueForKey("variationViewItemURL")));
        setIfDifferent(*variation, &LKEbayVariation::sku, &LKEbayVariation::setSku, textOf(old->valueForKey("sKU")));
        // Custom specifics are only offered by LKVariation; for an object of another class the
        // entries stay empty and the variation's specifics are cleared.
        const auto* oldVariation = dynamic_cast<const LKVariation*>(old.get());
        const plat::Array entries = oldVariation ? oldVariation->customSpecifics() : plat::Array{};
        variation->setItemSpecifics(variationSpecifics(*variation, entries, context));
        variations.push_back(valueOf(variation));
    }
    listing.setAndUpdateVariations(variations.empty() ? std::nullopt
                                                      : std::optional<plat::Array>(std::move(variations)));

    // The SKU lookup takes the context by reference, so without one the pictures are left out
    // while the variations set above remain.
    if (!context) return;
    std::vector<std::shared_ptr<LKListingImage>> pictures;
    for (const auto& picture : item.sortedVariationImages()) {
        if (picture) appendVariationPictures(*picture, oldVariations, *context, pictures);
    }
    // Pictures are gathered over all old variation pictures and added in one call, which is
    // skipped when none was found.
    if (!pictures.empty()) listing.addListingImages(pictures);
}
