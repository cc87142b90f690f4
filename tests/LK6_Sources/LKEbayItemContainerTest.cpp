// Files of exported items: written by our writer and read back, archives of older versions with their defaults and
// migrations built key by key, and files or items that cannot be read.
#include "LK6_Sources/LKEbayItemContainer.h"

#include <gtest/gtest.h>

#include <functional>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "platform/PropertyList.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;
using lktest::LegacyArchivedObject;

namespace {

// Takes exported item files through the disk and back, and checks what the reader makes of intact,
// old and damaged ones. A test builds a list of containers, either real ones or archived objects
// put together key by key; archive() turns the list into bytes, and readBack() writes them to a
// file and passes its path to lk6::readExportedItemsFile. The tests then look at the containers,
// at the item inside each, and after importImages() at the pictures on that item. The account
// provider is set from outside the fixture's own members, so SetUp and TearDown have to stay a
// pair.
class LKEbayItemContainerTest : public lktest::LegacyObjectTest {
protected:
    void SetUp() override {
        // The migration of store categories needs this account name: an old archive holds the bare
        // number 1234, and the item is expected to come out with "old-seller#1234".
        lk6::setDefaultOldAccountIDProvider([] { return std::optional<std::string>("old-seller"); });
    }
    // Without the reset, a test that runs later in the same process would still get "old-seller"
    // as its account.
    void TearDown() override { lk6::setDefaultOldAccountIDProvider(nullptr); }

    /// A picture file of the size in the test folder.
    std::string pictureFile(const char* name, int width, int height) {
        std::string path = dir.file(name);
        // EXPECT and not ASSERT, because ASSERT leaves with an empty return and compiles only in
        // functions that return void. After a failed write the path is still returned.
        EXPECT_TRUE(Image::filled(width, height, Rgba{0.2, 0.4, 0.6, 1}).writePNG(path));
        return path;
    }
    // Goes through a real file because the reader takes a path. Calls within one test reuse the
    // same file name, so a later call overwrites the earlier file. If reading fails, the failure
    // is recorded and an empty list comes back, which is why callers check the size before they
    // index.
    std::vector<std::shared_ptr<LKEbayItemContainer>> readBack(const Data& bytes) {
        std::string path = dir.file("Exported.lkitems");
        QFError error;
        EXPECT_TRUE(writeFileAtomically(path, bytes.data(), bytes.size(), &error)) << error.text();
        auto containers = lk6::readExportedItemsFile(path, &error);
        EXPECT_TRUE(containers) << error.text();
        return containers.value_or(std::vector<std::shared_ptr<LKEbayItemContainer>>{});
    }
    // The list itself becomes the root object, which is the shape the reader asks for; a
    // dictionary as root is an error in the last test.
    Data archive(const Array& containers) {
        QFError error;
        auto data = KeyedArchiver::archivedDataWithRootObject(Value(containers), &error);
        EXPECT_TRUE(data) << error.text();
        return data.value_or(Data{});
    }
    /// A file of one old-format item with exactly these keys.
    LKEbayItemPtr decodeOldItem(const Dictionary& fields) {
        // The item sits in a container of format "2", and nothing is added to its keys. Whatever
        // else a check finds in the decoded item must therefore come from a default or a
        // migration.
        auto containers = readBack(archive({LegacyArchivedObject::make(
            "LKEbayItemContainer",
            {{"item", LegacyArchivedObject::make("LKEbayItem", fields)}, {"encodingFormat", Value("2")}})}));
        // Null stands both for a file that did not give exactly one container and for a container
        // whose item could not be decoded, so callers must test it before use.
        return containers.size() == 1 ? containers[0]->item() : nullptr;
    }
};

TEST_F(LKEbayItemContainerTest, ItemsWrittenInBothFormatsReadBackWithTheirPicturesByRank) {
    auto item = row<LKEbayItem>("EbayItem");
    item->setItemState(LKItemStateAuction);
    item->setValueForKey("uniqueID", Value("ITEM-1"));
    item->setValueForKey("title", Value("Brass lamp"));
    item->setValueForKey("siteID", Value(77));
    item->setValueForKey("buyItNowPrice", Value("19.99"));
    item->setValueForKey("useBestOffer", Value(true));
    item->setValueForKey("donationPercentage", Value(12.9));
    item->setValueForKey("itemID", Value("4711"));
    item->setStartedAuctionItemIDs({"4711", "4712"});
    item->setItemDescriptionString(std::make_shared<AttributedString>("Polished brass"));
    auto sale = row<LKEbayItemTransaction>("ItemTransaction", {{"userID", Value("anna")}});
    item->setTransactions({sale});
    auto web = LKEbayImage::imageWithImageURL("https://example.com/a.jpg");
    auto a = LKEbayImage::imageWithFilePath(pictureFile("a.png", 4, 2), std::nullopt);
    auto b = LKEbayImage::imageWithFilePath(pictureFile("b.png", 2, 6), std::nullopt);
    // The order matters. The web picture comes first but has no entry among the written pictures,
    // so the first entry belongs to rank 1 and the second to rank 2. The sizes 4 x 2 and 2 x 6
    // differ, so entries matched to the wrong rank would show.
    item->setImages(Value(Array{Value(web), Value(a), Value(b)}));

    for (const char* format : {"1", "2"}) {
        SCOPED_TRACE(format);
        auto containers = readBack(archive({Value(LKEbayItemContainer::containerWithEbayItem(item, format))}));
        ASSERT_EQ(containers.size(), 1u);
        auto copy = containers[0]->item();
        ASSERT_TRUE(copy);
        EXPECT_NE(copy, item) << "a new item of the context";
        EXPECT_EQ(containers[0]->encodingFormat(), format);
        // The test sets buyItNowPrice as the text "19.99" and leaves buyItNowPriceAsNumber alone,
        // so comparing both shows that text and number still agree after reading.
        for (const char* key : {"uniqueID", "title", "siteID", "buyItNowPrice", "buyItNowPriceAsNumber", "useBestOffer",
                                "itemState", "itemID"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(copy->valueForKey(key), item->valueForKey(key));
        }
        // 12.9 comes back as 12, so the fraction is cut off; rounding would give 13.
        EXPECT_EQ(copy->valueForKey("donationPercentage"), Value(12.0)) << "written as a whole number";
        EXPECT_EQ(copy->itemDescriptionString()->string(), "Polished brass");
        EXPECT_EQ(copy->startedAuctionItemIDs(), (std::optional<std::vector<std::string>>({"4711", "4712"})));
        ASSERT_EQ(copy->transactions()->size(), 1u);
        EXPECT_EQ(copy->transactions()->front()->valueForKey("userID"), Value("anna"));

        // The images have lost their file paths, as the last check of the loop shows, so the sizes
        // below must come from the picture data in the archive and not from a.png and b.png.
        containers[0]->importImages();
        auto images = copy->images();
        // Tests for null before the size, and stops the test if either is wrong, because the
        // lambda below indexes the list without a check of its own.
        ASSERT_TRUE(images && images->size() == 3u);
        auto image = [&](size_t i) { return std::dynamic_pointer_cast<LKEbayImage>((*images)[i]); };
        EXPECT_EQ(image(0)->imageURL(), std::optional<std::string>("https://example.com/a.jpg"));
        EXPECT_FALSE(image(0)->image()) << "a web picture uses no entry";
        EXPECT_EQ(image(1)->imageSize(), (std::pair<int, int>(4, 2)));
        EXPECT_EQ(image(2)->imageSize(), (std::pair<int, int>(2, 6)));
        EXPECT_TRUE(image(1)->valueForKey("imageFilePath").isNil()) << "the picture no longer names a file";
    }
}

TEST_F(LKEbayItemContainerTest, AnUnreadablePictureKeepsTheRankOfTheOthers) {
    auto item = row<LKEbayItem>("EbayItem");
    // No file of this name is written, so the first image names a picture that cannot be loaded.
    // If the writer left it out without a trace, the data of kept.png would move up to rank 0 and
    // the second image would stay empty.
    auto gone = LKEbayImage::imageWithFilePath(dir.file("gone.png"), std::nullopt);
    auto kept = LKEbayImage::imageWithFilePath(pictureFile("kept.png", 3, 5), std::nullopt);
    item->setImages(Value(Array{Value(gone), Value(kept)}));
    for (const char* format : {"1", "2"}) {
        SCOPED_TRACE(format);
        auto containers = readBack(archive({Value(LKEbayItemContainer::containerWithEbayItem(item, format))}));
        ASSERT_EQ(containers.size(), 1u);
        containers[0]->importImages();
        auto images = containers[0]->item()->images();
        ASSERT_TRUE(images && images->size() == 2u);
        auto first = std::dynamic_pointer_cast<LKEbayImage>((*images)[0]);
        auto second = std::dynamic_pointer_cast<LKEbayImage>((*images)[1]);
        EXPECT_FALSE(first->image());
        // The path is dropped even though no picture could take its place.
        EXPECT_TRUE(first->valueForKey("imageFilePath").isNil());
        EXPECT_EQ(second->imageSize(), (std::pair<int, int>(3, 5)));
    }
}

TEST_F(LKEbayItemContainerTest, OlderArchivesGetDefaultsAndMigrations) {
    const Data rtf = AttributedString("From RTF").toRTF();
    // One old archive and what must become of it. An ASSERT that fails inside a check leaves just
    // that lambda, so the loop still goes on to the next case.
    struct Case {
        const char* name;
        Dictionary fields;
        std::function<void(LKEbayItem&)> check;
    };
    const Case cases[] = {
        {"no keys at all", {}, [](LKEbayItem& i) {
             // The archive has none of the keys checked here, so these values are what the reader
             // fills in for an item that says nothing.
             EXPECT_EQ(i.valueForKey("counterType"), Value(1LL));
             EXPECT_EQ(i.valueForKey("dispatchTimeMax"), Value(1LL));
             EXPECT_TRUE(i.flag("useStartingBid"));
             EXPECT_TRUE(i.flag("convertDescriptionToHTML"));
             EXPECT_EQ(i.valueForKey("taxStateOrSystem"), Value("__NoSalesTax__"));
             EXPECT_EQ(i.valueForKey("hoursToDeposit"), Value(48LL));
             EXPECT_EQ(i.valueForKey("daysToFullPayment"), Value(7LL));
             EXPECT_EQ(i.valueForKey("depositAmount"), Value("100.00"));
             // An archive without an ID gets a new one. 36 is the length of a UUID in text form,
             // 32 hex digits and four hyphens; the test checks the length and not the text.
             EXPECT_EQ(i.valueForKey("uniqueID").stringValue().size(), 36u);
             EXPECT_TRUE(i.startedAuctionItemIDs()->empty()) << "a template without item ID";
             EXPECT_EQ(i.itemDescriptionString()->string(), "");
             EXPECT_TRUE(i.valueForKey("shippingOptions").objectAs<LKItemShippingOptions>());
         }},
        {"duration 90", {{"duration", Value(90LL)}}, [](LKEbayItem& i) { EXPECT_EQ(i.duration(), 30); }},
        {"duration 7", {{"duration", Value(7LL)}}, [](LKEbayItem& i) { EXPECT_EQ(i.duration(), 7); }},
        {"state text", {{"state", Value("finishedSuccessfullyAuctionItem")}},
         [](LKEbayItem& i) { EXPECT_EQ(i.itemState(), 21); }},
        {"state number wins", {{"state", Value("auctionItem")}, {"itemState", Value(1LL)}},
         [](LKEbayItem& i) { EXPECT_EQ(i.itemState(), 1); }},
        {"old enhancement flags", {{"highlight", Value(true)}, {"featured", Value(true)}, {"border", Value(false)}},
         [](LKEbayItem& i) {
             // A true flag becomes a name in the list and a false one leaves none: highlight and
             // featured give two entries, border gives nothing. Sorting keeps the order of the
             // list out of the comparison.
             auto e = i.listingEnhancements();
             std::sort(e.begin(), e.end());
             EXPECT_EQ(e, (std::vector<std::string>{"GalleryFeatured", "Highlight"}));
         }},
        {"enhancement list", {{"listingEnhancements", Value(Array{Value("BoldTitle")})}},
         [](LKEbayItem& i) { EXPECT_EQ(i.listingEnhancements(), std::vector<std::string>{"BoldTitle"}); }},
        {"store category number",
         {{"storeCategoryNumber", Value(1234LL)}, {"storeCategory2Identifier", Value("x#9")}},
         [](LKEbayItem& i) {
             // The bare number gets the account from SetUp as its prefix, while the second
             // category, which already has the form with "#", must stay as it is.
             EXPECT_EQ(i.valueForKey("storeCategoryIdentifier"), Value("old-seller#1234"));
             EXPECT_EQ(i.valueForKey("storeCategory2Identifier"), Value("x#9"));
         }},
        {"auction without started list", {{"itemID", Value("555")}, {"itemState", Value(11LL)}},
         [](LKEbayItem& i) { EXPECT_EQ(i.startedAuctionItemIDs(), (std::optional<std::vector<std::string>>({"555"}))); }},
        {"deposit as number", {{"depositAmount", Value(25LL)}},
         [](LKEbayItem& i) { EXPECT_EQ(i.valueForKey("depositAmount"), Value("25")); }},
        {"description as RTF", {{"itemDescription", Value(rtf)}},
         [](LKEbayItem& i) { EXPECT_EQ(i.itemDescriptionString()->string(), "From RTF"); }},
        {"description as plain string", {{"itemDescriptionAsNSString", Value("Plain words")}},
         [](LKEbayItem& i) { EXPECT_EQ(i.itemDescriptionString()->string(), "Plain words"); }},
        {"one old shipping service",
         {{"shippingService", Value("7701")}, {"shippingCost", Value("4.90")},
          {"shippingCostIncludesInsurance", Value(true)}},
         [](LKEbayItem& i) {
             // The three loose keys of the item end up in one options object: the service at index
             // 0, and the insurance flag as option 3.
             auto options = i.valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
             ASSERT_TRUE(options);
             EXPECT_EQ(options->idOfDomesticShippingServiceAtIndex(0), Value("7701"));
             EXPECT_EQ(options->insuranceOption(), 3);
         }},
        {"sale flags", {{"paymentInstructionSend", Value(false)}, {"paid", Value(true)},
                        {"transactions", Value(Array{LegacyArchivedObject::make("LKEbayItemTransaction",
                                                                                 {{"userID", Value("ben")}})})}},
         [](LKEbayItem& i) {
             auto sales = i.transactions();
             ASSERT_TRUE(sales && sales->size() == 1u);
             // The archive has "paid" on the item and not on its sale, so a true value here shows
             // that the flag was handed down to the sale.
             EXPECT_TRUE(std::dynamic_pointer_cast<LKEbayItemTransaction>(sales->front())->paid());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = decodeOldItem(c.fields);
        // Has to be ASSERT, since the check is handed the dereferenced item; a null item ends the
        // whole test here.
        ASSERT_TRUE(item);
        c.check(*item);
    }
}

TEST_F(LKEbayItemContainerTest, AnUnreadableItemLeavesItsContainerEmptyAndTheOthersWhole) {
    // The fault lies deep inside: the sales list holds an object of class NSTask. That costs the
    // whole item, its readable title included, but not the other keys of the container.
    auto bad = LegacyArchivedObject::make(
        "LKEbayItemContainer",
        {{"item", LegacyArchivedObject::make(
                      "LKEbayItem", {{"title", Value("bad")},
                                     {"transactions", Value(Array{LegacyArchivedObject::make("NSTask", {})})}})},
         {"encodingFormat", Value("2")},
         {"imageFileDatas", Value(Array{Value(Data{1, 2, 3})})}});
    // A milder fault for comparison: a number under "title" costs this one key, and the item
    // survives.
    auto good = LegacyArchivedObject::make(
        "LKEbayItemContainer",
        {{"item", LegacyArchivedObject::make("LKEbayItem", {{"title", Value(7LL)}, {"subTitle", Value("fine")}})},
         {"encodingFormat", Value("2")}});
    // Trouble with a single item does not make the read fail, so the test looks for it in the log.
    // The capture has to begin before the read and is ended by fetching the text.
    testing::internal::CaptureStderr();
    auto containers = readBack(archive({bad, Value("stray"), good}));
    std::string log = testing::internal::GetCapturedStderr();
    // Three members went in. The string between the two containers is dropped without leaving a
    // gap, so the good one is found at index 1.
    ASSERT_EQ(containers.size(), 2u) << "members that are no containers are skipped";
    EXPECT_FALSE(containers[0]->item());
    EXPECT_NE(log.find("error: "), std::string::npos) << log;
    EXPECT_NE(log.find("NSTask"), std::string::npos) << log;
    EXPECT_EQ(containers[0]->encodingFormat(), "2");
    // The three bytes come back just as they were stored, although the item they belong to is
    // gone.
    EXPECT_EQ(containers[0]->importedImageFileDatas(), (std::vector<Data>{Data{1, 2, 3}}));
    // There is no item to receive pictures here, so the call just has to return.
    containers[0]->importImages();

    ASSERT_TRUE(containers[1]->item());
    EXPECT_TRUE(containers[1]->item()->valueForKey("title").isNil()) << "a number where text belongs is left out";
    EXPECT_NE(log.find("\"title\" holds no string"), std::string::npos) << log;
    EXPECT_EQ(containers[1]->item()->valueForKey("subTitle"), Value("fine"));

}

/// An uncompressed RGB TIFF of 2 x 1 pixels, the bytes a bitmap representation of the platform archiver holds.
Data tinyTIFF() {
    // "II" announces little-endian numbers, 42 marks a TIFF, the directory starts at byte 8 and
    // has 9 entries. The later offsets follow: 8 + 2 + 9 * 12 + 4 = 122 for the bit depths, and 6
    // bytes further, at 128, the pixels.
    Data t = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    auto u16 = [&](uint16_t v) { t.push_back(v & 0xFF), t.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        // The commas run from left to right, so the fields land in the order TIFF asks for. A
        // single 16-bit value fills the first half of the four-byte field and zeros fill the rest;
        // other entries use the full field for a 32-bit value or an offset.
        u16(tag), u16(type), u32(count), type == 3 && count == 1 ? (u16(static_cast<uint16_t>(value)), u16(0)) : u32(value);
    };
    // Entries must stay in ascending order of their tags. One more entry would take 12 bytes, so
    // the count in the header and the offsets 122 and 128 would have to change with it.
    entry(256, 3, 1, 2);    // width
    entry(257, 3, 1, 1);    // height
    entry(258, 3, 3, 122);  // 8 bits per sample, the three values at 122
    entry(259, 3, 1, 1);    // no compression
    entry(262, 3, 1, 2);    // RGB
    entry(273, 4, 1, 128);  // the strip at 128
    entry(277, 3, 1, 3);    // samples per pixel
    entry(278, 3, 1, 1);    // rows per strip
    entry(279, 4, 1, 6);    // strip bytes
    // A next-directory offset of zero ends the chain.
    u32(0);
    u16(8), u16(8), u16(8);
    // One red and one blue pixel, three bytes each, which makes the 6 strip bytes announced above.
    for (uint8_t b : {255, 0, 0, 0, 0, 255}) t.push_back(b);
    return t;
}

// One file with, in order: a good item whose picture is in the platform archiver's form, an item whose archive
// trips an assertion (a shipping cost beside a nil service), an item whose picture list is no list, a member of a
// class the format does not allow, and an item with an unreadable picture before a readable one. Each fails alone.
TEST_F(LKEbayItemContainerTest, EveryContainerItemAndPictureFailsAlone) {
    // Builds the nesting of an archived picture: a list of representations, each one itself a list
    // of a number and the representation. The tests pass either an archived object or plain PNG
    // bytes as the representation.
    auto platformPicture = [](Value representation) {
        return LegacyArchivedObject::make("NSImage", {{"NSReps", Value(Array{Value(Array{Value(0LL), representation})})}});
    };
    // The first dictionary holds keys of the item, the second holds keys of the container around
    // it. Both levels can have a key "images", and the two must not be mixed up.
    auto container = [](Dictionary item, Dictionary more) {
        more["item"] = LegacyArchivedObject::make("LKEbayItem", std::move(item));
        more["encodingFormat"] = Value("1");
        return LegacyArchivedObject::make("LKEbayItemContainer", std::move(more));
    };
    auto png = Image::filled(3, 4, Rgba{0, 1, 0, 1}).pngData();
    ASSERT_TRUE(png);
    // The first member has two pictures: a 3 x 4 PNG on the item's image and a 2 x 1 TIFF in the
    // container's list. Their sizes tell below which one was read from where.
    Array members = {
        container({{"title", Value("Good")},
                   {"images", Value(Array{LegacyArchivedObject::make(
                                  "LKEbayImage", {{"name", Value("archived.png")},
                                                  {"image", platformPicture(Value(*png))}})})}},
                  {{"images", Value(Array{platformPicture(LegacyArchivedObject::make(
                                   "NSBitmapImageRep", {{"NSTIFFRepresentation", Value(tinyTIFF())}}))})}}),
        container({{"title", Value("Broken")}, {"shippingService", Value::null()}, {"shippingCost", Value("4.95")}},
                  {}),
        container({{"title", Value("No list")}}, {{"images", Value("a string")}}),
        LegacyArchivedObject::make("NSTask", {}),
        container({{"title", Value("Second picture")}},
                  {{"images", Value(Array{platformPicture(LegacyArchivedObject::make("NSCustomImageRep", {})),
                                          platformPicture(Value(*png))})}}),
    };
    std::string path = dir.file("Mixed.lkitems");
    Data bytes = archive(members);
    // Writes the file itself instead of using readBack(), because the reader's third argument, the
    // list of unreadable members, is needed here.
    ASSERT_TRUE(writeFileAtomically(path, bytes.data(), bytes.size()));
    testing::internal::CaptureStderr();
    QFError error;
    std::vector<std::string> unreadable;
    auto containers = lk6::readExportedItemsFile(path, &error, &unreadable);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(containers) << error.text();
    ASSERT_EQ(containers->size(), 4u) << log;
    // The name counts from one: the NSTask at index 3 is "entry 4". It leaves no gap in the
    // result, so the fifth member is found at index 3.
    EXPECT_EQ(unreadable, std::vector<std::string>{"entry 4"});
    EXPECT_NE(log.find("error: "), std::string::npos) << log;

    const auto& good = (*containers)[0];
    ASSERT_TRUE(good->item());
    ASSERT_EQ(good->importedImages().size(), 1u);
    ASSERT_TRUE(good->importedImages()[0]);
    EXPECT_EQ(good->importedImages()[0]->width(), 2);
    auto images = good->item()->images();
    ASSERT_TRUE(images && images->size() == 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<LKEbayImage>((*images)[0])->imageSize(), (std::pair<int, int>(3, 4)))
        << "the picture an image carries under \"image\"";

    EXPECT_FALSE((*containers)[1]->item());
    // The title outlives the item that failed, so the loss can still be named.
    EXPECT_EQ((*containers)[1]->unreadableItemTitle(), "Broken");
    EXPECT_NE(log.find("shipping service"), std::string::npos) << log;

    ASSERT_TRUE((*containers)[2]->item());
    EXPECT_EQ((*containers)[2]->item()->valueForKey("title"), Value("No list"));
    // A string where a list belongs costs the pictures but not the item.
    EXPECT_TRUE((*containers)[2]->importedImages().empty());

    const auto& second = (*containers)[3];
    ASSERT_EQ(second->importedImages().size(), 2u);
    EXPECT_FALSE(second->importedImages()[0]) << "the unreadable picture keeps its place, empty";
    ASSERT_TRUE(second->importedImages()[1]);
    EXPECT_EQ(second->importedImages()[1]->width(), 3);
    EXPECT_NE(log.find("An archived picture cannot be read and is skipped"), std::string::npos) << log;
}

TEST_F(LKEbayItemContainerTest, FilesThatAreNoListOfItemsAreErrors) {
    QFError error;
    // A missing file has code 260, while the two files below exist but hold the wrong content and
    // share 4864, so a caller can tell the cases apart.
    EXPECT_FALSE(lk6::readExportedItemsFile(dir.file("missing.lkitems"), &error));
    EXPECT_EQ(error.code, 260);

    const std::pair<const char*, Data> files[] = {
        {"not an archive", Data{'h', 'e', 'l', 'l', 'o'}},
        {"a dictionary root", *KeyedArchiver::archivedDataWithRootObject(Value(Dictionary{{"a", Value("b")}}))},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string path = dir.file("file.lkitems");
        ASSERT_TRUE(writeFileAtomically(path, bytes.data(), bytes.size()));
        // A fresh error for each file, so that a code left from the previous pass cannot satisfy
        // the check.
        QFError e;
        EXPECT_FALSE(lk6::readExportedItemsFile(path, &e));
        EXPECT_EQ(e.code, 4864);
    }
}

}  // namespace
