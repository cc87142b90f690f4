// The old inventory product: defaults, SKU validation and ordered pictures.
#include "LK6_Sources/LKInventoryProduct.h"

#include <algorithm>

#include "LK6_Sources/LKRows.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;
using Op = plat::cd::FetchCondition::Op;

// Gives an inventory product its starting values, guards its SKU, sorts its pictures and copies
// values from another product. A new SKU must be present, unused by other products and, once the
// product has variations or items, the same as the stored one.
void LKInventoryProduct::awakeFromInsert() {
    setValue("quantity", Value(1LL));
    setValue("startPrice", Value(1.0));
    setValue("productCost", Value(1.0));
    setValue("title", Value(plat::Bundle::mainBundle().localizedStringForKey("New Product")));
}

uint64_t LKInventoryProduct::numberOfProductsWithSKU(const std::optional<std::string>& sku) {
    auto context = managedObjectContext();
    if (!context) return 0;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    // Searches rows of the product's own entity, and a nullopt SKU looks for rows with none. This
    // product is left out of the count, so keeping its own SKU is no conflict. A failed fetch
    // posts its error and counts as 0.
    plat::cd::FetchRequest request(entity().name);
    request.where("sku", Op::Equal, sku ? Value(*sku) : Value());
    QFError error;
    auto rows = context->executeFetchRequest(request, &error);
    if (!rows) {
        postErrorOccurredNotificationForError(error);
        return 0;
    }
    return static_cast<uint64_t>(std::count_if(rows->begin(), rows->end(), [&](const auto& r) { return r != self; }));
}

bool LKInventoryProduct::validateSku(const std::optional<std::string>* sku, QFError* error) {
    // A null pointer means there is no value to check and passes, while a pointer to nullopt or to
    // empty text fails as a missing SKU.
    if (!sku) return true;
    const std::string recovery = plat::Bundle::mainBundle().localizedStringForKey("Please specify a unique SKU.");
    auto fail = [&](const std::string& description) {
        QFSetError(error, QFError(kLKInventoryErrorDomain, 0, description,
                                  {{"NSLocalizedDescription", Value(description)},
                                   {"NSLocalizedRecoverySuggestion", Value(recovery)}}));
        return false;
    };
    if (!*sku || (*sku)->empty()) return fail(plat::Bundle::mainBundle().localizedStringForKey("Missing SKU"));
    if (numberOfProductsWithSKU(*sku) != 0) {
        auto format = plat::Bundle::mainBundle().localizedStringForKey("The custom label (SKU) “%@” is already in use.");
        return fail(plat::format(format.c_str(), **sku));
    }
    auto current = valueForKey("sku");
    // An unchanged SKU passes before the usage test. With one item attached, "A1" to "A1"
    // succeeds, but "A1" to "B2" is refused.
    if (current.string() && *current.string() == **sku) return true;
    auto variations = valueForKey("variations");
    auto items = valueForKey("items");
    bool inUse = (variations.array() && !variations.array()->empty()) || (items.array() && !items.array()->empty());
    if (!inUse) return true;
    // The SKU of a product in use cannot change; the old store answers so without an error object.
    if (error) *error = QFError();
    return false;
}

LKInventoryProduct::Objects LKInventoryProduct::sortedImages() const {
    auto rows = lk6::rowsOf(valueForKey("imageRefs"));
    lk6::sortRowsByIndex(rows);
    return rows;
}

void LKInventoryProduct::takeValuesFromProduct(const plat::cd::ManagedObject& product) {
    // The SKU is not copied because it must stay unique; pictures, variations and items are not
    // taken over either.
    for (const char* key : {"quantity", "startPrice", "title", "productDescription", "productCost", "ebayProductID"}) {
        setValue(key, product.valueForKey(key));
    }
}
