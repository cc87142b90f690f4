// PayPal payments and eBay messages of the previous version: flags and amounts over their stored numbers, the item a
// payment or message is about, and the archives of both.
#include "LK6_Sources/LK6PayPalTransaction.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LK6EbayMessage.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/NotificationCenter.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

using LK6PayPalTransactionTest = lktest::LegacyObjectTest;

// Sets values through the typed accessors and reads them back by key, then watches for the
// notification that marking a payment as deleted must post.
TEST_F(LK6PayPalTransactionTest, FlagsAmountsAndAddress) {
    auto p = row<LK6PayPalTransaction>("PayPalTransaction");
    ASSERT_TRUE(p);
    // The payment was made without an address, so the setter has to supply the address row. The
    // city is then readable both there and through the payment's own cityName key.
    p->setCityName(Value("Bern"));
    EXPECT_EQ(p->valueForKey("address").objectAs<cd::ManagedObject>()->valueForKey("city"), Value("Bern"));
    EXPECT_EQ(p->valueForKey("cityName"), Value("Bern"));
    p->setGrossAmount(19.9);
    EXPECT_EQ(p->valueForKey("grossAmount"), Value(19.9));
    // No fee was ever set: nil keeps "unknown" apart from a fee of 0.
    EXPECT_TRUE(p->feeAmountNumber().isNil()) << "the stored number, nil when none";
    p->setIsNew(true);
    EXPECT_EQ(p->readStateIndicatorImageName(), std::optional<std::string>("unreadMessage"));

    // Declared before the token, so the counter outlives it; the callback captures it by
    // reference.
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kLKPayPalTransactionsChangedNotification, nullptr,
                                                                 [&](const Notification&) { ++posts; });
    // Deleting sets a flag and leaves the object usable, so deleted() can still be asked. One
    // change must post one notification.
    p->setDeleted(true);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(p->deleted());
}

// Item 222 has two sales, to anna77 and to bob. The payment names anna77 and the IDs 111 and 222:
// 111 belongs to a template and is passed over, 222 leads to the auction, and the buyer ID picks
// the sale.
TEST_F(LK6PayPalTransactionTest, AuctionFromSalesOrItemIDs) {
    auto known = row("EbayItem", {{"itemState", Value(11)}, {"itemID", Value("222")}});
    row("EbayItem", {{"itemState", Value(1)}, {"itemID", Value("111")}});  // a template is no auction
    auto sale = row("ItemTransaction", {{"item", Value(known)}, {"userID", Value("anna77")}});
    row("ItemTransaction", {{"item", Value(known)}, {"userID", Value("bob")}});
    auto p = row<LK6PayPalTransaction>("PayPalTransaction", {{"auctionBuyerID", Value("anna77")},
                                                             {"itemIDs", Value(Array{Value("111"), Value("222")})}});
    auto none = row<LK6PayPalTransaction>("PayPalTransaction", {{"itemIDs", Value(Array{Value("999")})}});
    // Without a buyer ID there is no telling which of the item's sales was paid: the item is found, no sale linked.
    auto anonymous = row<LK6PayPalTransaction>("PayPalTransaction", {{"itemIDs", Value(Array{Value("222")})}});
    save();
    // auction() is called before the sales are read, so a sale linked by the lookup would show in
    // the next check.
    EXPECT_EQ(anonymous->auction(), known);
    const Value anonymousSales = anonymous->valueForKey("itemTransactions");
    // Nil and an empty array both count as no linked sale.
    EXPECT_TRUE(!anonymousSales.array() || anonymousSales.array()->empty());
    EXPECT_EQ(p->auction(), known);
    // One and not two: bob's sale of the same item must stay out.
    EXPECT_EQ(p->valueForKey("itemTransactions").array()->size(), 1u);
    EXPECT_EQ(p->valueForKey("itemTransactions").array()->at(0).objectAs<cd::ManagedObject>(), sale)
        << "the buyer's sale of the item is linked";
    // The ID of the auction found, not the first entry of itemIDs, which is 111.
    EXPECT_EQ(p->itemID(), Value("222"));
    EXPECT_EQ(none->auction(), nullptr);
}

TEST_F(LK6PayPalTransactionTest, DecodingPayments) {
    // This archive has a single "itemID" and no "itemIDs"; the decoder turns "333" into a list of
    // one.
    auto older = decode<LK6PayPalTransaction>(lktest::LegacyArchivedObject::make(
        "LK6PayPalTransaction", {{"itemID", Value("333")}, {"cityName", Value("Zug")}, {"grossAmount", Value(5.5)},
                                 {"quantity", Value(2)}}));
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->isNew()) << "no \"isNew\": a new payment";
    EXPECT_FALSE(older->deleted());
    EXPECT_EQ(older->valueForKey("itemIDs"), Value(Array{Value("333")}));
    EXPECT_EQ(older->cityName(), Value("Zug"));
    EXPECT_EQ(older->grossAmount(), 5.5);
    EXPECT_EQ(older->quantity(), 2);
    // Here "isNew" is present and false, so the stored value must win over the default of true
    // checked above.
    auto read = decode<LK6PayPalTransaction>(lktest::LegacyArchivedObject::make(
        "LK6PayPalTransaction", {{"isNew", Value(false)}, {"itemIDs", Value(Array{Value("1"), Value("2")})}}));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->isNew());
    EXPECT_EQ(read->valueForKey("itemIDs").array()->size(), 2u);
}

// Covers both ways to a message: rows in the store, where the item is looked up by its eBay ID,
// and archives, where values left out get defaults.
TEST_F(LK6PayPalTransactionTest, MessagesFlagsItemAndArchive) {
    auto auction = row("EbayItem", {{"itemState", Value(10)}, {"itemID", Value("444")}});
    // Has the item's ID but neither a link to the item nor a "deleted" value.
    auto missing = row<LK6EbayMessage>("EbayMessage", {{"ebayItemID", Value("444")}});
    auto deleted = row<LK6EbayMessage>("EbayMessage", {{"deleted", Value(true)}, {"read", Value(true)}});
    // An empty item ID must lead to no item at all.
    auto loose = row<LK6EbayMessage>("EbayMessage", {{"ebayItemID", Value("")}});
    save();
    EXPECT_FALSE(missing->deletedFlag()) << "a missing \"deleted\" is not deleted";
    EXPECT_TRUE(deleted->valueForKey("deletedFlag").boolValue());
    EXPECT_EQ(missing->item(), auction);
    // The qualified call skips any override of valueForKey and reads what is stored. It has to
    // follow item() above, which is the call that makes the link.
    EXPECT_EQ(missing->cd::ManagedObject::valueForKey("item").objectAs<cd::ManagedObject>(), auction)
        << "the auction found is kept as the link";
    EXPECT_EQ(loose->item(), nullptr);
    EXPECT_EQ(missing->readStateIndicatorImageName(), std::optional<std::string>("unreadMessage"));
    // This row has "read" set, so there is no indicator image; the row above lacks the value and
    // counts as unread.
    EXPECT_EQ(deleted->readStateIndicatorImageName(), std::nullopt);

    auto decoded = decode<LK6EbayMessage>(lktest::LegacyArchivedObject::make(
        "LK6EbayMessage", {{"subject", Value("Question")}, {"responseURL", Value("https://r.example")},
                           {"fileVersion", Value(3)}, {"isAlert", Value(true)}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->valueForKey("subject"), Value("Question"));
    EXPECT_TRUE(decoded->valueForKey("canReply").boolValue()) << "no \"canReply\": whether there is a response URL";
    EXPECT_TRUE(decoded->valueForKey("isAlert").boolValue());
    // "read" is not in the archive, so a decoded message starts out unread.
    EXPECT_FALSE(decoded->valueForKey("read").boolValue());
    EXPECT_EQ(LK6EbayMessage::fileVersion(), 3);
    // A stored "canReply" of false wins even though there is a response URL; the URL decides only
    // when the key is absent.
    auto noReply = decode<LK6EbayMessage>(lktest::LegacyArchivedObject::make("LK6EbayMessage", {{"canReply", Value(false)},
                                                                                              {"responseURL", Value("x")}}));
    EXPECT_FALSE(noReply->valueForKey("canReply").boolValue());
}

}  // namespace
