// Carrying the pictures of old items and inventory products into listing pictures of the import's store.
#include "importer/Lotkeeper6Importer.h"

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKInventoryProduct.h"

std::optional<plat::Array> Lotkeeper6Importer::listingImagesForItem(LKEbayItem& item) {
    auto images = item.imagesIncludingProductImages(false);
    return listingImagesFromLK6Images(images.value_or(LKEbayItem::Objects{}), "item");
}

plat::Array Lotkeeper6Importer::listingImagesForInventoryProduct(const LKInventoryProduct& product) {
    return listingImagesFromLK6Images(product.sortedImages(), "product");
}

plat::Array Lotkeeper6Importer::listingImagesFromLK6Images(
    const std::vector<std::shared_ptr<plat::cd::ManagedObject>>& images, const std::string& description) {
    (void)images;
    (void)description;
    return {};
}
