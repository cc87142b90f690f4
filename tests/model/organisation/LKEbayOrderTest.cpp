// eBay orders and their transactions: flags as conjunctions over the transactions, lookups and derived values.
#include <gtest/gtest.h>

#include <flatbuffers/flexbuffers.h>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "tests/support/StoreFixture.h"

namespace {

// Each test starts with a saved order "100-200" that has no transactions, in a store of its own.
class LKEbayOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        order = LKEbayOrder::create(store.context());
        order->setOrderID("100-200");
        order->save();
    }
    // The IDs are set before the transaction joins the order, and joining gives it the order's ID.
    // The save comes last so that the stored record includes that ID as well.
    std::shared_ptr<LKEbayOrderTransaction> transaction(const std::string& itemID, const std::string& transactionID) {
        auto t = LKEbayOrderTransaction::create(store.context());
        t->setItemID(itemID);
        t->setTransactionID(transactionID);
        order->addTransaction(t);
        t->save();
        return t;
    }

    // Declared before the order, so the order is released before the store it lives in.
    lktest::StoreFixture store;
    std::shared_ptr<LKEbayOrder> order;
};

TEST_F(LKEbayOrderTest, NewTransactionHasItsDefaults) {
    auto t = LKEbayOrderTransaction::create(store.context());
    EXPECT_FALSE(t->paid());
    // The default carrier is a marker text, not an empty value, so haveShippingCarrier has to
    // recognise it and answer false.
    EXPECT_EQ(t->shippingCarrierUsed(), "__NO_CARRIER__");
    EXPECT_FALSE(t->haveShippingCarrier());
    // Without an order ID there is nothing to look up, and the answer is null.
    EXPECT_EQ(t->order(), nullptr);
    EXPECT_FALSE(order->isRead());
}

TEST_F(LKEbayOrderTest, TransactionFindsItsOrderThroughTheOrderIDIndex) {
    EXPECT_EQ(store.context()->allIndexedValuesForClass(LKEbayOrder::classInfo(), "orderID"),
              std::vector<std::string>{"100-200"});
    auto t = transaction("1", "a");
    // The transaction reaches its order by looking up the ID it received from addTransaction.
    ASSERT_EQ(t->order(), order);
    // The index follows a change before it is saved; the old ID no longer leads to the order.
    order->setOrderID("100-300");
    // The transaction still carries "100-200", which no order has any more; renaming an order does
    // not carry its transactions along.
    EXPECT_EQ(t->order(), nullptr);
    t->setOrderID("100-300");
    EXPECT_EQ(t->order(), order);
    // After a reopen the index is on disk.
    const auto orderKey = order->storageKey(), transactionKey = t->storageKey();
    order->save();
    t->save();
    // Both objects are let go before the reopening, so what comes back has to be read from disk.
    t.reset();
    order.reset();
    auto context = store.reopen();
    auto reloaded = std::dynamic_pointer_cast<LKEbayOrderTransaction>(context->objectForStorageKey(transactionKey));
    ASSERT_TRUE(reloaded);
    ASSERT_TRUE(reloaded->order());
    // The earlier order object no longer exists, so identity is checked by storage key.
    EXPECT_EQ(reloaded->order()->storageKey(), orderKey);
}

TEST_F(LKEbayOrderTest, EachFlagIsTheConjunctionOverTheTransactions) {
    // Pairs the setter on the transaction with the getter on the order, so one loop can run the
    // same steps for each flag.
    struct Flag {
        const char* key;
        void (LKEbayOrderTransaction::*set)(bool);
        bool (LKEbayOrder::*get)() const;
    };
    const Flag flags[] = {
        {"paid", &LKEbayOrderTransaction::setPaid, &LKEbayOrder::paid},
        {"shipped", &LKEbayOrderTransaction::setShipped, &LKEbayOrder::shipped},
        {"paymentInstructionsSent", &LKEbayOrderTransaction::setPaymentInstructionsSent,
         &LKEbayOrder::paymentInstructionsSent},
        {"refunded", &LKEbayOrderTransaction::setRefunded, &LKEbayOrder::refunded},
        {"returned", &LKEbayOrderTransaction::setReturned, &LKEbayOrder::returned},
        {"feedbackLeft", &LKEbayOrderTransaction::setFeedbackLeft, &LKEbayOrder::feedbackLeft},
        {"feedbackReceived", &LKEbayOrderTransaction::setFeedbackReceived, &LKEbayOrder::feedbackReceived},
    };
    auto first = transaction("1", "a");
    auto second = transaction("2", "b");
    EXPECT_EQ(first->orderID(), "100-200");
    for (const Flag& flag : flags) {
        SCOPED_TRACE(flag.key);
        ((*first).*flag.set)(true);
        // Setting a flag on a transaction updates the order at once, without a call on the order.
        // With (true, false) the result is still false.
        EXPECT_FALSE(((*order).*flag.get)()) << "one transaction of two";
        ((*second).*flag.set)(true);
        EXPECT_TRUE(((*order).*flag.get)());
        ((*first).*flag.set)(false);
        // The order's flag is worked out again on each change and does not stick: (true, true)
        // gave true, and (false, true) takes it back.
        EXPECT_FALSE(((*order).*flag.get)());
    }
    // Every flag change saved the order.
    EXPECT_FALSE(order->isDirty());
}

TEST_F(LKEbayOrderTest, TrackingNumberFollowsTheLastTransactionSet) {
    auto first = transaction("1", "a");
    auto second = transaction("2", "b");
    first->setShipmentTrackingNumber("T1");
    second->setShipmentTrackingNumber("T2");
    // The order has room for one number, so "T2" replaces "T1" instead of being added to it.
    EXPECT_EQ(order->shipmentTrackingNumber(), "T2");
}

TEST_F(LKEbayOrderTest, AddedTransactionBringsEveryFlagAndItsTrackingNumber) {
    auto first = transaction("1", "a");
    first->setPaid(true);
    first->setShipped(true);
    auto second = LKEbayOrderTransaction::create(store.context());
    // These values are set before the transaction belongs to the order, so no setter can pass them
    // on; addTransaction has to take them over itself.
    second->setPaid(true);
    second->setFeedbackLeft(true);
    second->setShipmentTrackingNumber("T9");
    order->addTransaction(second);
    EXPECT_TRUE(order->paid()) << "both paid";
    EXPECT_FALSE(order->shipped()) << "the new one is not shipped";
    EXPECT_FALSE(order->feedbackLeft()) << "the first has no feedback";
    EXPECT_FALSE(order->refunded());
    EXPECT_EQ(order->shipmentTrackingNumber(), "T9");
    EXPECT_EQ(second->orderID(), "100-200");

    // A transaction the order does not list changes none of them.
    auto foreign = LKEbayOrderTransaction::create(store.context());
    // This transaction is unpaid and has no tracking number. If it were counted, paid would drop
    // to false, and "T9" might be lost.
    foreign->setShipped(true);
    order->updateStatusFromTransaction(*foreign);
    EXPECT_TRUE(order->paid());
    EXPECT_EQ(order->shipmentTrackingNumber(), "T9");
}

TEST_F(LKEbayOrderTest, ForeignTransactionChangesNothing) {
    auto mine = transaction("1", "a");
    auto foreign = LKEbayOrderTransaction::create(store.context());
    // The value passed is true, but it comes from a transaction the order does not list, so the
    // order stays unpaid.
    order->updateBoolValue(true, "paid", *foreign);
    EXPECT_FALSE(order->paid());
    order->addTransaction(mine);  // already listed: nothing changes
    order->addTransaction(nullptr);
    // Adding a listed transaction again and adding null are both ignored, which leaves the one
    // entry from the helper.
    EXPECT_EQ(order->transactions()->size(), 1u);
}

TEST_F(LKEbayOrderTest, LookupsAndDerivedValues) {
    // The count is of the items beyond the first, and an empty order gives "+0" and not a negative
    // number. With two transactions it becomes "+1".
    EXPECT_EQ(order->itemCountString(), "+0");
    auto first = transaction("111", "7");
    auto second = transaction("222", "8");
    first->setQuantityPurchased(2);
    second->setQuantityPurchased(3);
    first->setTotalPrice(LKAmount::create(store.context(), 1.5f, "EUR"));
    second->setTotalPrice(LKAmount::create(store.context(), 2.0f, "USD"));
    EXPECT_EQ(order->transactionWithID("8"), second);
    EXPECT_EQ(order->transactionWithEbayItemID("111"), first);
    // The line item ID is the item ID and the transaction ID joined by a hyphen. Exactly two parts
    // are accepted: "222-8-1" has one too many and "222" one too few, and both find nothing.
    EXPECT_EQ(order->transactionWithOrderLineItemID("222-8"), second);
    EXPECT_EQ(order->transactionWithOrderLineItemID("222-8-1"), nullptr);
    EXPECT_EQ(order->transactionWithOrderLineItemID("222"), nullptr);
    EXPECT_EQ(order->quantityPurchased(), 5);
    EXPECT_EQ(order->itemCountString(), "+1");
    auto total = order->totalPrice();
    // Each price is multiplied by its quantity: 2 x 1.5 + 3 x 2.0 = 3 + 6 = 9. Adding the prices
    // alone would give 3.5.
    EXPECT_FLOAT_EQ(total->amount(), 9.0f);
    // The currency is that of the first transaction. The second price is in USD and enters the sum
    // by its bare number, without conversion.
    EXPECT_EQ(total->currencyCode(), "EUR");
}

TEST_F(LKEbayOrderTest, FirstTransactionValuesAndFeesAnswerByName) {
    const char* const names[] = {"buyerEmail", "firstListingTitle", "firstItemID", "totalPayPalFeesLocalizedString"};
    // With neither a transaction nor a payment these names answer nil, so a caller asking by name
    // needs no check for an empty order.
    for (const char* name : names) EXPECT_TRUE(order->valueForKey(name).isNil()) << name;
    EXPECT_EQ(order->marketplace(), "eBay");

    auto first = transaction("111", "7");
    first->setBuyerEmail(std::string("ann@example.com"));
    first->setAuctionTitle(std::string("Lamp"));
    // A second title makes sure that the value really comes from the first transaction and not
    // from the latest one added.
    transaction("222", "8")->setAuctionTitle(std::string("Chair"));
    EXPECT_EQ(order->valueForKey("buyerEmail"), plat::Value("ann@example.com"));
    EXPECT_EQ(order->valueForKey("firstListingTitle"), plat::Value("Lamp"));
    EXPECT_EQ(order->valueForKey("firstItemID"), plat::Value("111"));

    auto payment = LKPayPalTransaction::create(store.context());
    auto fee = LKAmount::create(store.context(), 0.65f, std::string("EUR"));
    payment->setFee(fee);
    order->setCachedPaypalTransaction(payment);
    // Compares pointers: the order hands out the payment's own fee object, not an equal copy.
    EXPECT_EQ(order->totalPayPalFees(), fee);
    EXPECT_EQ(order->totalPayPalFeesLocalizedString(), fee->localizedCurrencyString());
    EXPECT_EQ(order->totalPriceLocalizedString(), order->totalPrice()->localizedCurrencyString());
}

TEST_F(LKEbayOrderTest, CheckoutNotCompletedMessageShowsForSixtyDays) {
    constexpr double kDay = 86400.0;
    struct Case {
        const char* name;
        int64_t checkoutStatus;
        std::optional<double> daysAgo;
        bool shown;
    };
    // Only checkout status 0 can show the message, and a missing creation time counts as recent.
    // The ages of 59 and 61 days keep a full day from the limit, so the time that passes while the
    // test runs cannot tip a case.
    const Case cases[] = {{"no creation time", 0, std::nullopt, true},
                          {"created today", 0, 0.0, true},
                          {"created 59 days ago", 0, 59.0, true},
                          {"created 61 days ago", 0, 61.0, false},
                          {"checkout completed", 1, 0.0, false},
                          {"checkout complete", 2, std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One order serves all cases, so both inputs are set each time; a case without a date must
        // clear the one left by an earlier case.
        order->setCheckoutStatus(c.checkoutStatus);
        order->setCreatedTime(c.daysAgo ? std::optional<plat::Date>(plat::Date(
                                              plat::Date::now().timeIntervalSinceReferenceDate() - *c.daysAgo * kDay))
                                        : std::nullopt);
        EXPECT_EQ(order->showCheckoutNotCompletedMessage(), c.shown);
        // The lookup by name has to agree with the direct call.
        EXPECT_EQ(order->valueForKey("showCheckoutNotCompletedMessage").boolValue(), c.shown);
    }
    order->setCreatedTime(plat::Date(800000000.0));
    // The qualified call asks LKOrder's own title, even if the derived class answers title
    // differently.
    EXPECT_EQ(order->orderDate(), order->LKOrder::title());
    // Needed besides the comparison above, which two missing values would also pass.
    EXPECT_TRUE(order->orderDate().has_value());
}

TEST_F(LKEbayOrderTest, SortableStateTakesTheFirstRuleThatHolds) {
    // The conditions pile up and none is taken back, so each step shows the new one outranking
    // those already set. At the end the order is read, checked out, shipped, paid and returned,
    // and returned decides with 8.
    EXPECT_EQ(order->sortableState(), 0);
    order->setIsRead(true);
    EXPECT_EQ(order->sortableState(), 1);
    order->setCheckoutStatus(2);
    EXPECT_EQ(order->sortableState(), 2);
    order->setShipped(true);
    // Shipped outranks a completed checkout even while the order is unpaid; payment then lifts 4
    // to 5.
    EXPECT_EQ(order->sortableState(), 4);
    order->setPaid(true);
    EXPECT_EQ(order->sortableState(), 5);
    order->setReturned(true);
    EXPECT_EQ(order->sortableState(), 8);
    EXPECT_EQ(order->localizedStateString(), "Returned");
}

TEST_F(LKEbayOrderTest, PrivateCommentsAppendAsPlainText) {
    EXPECT_EQ(order->privateCommentString(), std::nullopt);
    order->appendComment("first");
    order->appendComment("second");
    // The line break goes only between comments: the first one, added to an order without notes,
    // gets none in front of it.
    EXPECT_EQ(order->privateCommentString(), "first\nsecond");
    order->setPrivateCommentString(std::nullopt);
    // Clearing the text removes the stored notes altogether instead of leaving an empty text
    // behind.
    EXPECT_FALSE(order->privateNotesData());
}

TEST_F(LKEbayOrderTest, PrivateNotesAreStoredAsAnArchivedAttributedString) {
    // The euro sign lies outside ASCII, so a wrong text encoding on the way to disk and back would
    // show.
    order->setPrivateCommentString("Call before shipping \u20ac");
    ASSERT_TRUE(order->save());
    const std::string key = order->storageKey();
    const auto bytes = store.context()->dataForStorageKey(key);
    ASSERT_TRUE(bytes);
    // Asks for the notes under their plain name and has to find nothing, because the archive is
    // kept under a separate key.
    const plat::Dictionary stored = SDBFlexBuffersEncoder::valueForKeys({"privateNotesData"}, *bytes);
    EXPECT_TRUE(stored.empty()) << "the notes are not stored as data";
    // The archive names its class, and the text keeps the system text colour.
    const auto root = flexbuffers::GetRoot(bytes->data(), bytes->size()).AsMap();
    // The root only points into the bytes read above, so those must stay alive while it is used.
    // The archived form has "#archive" added to the property name.
    const auto archive = root["privateNotesData#archive"].AsBlob();
    // A missing key gives an empty blob and not an error, so the size is checked before anything
    // is decoded.
    ASSERT_GT(archive.size(), 0u);
    const plat::Value decoded =
        sdb::ArchiveCoder::unarchive(plat::Data(archive.data(), archive.data() + archive.size()));
    auto notes = decoded.objectAs<lk::StoredAttributedString>();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->className(), "NSAttributedString");
    // One run means that the whole text shares its attributes; the check also guards the index
    // below.
    ASSERT_EQ(notes->text().runs().size(), 1u);
    // Compared as an optional, because a colour of zero is not the same as having no colour.
    EXPECT_EQ(notes->text().runs()[0].attributes.color, std::optional<uint32_t>(0x000000));

    // Drops the object in memory first, so the text compared below comes from decoding the stored
    // archive.
    order.reset();
    store.reopen();
    auto reloaded = std::dynamic_pointer_cast<LKEbayOrder>(store.context()->objectForStorageKey(key));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->privateCommentString(), "Call before shipping \u20ac");
}

}  // namespace
