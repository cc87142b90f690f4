// The setters through which the previous version's XML import added a variation or a shipping service to an item,
// one XML element or dictionary at a time.
#include <cmath>
#include <limits>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKRows.h"
#include "LK6_Sources/LKVariation.h"
#include "QFKit/QFXMLNode.h"
#include "platform/SystemLog.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

namespace {

/// The price a text names, read as numbers are read from text everywhere else (leading number, 0 when there is
/// none). A text naming no finite float ("nan", "inf", beyond the float range) is no price either and gives 0.
float priceFromText(const std::string& text) {
    double number = Value(text).doubleValue();
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return 0.0f;
    return static_cast<float>(number);
}

/// One {"name", "value"} entry per "attributeName" child that has an "attributeValue" child at the same position.
plat::Array customSpecificsOf(const QFXMLNode& element) {
    auto names = element.nodesForXPath("attributeName").value_or(std::vector<QFXMLNode>{});
    auto values = element.nodesForXPath("attributeValue").value_or(std::vector<QFXMLNode>{});
    plat::Array specifics;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        specifics.emplace_back(
            plat::Dictionary{{"name", Value(names[i].stringValue())}, {"value", Value(values[i].stringValue())}});
    }
    return specifics;
}

/// The fee of the key, "0.00" when absent.
Value feeOr000(const plat::Dictionary& service, const char* key) {
    auto it = service.find(key);
    return it != service.end() && !it->second.isNilOrNull() ? it->second : Value("0.00");
}
bool has(const plat::Dictionary& service, const char* key) {
    auto it = service.find(key);
    return it != service.end() && !it->second.isNilOrNull();
}

}  // namespace

void LKEbayItem::setPseudoVariationFromXMLImport(const QFXMLNode& element) {
    auto skuNode = element.firstNodeForXPath("sku");
    if (!skuNode) return;
    const std::string sku = skuNode->stringValue();
    const lk6::Rows variations = lk6::rowsOf(value("variations"));
    for (const auto& variation : variations) {
        const Value existing = variation->valueForKey("sKU");
        if (const std::string* text = existing.string(); text && *text == sku) {
            plat::logf("skipping variation object in input XML because of duplicate SKU");
            return;
        }
    }
    // The item's own context: wherever old items are edited it is the legacy data manager's, and a variation of
    // another context could not be linked to the item.
    auto context = managedObjectContext();
    if (!context) return;
    auto variation = std::dynamic_pointer_cast<LKVariation>(context->insertNewObjectForEntityForName("Variation"));
    if (!variation) return;
    variation->setValue("sKU", Value(sku));
    // A missing price stays missing, so that the product of the SKU can give its cost below; a missing quantity
    // keeps the new row's 1.
    if (auto price = element.firstNodeForXPath("price")) {
        variation->setValue("startPrice", Value(priceFromText(price->stringValue())));
    }
    if (auto quantity = element.firstNodeForXPath("quantity")) {
        variation->setValue("quantity", Value(static_cast<long long>(Value(quantity->stringValue()).int64Value())));
    }
    variation->setValue("index", Value(static_cast<long long>(variations.size())));
    variation->setValue("markForDeletion", Value(false));
    variation->setValue("customSpecifics", Value(customSpecificsOf(element)));
    variation->updateInventoryProductForSKU(sku);
    addObject("variations", variation);
}

void LKEbayItem::setPseudoAddDomesticShippingService(const std::optional<plat::Dictionary>& service) {
    if (!service) return;
    auto options = valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
    if (!options) options = LKItemShippingOptions::create();
    auto id = service->find("serviceID");
    options->addDomesticShippingServiceWithID(id != service->end() ? id->second : Value(),
                                              feeOr000(*service, "serviceFee"), has(*service, "serviceAdditionalFee"),
                                              feeOr000(*service, "serviceAdditionalFee"), has(*service, "surchargeFee"),
                                              feeOr000(*service, "surchargeFee"));
    setValueForKey("shippingOptions", Value(options));
}

void LKEbayItem::setPseudoAddInternationalShippingService(const std::optional<plat::Dictionary>& service) {
    if (!service) return;
    auto options = valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
    if (!options) options = LKItemShippingOptions::create();
    auto id = service->find("serviceID");
    options->addInternationalShippingServiceWithID(
        id != service->end() ? id->second : Value(), feeOr000(*service, "serviceFee"),
        has(*service, "serviceAdditionalFee"), feeOr000(*service, "serviceAdditionalFee"));
    setValueForKey("shippingOptions", Value(options));
}
