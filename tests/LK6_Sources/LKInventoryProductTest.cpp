// Old inventory products: defaults of a new product, SKU validation and pictures in order.
#include "LK6_Sources/LKInventoryProduct.h"

#include <gtest/gtest.h>

#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Runs old inventory products in an object context on a store file in a temporary directory. SetUp
// opens a context for each test, and product() inserts an object there and sets only its SKU, so
// other values a test reads come from the product itself. The SKU and picture tests link further
// objects to products and save before they query.
class LKInventoryProductTest : public ::testing::Test {
protected:
    void SetUp() override { context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite")); }
    std::shared_ptr<LKInventoryProduct> product(const char* sku) {
        auto p = std::dynamic_pointer_cast<LKInventoryProduct>(context->insertNewObjectForEntityForName("InventoryProduct"));
        p->setValue("sku", Value(sku));
        return p;
    }
    // Declared before the context because members are destroyed in reverse order: the context lets
    // go of its store before the directory object ends.
    lktest::TempDir dir;
    std::shared_ptr<cd::ManagedObjectContext> context;
};

TEST_F(LKInventoryProductTest, NewProductDefaults) {
    auto p = product("A");
    EXPECT_EQ(p->valueForKey("quantity").int64Value(), 1);
    EXPECT_EQ(p->valueForKey("startPrice"), Value(1.0));
    EXPECT_EQ(p->valueForKey("productCost"), Value(1.0));
    EXPECT_EQ(p->valueForKey("title"), Value("New Product"));
}

TEST_F(LKInventoryProductTest, SkuValidation) {
    auto lamp = product("LAMP");
    auto chair = product("CHAIR");
    auto item = context->insertNewObjectForEntityForName("EbayItem");
    item->setValue("inventoryProduct", Value(lamp));
    auto variation = context->insertNewObjectForEntityForName("Variation");
    variation->setValue("inventoryProduct", Value(chair));
    auto unused = product("SPARE");
    ASSERT_TRUE(context->save());

    // The count leaves out the product that asks: LAMP is held once, so lamp gets 0 and chair gets
    // 1.
    EXPECT_EQ(lamp->numberOfProductsWithSKU("LAMP"), 0u);
    EXPECT_EQ(chair->numberOfProductsWithSKU("LAMP"), 1u);

    struct Case {
        std::shared_ptr<LKInventoryProduct> product;
        std::optional<std::string> sku;
        bool valid;
        const char* description;  // nullptr: no error expected
    };
    const Case cases[] = {
        {chair, std::string("CHAIR"), true, nullptr},   // own unchanged SKU, although a variation uses it
        {unused, std::string("NEW"), true, nullptr},    // a product nobody uses may change its SKU
        {lamp, std::string("LAMP-2"), false, nullptr},  // a product in use keeps its SKU; the error is set to nil
        {unused, std::string(""), false, "Missing SKU"},
        {unused, std::nullopt, false, "Missing SKU"},
        {unused, std::string("LAMP"), false, "The custom label (SKU) “LAMP” is already in use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sku.value_or("<nil>"));
        // Filled beforehand so that a refusal without a description has to clear it; an untouched
        // error would still be set.
        QFError error("Stale", 1, "left from an earlier call");
        EXPECT_EQ(c.product->validateSku(&c.sku, &error), c.valid);
        if (!c.valid && !c.description) {
            EXPECT_FALSE(error.isSet());
        }
        if (c.description) {
            EXPECT_EQ(error.domain, kLKInventoryErrorDomain);
            EXPECT_EQ(error.code, 0);
            EXPECT_EQ(error.description, c.description);
            EXPECT_EQ(error.userInfo["NSLocalizedRecoverySuggestion"], Value("Please specify a unique SKU."));
        }
    }
    // A null pointer to the value passes, whereas a pointer to an empty optional is refused as a
    // missing SKU.
    EXPECT_TRUE(unused->validateSku(nullptr));
}

TEST_F(LKInventoryProductTest, SortedImages) {
    auto p = product("A");
    EXPECT_TRUE(p->sortedImages().empty());
    // Inserted out of order, so insertion order 2, 0, 1 cannot pass for the sorted result.
    for (int index : {2, 0, 1}) {
        auto image = context->insertNewObjectForEntityForName("EbayImage");
        image->setValue("index", Value(index));
        image->setValue("inventoryProduct", Value(p));
    }
    ASSERT_TRUE(context->save());
    std::vector<int64_t> order;
    for (const auto& image : p->sortedImages()) order.push_back(image->valueForKey("index").int64Value());
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));
}

}  // namespace
