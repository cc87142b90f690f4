// The classes of the old store's entities.
#include "LK6_Sources/LKLegacyObjectFactory.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "LK6_Sources/LK6EbayMessage.h"
#include "LK6_Sources/LK6PayPalTransaction.h"
#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKEvent.h"
#include "LK6_Sources/LKFlexibleReport.h"
#include "LK6_Sources/LKInventoryProduct.h"
#include "LK6_Sources/LKVariation.h"

namespace lk6 {

namespace {
using Maker = std::function<std::shared_ptr<plat::cd::ManagedObject>(const plat::cd::EntityDescription&,
                                                                     std::weak_ptr<plat::cd::ManagedObjectContext>)>;

// Turns a class into a function that builds it, so that the table can hold constructors of
// different types under one signature. T must derive from ManagedObject and have a constructor
// taking the entity and the weak context.
template <class T>
Maker maker() {
    return [](const plat::cd::EntityDescription& e, std::weak_ptr<plat::cd::ManagedObjectContext> c) {
        return std::make_shared<T>(e, std::move(c));
    };
}

// Built once, on first use, and constant afterwards, so lookups need no lock. The keys are views
// of string literals, which live as long as the program; a key made from a temporary string would
// dangle.
const std::unordered_map<std::string_view, Maker>& makers() {
    static const std::unordered_map<std::string_view, Maker> table{
        {"LKEbayItem", maker<LKEbayItem>()},
        {"LKItemUseFlags", maker<LKItemUseFlags>()},
        {"LKItemLoad", maker<LKItemLoad>()},
        {"LKInventoryProduct", maker<LKInventoryProduct>()},
        {"LKEbayItemTransaction", maker<LKEbayItemTransaction>()},
        {"LKEbayImage", maker<LKEbayImage>()},
        {"LKVariation", maker<LKVariation>()},
        {"LKVariationImage", maker<LKVariationImage>()},
        {"LK6PayPalTransaction", maker<LK6PayPalTransaction>()},
        {"LK6EbayMessage", maker<LK6EbayMessage>()},
        {"LKEvent", maker<LKEvent>()},
        {"LKEventAction", maker<LKEventAction>()},
        {"LKFlexibleReport", maker<LKFlexibleReport>()},
    };
    return table;
}
}  // namespace

plat::cd::ObjectFactory legacyObjectFactory() {
    return [](const plat::cd::EntityDescription& entity, std::weak_ptr<plat::cd::ManagedObjectContext> context)
               -> std::shared_ptr<plat::cd::ManagedObject> {
        // The lookup goes by the entity's class name, not by the entity's own name. A class
        // missing from the table is no error: its rows become plain LKManagedObjects, and a
        // dynamic cast to the specific type then yields null.
        auto it = makers().find(entity.className);
        if (it != makers().end()) return it->second(entity, std::move(context));
        return std::make_shared<LKManagedObject>(entity, std::move(context));
    };
}

}  // namespace lk6
