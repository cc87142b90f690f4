// A listing's own values from an old item read back from an old store: the basic values, the maps of the old
// enumerations, the charity rule, currencies, store categories with their journal entries, videos and the
// item-to-listing map.
#include "importer/LKListingConversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKYTVideo.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKImporterJournal.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayBestOfferOptions.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKYouTubeVideo.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

// Each test gets a fresh old store, new store, journal and map. A typical test writes an old item
// through oldItem, passes it to convert and compares the new listing's accessors with what went
// in. Conversions within one test share journal_ and map_, so a test that needs to see one
// conversion's journal alone makes its own.
class LKListingConversionTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the store already exists, but before any test
    // creates a listing. The account mapping is registered through a static call and not kept in
    // the fixture, so it is set again for each test.
    void SetUp() override {
        lk::registerListingClasses();
        // The key is the new account and the array lists the old accounts that lead to it. A store
        // category "old-seller#123" therefore becomes "new-seller#123", while an account not in
        // any array has no target.
        LKAccountIDMappingManager::registerAccountIDMapping(
            Value(plat::Dictionary{{"new-seller", plat::Array{"old-seller"}}}));
    }

    /// One item with the values (by the item's accessor names) written to its own old store and read back.
    LKEbayItemPtr oldItem(int32_t state, const plat::Dictionary& values) {
        // The callback fills the item while it still belongs to the writing context; what comes
        // back is the item read from the store. Tests assert the result before using it. The fresh
        // unique ID gives every item its own key in the item-to-listing map.
        return oldItems_.writtenAndReadBack(state, [&](plat::cd::ManagedObjectContext&, LKEbayItem& item) {
            item.setValueForKey("title", Value("Old title"));
            item.setUniqueID(Value(plat::newUUIDString()));
            // Applied after the two defaults, so a caller can replace them: passing "title" as
            // "Boots" wins over "Old title".
            for (const auto& [key, value] : values) item.setValueForKey(key, value);
        });
    }
    // Makes a new listing on every call, so converting one item twice gives two listings. Tests
    // that need to update an existing listing call LKListingConversion directly instead.
    std::shared_ptr<LKEbayListing> convert(LKEbayItem& item) {
        auto listing = LKEbayListing::create(store_.context());
        LKListingConversion::updateListing(*listing, item, &journal_, &map_);
        return listing;
    }
    // A missing amount gives no code instead of dereferencing null, so a comparison with "USD"
    // fails with a readable message and the test goes on.
    static std::optional<std::string> currencyOf(const sdb::Ref<LKAmount>& amount) {
        return amount ? amount->currencyCode() : std::nullopt;
    }

    // The order of these members matters. The defaults file and the old stores take their paths
    // from dir_, so it has to be constructed before them, and being declared first it is also
    // destroyed last, after everything that uses its folder.
    lktest::TempDir dir_;
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    lktest::OldItemStores oldItems_{dir_.path()};
    lktest::StoreFixture store_;
    LKImporterJournal journal_;
    plat::Dictionary map_;
};

}  // namespace

// One item with as many values as possible, mostly different from each other, so that a value
// landing in the wrong field shows up. Several names differ between the two sides: "category"
// becomes primaryCategoryID, "lotSizeInteger" becomes lotSize and "useStoreListing" becomes
// isStoreListing.
TEST_F(LKListingConversionTest, BasicValuesComeFromTheItem) {
    const plat::Data rtf{'{', '\\', 'r', 't', 'f', '1', ' ', 'H', 'i', '}'};
    const plat::Data comment{'{', '\\', 'r', 't', 'f', '1', ' ', 'N', 'o', 't', 'e', '}'};
    auto item = oldItem(LKItemStateTemplateWithWarning,
                        {
                            {"siteID", Value(77)},
                            {"subTitle", Value("Sub")},
                            {"useQuantity", Value(true)},
                            {"quantity", Value(5)},
                            {"duration", Value(7)},
                            {"useDispatchTimeMax", Value(true)},
                            {"dispatchTimeMax", Value(3)},
                            {"category", Value(11450)},
                            {"category2", Value(220)},
                            {"useStoreListing", Value(true)},
                            {"sku", Value("SKU-9")},
                            {"useSKU", Value(true)},
                            {"useLotSize", Value(true)},
                            {"lotSizeInteger", Value(4)},
                            {"privateAuction", Value(true)},
                            {"listAsClassifiedAd", Value(true)},
                            {"condition", Value(1000)},
                            {"conditionDescription", Value("Like new")},
                            {"userProperties", Value(plat::Array{Value("a"), Value("b")})},
                            {"privateComment", Value(comment)},
                            {"productBarCode", Value("4006381333931")},
                            {"useStartingBid", Value(true)},
                            {"minimumBid", Value("1.50")},
                            {"buyItNow", Value(true)},
                            {"buyItNowPrice", Value("19.99")},
                            {"useReservePrice", Value(true)},
                            {"reservePrice", Value("9.00")},
                            {"useCODCost", Value(true)},
                            {"codCostAmount", Value("4.00")},
                            {"itemCost", Value("2.25")},
                            {"photoDisplayType", Value(3)},
                            {"counterType", Value(2)},
                            {"convertDescriptionToHTML", Value(true)},
                            {"itemDescriptionRTFData", Value(rtf)},
                            {"useScheduleTime", Value(true)},
                            {"ebayScheduleTime", Value("2024-05-06 07:08:09")},
                            {"autorestartType", Value(2)},
                            {"useInventoryQuantityInAutorelist", Value(true)},
                            {"enableAutorestartWarning", Value(true)},
                            {"customItemSpecifics", Value(plat::Dictionary{{"Brand", Value("Acme")}})},
                        });
    ASSERT_TRUE(item);
    auto listing = convert(*item);

    EXPECT_EQ(listing->siteID(), 77);
    EXPECT_EQ(listing->title(), "Old title");
    EXPECT_EQ(listing->subTitle(), "Sub");
    EXPECT_TRUE(listing->useQuantity());
    EXPECT_EQ(listing->quantity(), 5);
    EXPECT_EQ(listing->duration(), 7);
    EXPECT_TRUE(listing->useDispatchTimeMax());
    EXPECT_EQ(listing->dispatchTimeMax(), 3);
    EXPECT_EQ(listing->primaryCategoryID(), 11450);
    EXPECT_EQ(listing->secondaryCategoryID(), 220);
    EXPECT_TRUE(listing->isStoreListing());
    EXPECT_EQ(listing->sku(), "SKU-9");
    EXPECT_TRUE(listing->useSKU());
    EXPECT_TRUE(listing->useLotSize());
    EXPECT_EQ(listing->lotSize(), 4);
    EXPECT_TRUE(listing->privateListing());
    EXPECT_TRUE(listing->listAsClassifiedAd());
    EXPECT_EQ(listing->conditionID(), 1000);
    EXPECT_EQ(listing->conditionDescription(), "Like new");
    EXPECT_EQ(listing->userProperties(), (plat::Array{Value("a"), Value("b")}));
    EXPECT_EQ(listing->privateComment(), comment);
    EXPECT_EQ(listing->productBarCode(), "4006381333931");
    EXPECT_TRUE(listing->useStartingBid());
    EXPECT_TRUE(listing->useBuyItNowPrice());
    EXPECT_TRUE(listing->useReservePrice());
    EXPECT_TRUE(listing->useCODCost());
    // Prices are texts in the old item and amount records in the listing. The table checks value
    // and currency of all five in one loop. The item sets no currency of its own, so the code has
    // to come from its site.
    const struct {
        const char* name;
        sdb::Ref<LKAmount> amount;
        float value;
    } amounts[] = {{"minimumBid", listing->minimumBid(), 1.5f},     {"buyItNowPrice", listing->buyItNowPrice(), 19.99f},
                   {"reservePrice", listing->reservePrice(), 9.0f}, {"codCostAmount", listing->codCostAmount(), 4.0f},
                   {"itemCost", listing->itemCost(), 2.25f}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.name);
        // Ends the test at a missing amount, because the next lines dereference it.
        ASSERT_TRUE(a.amount);
        // Compared with a tolerance for rounding, since a price such as 19.99 has no exact binary
        // form.
        EXPECT_FLOAT_EQ(a.amount->amount(), a.value);
        EXPECT_EQ(a.amount->currencyCode(), "EUR");  // site 77's only currency
    }
    EXPECT_EQ(listing->photoDisplayType(), 3);
    EXPECT_EQ(listing->counterType(), 2);
    // Follows from the state the item was written with: a template with a warning keeps its number
    // 2. The enumeration test below covers the other states.
    EXPECT_EQ(listing->listingState(), 2);
    EXPECT_FALSE(listing->liveListingDetails());  // a template has none
    EXPECT_TRUE(listing->convertDescriptionToHTML());
    EXPECT_EQ(listing->listingDescriptionRTFData(), rtf);
    EXPECT_TRUE(listing->useEbayScheduler());
    // The expected time goes through the importer's own date parser. This checks that the text
    // reaches the listing, without fixing here which time zone the parser reads it in.
    EXPECT_EQ(listing->ebaySchedulerTime(), Lotkeeper6Importer::dateFromEbayDateString("2024-05-06 07:08:09"));
    // Automatic relisting comes over switched off.
    auto restart = listing->autorestartOptions().get();
    // Asserted because the following lines read through the pointer.
    ASSERT_TRUE(restart);
    EXPECT_FALSE(restart->enabled());
    // Old type 2 is the one value in the enumeration table that maps to something other than 0.
    // The type is kept even though relisting itself is switched off, and so are the two flags
    // below it.
    EXPECT_EQ(restart->type(), 1);
    EXPECT_TRUE(restart->respectInventoryQuantity());
    EXPECT_TRUE(restart->enableWarning());
    // The option records are filled as well.
    EXPECT_TRUE(listing->depositOptions());
    EXPECT_TRUE(listing->shippingOptions());
    EXPECT_TRUE(listing->taxDetails());
    ASSERT_TRUE(listing->itemSpecifics());
    EXPECT_EQ(listing->itemSpecifics()->size(), 1u);
    // The journal names a listing by its title, so the title's absence shows that nothing was
    // reported. This item has no store category that could fail to carry over.
    EXPECT_TRUE(journal_.stringJournal().find("Old title") == std::string::npos);
}

// The item holds just a title, a unique ID and its state. Plain numbers come out as 0, while
// texts, data, dates and lists stay unset, so a reader of the listing can tell "no subtitle" from
// an empty one.
TEST_F(LKListingConversionTest, MissingValuesBecomeZeroValues) {
    auto item = oldItem(LKItemStateTemplate, {});
    ASSERT_TRUE(item);
    auto listing = convert(*item);
    EXPECT_EQ(listing->primaryCategoryID(), 0);
    EXPECT_EQ(listing->conditionID(), 0);
    EXPECT_FALSE(listing->subTitle());
    EXPECT_FALSE(listing->userProperties());
    EXPECT_FALSE(listing->privateComment());
    EXPECT_FALSE(listing->ebaySchedulerTime());
    EXPECT_FALSE(listing->videos());
    EXPECT_FALSE(listing->primaryStoreCategoryIdentifier());
    EXPECT_FALSE(listing->buyItNowPrice());  // no value: an amount of 0 is stored as none, so none is made
    // The plain accessor hides the missing record and answers 0, so code that needs just the
    // number does not have to test the reference first.
    EXPECT_EQ(listing->buyItNowPriceAmount(), 0.0f);
    // The relisting options exist even when the item says nothing about relisting, with type 0, so
    // they can be read here without a check.
    EXPECT_EQ(listing->autorestartOptions()->type(), 0);
}

TEST_F(LKListingConversionTest, ValuesTheListingAlreadyHoldsAreNotSetAgain) {
    // Setting a value a record holds is a full tracked change (index entries, texts, smart groups); a listing that
    // already holds an item's values, as a copy holds its template's, is left alone in them.
    auto item = oldItem(LKItemStateTemplate, {{"title", Value("Boots")}, {"quantity", Value(3)},
                                              {"useSKU", Value(true)}, {"sku", Value("SKU-1")}});
    ASSERT_TRUE(item);
    auto listing = convert(*item);
    // Collects the key path of each announced change to the listing, in order and with repeats, so
    // that the counts further down can tell one change from several.
    std::vector<std::string> changed;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kSDBContextObjectChangedNotifcation, nullptr, [&](const plat::Notification& note) {
            const Value info(note.userInfo);
            // The observer is registered without a sender and hears about other objects too.
            // Amounts and option records are objects of their own, so a change inside one of them
            // is not counted; replacing the reference to it in the listing is.
            if (info[kSDBChangedObjectKey].objectAs<SDBObject>() == listing)
                changed.push_back(info[kSDBChangedKeyPathKey].stringValue());
        });
    // Called directly because convert would make a new listing, and the point is a second pass
    // over one that already holds these values.
    LKListingConversion::updateBasicValuesInListing(*listing, *item, nullptr, nullptr);
    // Nor are the option records and amounts it holds set again: they are filled in place. Only what the
    // conversion makes anew each time is set: the relisting options and the lists of videos, variations and specifics.
    std::vector<std::string> unexpected;
    for (const std::string& name : changed) {
        if (name != "autorestartOptions" && name != "videos" && name != "variations" && name != "itemSpecifics")
            unexpected.push_back(name);
    }
    // Comparing with an empty list, instead of asking for its size, makes a failure print the
    // names of the values that were set again.
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    // A value that differs is still set, with its change announced.
    auto other = oldItem(LKItemStateTemplate, {{"title", Value("Shoes")}, {"quantity", Value(3)}});
    ASSERT_TRUE(other);
    // Forgets the first pass, so that the counts below cover the second item alone.
    changed.clear();
    LKListingConversion::updateBasicValuesInListing(*listing, *other, nullptr, nullptr);
    // The callback refers to local variables of this test, so it is removed while they still exist
    // and before the checks that follow.
    token.remove();
    EXPECT_EQ(listing->title(), "Shoes");
    // The title goes from "Boots" to "Shoes" and is announced once. The quantity is 3 in both
    // items, so it is announced zero times.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), "title"), 1);
    EXPECT_EQ(std::count(changed.begin(), changed.end(), "quantity"), 0);
    // The second item has no useSKU at all. A missing value is still carried over as false and
    // replaces the true from the first item; it does not mean "leave as it is".
    EXPECT_FALSE(listing->useSKU());
}

// Each row sends one old number through four separate maps, so its columns have nothing to do with
// one another. Old 2, for example, is photo type 2, state 2, counter type 2 and relisting type 1,
// whereas old 10 means something just as a state. Numbers a map does not know, negative ones
// included, give 0 and are not passed through.
TEST_F(LKListingConversionTest, OldEnumerationsMapToTheListingsOrToZero) {
    const struct {
        int32_t old;
        int64_t photo, state, counter, restart;
    } cases[] = {
        {0, 0, 0, 0, 0},   {1, 0, 1, 1, 0},   {2, 2, 2, 2, 1},   {3, 3, 3, 3, 0},   {4, 0, 4, 0, 0},
        {5, 0, 0, 0, 0},   {9, 0, 0, 0, 0},   {10, 0, 10, 0, 0}, {11, 0, 10, 0, 0}, {12, 0, 0, 0, 0},
        {20, 0, 20, 0, 0}, {21, 0, 21, 0, 0}, {22, 0, 0, 0, 0},  {-1, 0, 0, 0, 0},
    };
    // Old states 10 and 11 both become 10, so the conversion loses the difference between them.
    // The later states 20 and 21 stay apart, and the unlisted neighbours 12 and 22 drop to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        EXPECT_EQ(LKListingConversion::listingPhotoDisplayTypeFromItemPhotoDisplayType(c.old), c.photo);
        EXPECT_EQ(LKListingConversion::listingStateFromItemState(c.old), c.state);
        EXPECT_EQ(LKListingConversion::listingCounterTypeFromItemCounterType(c.old), c.counter);
        EXPECT_EQ(LKListingConversion::autorestartTypeFromItemAutorestartType(c.old), c.restart);
    }
}

// The donation is switched on only when both parts are present. The percentage is stored either
// way: the case without an ID keeps 12 while the switch stays off.
TEST_F(LKListingConversionTest, CharityDonationNeedsAnIDAndAPositivePercentage) {
    const struct {
        Value charityID;
        double percentage;
        bool use;
        // The old percentage is a fraction and the new one a whole number. The fraction is cut
        // off, not rounded, so 12.9 gives 12.
        int64_t stored;
    } cases[] = {
        {Value("1234"), 0.0, false, 0},
        {Value("1234"), 12.9, true, 12},
        {Value(), 12.9, false, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        plat::Dictionary values{{"donationPercentage", Value(c.percentage)}};
        // A nil ID is left out of the dictionary, so that the old item is written with no value
        // set for it.
        if (!c.charityID.isNil()) values["charityID"] = c.charityID;
        auto item = oldItem(LKItemStateTemplate, values);
        ASSERT_TRUE(item);
        auto listing = convert(*item);
        EXPECT_EQ(listing->useCharityDonation(), c.use);
        EXPECT_EQ(listing->donationPercentage(), c.stored);
        EXPECT_EQ(listing->charityID(), c.charityID.isNil() ? std::nullopt : std::optional<std::string>("1234"));
    }
}

// The old currency is a number that is looked up among the currencies of the item's site. Site 2
// is used because it has two of them: with a single currency, as on site 77, a wrong lookup and a
// right one would give the same code.
TEST_F(LKListingConversionTest, ItemCurrencyReachesPricesButNotBestOfferThresholds) {
    // Site 2 lists CAD (ID 2) first and USD (ID 1) second.
    auto item = oldItem(LKItemStateTemplate, {{"siteID", Value(2)},
                                              {"currency", Value(1)},
                                              {"buyItNowPrice", Value("10.00")},
                                              {"useDeposit", Value(true)},
                                              {"depositAmount", Value("5.00")},
                                              {"useBestOffer", Value(true)},
                                              {"autoAcceptBestOfferPrice", Value("8.00")}});
    ASSERT_TRUE(item);
    auto listing = convert(*item);
    EXPECT_EQ(listing->currencyCode(), "USD");
    EXPECT_EQ(currencyOf(listing->buyItNowPrice()), "USD");
    EXPECT_EQ(currencyOf(listing->depositOptions()->depositAmount()), "USD");
    // The threshold takes the site's first currency even though the same item's price and deposit
    // are in USD. Anyone who makes the item's currency reach the best offer options changes this
    // result.
    EXPECT_EQ(currencyOf(listing->bestOfferOptions()->autoAcceptBestOfferPrice()), "CAD");

    // An ID the site does not list falls back to its first currency.
    auto other = oldItem(LKItemStateTemplate,
                         {{"siteID", Value(2)}, {"currency", Value(99)}, {"buyItNowPrice", Value("1.00")}});
    ASSERT_TRUE(other);
    // The listing made by convert is a temporary that lives until the end of this statement. That
    // is long enough, because currencyOf returns the code as a text of its own.
    EXPECT_EQ(currencyOf(convert(*other)->buyItNowPrice()), "CAD");
}

// An old identifier has the form account#category. It is carried over when the account has a
// mapping and the category is not 0; otherwise the listing gets none and is named in the journal.
// A missing or empty identifier is no failure, since there was nothing to carry over.
TEST_F(LKListingConversionTest, StoreCategoriesTakeTheMappedAccountOrGoIntoTheJournal) {
    auto listing = LKEbayListing::create(store_.context());
    // Set so that the journal text can be searched for this listing, as entries show the title.
    listing->setTitle("Boots");
    const struct {
        std::optional<std::string> old;
        std::optional<std::string> expected;
        bool journaled;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {"", std::nullopt, false},
        {"old-seller#123", "new-seller#123", false},
        {"old-seller#0", std::nullopt, true},
        {"old-seller", std::nullopt, true},
        {"someone-else#5", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old.value_or("(nil)"));
        // A new journal for each case. With a shared one, the entry made by "old-seller#0" would
        // still be found in the cases after it.
        LKImporterJournal journal;
        EXPECT_EQ(LKListingConversion::storeCategoryIdentifierWithMigratedAccountIDFromStoreCategoryID(c.old, *listing,
                                                                                                        &journal),
                  c.expected);
        // Checks both directions: a failed identifier must be reported, and one that was mapped or
        // absent must not be. The journal text is added to the message to show what was there
        // instead.
        EXPECT_EQ(journal.stringJournal().find("Boots") != std::string::npos, c.journaled) << journal.stringJournal();
    }

    // Through the conversion: both categories of one listing fail, and the listing is listed once.
    auto item = oldItem(LKItemStateTemplate, {{"storeCategoryIdentifier", Value("someone#1")},
                                              {"storeCategory2Identifier", Value("old-seller#0")}});
    ASSERT_TRUE(item);
    auto converted = convert(*item);
    // Both are dropped for different reasons: "someone" has no mapping, and "old-seller" has one
    // but the category is 0.
    EXPECT_FALSE(converted->primaryStoreCategoryIdentifier());
    EXPECT_FALSE(converted->secondaryStoreCategoryIdentifier());
    const std::string text = journal_.stringJournal();
    ASSERT_NE(text.find("Old title"), std::string::npos) << text;
    // The first and the last occurrence are at the same place, so the title appears exactly once
    // although two categories failed.
    EXPECT_EQ(text.find("Old title"), text.rfind("Old title")) << text;
}

TEST_F(LKListingConversionTest, JournalShowsTheStateTheListingHasOnceBroughtUpToDate) {
    // Old items whose store category cannot be carried over, in each old state; the journal's word is that of the
    // listing's state computed from its live details, not of the state it was converted with.
    const std::string future = "2099-01-01 10:00:00", past = "2020-01-01 10:00:00";
    struct Case {
        const char* name;
        int32_t oldState;
        plat::Dictionary values;
        const char* word;
    };
    // The end time decides between running and ended. The old state LKItemStateAuctionWithNoBids
    // appears twice: with an end in 2099 it reads "running", with one in 2020 it reads "ended".
    // Old states without a counterpart, 5 and 9, read "prepared" like the templates.
    const Case cases[] = {
        {"template", LKItemStateTemplate, {}, "prepared"},
        {"template with warning", LKItemStateTemplateWithWarning, {}, "prepared"},
        {"template with error", LKItemStateTemplateWithError, {}, "prepared"},
        {"added template", LKItemStateAddedTemplate, {}, "prepared"},
        {"old state 5", 5, {}, "prepared"},
        {"old state 9", 9, {}, "prepared"},
        {"running without bids", LKItemStateAuctionWithNoBids, {{"endTime", Value(future)}}, "running"},
        {"running with bids", LKItemStateAuction, {{"endTime", Value(future)}, {"bidCount", Value(2)}}, "running"},
        {"running once, ended since", LKItemStateAuctionWithNoBids, {{"endTime", Value(past)}}, "ended"},
        {"ended", LKItemStateFinishedAuction, {{"endTime", Value(past)}}, "ended"},
        {"ended with a sale", LKItemStateFinishedSuccessfullyAuction,
         {{"endTime", Value(past)}, {"bidCount", Value(1)}}, "ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Dictionary values = c.values;
        // The account has no mapping, so each case is sure to produce a journal entry whose word
        // can be checked.
        values["storeCategoryIdentifier"] = Value("someone-else#5");
        auto item = oldItem(c.oldState, values);
        ASSERT_TRUE(item);
        LKImporterJournal journal;
        auto listing = LKEbayListing::create(store_.context());
        // No item-to-listing map is passed; the conversion accepts null for it. The local journal
        // keeps the entries of the other cases out of the exact comparison below.
        LKListingConversion::updateListing(*listing, *item, &journal, nullptr);
        // Entries are keyed by the listing's UUID and not by its title, so two listings with the
        // same title would have separate entries.
        const Value entry = Value(journal.listingsNotProperlyImported())[listing->uuid()];
        EXPECT_EQ(entry["state"], Value(c.word)) << journal.stringJournal();
        // Compares the whole text, heading and blank lines included, so a second entry or a
        // changed layout fails here as well.
        EXPECT_EQ(journal.stringJournal(), std::string("Listings:\n\n[") + c.word + "]: Old title\n\n");
    }
}

TEST_F(LKListingConversionTest, EveryMoneyTextOfAnItemFollowsTheOneRule) {
    // The same texts in a basic price, an option record's price and a shipping fee: each reads the longest leading
    // decimal number, so the comma ends it.
    struct Case {
        const char* text;
        float expected;
    };
    // "4,50" stops at the comma and gives 4. In " 12.25 EUR" the leading space is skipped and the
    // rest after the number ignored. "EUR 3" does not begin with a number, so it reads as 0 just
    // like the empty text.
    const Case cases[] = {{"4,50", 4.0f}, {"4.50", 4.5f}, {" 12.25 EUR", 12.25f}, {"EUR 3", 0.0f}, {"", 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fee sits inside the item's shipping options, so one domestic service is built around
        // it to send the same text down that path too.
        auto shipping = LKItemShippingOptions::createEmpty();
        shipping->setDomesticShippingServices(
            plat::Array{plat::Dictionary{{"serviceID", Value("1")}, {"serviceFee", Value(c.text)}}});
        auto item = oldItem(LKItemStateTemplate, {{"buyItNowPrice", Value(c.text)},
                                                  {"autoAcceptBestOfferPrice", Value(c.text)},
                                                  {"shippingOptions", Value(shipping)}});
        ASSERT_TRUE(item);
        auto listing = convert(*item);
        // A text read as 0 gives no amount at all (an amount of 0 is stored as none).
        auto expectAmount = [&c](const sdb::Ref<LKAmount>& amount) {
            // A failed assertion leaves just this lambda, and the test goes on with the next
            // price. The check after it is still needed: for "EUR 3" the amount is rightly missing
            // and there is nothing to read.
            ASSERT_EQ(static_cast<bool>(amount), c.expected != 0.0f);
            if (amount) {
                EXPECT_FLOAT_EQ(amount->amount(), c.expected);
            }
        };
        expectAmount(listing->buyItNowPrice());
        // The item does not switch best offers on, yet the options are made and keep the threshold
        // that was typed in.
        ASSERT_TRUE(listing->bestOfferOptions());
        expectAmount(listing->bestOfferOptions()->autoAcceptBestOfferPrice());
        ASSERT_TRUE(listing->shippingOptions());
        auto services = listing->shippingOptions()->domesticServices();
        // The service is kept even when its fee reads as 0; only the fee is missing then.
        ASSERT_EQ(services.size(), 1u);
        expectAmount(services[0]->fee());
    }
}

// Three existing records meet two old videos. Records 0 and 1 are filled with the new values and
// the third leaves the listing's list, so the UUIDs of the first two survive a repeated import.
TEST_F(LKListingConversionTest, VideosReuseRecordsByPositionAndDropTheRest) {
    plat::Array old;
    for (int i = 0; i < 2; ++i) {
        auto video = LKYTVideo::create();
        video->title = "Video " + std::to_string(i);
        video->videoDescription = "About " + std::to_string(i);
        video->thumbURL = "https://example.invalid/thumb" + std::to_string(i) + ".jpg";
        video->defaultMedia = LKYTMedia::mediaWithUrl("https://example.invalid/v" + std::to_string(i),
                                                      "application/x-shockwave-flash", "5");
        old.push_back(Value(std::static_pointer_cast<plat::Object>(video)));
    }
    auto listing = LKEbayListing::create(store_.context());
    plat::Array three;
    for (int i = 0; i < 3; ++i) three.push_back(sdb::Ref<LKYouTubeVideo>(LKYouTubeVideo::create(store_.context())).toValue());
    listing->setVideos(three);

    LKListingConversion::importYouTubeVideos(old, *listing);
    ASSERT_TRUE(listing->videos());
    ASSERT_EQ(listing->videos()->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto video = sdb::Ref<LKYouTubeVideo>::fromValue((*listing->videos())[i]).get();
        ASSERT_TRUE(video);
        // The same UUID at the same position shows that the record was reused and not replaced by
        // a new one holding equal texts.
        EXPECT_EQ(video->uuid(), sdb::Ref<LKYouTubeVideo>::fromValue(three[i]).get()->uuid());
        EXPECT_EQ(video->title(), "Video " + std::to_string(i));
        EXPECT_EQ(video->videoDescription(), "About " + std::to_string(i));
        EXPECT_EQ(video->thumbURL(), "https://example.invalid/thumb" + std::to_string(i) + ".jpg");
        EXPECT_EQ(video->mediaURL(), "https://example.invalid/v" + std::to_string(i));
        EXPECT_EQ(video->mediaType(), "application/x-shockwave-flash");
    }

    // With no old videos the list is unset, not left as an empty array, so callers can test for
    // videos by asking whether the list exists.
    LKListingConversion::importYouTubeVideos(plat::Array(), *listing);
    EXPECT_FALSE(listing->videos());
}

// The map goes from the item's unique ID to the UUID of its listing. Converting the item again
// makes a second listing under the same key, so the entry is overwritten and the map still has
// one.
TEST_F(LKListingConversionTest, StartedAuctionBringsLiveDetailsAndTheMapKeepsTheLastConversion) {
    auto item = oldItem(LKItemStateAuction, {{"itemID", Value("110001")},
                                             {"bidCount", Value(3)},
                                             {"startTime", Value("2024-03-01 10:00:00")}});
    ASSERT_TRUE(item);
    auto first = convert(*item);
    EXPECT_EQ(first->listingState(), 10);  // running with bids: computed again from the live details later
    ASSERT_TRUE(first->liveListingDetails());
    EXPECT_EQ(first->liveListingDetails()->itemID(), "110001");
    EXPECT_EQ(first->liveListingDetails()->bidCount(), 3);

    auto second = convert(*item);
    const std::string uniqueID = item->valueForKey("uniqueID").stringValue();
    ASSERT_EQ(map_.size(), 1u);
    // Code that follows the map after a repeated conversion thus reaches the second listing, while
    // the first still exists in the store.
    EXPECT_EQ(map_[uniqueID], Value(second->uuid()));
}
