// Old items over real old-store rows: state codes, the accessors that reach the companion rows, the money and tax
// setters, derived values and the rows an inserted item creates.
#include "LK6_Sources/LKEbayItem.h"

#include <gtest/gtest.h>

#include "tests/support/LegacyObjectContext.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Runs old items as rows of a managed object context over a store file in a temporary folder.
// Tests insert an item with newItem(), change it through its setters or by key, and check what the
// item itself or its related rows then answer. Where storage matters they save, open a second
// context on the same path and fetch the item there; the two contexts share just the file, so the
// second one shows what was really written. Rows that a normal insert would not leave behind come
// from a store builder, which has to finish before the context is opened.
class LKEbayItemTest : public ::testing::Test {
protected:
    /// A context over `path` whose objects have the legacy classes.
    std::shared_ptr<cd::ManagedObjectContext> open(const std::string& file) {
        return lktest::openLegacyObjectContext(file);
    }
    // The cast gives null if the context did not create the entity with the legacy class. The
    // state is written at once, a template unless the test asks for another.
    LKEbayItemPtr newItem(int32_t state = LKItemStateTemplate) {
        auto item = std::dynamic_pointer_cast<LKEbayItem>(context->insertNewObjectForEntityForName("EbayItem"));
        EXPECT_TRUE(item);
        item->setItemState(state);
        return item;
    }
    // Sorted by title to give a fixed order. A failed fetch is recorded and gives an empty list;
    // tests that take the item with at(0) then get an exception instead of a read past the end.
    std::vector<LKEbayItemPtr> fetchItems(cd::ManagedObjectContext& c) {
        std::vector<LKEbayItemPtr> out;
        auto rows = c.executeFetchRequest(cd::FetchRequest("EbayItem").sortedBy("title"));
        EXPECT_TRUE(rows);
        for (const auto& o : rows.value_or(std::vector<cd::ManagedObjectPtr>{})) {
            out.push_back(std::dynamic_pointer_cast<LKEbayItem>(o));
        }
        return out;
    }

    // Must stay ahead of the context: members are initialised in the order of their declaration,
    // and the context's initialiser already asks the folder for a path.
    lktest::TempDir dir;
    std::shared_ptr<cd::ManagedObjectContext> context = open(dir.file("Lotkeeper.sqlite"));
};

// The rows at 9, 10, 20, 29 and 30 mark the edges of the ranges: templates end at 9, auctions run
// from 10 to 29, and from 20 on they have ended. In this table 21 alone counts as a success, and
// 30 belongs to no range. Codes without a text of their own give "templateItem", even 29, which is
// an auction.
TEST_F(LKEbayItemTest, StateCodesTextsAndRanges) {
    struct Case {
        int32_t state;
        const char* text;
        bool isTemplate, isAuction, hasEnded, endedSuccessfully;
    };
    const Case cases[] = {
        {1, "templateItem", true, false, false, false},
        {2, "templateItemWithWarning", true, false, false, false},
        {3, "templateItemWithError", true, false, false, false},
        {4, "addedTemplateItem", true, false, false, false},
        {9, "templateItem", true, false, false, false},
        {10, "AuctionWithNoBids", false, true, false, false},
        {11, "auctionItem", false, true, false, false},
        {20, "finishedAuctionItem", false, true, true, false},
        {21, "finishedSuccessfullyAuctionItem", false, true, true, true},
        {29, "templateItem", false, true, true, false},
        {30, "templateItem", false, false, false, false},
    };
    // One item goes through the states one after the other, so an answer kept from the previous
    // state would show up as a failure.
    auto item = newItem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        item->setItemState(c.state);
        EXPECT_EQ(LKEbayItem::deprecatedStateStringForItemState(c.state), c.text);
        EXPECT_EQ(item->isTemplate(), c.isTemplate);
        EXPECT_EQ(item->isAuction(), c.isAuction);
        EXPECT_EQ(item->hasEnded(), c.hasEnded);
        EXPECT_EQ(item->endedSuccessfully(), c.endedSuccessfully);
        EXPECT_EQ(item->valueForKey("isAuction"), Value(c.isAuction));
    }
    // The round trip is tried for codes that have a text of their own. 9, 29 and 30 are left out
    // because they share "templateItem", which leads back to 1.
    for (int32_t state : {1, 2, 3, 4, 10, 11, 20, 21}) {
        EXPECT_EQ(LKEbayItem::itemStateForDeprecatedStateString(LKEbayItem::deprecatedStateStringForItemState(state)),
                  state);
    }
    // An unknown text counts as a plain template, 1, while a missing text gives 0, so the two can
    // be told apart.
    EXPECT_EQ(LKEbayItem::itemStateForDeprecatedStateString("runningItem"), 1);
    EXPECT_EQ(LKEbayItem::itemStateForDeprecatedStateString(std::nullopt), 0);

    // The second argument adds the prefix "BIN" to a template's image but makes no difference to
    // the auction in state 11. State 4 has no image of its own and uses that of a plain template.
    EXPECT_EQ(LKEbayItem::imageNameForItemState(3, true), "BINTemplateWithErrorItemState");
    EXPECT_EQ(LKEbayItem::imageNameForItemState(11, true), "AuctionItemState");
    EXPECT_EQ(LKEbayItem::imageNameForItemState(4, false), "TemplateItemState");
}

TEST_F(LKEbayItemTest, InsertedItemGetsItsCompanionRowsWhichSaveAndReadBack) {
    auto item = newItem();
    item->setValue("title", Value("Lamp"));
    for (const char* relationship : {"cacheObject", "returnPolicyObject", "buyerRequirementsObject", "itemLoad",
                                     "designSetting", "useFlagsRef"}) {
        SCOPED_TRACE(relationship);
        auto row = item->companion(relationship);
        ASSERT_TRUE(row);
        // The link is checked from the other side too: the companion must point back at the item
        // that created it.
        EXPECT_EQ(row->valueForKey("item").objectAs<LKEbayItem>(), item);
    }
    auto flags = item->companion("useFlagsRef");
    // The flags of a new item are stored as false and not left nil. Rows that never got a value
    // are the subject of a later test.
    for (auto name : LKItemUseFlags::flagNames()) EXPECT_EQ(flags->valueForKey(name), Value(false)) << name;

    // The values are set on the item, though some belong to its companions; useSKU, for one, lives
    // in the row behind useFlagsRef. Saving therefore has to write several rows.
    item->setFlag("useSKU", true);
    item->setValueForKey("requiredMinimumFeedback", Value(5));
    item->setValueForKey("designLayoutName", Value("Two columns"));
    item->setValueForKey("quantity", Value(3));
    item->setValueForKey("SKU", Value("LAMP-1"));
    item->setValueForKey("donationPercentage", Value(12.5));
    ASSERT_TRUE(context->save());

    // The first context still holds the values in memory. A second one has to get them from the
    // file.
    auto reread = open(context->path());
    auto items = fetchItems(*reread);
    ASSERT_EQ(items.size(), 1u);
    const auto& r = items[0];
    EXPECT_EQ(r->valueForKey("useSKU"), Value(true));
    EXPECT_EQ(r->valueForKey("useVAT"), Value(false));
    EXPECT_EQ(r->valueForKey("requiredMinimumFeedback").int64Value(), 5);
    EXPECT_EQ(r->valueForKey("designLayoutName"), Value("Two columns"));
    EXPECT_EQ(r->quantity(), 3);
    // Written as "SKU" above and read as "sku" here: both spellings lead to the same value.
    EXPECT_EQ(r->valueForKey("sku"), Value("LAMP-1"));
    EXPECT_DOUBLE_EQ(r->donationPercentage(), 12.5) << "a fraction of a percent survives the store";
    // Nothing in the test sets this value, so -1 is what a new item starts with; it matches none
    // of the state codes in the table above.
    EXPECT_EQ(r->cachedLastAuctionState(), -1);
}

TEST_F(LKEbayItemTest, CompanionRowsReadFromTheStoreAreKeptUntilTheItemTurnsIntoAFaultOrTheRowIsReplaced) {
    auto item = newItem();
    item->setFlag("useSKU", true);
    ASSERT_TRUE(context->save());
    auto reread = open(context->path());
    auto r = fetchItems(*reread).at(0);
    auto flags = r->companion("useFlagsRef");
    ASSERT_TRUE(flags);
    // Compares pointers, not contents: asking twice must give the very same object.
    EXPECT_EQ(r->companion("useFlagsRef"), flags) << "one row, not one per value asked";
    EXPECT_TRUE(r->flag("useSKU"));

    // A row set in this context replaces the kept one.
    auto replacement = reread->insertNewObjectForEntityForName("ItemUseFlags");
    // The new row has no useSKU, so if the item went on using the kept row, the flag would still
    // read true below.
    r->setValue("useFlagsRef", Value(replacement));
    EXPECT_EQ(r->companion("useFlagsRef"), replacement);
    EXPECT_FALSE(r->flag("useSKU"));

    // Turned into a fault, the item reads its rows again.
    auto third = open(context->path());
    auto other = fetchItems(*third).at(0);
    // A weak pointer, because a shared one would itself keep the row alive and expired() could not
    // become true. The temporary that companion() returns is gone at the end of this statement.
    std::weak_ptr<cd::ManagedObject> kept = other->companion("useFlagsRef");
    third->refreshObject(other);
    EXPECT_TRUE(kept.expired());
    // True again from the first save. The replacement row was made in the other context and not
    // saved, so this one knows nothing of it.
    EXPECT_TRUE(other->flag("useSKU"));
}

TEST_F(LKEbayItemTest, FlagsWithoutValuesAndTheBitMask) {
    // An item written by the old version whose use-flags row never received a value.
    std::string path = dir.file("Flags.sqlite");
    {
        // The builder lives in its own block, so it is gone before the context opens the same
        // file.
        lktest::LegacyStoreBuilder builder(path);
        builder.addItem("A", 1);
        builder.save();
    }
    auto c = open(path);
    auto item = fetchItems(*c).at(0);
    EXPECT_FALSE(item->flag("useBestOffer"));
    EXPECT_FALSE(item->flag("useLotSize"));
    EXPECT_FALSE(item->flag("convertMarkdownToHTML"));
    EXPECT_FALSE(item->flag("useInventoryQuantityInAutorelist"));

    auto flags = std::dynamic_pointer_cast<LKItemUseFlags>(item->companion("useFlagsRef"));
    ASSERT_TRUE(flags);
    // Starts the mask at 3, which is 1 + 2. Setting the lot size flag adds 4 and gives 7; clearing
    // the Markdown flag takes away 2 and gives 5. Of the remaining bits 1 and 4, the second is the
    // lot size, so the first is the inventory flag, and the item must report both as true.
    flags->setValue("booleanFlags", Value(3));
    flags->setBoolValueForBooleanFlag(true, LKItemBooleanFlagUseLotSize);
    EXPECT_EQ(flags->booleanBitmaskInteger(), 7u);
    flags->setBoolValueForBooleanFlag(false, LKItemBooleanFlagConvertMarkdownToHTML);
    EXPECT_EQ(flags->booleanBitmaskInteger(), 5u);
    EXPECT_TRUE(item->flag("useLotSize"));
    EXPECT_TRUE(item->valueForKey("useInventoryQuantityInAutorelist").boolValue());

    // Markdown and the HTML conversion of the description exclude each other only one way.
    item->setFlag("convertDescriptionToHTML", true);
    // Switching Markdown off leaves the HTML conversion alone; switching it on, two lines further
    // down, clears it.
    item->setConvertMarkdownToHTML(false);
    EXPECT_TRUE(item->flag("convertDescriptionToHTML"));
    item->setConvertMarkdownToHTML(true);
    EXPECT_FALSE(item->flag("convertDescriptionToHTML"));
    EXPECT_TRUE(item->convertMarkdownToHTML());
    // The mask was 5 and gets back the 2 of the Markdown flag.
    EXPECT_EQ(flags->booleanBitmaskInteger(), 7u);

    // Two spellings of one flag: set with "Autorestart" and read with "Autostart" in its name.
    item->setFlag("enableAutorestartWarning", true);
    EXPECT_TRUE(item->valueForKey("enableAutostartWarning").boolValue());
}

TEST_F(LKEbayItemTest, MoneyAndTaxSetters) {
    auto item = newItem();
    // The amount stays the text it was given, trailing zero included, and the number beside it
    // follows. Setting nil clears the text, but the number then reads 0.0 and not nil.
    item->setMinimumBid(Value("12.50"));
    EXPECT_EQ(item->valueForKey("minimumBid"), Value("12.50"));
    EXPECT_DOUBLE_EQ(item->valueForKey("minimumBidAsNumber").doubleValue(), 12.5);
    item->setMinimumBid(Value());
    EXPECT_TRUE(item->valueForKey("minimumBid").isNil());
    EXPECT_EQ(item->valueForKey("minimumBidAsNumber"), Value(0.0));
    item->setValueForKey("itemCost", Value("3.10"));
    EXPECT_EQ(item->valueForKey("itemCost"), Value("3.10"));

    struct Case {
        Value in, out;
    };
    // Text keeps its digits and has a decimal comma turned into a point. Numbers become text with
    // no more than three decimals, no padding zeros and no thousands separator: 8.12345 gives
    // "8.123", 16 gives "16" and 1234.5 stays "1234.5".
    const Case taxes[] = {{Value("7,5"), Value("7.5")}, {Value("19"), Value("19")}, {Value(), Value()},
                          {Value(7.5), Value("7.5")},   {Value(16), Value("16")},   {Value(8.12345), Value("8.123")},
                          {Value(1234.5), Value("1234.5")}};
    for (const auto& t : taxes) {
        SCOPED_TRACE(t.in.description());
        item->setTaxOrVatPercent(t.in);
        EXPECT_EQ(item->valueForKey("taxOrVatPercent"), t.out);
    }

    // With neither sales nor costs the profit is zero. A listing fee of 0.35 is then subtracted
    // from nothing, which gives -0.35.
    EXPECT_EQ(item->profit(), 0.0);
    item->setListingFee(Value("0.35"));
    EXPECT_DOUBLE_EQ(item->profit(), -0.35);
    EXPECT_DOUBLE_EQ(item->valueForKey("listingFeeAsNumber").doubleValue(), 0.35);
}

TEST_F(LKEbayItemTest, CategoriesAndTheirCachedNames) {
    auto item = newItem();
    item->setValueForKey("cachedCategoryName", Value("Lamps"));
    item->setValueForKey("cachedCategoryPath", Value("Home:Lamps"));
    item->setValueForKey("cachedCategory2Name", Value("Vintage"));
    // The cached name and path describe the category that is being replaced, so the setter has to
    // clear them. Those of the second category still fit and must stay.
    item->setCategory(1234);
    EXPECT_TRUE(item->valueForKey("cachedCategoryName").isNil());
    EXPECT_TRUE(item->valueForKey("cachedCategoryPath").isNil());
    EXPECT_EQ(item->valueForKey("cachedCategory2Name"), Value("Vintage"));
    EXPECT_EQ(item->valueForKey("category").int64Value(), 1234);
    EXPECT_FALSE(item->hasCategory2());

    auto other = newItem();
    // The second category is set first here to reach the odd state of a secondary category without
    // a primary one. The number 77 is stored, but the list leaves it out until category 5 is
    // there, and then puts 5 in front.
    other->setCategory2(77);
    EXPECT_EQ(other->categories(), Array{}) << "no primary category ends the list";
    other->setCategory(5);
    EXPECT_EQ(other->categories(), (Array{Value(5), Value(77)}));
    EXPECT_TRUE(other->hasCategory2());
}

TEST_F(LKEbayItemTest, SameUniqueIDChangesNothing) {
    auto item = newItem();
    item->setUniqueID(Value("A1"));
    // hasChanges() covers the whole context, so the insert must be saved first; otherwise it would
    // answer true whatever the setter does.
    ASSERT_TRUE(context->save());
    item->setUniqueID(Value("A1"));
    EXPECT_FALSE(context->hasChanges());
    item->setUniqueID(Value("B2"));
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(item->valueForKey("uniqueID"), Value("B2"));
}

TEST_F(LKEbayItemTest, ResetErrorStateLooksAtStartedAuctions) {
    auto started = newItem(LKItemStateTemplateWithError);
    // This row is what tells the two templates apart: it records that an auction was started from
    // the first one. That template goes back to the "added" state and the other to the plain one,
    // while an item that is an auction keeps its state.
    auto row = context->insertNewObjectForEntityForName("ItemID");
    row->setValue("itemID", Value("110"));
    row->setValue("item", Value(started));
    auto plain = newItem(LKItemStateTemplateWithError);
    auto auction = newItem(LKItemStateAuction);
    ASSERT_TRUE(context->save());
    started->resetErrorState();
    plain->resetErrorState();
    auction->resetErrorState();
    EXPECT_EQ(started->itemState(), LKItemStateAddedTemplate);
    EXPECT_EQ(plain->itemState(), LKItemStateTemplate);
    EXPECT_EQ(auction->itemState(), LKItemStateAuction);
}

TEST_F(LKEbayItemTest, DescriptionKeepsRTFAndPlainTextTogether) {
    auto item = newItem();
    EXPECT_TRUE(item->itemDescriptionString()->empty());
    std::string rtf = R"({\rtf1\ansi Hello {\b world}})";
    // Setting the bytes updates the plain text at once but drops the built attributed string. The
    // variant without conversion shows the gap; the next call of itemDescriptionString() fills it
    // from the RTF. The order of the checks matters, since that call ends the state tested before
    // it.
    item->setItemDescriptionAsData(Data(rtf.begin(), rtf.end()));
    EXPECT_EQ(item->itemDescriptionAsString(), std::optional<std::string>("Hello world"));
    EXPECT_FALSE(item->itemDescriptionStringNoConversion()) << "rebuilt from the stored RTF on next use";
    EXPECT_EQ(item->itemDescriptionString()->string(), "Hello world");
    ASSERT_TRUE(item->itemDescriptionRTFData());

    // Null removes the RTF, while the plain text becomes an empty string and not a missing one.
    item->setItemDescriptionString(nullptr);
    EXPECT_FALSE(item->itemDescriptionRTFData());
    EXPECT_EQ(item->itemDescriptionAsString(), std::optional<std::string>(""));

    std::string comment = R"({\rtf1\ansi Call first})";
    // The comment is handed over as RTF bytes under a key of the item. Its plain text is kept in
    // the itemLoad companion, which is why the value is looked up there as well.
    item->setValueForKey("privateComment", Value(Data(comment.begin(), comment.end())));
    EXPECT_EQ(item->privateCommentAsString(), std::optional<std::string>("Call first"));
    EXPECT_EQ(item->companion("itemLoad")->valueForKey("privateCommentString"), Value("Call first"));

    // Bytes that are no RTF document give an empty description, not a failure.
    std::string junk = "not rtf";
    item->setItemDescriptionRTFData(Data(junk.begin(), junk.end()));
    EXPECT_TRUE(item->itemDescriptionString()->empty());

    // Attributed text set as the meta description goes through its RTF, formatting kept.
    AttributedString meta;
    meta.append("Sale: ");
    meta.append("today", TextAttributes{"Helvetica", 12, true, false, false, std::nullopt, "https://shop.example"});
    item->setMetaItemDescription(meta);
    ASSERT_TRUE(item->itemDescriptionRTFData());
    // Comparing runs and not just text shows that font, style and link of the second run survive
    // the way through RTF, and that the plain first run is not merged with it.
    EXPECT_EQ(item->itemDescriptionString()->runs(), meta.runs());
    EXPECT_EQ(item->managedItem(), item);
}

TEST_F(LKEbayItemTest, DerivedValues) {
    auto item = newItem();
    EXPECT_EQ(item->userPropertiesString(), "");
    item->setValueForKey("userProperties",
                         Value(Array{Value(Dictionary{{"key", Value("Color")}, {"value", Value("Red")}}),
                                     Value(Dictionary{{"key", Value("Size")}, {"value", Value("M")}})}));
    // Key and value are joined by ":" and the pairs by "#", in the order of the array.
    EXPECT_EQ(item->userPropertiesString(), "Color:Red#Size:M");

    item->setValueForKey("attributeSets",
                         Value(Dictionary{{"10", Value(Dictionary{{"values", Value(Array{Value(1), Value(2)})}})},
                                          {"11", Value(Dictionary{{"values", Value(Array{Value(3)})}})}}));
    // Counts values, not sets: two in set "10" and one in set "11" make 3.
    EXPECT_EQ(item->attributeCount(), 3u);
    EXPECT_EQ(item->attributeValuesForSetID("11"), Value(Array{Value(3)}));
    item->setValueForKey("cachedAttributeSetNames", Value("Lamps"));
    // The cached set names go together with the attributes they describe.
    item->removeAttributes();
    EXPECT_EQ(item->attributeCount(), 0u);
    EXPECT_TRUE(item->valueForKey("cachedAttributeSetNames").isNil());

    item->setValueForKey("customItemSpecifics", Value(Dictionary{{"Brand", Value("Acme")}, {"Color", Value("Red")}}));
    // Merges into what is there: "Color" is replaced, and "Brand", which the update does not
    // mention, stays.
    item->updateCustomSpecifics({{"Color", Value("Blue####Green")}});
    EXPECT_EQ(item->valueForKey("customItemSpecifics"),
              Value(Dictionary{{"Brand", Value("Acme")}, {"Color", Value("Blue####Green")}}));

    EXPECT_EQ(item->siteIDAsString(), "0");
    item->setSiteID(77);
    item->setValue("title", Value("Lamp"));
    item->setUniqueID(Value("U1"));
    auto info = item->infoDictionaryForOperations();
    // Compares the whole dictionary, so an extra key would fail as well. hasVariations is present
    // even when it is false.
    EXPECT_EQ(info, (Dictionary{{"uniqueID", Value("U1")}, {"siteID", Value(77)}, {"title", Value("Lamp")},
                                {"hasVariations", Value(false)}}));

    EXPECT_FALSE(item->charityListing());
    item->setValueForKey("cachedCharityName", Value("Red Cross"));
    // Setting the ID makes the item a charity listing and also clears the cached name, much as a
    // new category does.
    item->setCharityID(Value("42"));
    EXPECT_TRUE(item->charityListing());
    // The capture spans two reads, one while the name is nil and one after it was set. Just the
    // first may log, and find() and rfind() meeting at the same position proves that the line
    // occurs once.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(item->valueForKey("cachedCharityName").isNil());
    item->setValueForKey("cachedCharityName", Value("Red Cross"));
    EXPECT_EQ(item->valueForKey("cachedCharityName"), Value("Red Cross"));
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string line = "cachedCharityName not properly implemented in LK6 importer";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged once, for the nil read only: " << logged;

    item->setQuantity(4);
    // The accessor returns a plain number, so nil set by key has to read as 0 and the earlier 4
    // must not survive.
    item->setValueForKey("quantity", Value());
    EXPECT_EQ(item->quantity(), 0);
}

TEST_F(LKEbayItemTest, ItemWithoutCompanionRowsReadsEmptyAndRefusesWritesToThem) {
    // A damaged store: the item row exists but its companion rows were lost.
    std::string path = dir.file("Bare.sqlite");
    {
        lktest::LegacyStoreBuilder builder(path);
        // Inserts the bare item row. addItem(), used in the flags test, leaves a use-flags row to
        // read, and here there must be none.
        builder.insert("EbayItem", {{"title", Value("Bare")}, {"itemState", Value(1)}});
        builder.save();
    }
    auto c = open(path);
    auto item = fetchItems(*c).at(0);
    EXPECT_FALSE(item->flag("useSKU"));
    EXPECT_TRUE(item->valueForKey("designLayoutName").isNil());
    EXPECT_FALSE(item->itemDescriptionAsString());
    EXPECT_TRUE(item->itemDescriptionString()->empty());
    // These two writes have no row to go to and must be dropped without a crash. The category
    // after them is stored on the item itself, so it still takes effect.
    item->setFlag("useSKU", true);
    item->setValueForKey("designLayoutName", Value("X"));
    item->setCategory(3);
    EXPECT_FALSE(item->flag("useSKU"));
    EXPECT_EQ(item->category(), 3);
}

TEST_F(LKEbayItemTest, StartedAuctionsOptionRowsAndTransactions) {
    auto item = newItem();
    // Neither ascending nor descending, so a list that came back sorted would be noticed. The
    // order has to hold both in this context and after reading from the file.
    item->setStartedAuctionItemIDs({"300", "100", "200"});
    ASSERT_TRUE(context->save());
    EXPECT_EQ(item->startedAuctionItemIDs(), (std::optional<std::vector<std::string>>({"300", "100", "200"})));
    // Saving just before makes hasChanges() a fair test for the duplicate: had a row been added,
    // the context would have something to save.
    item->addStartedAuctionItemID("100");
    EXPECT_FALSE(context->hasChanges()) << "a number already recorded adds no row";
    item->addStartedAuctionItemID("400");
    EXPECT_EQ(item->startedAuctionItemIDs()->back(), "400");
    EXPECT_EQ(item->startedAuctionItemIDs()->size(), 4u);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(fetchItems(*open(context->path())).at(0)->startedAuctionItemIDs(),
              (std::optional<std::vector<std::string>>({"300", "100", "200", "400"})));
    item->setStartedAuctionItemIDs({});
    // An emptied list is a present but empty value, not a missing one. The inner vector is spelled
    // out because bare braces would make an empty optional.
    EXPECT_EQ(item->startedAuctionItemIDs(), (std::optional<std::vector<std::string>>(std::vector<std::string>{})));
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(fetchItems(*open(context->path())).at(0)->startedAuctionItemIDs()->empty());

    for (const char* id : {"BoldTitle", "Border"}) {
        auto row = context->insertNewObjectForEntityForName("ListingEnhancement");
        row->setValue("optionID", Value(id));
        item->addObject("listingEnhancementRefs", row);
    }
    // This row gets no optionID. It must not appear as an empty string among the enhancements.
    item->addObject("listingEnhancementRefs", context->insertNewObjectForEntityForName("ListingEnhancement"));
    auto enhancements = item->listingEnhancements();
    std::sort(enhancements.begin(), enhancements.end());
    EXPECT_EQ(enhancements, (std::vector<std::string>{"BoldTitle", "Border"})) << "rows without an ID are skipped";
    EXPECT_TRUE(item->paymentOptions().empty());

    auto sale = [&](const char* user, double when) {
        auto t = context->insertNewObjectForEntityForName("ItemTransaction");
        t->setValue("userID", Value(user));
        t->setValue("date", Value(Date(when)));
        t->setValue("item", Value(item));
        return t;
    };
    // The dates run 1000, 2000, 3000 in the order of creation, and the newest sale is expected
    // first. Filtering by user keeps that order and drops the middle one.
    auto older = sale("anna", 1000), newer = sale("ben", 2000), third = sale("anna", 3000);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(item->transactions(), (std::optional<LKEbayItem::Objects>({third, newer, older})));
    EXPECT_EQ(item->transactionsForEbayUserName("anna"), (std::optional<LKEbayItem::Objects>({third, older})));
    item->setTransactions({});
    EXPECT_EQ(item->transactions(), (std::optional<LKEbayItem::Objects>(LKEbayItem::Objects{})));
    // The relationship itself must be empty too, not just the list the accessor builds.
    EXPECT_TRUE(item->valueForKey("transactionRefs").array()->empty());
}

TEST_F(LKEbayItemTest, ImagesWithThoseOfTheInventoryProductAndVariations) {
    auto item = newItem();
    auto product = context->insertNewObjectForEntityForName("InventoryProduct");
    item->setValue("inventoryProduct", Value(product));
    auto image = [&](const char* name, int index, const char* owner) {
        auto row = context->insertNewObjectForEntityForName("EbayImage");
        row->setValue("name", Value(name));
        row->setValue("index", Value(index));
        // Compared as a string_view, since == on two C strings would compare addresses. The
        // owner's name serves both as the relationship to set and as the choice of the object to
        // put there.
        row->setValue(owner, Value(std::string_view(owner) == "item" ? Value(item) : Value(product)));
        return row;
    };
    // The indexes interleave the two owners: b has 0, the product's p has 1 and a has 2. Sorting
    // the merged list must put p in the middle, where simply appending the product's pictures
    // would leave it last.
    auto a = image("a", 2, "item"), b = image("b", 0, "item"), p = image("p", 1, "inventoryProduct");
    ASSERT_TRUE(context->save());
    EXPECT_EQ(item->images(), (std::optional<LKEbayItem::Objects>({b, p, a})));
    EXPECT_EQ(item->imagesIncludingProductImages(false), (std::optional<LKEbayItem::Objects>({b, a})));

    EXPECT_FALSE(item->hasVariations());
    // Index 1 is inserted before index 0, so the expected order cannot come from the order of
    // insertion.
    for (int index : {1, 0}) {
        auto v = context->insertNewObjectForEntityForName("Variation");
        v->setValue("index", Value(index));
        v->setValue("item", Value(item));
        auto vi = context->insertNewObjectForEntityForName("VariationImage");
        vi->setValue("index", Value(index));
        vi->setValue("item", Value(item));
    }
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(item->hasVariations());
    auto variations = item->sortedVariations();
    ASSERT_TRUE(variations && variations->size() == 2);
    EXPECT_EQ((*variations)[0]->valueForKey("index").int64Value(), 0);
    auto variationImages = item->sortedVariationImages();
    ASSERT_EQ(variationImages.size(), 2u);
    EXPECT_EQ(variationImages[1]->valueForKey("index").int64Value(), 1);
    // The same key was false for the item without variations in the test of derived values.
    EXPECT_EQ(item->infoDictionaryForOperations()["hasVariations"], Value(true));
}

}  // namespace
