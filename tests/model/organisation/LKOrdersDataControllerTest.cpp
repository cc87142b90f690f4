// Orders, PayPal and eBay-message sections: their lookups, the transaction cache, deleted-order markers and the
// refusals of order deletion.
#include "model/organisation/LKOrdersDataController.h"

#include <algorithm>
#include <set>

#include "QFKit/NSDate+QFExtensions.h"
#include "model/organisation/LKDeletedOrder.h"
#include "model/organisation/LKEbayMessage.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKMessagesDataController.h"
#include "model/organisation/LKPayPalDataController.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "tests/model/organisation/SectionControllerFixture.h"

namespace {

// Stores orders, payments and messages through the fixture's context and reads them back through
// the controllers' lookups. The orders controller is shared by the tests, while the PayPal and
// message tests create their own over the same manager. Most cases pair a hit with the input that
// must find nothing, such as an empty or missing ID, a deleted record or an ambiguous one. Tests
// that delete or forget something check the state before it too, so the order of their calls
// matters.
class LKOrdersDataControllerTest : public lktest::SectionControllerTest {
protected:
    void SetUp() override {
        SectionControllerTest::SetUp();
        orders_ = LKOrdersDataController::create(manager());
    }
    // Transaction and item IDs are derived from the order ID: order "O2" with two transactions
    // gets O2-T0 with O2-I0 and O2-T1 with O2-I1. Each transaction is saved by itself before it is
    // added, as the order is stored with a plain save.
    std::shared_ptr<LKEbayOrder> order(const std::string& orderID, std::optional<std::string> accountID,
                                       int transactions) {
        auto o = LKEbayOrder::create(context());
        o->setOrderID(orderID);
        o->setAccountID(std::move(accountID));
        for (int i = 0; i < transactions; ++i) {
            auto t = LKEbayOrderTransaction::create(context());
            t->setTransactionID(orderID + "-T" + std::to_string(i));
            t->setItemID(orderID + "-I" + std::to_string(i));
            t->save();
            o->addTransaction(t);
        }
        o->save();
        keep_.push_back(o);
        return o;
    }
    std::shared_ptr<LKOrdersDataController> orders_;
};

}  // namespace

TEST_F(LKOrdersDataControllerTest, TransactionCacheFetchesOnceUntilAnOrderIsDeleted) {
    auto single = order("O1", std::string("acc"), 1);
    // Puts the order in the root group beside the trash, so that the child count after the
    // deletion can show that its entry has gone too. Adding it must not fill the transaction
    // cache.
    orders_->addItem(single, orders_->rootGroup(), false);
    EXPECT_TRUE(orders_->eBayOrderTransactionWithIDCache().empty());
    auto first = orders_->orderTransactionWithID(std::string("O1-T0"));
    ASSERT_TRUE(first);
    EXPECT_EQ(orders_->eBayOrderTransactionWithIDCache().size(), 1u);
    EXPECT_EQ(orders_->orderTransactionWithID(std::string("O1-T0")), first);  // the cached record itself
    EXPECT_FALSE(orders_->orderTransactionWithID(std::string("missing")));
    EXPECT_EQ(orders_->eBayOrderTransactionWithIDCache().size(), 1u);  // a miss is not cached
    EXPECT_FALSE(orders_->orderTransactionWithID(std::nullopt));

    // Allowed because the account matches and the order has a single transaction. The cache must
    // be emptied with it, or the lookup could go on answering a transaction of the deleted order.
    orders_->deleteEbayOrderWithOrderID(std::string("O1"), std::string("acc"));
    EXPECT_TRUE(orders_->eBayOrderTransactionWithIDCache().empty());
    EXPECT_FALSE(orders_->orderWithID(std::string("O1")));
    EXPECT_TRUE(orders_->rootGroup()->childCount() == 1);  // only the trash is left
    EXPECT_FALSE(orders_->orderWithIDIsDeleted(std::string("O1")));  // deleting adds no marker
}

// Each order breaks one condition: O2 has two transactions, O3 has no account and O4 belongs to
// another account. A refusal is silent, so the test can only see it by finding the orders still
// there.
TEST_F(LKOrdersDataControllerTest, OrderDeletionIsRefusedForOtherAccountsAndSeveralTransactions) {
    auto two = order("O2", std::string("acc"), 2);
    auto noAccount = order("O3", std::nullopt, 1);
    auto other = order("O4", std::string("other"), 1);
    orders_->deleteEbayOrderWithOrderID(std::string("O2"), std::string("acc"));
    // A missing account on both sides does not count as a match.
    orders_->deleteEbayOrderWithOrderID(std::string("O3"), std::nullopt);
    orders_->deleteEbayOrderWithOrderID(std::string("O4"), std::string("acc"));
    // An unknown order ID must pass without an error.
    orders_->deleteEbayOrderWithOrderID(std::string("missing"), std::string("acc"));
    for (const char* id : {"O2", "O3", "O4"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(orders_->orderWithID(std::string(id)));
    }
}

TEST_F(LKOrdersDataControllerTest, DeletedOrderMarkersAndLookups) {
    orders_->addDeletedOrderWithID(std::string("D1"));
    orders_->addDeletedOrderWithID(std::string("D1"));
    orders_->addDeletedOrderWithID(std::nullopt);
    // The second D1 adds no further record and the missing ID adds none, so one marker remains
    // from three calls.
    EXPECT_EQ(context()->allObjectsOfClass(LKDeletedOrder::classInfo()).size(), 1u);
    EXPECT_TRUE(orders_->orderWithIDIsDeleted(std::string("D1")));
    EXPECT_FALSE(orders_->orderWithIDIsDeleted(std::nullopt));
    orders_->forgetAllDeletedOrderIDs();
    EXPECT_FALSE(orders_->orderWithIDIsDeleted(std::string("D1")));

    // Of two orders with one external transaction ID, the greater order ID wins.
    auto a = order("100", std::nullopt, 1);
    auto b = order("200", std::nullopt, 1);
    for (const auto& o : {a, b}) {
        // Both orders carry the same external ID, so the lookup has to choose: "200" is greater
        // than "100", which makes b the answer.
        o->setExternalTransactionIDs(plat::Array{plat::Value("EXT")});
        o->save();
    }
    ASSERT_TRUE(orders_->orderForExternalTransactionID("EXT"));
    EXPECT_EQ(orders_->orderForExternalTransactionID("EXT")->uuid(), b->uuid());
    EXPECT_FALSE(orders_->orderForExternalTransactionID(""));

    a->setBuyerID(std::string("buyer"));
    a->save();
    // The buyer is set on order a only. Its helper-made item ID 100-I0 matches, and the unknown ID
    // beside it is passed over. If none of the IDs matches, the answer is empty as an optional,
    // not an empty list.
    auto bought = orders_->orderTransactionsForEbayBuyer("buyer", {"100-I0", "unknown"});
    ASSERT_TRUE(bought);
    ASSERT_EQ(bought->size(), 1u);
    EXPECT_EQ((*bought)[0]->transactionID(), "100-T0");
    EXPECT_FALSE(orders_->orderTransactionsForEbayBuyer("buyer", {"unknown"}));
    EXPECT_EQ(orders_->orderTransactionsWithItemID(std::string("200-I0"))->size(), 1u);
    EXPECT_FALSE(orders_->orderTransactionsWithItemID(std::nullopt));
    // The two orders made above were never marked as read, so both count.
    EXPECT_EQ(orders_->unreadOrderCount(), 2u);

    b->setShipmentTrackingNumber(std::string("TRACK"));
    b->save();
    EXPECT_FALSE(orders_->orderWithShipmentTrackingNumber(""));
    // An empty key list does not restrict the hook, so the tracking number is found. Naming only
    // buyerID shuts it out.
    auto found = orders_->additionalSearchResultsForSearchString("TRACK", {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uuid(), b->uuid());
    EXPECT_TRUE(orders_->additionalSearchResultsForSearchString("TRACK", {"buyerID"}).empty());
    // The full search can be skipped only while the tracking number is the sole key.
    EXPECT_FALSE(orders_->needsToRunFullSearchForSearchString("TRACK", {"shipmentTrackingNumber"}));
    EXPECT_TRUE(orders_->needsToRunFullSearchForSearchString("TRACK", {"buyerID", "shipmentTrackingNumber"}));
    EXPECT_EQ(orders_->titleForSearchKeyMenuItem(std::string("buyerName")), "Buyer name");
    EXPECT_FALSE(orders_->titleForSearchKeyMenuItem(std::string("sellerID")));
}

TEST_F(LKOrdersDataControllerTest, PayPalLookupsNeverAnswerDeletedTransactions) {
    auto paypal = LKPayPalDataController::create(manager());
    // All transactions share one account and are marked new, so the counts below differ only by
    // address and by the deleted flag.
    auto make = [&](const std::string& id, const std::string& email, bool deleted) {
        auto t = LKPayPalTransaction::create(context());
        t->setTransactionID(id);
        t->setReceiverEmail(email);
        t->setAccountID(std::string("acc"));
        t->setIsNew(true);
        t->setDeleted(deleted);
        t->save();
        keep_.push_back(t);
        return t;
    };
    auto live = make("P1", "a@example.com", false);
    make("P2", "a@example.com", true);
    make("P3", "b@example.com", false);
    make("P3", "c@example.com", false);

    // Without an address and an account there is no filter, and the answer is empty instead of
    // being all transactions.
    EXPECT_FALSE(paypal->paypalTransactionsForReceiverEmailAddress("", "", nullptr));
    auto byMail = paypal->paypalTransactionsForReceiverEmailAddress("a@example.com", "", nullptr);
    ASSERT_TRUE(byMail);
    // P2 has the same address but is deleted, so P1 alone remains.
    ASSERT_EQ(byMail->size(), 1u);
    EXPECT_EQ((*byMail)[0]->uuid(), live->uuid());
    // The account alone is filter enough. P1 and the two P3 records make 3, and the deleted P2 is
    // left out.
    EXPECT_EQ(paypal->paypalTransactionsForReceiverEmailAddress("", "acc", nullptr)->size(), 3u);
    // For the count, unlike the list above, an empty address means every address.
    EXPECT_EQ(paypal->newTransactionCountForReceiverEmailAddress(""), 3u);
    EXPECT_EQ(paypal->newTransactionCountForReceiverEmailAddress("a@example.com"), 1u);
    EXPECT_EQ(paypal->paypalTransactionWithTransactionID("P1")->uuid(), live->uuid());
    EXPECT_FALSE(paypal->paypalTransactionWithTransactionID("P3"));  // not unique
    EXPECT_FALSE(paypal->paypalTransactionWithTransactionID(""));
    EXPECT_FALSE(paypal->paypalTransactionsForAuctionBuyerID(""));
    EXPECT_EQ(paypal->transactionWithUUID(live->uuid())->transactionID(), "P1");
}

TEST_F(LKOrdersDataControllerTest, MessageIDsOfAnAccountComeFromTheIndex) {
    auto messages = LKMessagesDataController::create(manager());
    auto make = [&](const std::string& account, const std::string& messageID, bool read) {
        auto m = LKEbayMessage::create(context());
        m->setAccountID(account);
        m->setEbayMessageID(messageID);
        m->setRead(read);
        m->save();
        keep_.push_back(m);
        return m;
    };
    make("seller", "M1", false);
    make("seller", "M#2", true);
    make("seller2", "M3", false);
    make("other", "M4", false);

    // The cut is after the first "#"; the prefix match also takes accounts that begin with the ID.
    EXPECT_EQ(messages->allEbayMessageIDsForAccountID(std::string("seller")),
              (std::set<std::string>{"M1", "M#2", "M3"}));
    EXPECT_EQ(messages->allEbayMessageIDsForAccountID(std::string("seller2")), std::set<std::string>{"M3"});
    EXPECT_THROW(messages->allEbayMessageIDsForAccountID(std::nullopt), qf::InternalInconsistency);

    // An empty account and a missing one both count over all accounts: M1, M3 and M4 are unread
    // and M#2 is read.
    EXPECT_EQ(messages->unreadMessageCountForAccountID(std::string("")), 3u);
    EXPECT_EQ(messages->unreadMessageCountForAccountID(std::nullopt), 3u);
    // Here the account must match in full: seller2's M3 is not counted, and M#2 is read, which
    // leaves M1.
    EXPECT_EQ(messages->unreadMessageCountForAccountID(std::string("seller")), 1u);
    // Both of the seller's messages, read or not. Unlike the ID query, this one does not take
    // seller2 along.
    EXPECT_EQ(messages->allEbayMessagesForAccountID("seller")->size(), 2u);
    EXPECT_FALSE(messages->allEbayMessagesForAccountID("nobody"));
    EXPECT_EQ(messages->ebayMessageWitheBayMessageID("M#2")->accountID(), "seller");
}

TEST_F(LKOrdersDataControllerTest, UnreadMessagesLeaveOutReadAndDeletedOnes) {
    auto messages = LKMessagesDataController::create(manager());
    struct Message {
        const char* account;
        const char* id;
        bool read;
        bool deleted;
    };
    // One message is read and one is unread but deleted, so each reason for leaving a message out
    // is tested by itself.
    for (const Message& m : {Message{"seller", "U1", false, false}, Message{"seller", "R1", true, false},
                             Message{"seller", "D1", false, true}, Message{"other", "U2", false, false}}) {
        auto message = LKEbayMessage::create(context());
        message->setAccountID(std::string(m.account));
        message->setEbayMessageID(std::string(m.id));
        message->setRead(m.read);
        message->setDeleted(m.deleted);
        message->save();
        keep_.push_back(message);
    }
    // A missing and an empty account both stand for all accounts. An unknown one gives an empty
    // list, which can be looped over without a check.
    const std::pair<std::optional<std::string>, std::set<std::string>> cases[] = {
        {std::nullopt, {"U1", "U2"}}, {std::string(""), {"U1", "U2"}}, {std::string("seller"), {"U1"}},
        {std::string("nobody"), {}}};
    for (const auto& [account, expected] : cases) {
        SCOPED_TRACE(account.value_or("(nil)"));
        // Collected as a set, since the order of the messages is not part of the test.
        std::set<std::string> ids;
        for (const auto& message : messages->unreadMessagesForAccountID(account)) {
            ids.insert(message->ebayMessageID().value_or(""));
        }
        EXPECT_EQ(ids, expected);
    }

    auto dated = LKEbayMessage::create(context());
    // Without a creation date the derived string is nil, also when read by key.
    EXPECT_TRUE(dated->valueForKey("creationDateString").isNil());
    dated->setCreationDate(plat::Date(800000000.0));
    // Compared with the formatter's own result and not with a fixed text, because a localized date
    // can differ between machines.
    EXPECT_EQ(dated->creationDateString(), shortLocalizedString(plat::Date(800000000.0)));
}
