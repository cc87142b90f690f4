// Old items' collections that are rows of other entities (started auctions, option rows, pictures, sales) and the
// copying of one item's values into another, over a writable old store; unsaved rows count as a fetch would see them.
#include <gtest/gtest.h>

#include <algorithm>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKVariation.h"
#include "platform/QFError.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

// Covers what an old item keeps in rows of other entities, and the copying of one item into
// another. The helpers insert rows without saving them, and several tests read a collection both
// before and after save(), since both must give the same answer. Started auctions and pictures
// carry an index that fixes their order, whereas option rows are shared between items by their ID.
// The copying test comes late because it builds on the same setters the earlier tests check one by
// one.
class LKEbayItemCollectionsTest : public lktest::LegacyObjectTest {
protected:
    // Inserted but not saved. The state is set here so that each item starts as a template.
    LKEbayItemPtr newItem(const char* title = "item") {
        auto item = row<LKEbayItem>("EbayItem", {{"title", Value(title)}});
        item->setItemState(LKItemStateTemplate);
        return item;
    }
    std::shared_ptr<LKEbayImage> newImage(const char* name) {
        return row<LKEbayImage>("EbayImage", {{"name", Value(name)}});
    }
    // Turns a missing result into an empty list, so a failed fetch appears as a wrong list of
    // names and not as a crash.
    static std::vector<std::string> names(const std::optional<LKEbayItem::Objects>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows.value_or(LKEbayItem::Objects{})) out.push_back(r->valueForKey("name").stringValue());
        return out;
    }
    // Takes its argument by value, so the sorting never touches the caller's list.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(LKEbayItemCollectionsTest, RemovingAStartedAuctionUnlinksItsRowAndRenumbersTheRest) {
    auto item = newItem();
    // The position in the list becomes the index: 300 gets 0, 100 gets 1 and 200 gets 2. The
    // numbers are deliberately out of order, so that sorting by number would be noticed.
    item->setStartedAuctionItemIDs({"300", "100", "200"});
    save();
    item->removeStartedAuctionItemID("100");
    EXPECT_EQ(item->startedAuctionItemIDs(), (std::optional<std::vector<std::string>>({"300", "200"})));
    save();
    // Sorted by number, the rows are 100, 200 and 300, whatever their index. After 100 is taken
    // out, 200 moves from index 2 to 1 and 300 keeps 0.
    auto rows = context->executeFetchRequest(cd::FetchRequest("ItemID").sortedBy("itemID"));
    ASSERT_TRUE(rows && rows->size() == 3u) << "the row itself is not deleted";
    EXPECT_TRUE((*rows)[0]->valueForKey("item").isNil()) << "100 is unlinked";
    EXPECT_EQ((*rows)[1]->valueForKey("index").int64Value(), 1) << "200 follows 300";
    EXPECT_EQ((*rows)[2]->valueForKey("index").int64Value(), 0);

    item->removeStartedAuctionItemID("999");
    EXPECT_EQ(item->startedAuctionItemIDs()->size(), 2u) << "an unknown number removes nothing";
}

// Items point to common option rows, one for each ID. Adding looks for an existing row first, and
// removing only undoes the link, so one item's change must not reach another item.
TEST_F(LKEbayItemCollectionsTest, OptionRowsAreSharedAndReplacedAddedOrRemovedByID) {
    auto a = newItem("a"), b = newItem("b");
    a->setListingEnhancements({"BoldTitle", "Border"});
    save();
    b->addListingEnhancement("Border");
    b->addListingEnhancement("Border");
    EXPECT_EQ(b->listingEnhancements(), std::vector<std::string>{"Border"}) << "an option ID present is not added again";
    save();
    // Two items use three options between them, but "Border" is the same row for both, which
    // leaves two rows.
    EXPECT_EQ(context->countForFetchRequest(cd::FetchRequest("ListingEnhancement")), 2u) << "one row per option ID";

    // Setting replaces the whole list: both earlier options are unlinked and "Highlight" gets a
    // row of its own.
    a->setListingEnhancements({"Highlight"});
    EXPECT_EQ(a->listingEnhancements(), std::vector<std::string>{"Highlight"});
    a->removeListingEnhancement("Highlight");
    EXPECT_TRUE(a->listingEnhancements().empty());
    save();
    // The three rows are BoldTitle, Border and Highlight. The last two steps left item a without
    // options, yet no row was deleted.
    EXPECT_EQ(context->countForFetchRequest(cd::FetchRequest("ListingEnhancement")), 3u) << "shared rows stay";

    a->setPaymentOptions({"PayPal", "COD"});
    a->addPaymentOption("MoneyXferAccepted");
    a->removePaymentOption("COD");
    // Compared in sorted order, so the test makes no demand on the order in which payment options
    // come back.
    EXPECT_EQ(sorted(a->paymentOptions()), (std::vector<std::string>{"MoneyXferAccepted", "PayPal"}));
    EXPECT_TRUE(b->paymentOptions().empty());
}

TEST_F(LKEbayItemCollectionsTest, SetImagesIndexesByPositionAndRefusesNonArrays) {
    auto item = newItem("Lamp");
    auto first = newImage("first"), second = newImage("second");
    // The pictures are given in the reverse of the order they were created in, so a correct result
    // can only come from the position in the array.
    item->setImages(Value(Array{Value(second), Value(first)}));
    EXPECT_EQ(names(item->images()), (std::vector<std::string>{"second", "first"})) << "unsaved pictures are seen";
    save();
    EXPECT_EQ(second->valueForKey("index").int64Value(), 0);
    EXPECT_EQ(first->valueForKey("index").int64Value(), 1);
    EXPECT_EQ(names(item->images()), (std::vector<std::string>{"second", "first"}));

    testing::internal::CaptureStderr();
    item->setImages(Value("not a list"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("trying to set image array object to non-array object for item Lamp - ignored"),
              std::string::npos)
        << log;
    // After a value that is not an array the item has no pictures, so the call does not keep the
    // earlier ones.
    EXPECT_TRUE(item->images()->empty());
}

TEST_F(LKEbayItemCollectionsTest, SalesFlagsLookupsAndBuyers) {
    auto item = newItem();
    // Links the sale from its own side by setting its item; the item's list of sales has to pick
    // it up without a save.
    auto sale = [&](const char* user, const char* id, double when) {
        auto t = row<LKEbayItemTransaction>("ItemTransaction", {{"userID", Value(user)},
                                                                {"transactionID", Value(id)},
                                                                {"date", Value(Date(when))}});
        t->setValue("item", Value(std::static_pointer_cast<cd::ManagedObject>(item)));
        return t;
    };
    EXPECT_EQ(item->highestBidder(), Value()) << "no sales and no buyer";
    item->setValueForKey("buyer", Value("walk-in"));
    // With no sales, the item's own buyer field is the answer. Once sales exist, as further down,
    // the field is passed over.
    EXPECT_EQ(item->highestBidder(), Value("walk-in"));
    auto older = sale("anna", "T1", 1000), newer = sale("ben", "T2", 2000);
    older->setScalar("shipped", Value(true));

    // Only the second argument is true, and it marks both sales as paid. A false argument never
    // clears a flag, which is why the older sale is still shipped afterwards.
    item->updateTransactionsWithPaymentInstructionSend(false, true, false, false);
    EXPECT_TRUE(older->paid());
    EXPECT_TRUE(older->shipped()) << "NO leaves a flag as it was";
    EXPECT_TRUE(newer->paid());
    EXPECT_FALSE(newer->shipped());

    EXPECT_EQ(item->transactionForTransactionID(std::string("T1")), older);
    EXPECT_EQ(item->transactionForTransactionID(std::string("T9")), nullptr);
    // A missing transaction ID counts as a caller's mistake and throws, while a missing user ID
    // below simply finds nothing.
    EXPECT_THROW(item->transactionForTransactionID(std::nullopt), qf::InternalInconsistency);
    EXPECT_EQ(item->firstTransactionForEbayUserID(std::string("ben")), newer);
    EXPECT_EQ(item->firstTransactionForEbayUserID(std::nullopt), nullptr);
    // Newest first, the sales are ben with 2000 and anna with 1000, so the last one is anna. The
    // names below follow the same order.
    EXPECT_EQ(item->highestBidder(), Value("anna")) << "the last of the kept sales, newest first";
    EXPECT_EQ(item->buyerNamesAndUserIDs(), (Array{Value("ben"), Value("anna")}));

    auto third = row<LKEbayItemTransaction>("ItemTransaction", {{"userID", Value("cleo")}});
    // The new sale has neither date nor item. Adding it sets the item and puts it at the end of
    // the list.
    item->addNewTransaction(third);
    EXPECT_EQ(item->transactions()->back(), third);
    EXPECT_EQ(third->valueForKey("item").objectAs<cd::ManagedObject>(), item);
}

// Copies in two steps. The first leaves pictures and variations alone, the second asks for both,
// so the same target shows what each kind of call changes. Identity stays with the target
// throughout.
TEST_F(LKEbayItemCollectionsTest, TakingValuesCopiesThroughTheSettersAndKeepsTheIdentity) {
    auto source = newItem("Source");
    source->setValueForKey("uniqueID", Value("SOURCE-ID"));
    source->setValueForKey("buyItNowPrice", Value("12.50"));
    source->setValueForKey("siteID", Value(77));
    source->setValueForKey("useBestOffer", Value(true));
    source->setValueForKey("useLotSize", Value(true));
    source->setValueForKey("returnPolicyDescription", Value("30 days"));
    source->setValueForKey("designLayoutName", Value("Wide"));
    source->setValueForKey("category", Value(1234));
    source->setValueForKey("cachedCategoryName", Value("Lamps"));
    source->setItemDescriptionString(std::make_shared<AttributedString>("A fine lamp"));
    source->setStartedAuctionItemIDs({"111", "222"});
    source->setListingEnhancements({"BoldTitle"});
    auto options = LKItemShippingOptions::create();
    options->setShipFromZipCode(std::string("10115"));
    source->setValueForKey("shippingOptions", Value(options));
    auto picture = newImage("picture");
    source->setImages(Value(Array{Value(picture)}));
    // The source's gallery picture is one of its own rows, so copying the relation as it stands
    // would tie the target to a row of another item.
    source->setValue("galleryImage", Value(picture));
    auto variation = row<LKVariation>("Variation", {{"title", Value("red")}});
    variation->setValue("item", Value(std::static_pointer_cast<cd::ManagedObject>(source)));

    auto target = newItem("Target");
    target->setValueForKey("uniqueID", Value("TARGET-ID"));
    auto ownPicture = newImage("own");
    // Gives the target a picture row before the copying, so that the second step can show that
    // this row is used again.
    target->setImages(Value(Array{Value(ownPicture)}));

    testing::internal::CaptureStderr();
    target->takeValuesFromItem(*source, false, false);
    std::string log = testing::internal::GetCapturedStderr();
    // The first letter is left out so that the search matches both "Unknown" and "unknown".
    EXPECT_EQ(log.find("nknown"), std::string::npos) << "every copied name is one the item stores: " << log;
    // buyItNowPriceAsNumber was never set on the source by this test; it is compared to show that
    // the number form agrees after the text price was copied.
    for (const char* key : {"title", "buyItNowPrice", "buyItNowPriceAsNumber", "siteID", "useBestOffer", "useLotSize",
                            "returnPolicyDescription", "designLayoutName", "category", "cachedCategoryName"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(target->valueForKey(key), source->valueForKey(key));
    }
    EXPECT_EQ(target->valueForKey("uniqueID"), Value("TARGET-ID"));
    EXPECT_EQ(target->itemDescriptionString()->string(), "A fine lamp");
    EXPECT_EQ(target->startedAuctionItemIDs(), (std::optional<std::vector<std::string>>({"111", "222"})));
    EXPECT_EQ(target->listingEnhancements(), std::vector<std::string>{"BoldTitle"});
    auto copied = target->valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, options) << "shipping options are copied, not shared";
    EXPECT_EQ(copied->shipFromZipCode(), std::optional<std::string>("10115"));
    EXPECT_EQ(names(target->images()), std::vector<std::string>{"own"}) << "pictures only when asked";
    EXPECT_FALSE(target->hasVariations()) << "variations only when asked";

    target->takeValuesFromItem(*source, true, true);
    // The target's row for "own" now bears the name "picture": the values were written into the
    // existing row and no second one was added.
    EXPECT_EQ(names(target->images()), std::vector<std::string>{"picture"}) << "the own row is reused";
    EXPECT_EQ(target->images()->front(), ownPicture);
    // The gallery relation is carried over to the matching row of the target and does not point at
    // the source's picture.
    EXPECT_EQ(target->valueForKey("galleryImage").objectAs<cd::ManagedObject>(), ownPicture);
    auto variations = target->sortedVariations();
    ASSERT_TRUE(variations && variations->size() == 1u);
    // Variations become new rows with the same values, so changing one item's variation leaves the
    // other's alone.
    EXPECT_NE(variations->front(), variation);
    EXPECT_EQ(variations->front()->valueForKey("title"), Value("red"));
    EXPECT_EQ(names(source->images()), std::vector<std::string>{"picture"}) << "the source keeps its own";
}

TEST_F(LKEbayItemCollectionsTest, CopyingRefusesWholeItemsAndRepairsNumberPrices) {
    auto item = newItem();
    // An item cannot be duplicated as a whole; its values are taken over into an item that already
    // exists.
    EXPECT_THROW(item->copyWithZone(), qf::InternalInconsistency);
    auto source = newItem();
    item->setValueForKey("uniqueID", Value("U1"));
    // Puts a number where prices are kept as text, writing with setValue and not with the
    // setValueForKey used for the other fields.
    item->setValue("reservePrice", Value(Number::fromDouble(7.5)));
    testing::internal::CaptureStderr();
    item->takeValuesFromItemAddition(*source);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("found NSDecimalNumber for reservePrice for item U1"), std::string::npos) << log;
    // The price belongs to the receiving item and not to the source, which has none. The number
    // 7.5 is turned into the text "7.5", and the log names the item by its uniqueID.
    EXPECT_EQ(item->valueForKey("reservePrice"), Value("7.5"));
}

}  // namespace
