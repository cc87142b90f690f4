// Sales of old items: the SKU fallback, buyer and shipping addresses, names and the PayPal fee.
#include "LK6_Sources/LKEbayItemTransaction.h"

#include <gtest/gtest.h>

#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

class LKEbayItemTransactionTest : public ::testing::Test {
protected:
    void SetUp() override { context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite")); }
    std::shared_ptr<LKEbayItemTransaction> sale() {
        return std::dynamic_pointer_cast<LKEbayItemTransaction>(
            context->insertNewObjectForEntityForName("ItemTransaction"));
    }
    cd::ManagedObjectPtr row(const char* entity, const Dictionary& values) {
        auto r = context->insertNewObjectForEntityForName(entity);
        for (const auto& [k, v] : values) r->setValue(k, v);
        return r;
    }
    lktest::TempDir dir;
    std::shared_ptr<cd::ManagedObjectContext> context;
};

TEST_F(LKEbayItemTransactionTest, SkuFallsBackToProductThenItemAndIsStored) {
    auto t = sale();
    EXPECT_EQ(t->sku(), std::nullopt);
    EXPECT_TRUE(t->valueForKey("sku").isNil());

    auto item = row("EbayItem", {{"sku", Value("ITEM-1")}});
    t->setValue("item", Value(item));
    EXPECT_EQ(t->valueForKey("sku"), Value("ITEM-1"));
    EXPECT_TRUE(t->cd::ManagedObject::valueForKey("sku").isNil()) << "reading by name stores nothing";
    EXPECT_EQ(t->sku(), std::optional<std::string>("ITEM-1"));
    EXPECT_EQ(t->cd::ManagedObject::valueForKey("sku"), Value("ITEM-1"));

    auto other = sale();
    other->setValue("item", Value(item));
    other->setValue("inventoryProduct", Value(row("InventoryProduct", {{"sku", Value("PROD-1")}})));
    EXPECT_EQ(other->sku(), std::optional<std::string>("PROD-1"));
}

TEST_F(LKEbayItemTransactionTest, AddressesAndNames) {
    auto t = sale();
    auto own = t->cd::ManagedObject::valueForKey("address").objectAs<cd::ManagedObject>();
    ASSERT_TRUE(own) << "an inserted sale gets its own address row";
    t->setValue("userID", Value("anna77"));
    EXPECT_EQ(t->nameAndUserID(), std::optional<std::string>("anna77"));
    t->setValue("name", Value("Anna"));
    EXPECT_EQ(t->nameAndUserID(), std::optional<std::string>("Anna (anna77)"));

    own->setValue("city", Value("Bern"));
    EXPECT_EQ(t->combinedBuyerAddress(), ",,Bern,,,");
    EXPECT_EQ(LKEbayItemTransaction::combinedAddressStringFromAdress(nullptr), ",,,,,");

    auto buyer = row("Address", {{"name", Value("Anna Muster")}, {"city", Value("Zug")}});
    auto hub = row("Address", {{"city", Value("Erlanger")}});
    auto order = row("EbayOrder", {{"address", Value(buyer)}});
    t->setValue("order", Value(order));
    EXPECT_EQ(t->buyerAddress(), buyer);
    EXPECT_EQ(t->shipToAddress(), buyer);
    EXPECT_FALSE(t->hasGPSAddress());
    EXPECT_EQ(t->buyerName(), std::optional<std::string>("Anna Muster"));
    order->setValue("gspAddress", Value(hub));
    EXPECT_EQ(t->shipToAddress(), hub);
    EXPECT_TRUE(t->hasGPSAddress());
}

TEST_F(LKEbayItemTransactionTest, FlagsAndPayPalFee) {
    auto t = sale();
    EXPECT_EQ(t->paypalFee(), std::nullopt);
    auto paypal = row("PayPalTransaction", {{"xFeeAmount", Value(0.0)}});
    t->setValue("paypalTransaction", Value(paypal));
    EXPECT_EQ(t->paypalFee(), std::nullopt);
    paypal->setValue("xFeeAmount", Value(1.5));
    EXPECT_EQ(t->paypalFee(), std::optional<std::string>("1.50"));

    t->setScalar("shipped", Value(true));
    t->setScalar("quantityPurchased", Value(3));
    EXPECT_TRUE(t->shipped());
    EXPECT_FALSE(t->paid());
    EXPECT_EQ(t->valueForKey("quantityPurchased").int64Value(), 3);
    EXPECT_EQ(t->valueForKey("shipped"), Value(true));
}

}  // namespace
