// The inventory step of the complete import: every product of the old inventory becomes an inventory item of the
// new store, with its prices as amounts without currency and its pictures in the import's image library, filed
// into the inventory section's root group in the order the old store answers them.
#include "importer/Lotkeeper6Importer.h"

#include <algorithm>

#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKInventoryProduct.h"
#include "importer/LKOldItemGuard.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKInventoryItem.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/AttributedString.h"
#include "platform/coredata/FetchRequest.h"

namespace {

std::optional<std::string> textOf(const plat::Value& value) {
    if (const std::string* text = value.string()) return *text;
    return std::nullopt;
}

/// The RTF of the old description. The old store archived it as attributed text, which reaches us as its
/// characters (formatting runs are not kept by the archive reader); RTF data is taken as it is.
std::optional<plat::Data> descriptionRTF(const plat::Value& description) {
    // Archived attributed text keeps its formatting into the RTF.
    if (auto text = description.objectAs<lk6::ArchivedAttributedString>()) return text->text().toRTF();
    if (const std::string* text = description.string()) return plat::AttributedString(*text).toRTF();
    if (const plat::Data* data = description.data()) {
        if (plat::AttributedString::fromRTF(*data)) return *data;
        return std::nullopt;
    }
    return std::nullopt;
}

/// How many products go by between two progress reports within the step: at least a hundred (a small inventory
/// reports only its end, like the other steps), at most a hundred reports for a large one.
size_t progressInterval(size_t count) { return std::max<size_t>(100, count / 100); }

}  // namespace

void Lotkeeper6Importer::importInventoryProductsWithDataManager(const CallbackProxy& proxy) {
    importInventoryProductsWithDataManager(*auctionDataManager(), proxy);
}

void Lotkeeper6Importer::importInventoryProductsWithDataManager(LKAuctionDataManager& manager,
                                                                const CallbackProxy& proxy) {
    const auto context = dataManager_ ? dataManager_->databaseContext() : nullptr;
    // A failed fetch was announced by the old store and counts as an inventory without products.
    auto products = manager.executeFetchRequest(plat::cd::FetchRequest("InventoryProduct")).value_or(
        LKAuctionDataManager::Objects{});
    if (context && inventoryDataController_ && !products.empty()) {
        const auto root = inventoryDataController_->rootGroup();
        const auto oldContext = manager.managedObjectContext();
        const size_t interval = progressInterval(products.size());
        for (size_t position = 0; position < products.size(); ++position) {
            auto row = std::move(products[position]);
            importInventoryProduct(row, position, root);
            // The old row and the pictures it loaded are read again if anything asks for them later.
            if (oldContext && row) oldContext->refreshObject(row);
            if ((position + 1) % interval == 0 && position + 1 < products.size()) {
                sendProgress(proxy, currentImportProgressWithStepProgress(static_cast<double>(position + 1) /
                                                                          static_cast<double>(products.size())));
            }
        }
        // The root is written once after the last product instead of once per product: its member list grows with
        // every item, so writing it each time would cost time and disk in the square of the inventory's size.
        root->save();
    }
    finishStep(0, proxy);
}

void Lotkeeper6Importer::importInventoryProduct(const std::shared_ptr<plat::cd::ManagedObject>& row, size_t position,
                                                const std::shared_ptr<LKOutlineGroup>& root) {
    const auto* product = dynamic_cast<const LKInventoryProduct*>(row.get());
    if (!product) {
        LKImporterLog("Could not import inventory product %lu (not an inventory product)", position);
        return;
    }
    // One bad product must not end the import of the others.
    imp::convertOldItem(
        dataManager_->databaseContext().get(), journal_.get(), "Inventory Product",
        [product] { return textOf(product->valueForKey("title")); },
        [&](std::shared_ptr<SDBObject>& made) {
            const auto context = dataManager_->databaseContext();
            auto item = LKInventoryItem::create(context);
            made = item;
            item->setTitle(textOf(product->valueForKey("title")));
            item->setSku(textOf(product->valueForKey("sku")));
            item->setEbayProductID(textOf(product->valueForKey("ebayProductID")));
            item->setQuantity(product->valueForKey("quantity").int64Value());
            item->setConvertDescriptionToHTML(product->valueForKey("convertDescriptionToHTML").boolValue());
            const plat::Value description = product->valueForKey("productDescription");
            if (!description.isNil()) {
                if (auto rtf = descriptionRTF(description)) {
                    item->setProductDescriptionRTFData(std::move(rtf));
                } else {
                    LKImporterLog("Could not import the description of product '%@'", product->valueForKey("title"));
                }
            }
            item->setSalesPrice(heldAmountWithContextAmountNumberCurrencyCode(
                nullptr, context, product->valueForKey("startPrice"), std::nullopt));
            item->setCost(heldAmountWithContextAmountNumberCurrencyCode(
                nullptr, context, product->valueForKey("productCost"), std::nullopt));
            item->setImages(listingImagesForInventoryProduct(*product));
            // Filed without writing the root (written after the last product); the item is written here.
            auto filed = inventoryDataController_->insertItem(item, NSNotFound, root, false, false, false);
            item->saveRecursively();
            imp::releaseFiledRecord(filed);
        });
}
