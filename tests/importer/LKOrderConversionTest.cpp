// The orders step over small old stores: filing order and progress, status codes, order flags from their sales,
// buyer names for unnamed addresses, the values of each new transaction and address, and the old sales' address
// texts.
#include "importer/LKOrderConversion.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKEbayItemTransaction.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKOutlineGroup.h"
#include "tests/importer/ChangedKeys.h"
#include "tests/importer/SalesImportFixture.h"
#include "tests/importer/StderrRecorder.h"

using plat::Date;
using plat::Dictionary;
using plat::Number;
using plat::Value;

namespace {

using Op = plat::cd::FetchCondition::Op;

// Old orders, sales and addresses are inserted through old(). The tests then call openOld(), and
// after it readBack() and convert() find the rows through legacy_. One test runs the whole orders
// step with importEbayOrdersWithDataManager; the others work on single orders, sales or status
// codes.
class LKOrderConversionTest : public lktest::SalesImportFixture {
protected:
    using Object = lktest::LegacyStoreBuilder::Object;

    Object oldOrder(const Dictionary& values) { return old().insert("EbayOrder", values); }
    // The link is written from the sale's side; the order reaches its sales through its
    // transactions relation. The values are taken by copy because the link is added to them.
    Object sale(const Object& order, Dictionary values) {
        values["order"] = Value(order);
        return old().insert("ItemTransaction", values);
    }
    /// The old order with that ID, read back through the legacy data manager.
    std::shared_ptr<plat::cd::ManagedObject> readBack(const std::string& orderID) {
        // Finds the row by order ID, so the ID has to be unique in the store, and an order without
        // one cannot be read back this way.
        auto rows = legacy_->executeFetchRequest(plat::cd::FetchRequest("EbayOrder").where("orderID", Op::Equal,
                                                                                            Value(orderID)));
        // A function that returns a value cannot use ASSERT, so a failed lookup is recorded here
        // and null is returned for the caller to check.
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? rows->front() : nullptr;
    }
    /// A new order filled from the old order with that ID.
    std::shared_ptr<LKEbayOrder> convert(const std::string& orderID) {
        auto order = LKEbayOrder::create(context());
        auto row = readBack(orderID);
        if (row) LKOrderConversion::updateEbayOrder(*order, *row);
        return order;
    }
};

}  // namespace

TEST_F(LKOrderConversionTest, OrdersAreFiledNewestFirstWithProgressAfterEach) {
    // The rows are inserted neither newest first nor oldest first, and their IDs sort just as they
    // are inserted, so the expected sequence can come only from createdTime.
    for (auto [id, created] : {std::pair{"O-mid", 2000.0}, {"O-new", 3000.0}, {"O-old", 1000.0}})
        oldOrder({{"orderID", Value(id)}, {"createdTime", Value(Date(created))}});
    old().insert("ItemTransaction", {{"transactionID", Value("T-loose")}});  // a sale of no order
    auto& legacy = openOld();
    importer_->setImportStep(2);
    lktest::StderrRecorder log;
    importer_->importEbayOrdersWithDataManager(legacy, proxy_);
    EXPECT_NE(log.text().find("1 old sales belong to no order and were not imported"), std::string::npos);
    // The journal says so too: a success must not look complete while sales stayed behind.
    EXPECT_EQ(importer_->journal()->itemsNotImported(),
              (plat::Array{Value(plat::Dictionary{{"kind", Value("Sales")},
                                                  {"title", Value("1 old sales")},
                                                  {"reason", Value("They belong to no order.")}})}));

    auto root = importer_->orderDataController()->rootGroup();
    std::vector<std::string> filed;
    for (uint64_t i = 0; i < root->childCount(); ++i) {
        // The root also holds the trash group. The typed reference gives null for a member that is
        // no order, which keeps it out of the list.
        if (auto order = sdb::Ref<LKEbayOrder>(root->childAtIndex(i)).get()) filed.push_back(*order->orderID());
    }
    EXPECT_EQ(filed, (std::vector<std::string>{"O-new", "O-mid", "O-old"}));
    // The trash stays the root's last member.
    EXPECT_EQ(root->childAtIndex(root->childCount() - 1)->uuid(), importer_->orderDataController()->trashGroup()->uuid());
    // The values follow (step + done / orders) / 11. With step 2 and three orders that is 2/11,
    // then 2 1/3 and 2 2/3 over 11, about 0.212 and 0.242, and 3/11 at the end. The vectors are
    // compared for exact equality, so the expected terms must be computed in a way that rounds as
    // the importer does.
    EXPECT_EQ(proxy_->values, (std::vector<double>{2 / 11.0, (1 / 3.0 + 2) / 11, (2 / 3.0 + 2) / 11, 3 / 11.0}));
    // The import moves the step number on from 2 to 3 itself, so progress reported for the next
    // step starts where this one ended.
    EXPECT_EQ(importer_->importStep(), 3);
    // Each order was saved: all three are in the store.
    EXPECT_EQ(context()->allObjectsOfClass(LKEbayOrder::classInfo()).size(), 3u);
}

TEST_F(LKOrderConversionTest, StatusCodesOutsideOneToTenBecomeZero) {
    // The table sits on the edges: 1 and 10 are the outermost codes kept, 0 and 11 the first ones
    // outside. A negative code and the largest 32-bit one also give 0.
    const struct {
        int32_t old;
        int64_t expected;
    } codes[] = {{1, 1}, {7, 7}, {10, 10}, {0, 0}, {11, 0}, {-3, 0}, {INT32_MAX, 0}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.old);
        EXPECT_EQ(LKOrderConversion::orderStatusFromItemOrderStatus(c.old), c.expected);
    }
    // The stored number is read as the 32-bit code it was written as.
    oldOrder({{"orderID", Value("wide")}, {"status", Value(Number::fromInt64((int64_t{1} << 32) + 7))}});
    oldOrder({{"orderID", Value("eleven")}, {"status", Value(Number::fromInt64(11))}});
    oldOrder({{"orderID", Value("none")}});
    openOld();
    // The stored number is 4294967303, which is 2^32 + 7. Its low 32 bits are 7, so the order gets
    // status 7; tested at full width it would be above 10 and give 0.
    EXPECT_EQ(convert("wide")->status(), 7);
    EXPECT_EQ(convert("eleven")->status(), 0);
    EXPECT_EQ(convert("none")->status(), 0);
}

// An order flag is set only if each of its sales has it. In the first case paid is true on one
// sale and false on the other, so the order is unpaid, while shipped is true on both and holds.
// The tracking number follows another rule: it is taken from one sale, the latest by date.
TEST_F(LKOrderConversionTest, OrderFlagsAreTheConjunctionOverItsSales) {
    const struct {
        const char* name;
        Value orderID;
        bool firstPaid, secondPaid, expectPaid;
    } cases[] = {
        {"one paid, one not", Value("O-1"), true, false, false},
        {"both paid", Value("O-2"), true, true, true},
        // Without an order ID the sales cannot reach their order by lookup; the flags still follow them.
        {"both paid, no order ID", Value(), true, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The buyer ID numbers the cases, case-1 to case-3, because the third order has no order
        // ID to be found by.
        auto order = oldOrder({{"orderID", c.orderID}, {"buyerID", Value(std::string("case-") + std::to_string(++n))}});
        // Feedback is set on the first sale only and refunded on the second only, so an order flag
        // copied from just one sale, whichever it is, would fail a check below.
        sale(order, {{"date", Value(Date(100))}, {"xPaid", Value(c.firstPaid)}, {"xShipped", Value(true)},
                     {"trackingNumber", Value("EARLY")}, {"xFeedbackReceived", Value(true)}});
        sale(order, {{"date", Value(Date(200))}, {"xPaid", Value(c.secondPaid)}, {"xShipped", Value(true)},
                     {"trackingNumber", Value("LATE")}, {"refunded", Value(true)}});
    }
    auto& legacy = openOld();
    // Counting starts again so that the loop below builds the same buyer IDs in the same order as
    // the loop that wrote them.
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = legacy.executeFetchRequest(plat::cd::FetchRequest("EbayOrder").where(
            "buyerID", Op::Equal, Value(std::string("case-") + std::to_string(++n))));
        ASSERT_TRUE(rows && rows->size() == 1);
        auto order = LKEbayOrder::create(context());
        LKOrderConversion::updateEbayOrder(*order, *rows->front());
        EXPECT_EQ(order->transactionRecords().size(), 2u);
        EXPECT_EQ(order->paid(), c.expectPaid);
        EXPECT_TRUE(order->shipped());
        EXPECT_FALSE(order->feedbackReceived());  // only one sale had it
        EXPECT_FALSE(order->refunded());
        EXPECT_FALSE(order->returned());
        EXPECT_EQ(order->shipmentTrackingNumber(), "LATE");  // the sale with the latest date
    }
}

TEST_F(LKOrderConversionTest, OrderWithoutSalesHasNoTransactionsAndNoFlags) {
    oldOrder({{"orderID", Value("O-empty")}, {"amountPaid", Value(12.5)}, {"amountPaidCurrency", Value("GBP")},
              {"buyerCheckoutMessage", Value("Thanks")}, {"paidTime", Value(Date(50))}});
    openOld();
    auto order = convert("O-empty");
    // A converted order counts as read, although the old row made here says nothing about it.
    EXPECT_TRUE(order->isRead());
    EXPECT_TRUE(order->transactionRecords().empty());
    // Over no sales a plain conjunction would be true, so the empty case needs its own answer:
    // without sales each of these flags has to be false.
    for (bool flag : {order->paid(), order->shipped(), order->paymentInstructionsSent(), order->refunded(),
                      order->returned(), order->feedbackLeft(), order->feedbackReceived()})
        EXPECT_FALSE(flag);
    // The amount paid sits on the old order with a currency of its own, so it can be converted
    // with no sale or item to tell the site.
    ASSERT_TRUE(order->amountPaid().get());
    EXPECT_FLOAT_EQ(order->amountPaid()->amount(), 12.5f);
    EXPECT_EQ(order->amountPaid()->currencyCode(), "GBP");
    EXPECT_EQ(order->buyerCheckoutMessage(), "Thanks");
    EXPECT_EQ(order->paidTime(), Date(50));
    EXPECT_FALSE(order->address());
    EXPECT_FALSE(order->gspAddress());
    EXPECT_FALSE(order->accountID());
}

TEST_F(LKOrderConversionTest, AddressesAreCopiedAndAnUnnamedOneTakesTheEarliestBuyerName) {
    auto order = oldOrder({{"orderID", Value("O-1")}});
    auto address = old().insert("Address", {{"street", Value("Main St 1")}, {"street2", Value("Back")},
                                            {"city", Value("Berlin")}, {"postalCode", Value("10115")},
                                            {"stateOrProvince", Value("BE")}, {"countryCode", Value("DE")},
                                            {"countryName", Value("Germany")}, {"referenceID", Value("R-9")}});
    auto hub = old().insert("Address", {{"name", Value("Hub")}, {"city", Value("Erlanger")}});
    // Address rows are separate objects in the old store, linked to the order under two keys. The
    // first has no name and the second does, which is what the two name checks below depend on.
    order->setValue("address", Value(address));
    order->setValue("gspAddress", Value(hub));
    // Stored out of date order: the earlier sale's buyer names the address, the later one does not rename it.
    sale(order, {{"date", Value(Date(200))}, {"name", Value("Later Buyer")}});
    sale(order, {{"date", Value(Date(100))}, {"name", Value("Early Buyer")}});
    openOld();
    auto converted = convert("O-1");

    auto a = converted->address().get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name(), "Early Buyer");
    EXPECT_EQ(a->street(), "Main St 1");
    EXPECT_EQ(a->street2(), "Back");
    EXPECT_EQ(a->city(), "Berlin");
    EXPECT_EQ(a->postalCode(), "10115");
    EXPECT_EQ(a->stateOrProvince(), "BE");
    EXPECT_EQ(a->countryCode(), "DE");
    EXPECT_EQ(a->countryName(), "Germany");
    EXPECT_EQ(a->referenceID(), "R-9");
    EXPECT_FALSE(a->phone());
    auto h = converted->gspAddress().get();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name(), "Hub");  // a named address keeps its name
    EXPECT_EQ(h->city(), "Erlanger");
    // A missing old address is a normal input and gives null, not an empty record.
    EXPECT_EQ(LKOrderConversion::importLK6Address(nullptr, context()), nullptr);
}

TEST_F(LKOrderConversionTest, OrderWithoutAddressTakesTheFirstAddressKeptOnASale) {
    auto order = oldOrder({{"orderID", Value("O-1")}});
    // The first sale has the name but an empty address, the second an address with no name. The
    // result joins the two: the Hamburg address is taken because it has contents, and the buyer
    // name comes from the other sale.
    auto early = sale(order, {{"date", Value(Date(100))}, {"name", Value("Early Buyer")}});
    early->setValue("address", Value(old().insert("Address")));  // made with the sale, never filled
    auto late = sale(order, {{"date", Value(Date(200))}});
    late->setValue("address", Value(old().insert("Address", {{"city", Value("Hamburg")}, {"street", Value("Elbe 1")}})));
    oldOrder({{"orderID", Value("O-2")}});
    openOld();
    auto converted = convert("O-1");
    auto address = converted->address().get();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->city(), "Hamburg");
    EXPECT_EQ(address->street(), "Elbe 1");
    EXPECT_EQ(address->name(), "Early Buyer");
    // Nothing to take: no address.
    EXPECT_FALSE(convert("O-2")->address());
}

TEST_F(LKOrderConversionTest, TransactionTakesTheSaleTheItemAndTheOrdersIDs) {
    // The item's site decides two things below: the transaction's siteID and the currency of its
    // amounts, EUR. The old prices are texts without a currency.
    auto item = old().addItem("Red shoe", 10, {{"itemID", Value("1001")}, {"sku", Value("SKU-ITEM")},
                                               {"xSiteID", Value(Number::fromInt64(kGermany))}});
    auto order = oldOrder({{"orderID", Value("O-7")}, {"buyerID", Value("buyer7")}});
    sale(order, {{"item", Value(item)}, {"transactionID", Value("T-1")}, {"email", Value("b@example.com")},
                 {"date", Value(Date(100))}, {"xFeedbackGiven", Value(true)}, {"xPaymentInstructionSend", Value(true)},
                 {"paidTime", Value(Date(110))}, {"shippedTime", Value(Date(120))},
                 {"xQuantityPurchased", Value(Number::fromInt64(3))}, {"price", Value("12.50")},
                 {"finalValueFee", Value("1.25")}, {"shippingServiceCost", Value("4.9")},
                 {"shippingService", Value("DE_DHLPaket")}, {"trackingNumber", Value("TRACK")}});
    // This sale has a title and SKU of its own, which win over the item's; the first sale has
    // neither and falls back to them.
    sale(order, {{"item", Value(item)}, {"transactionID", Value("T-2")}, {"date", Value(Date(200))},
                 {"auctionTitle", Value("Sold as red shoe")}, {"sku", Value("SKU-OWN")}});
    openOld();
    auto converted = convert("O-7");
    auto transactions = converted->transactionRecords();
    ASSERT_EQ(transactions.size(), 2u);

    // Index 0 is T-1, which is both the earlier sale and the one inserted first. Its orderID and
    // buyerID come from the order, since the sale was given neither.
    const auto& t = *transactions[0];
    EXPECT_EQ(t.siteID(), kGermany);
    EXPECT_EQ(t.transactionID(), "T-1");
    EXPECT_EQ(t.itemID(), "1001");
    EXPECT_EQ(t.orderID(), "O-7");
    EXPECT_EQ(t.buyerID(), "buyer7");
    EXPECT_FALSE(t.accountID());
    EXPECT_EQ(t.buyerEmail(), "b@example.com");
    EXPECT_EQ(t.auctionTitle(), "Red shoe");  // the sale has no title of its own
    EXPECT_EQ(t.sku(), "SKU-ITEM");           // nor a SKU
    EXPECT_EQ(t.createdDate(), Date(100));
    EXPECT_TRUE(t.feedbackLeft());
    EXPECT_FALSE(t.feedbackReceived());
    EXPECT_TRUE(t.paymentInstructionsSent());
    EXPECT_FALSE(t.paid());
    EXPECT_EQ(t.paidTime(), Date(110));
    EXPECT_EQ(t.shippedTime(), Date(120));
    EXPECT_FALSE(t.refunded());
    EXPECT_EQ(t.quantityPurchased(), 3);
    EXPECT_EQ(t.shippingService(), "DE_DHLPaket");
    EXPECT_EQ(t.shipmentTrackingNumber(), "TRACK");
    EXPECT_FALSE(t.shippingCarrierUsed());  // the old carrier name is never stored
    // Three amounts are given as texts on the sale; the other three are absent there, and the
    // expected 0.0 stands for that.
    const struct {
        const char* name;
        sdb::Ref<LKAmount> amount;
        float value;
    } amounts[] = {{"totalPrice", t.totalPrice(), 12.5f},
                   {"finalValueFee", t.finalValueFee(), 1.25f},
                   {"shippingServiceCost", t.shippingServiceCost(), 4.9f},
                   {"itemCost", t.itemCost(), 0.0f},
                   {"actualShippingCost", t.actualShippingCost(), 0.0f},
                   {"shippingInsuranceCost", t.shippingInsuranceCost(), 0.0f}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.name);
        auto amount = a.amount.get();
        // An amount of 0.0 is stored as no amount, so none is made for one.
        if (a.value == 0.0f) {
            EXPECT_FALSE(amount);
            continue;
        }
        ASSERT_TRUE(amount);
        EXPECT_FLOAT_EQ(amount->amount(), a.value);
        EXPECT_EQ(amount->currencyCode(), "EUR");
        EXPECT_TRUE(context()->hasObjectWithStorageKeyOnDisk(amount->storageKey()));  // saved with the transaction
    }
    EXPECT_EQ(transactions[1]->auctionTitle(), "Sold as red shoe");
    EXPECT_EQ(transactions[1]->sku(), "SKU-OWN");
    // Reading the old store changed nothing in it.
    EXPECT_FALSE(legacy_->managedObjectContext()->hasChanges());
    // Only the first sale had these flags, so the order has neither.
    EXPECT_FALSE(converted->feedbackLeft());
    EXPECT_FALSE(converted->paymentInstructionsSent());
}

TEST_F(LKOrderConversionTest, OldSalesGiveCompactAddressTexts) {
    // T-1 belongs to an order with only a buyer address, T-2 to one that also has a hub address.
    // Together they show both sources of the ship-to text and two forms of the city line: 10115
    // Berlin, and Erlanger, KY 41025.
    auto order = oldOrder({{"orderID", Value("O-1")}});
    auto buyer = old().insert("Address", {{"street", Value("Main St 1")}, {"city", Value("Berlin")},
                                          {"postalCode", Value("10115")}, {"countryName", Value("Germany")}});
    order->setValue("address", Value(buyer));
    sale(order, {{"name", Value("Jo Buyer")}, {"transactionID", Value("T-1")}});
    auto hubOrder = oldOrder({{"orderID", Value("O-2")}});
    hubOrder->setValue("address", Value(old().insert("Address", {{"street", Value("Elm 2")}})));
    hubOrder->setValue("gspAddress",
                       Value(old().insert("Address", {{"name", Value("GSP")}, {"referenceID", Value("Ref 42")},
                                                      {"street", Value("1850 Airport Blvd")},
                                                      {"city", Value("Erlanger")}, {"stateOrProvince", Value("KY")},
                                                      {"postalCode", Value("41025")},
                                                      {"countryName", Value("United States")}})));
    sale(hubOrder, {{"name", Value("Sam")}, {"transactionID", Value("T-2")}});
    auto& legacy = openOld();
    // Sorted by transaction ID so that the two rows can be told apart by position: T-1 first, then
    // T-2.
    auto sales = legacy.executeFetchRequest(plat::cd::FetchRequest("ItemTransaction").sortedBy("transactionID"));
    ASSERT_TRUE(sales && sales->size() == 2);
    auto first = std::dynamic_pointer_cast<LKEbayItemTransaction>((*sales)[0]);
    auto second = std::dynamic_pointer_cast<LKEbayItemTransaction>((*sales)[1]);
    ASSERT_TRUE(first && second);
    // The address has no name: the sale's stored buyer name stands in.
    EXPECT_EQ(first->buyerAddressString(), "Jo Buyer\nMain St 1\n10115 Berlin\nGermany");
    // Without a hub address the goods ship to the buyer, so both texts are equal.
    EXPECT_EQ(first->shipToAddressString(), first->buyerAddressString());
    EXPECT_EQ(first->valueForKey("buyerAddressString"), Value("Jo Buyer\nMain St 1\n10115 Berlin\nGermany"));
    // The hub address is where it ships; the buyer address lacks city and postal code.
    EXPECT_EQ(second->shipToAddressString(), "GSP\nRef 42\n1850 Airport Blvd\nErlanger, KY 41025\nUnited States");
    // The incomplete address gives no text at all instead of its street alone, and a null address
    // is answered in the same way.
    EXPECT_EQ(second->buyerAddressString(), std::nullopt);
    EXPECT_EQ(second->addressStringFromAddress(nullptr), std::nullopt);
}

// A transaction that already holds a sale's values is left alone in them: each set of an unchanged value would be a
// tracked change, and a status flag's set also looks up the order and writes it. The amounts are made anew each time.
TEST_F(LKOrderConversionTest, ConvertingASaleAgainChangesOnlyItsAmounts) {
    auto item = old().addItem("Red shoe", 10, {{"itemID", Value("1001")}});
    auto order = oldOrder({{"orderID", Value("O-7")}, {"buyerID", Value("buyer7")}});
    sale(order, {{"item", Value(item)}, {"transactionID", Value("T-1")}, {"email", Value("b@example.com")},
                 {"date", Value(Date(100))}, {"xFeedbackGiven", Value(true)}, {"xPaid", Value(true)},
                 {"paidTime", Value(Date(110))}, {"price", Value("12.50")}, {"trackingNumber", Value("TRACK")}});
    openOld();
    auto converted = convert("O-7");
    auto transactions = converted->transactionRecords();
    ASSERT_EQ(transactions.size(), 1u);
    // The second conversion needs the old sale itself, which is reached through the order's
    // transactions relation.
    const Value sales = readBack("O-7")->valueForKey("transactions");
    ASSERT_TRUE(sales.array() && sales.array()->size() == 1);
    auto oldSale = sales.array()->front().objectAs<LKEbayItemTransaction>();
    ASSERT_TRUE(oldSale);

    // Recording has to begin after the first conversion and before the second. Started earlier, it
    // would also hold the changes of the first filling, and the check would fail.
    lktest::ChangedKeys changes(transactions[0]);
    LKOrderConversion::updateTransaction(*transactions[0], *oldSale, *converted);
    // The six amount keys are left out because their records are replaced on each run; another key
    // in the list means a value was set again although it had not changed.
    EXPECT_EQ(changes.keysOtherThan({"finalValueFee", "actualShippingCost", "totalPrice", "itemCost",
                                     "shippingInsuranceCost", "shippingServiceCost"}),
              std::vector<std::string>{});
    EXPECT_TRUE(transactions[0]->paid());
    EXPECT_EQ(transactions[0]->shipmentTrackingNumber(), "TRACK");
}
