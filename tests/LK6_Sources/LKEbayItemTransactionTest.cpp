// Sales of old items: the SKU fallback, buyer and shipping addresses, names and the PayPal fee.
#include "LK6_Sources/LKEbayItemTransaction.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Each test runs on a new fixture object, so it gets its own store file and never sees rows made
// by another test. Rows made here stay in the context and are not saved.
class LKEbayItemTransactionTest : public ::testing::Test {
protected:
    void SetUp() override { context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite")); }
    // The cast gives null if the context makes a row of another class for this entity.
    std::shared_ptr<LKEbayItemTransaction> sale() {
        return std::dynamic_pointer_cast<LKEbayItemTransaction>(
            context->insertNewObjectForEntityForName("ItemTransaction"));
    }
    // Values go in one by one through setValue, so a setter that reacts to its key runs just as it
    // would in normal use.
    cd::ManagedObjectPtr row(const char* entity, const Dictionary& values) {
        auto r = context->insertNewObjectForEntityForName(entity);
        for (const auto& [k, v] : values) r->setValue(k, v);
        return r;
    }
    // Declared before context because members are destroyed in reverse order: the fixture lets go
    // of the context first, and only then does the directory object holding its store file go.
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
    // The call qualified with the base class reads the stored value, past the fallback of
    // LKEbayItemTransaction. This check has to come before the next call of sku(), which writes
    // the value it finds into the row.
    EXPECT_TRUE(t->cd::ManagedObject::valueForKey("sku").isNil()) << "reading by name stores nothing";
    EXPECT_EQ(t->sku(), std::optional<std::string>("ITEM-1"));
    EXPECT_EQ(t->cd::ManagedObject::valueForKey("sku"), Value("ITEM-1"));

    // A second sale is needed because the first one now holds a stored SKU. With both links set,
    // PROD-1 wins over ITEM-1, so the product is asked before the item.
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
    // Six fields are joined by five commas and the city is the third, so an address with only a
    // city gives two commas, Bern and three commas. A null address gives the same five commas with
    // nothing between them.
    EXPECT_EQ(t->combinedBuyerAddress(), ",,Bern,,,");
    EXPECT_EQ(LKEbayItemTransaction::combinedAddressStringFromAdress(nullptr), ",,,,,");

    auto buyer = row("Address", {{"name", Value("Anna Muster")}, {"city", Value("Zug")}});
    auto hub = row("Address", {{"city", Value("Erlanger")}});
    auto order = row("EbayOrder", {{"address", Value(buyer)}});
    // The sale's own address still holds Bern here, so the checks that follow show that the
    // order's address takes precedence over it.
    t->setValue("order", Value(order));
    EXPECT_EQ(t->buyerAddress(), buyer);
    EXPECT_EQ(t->shipToAddress(), buyer);
    EXPECT_FALSE(t->hasGPSAddress());
    EXPECT_EQ(t->buyerName(), std::optional<std::string>("Anna Muster"));
    // Shipping uses the buyer's address until the order has a row under gspAddress. The key says
    // gsp and the method GPS, but hasGPSAddress() depends on this relation.
    order->setValue("gspAddress", Value(hub));
    EXPECT_EQ(t->shipToAddress(), hub);
    EXPECT_TRUE(t->hasGPSAddress());
}

TEST_F(LKEbayItemTransactionTest, FlagsAndPayPalFee) {
    auto t = sale();
    EXPECT_EQ(t->paypalFee(), std::nullopt);
    auto paypal = row("PayPalTransaction", {{"xFeeAmount", Value(0.0)}});
    // A fee of 0.0 reads as no fee, the same as a sale without a PayPal row. A fee of 1.5 comes
    // back as text with two decimals, "1.50".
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

TEST_F(LKEbayItemTransactionTest, DeletingTheOnlySaleOfAnOrderDeletesTheOrder) {
    auto order = row("EbayOrder", {{"orderID", Value("O-1")}});
    auto first = sale();
    first->setValue("order", Value(order));
    // validateForDelete() does more than answer: it deletes an order that has no other sale and
    // clears the link to it. With two sales on the order, as for a and b below, the order stays.
    EXPECT_TRUE(first->validateForDelete());
    EXPECT_TRUE(order->isDeleted());
    EXPECT_TRUE(first->valueForKey("order").isNil());

    auto shared = row("EbayOrder", {{"orderID", Value("O-2")}});
    auto a = sale(), b = sale();
    a->setValue("order", Value(shared));
    b->setValue("order", Value(shared));
    EXPECT_TRUE(a->validateForDelete());
    EXPECT_FALSE(shared->isDeleted()) << "the order keeps its other sale";

    // The setter writes to the key shippingService, while the getter reads a separate value held
    // in memory. Setting one therefore does not show in the other.
    b->setShippingCarrierName(std::string("DHL"));
    EXPECT_EQ(b->valueForKey("shippingService"), Value("DHL"));
    EXPECT_EQ(b->shippingCarrierName(), std::nullopt) << "the carrier name in memory is not touched";
    b->setValue("price", Value("12.50"));
    EXPECT_EQ(b->priceScript(), std::optional<std::string>("12.50")) << "the test process's locale uses a point";
}

TEST_F(LKEbayItemTransactionTest, ArchiveOfASale) {
    // Decoding inserts its rows into the context named by this scope, so the scope has to live
    // until the last decodeSale call.
    lk6::CodingContextScope coding{context};
    // Archives a root object and reads it back with the legacy class table. A failed decode is
    // reported and gives null, which the callers stop on with ASSERT_TRUE.
    auto decodeSale = [&](const Value& root) {
        QFError error;
        auto value = KeyedUnarchiver::unarchivedRootObject(*KeyedArchiver::archivedDataWithRootObject(root),
                                                           lk6::legacyArchiveClasses(), &error);
        EXPECT_TRUE(value) << error.text();
        return value ? value->objectAs<LKEbayItemTransaction>() : nullptr;
    };
    // An entry written by the old version without the quantity and the flags.
    auto old = decodeSale(lktest::LegacyArchivedObject::make(
        "LKEbayItemTransaction", {{"userID", Value("anna77")}, {"price", Value("9.99")}, {"paid", Value(true)}}));
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isInserted()) << "decoding adds a row to the context for coding";
    EXPECT_EQ(old->quantityPurchased(), 0);
    EXPECT_TRUE(old->paid());
    EXPECT_FALSE(old->shipped());
    EXPECT_EQ(old->valueForKey("price"), Value("9.99"));
    EXPECT_TRUE(old->valueForKey("email").isNil());

    auto t = sale();
    // The SKU is never set on this sale, only on its item. The copy has no item but does have
    // ITEM-1 stored, so the archive must have taken the SKU through the fallback.
    t->setValue("item", Value(row("EbayItem", {{"sku", Value("ITEM-1")}})));
    t->setValue("date", Value(Date(1000)));
    t->setValue("trackingNumber", Value("TRACK"));
    t->setScalar("quantityPurchased", Value(2));
    t->setScalar("feedbackReceived", Value(true));
    t->setValue("auctionTitle", Value("not archived"));
    auto copy = decodeSale(Value(t));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->quantityPurchased(), 2);
    EXPECT_TRUE(copy->feedbackReceived());
    EXPECT_EQ(copy->valueForKey("trackingNumber"), Value("TRACK"));
    EXPECT_EQ(copy->valueForKey("date"), Value(Date(1000)));
    EXPECT_EQ(copy->cd::ManagedObject::valueForKey("sku"), Value("ITEM-1")) << "written through the SKU fallback";
    EXPECT_TRUE(copy->valueForKey("auctionTitle").isNil());
    EXPECT_TRUE(copy->valueForKey("item").isNil());
}

}  // namespace
