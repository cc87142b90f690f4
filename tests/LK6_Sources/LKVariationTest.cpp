// Variations of old listings: their specifics, the product linked by SKU, and the pictures of variation values,
// which archives name by URL, file path or product SKU and index.
#include "LK6_Sources/LKVariation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

using LKVariationTest = lktest::LegacyObjectTest;

// A new row starts with a title and a quantity of its own. The specifics are a list of name and
// value pairs in which position 0 is the primary one and position 1 the secondary.
TEST_F(LKVariationTest, SpecificsAreFilledUpToThePositionAndKeepWhatIsNotGiven) {
    auto v = row<LKVariation>("Variation");
    EXPECT_EQ(v->valueForKey("title"), Value("New Variation"));
    EXPECT_EQ(v->valueForKey("quantity").int64Value(), 1);
    // Setting position 2 of an empty list first fills positions 0 and 1 with pairs of empty texts,
    // so the list has three entries and no gaps.
    v->setCustomSpecificValue(std::string("Red"), std::string("Colour"), 2);
    const Value empty(Dictionary{{"name", Value("")}, {"value", Value("")}});
    EXPECT_EQ(v->customSpecifics(),
              (Array{empty, empty, Value(Dictionary{{"name", Value("Colour")}, {"value", Value("Red")}})}));
    // This writes into the filler already at position 0, so the list does not grow. Name and value
    // are set separately, and each setter leaves the other half as it was.
    v->setPrimaryName(std::string("Size"));
    v->setPrimaryValue(std::string("XL"));
    v->setPrimaryValue(std::string("L"));
    EXPECT_EQ(v->primaryName(), Value("Size")) << "setting the value keeps the name";
    EXPECT_EQ(v->valueForKey("primaryValue"), Value("L"));
    // Position 1 still holds the filler, so the answer is an empty text and not nil.
    EXPECT_EQ(v->secondaryValue(), Value(""));
    // An index beyond the end is ignored and the three entries stay.
    v->deleteCustomSpecificAtIndex(7);
    EXPECT_EQ(v->customSpecifics().size(), 3u);
    // Deleting moves the rest down: the filler from position 1 becomes the primary pair, Colour
    // and Red go from 2 to 1, and position 2 no longer exists, which reads as nil.
    v->deleteCustomSpecificAtIndex(0);
    EXPECT_EQ(v->primaryName(), Value(""));
    EXPECT_TRUE(v->customSpecificAtIndex(2).isNil());

    save();
    // A second context on the same database file has to read the value from the store, where the
    // first could answer from memory. Two entries are left after the one deletion.
    auto reread = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    auto stored = reread->executeFetchRequest(cd::FetchRequest("Variation"))->at(0);
    EXPECT_EQ(stored->valueForKey("customSpecifics").array()->size(), 2u) << "kept as the archived attribute";
}

TEST_F(LKVariationTest, DecodedVariationIsLinkedToTheProductOfItsSku) {
    auto product = row("InventoryProduct", {{"sku", Value("SHIRT-L")}, {"productCost", Value(7.5)}});
    save();
    // The variation's key is "sKU" and the product's is "sku"; keys are case-sensitive, so the two
    // spellings must not be unified. The archive holds no product, only the SKU by which decoding
    // finds it.
    auto decoded = decode<LKVariation>(lktest::LegacyArchivedObject::make(
        "LKVariation", {{"sKU", Value("SHIRT-L")}, {"quantity", Value(3)}, {"title", Value("Large")}}));
    ASSERT_TRUE(decoded);
    // Decoding makes a row in the context and not a loose object, so it will be stored with the
    // next save.
    EXPECT_TRUE(decoded->isInserted());
    EXPECT_EQ(decoded->valueForKey("inventoryProduct").objectAs<cd::ManagedObject>(), product);
    EXPECT_EQ(decoded->valueForKey("startPrice").doubleValue(), 7.5) << "no price of its own: the product's cost";
    EXPECT_EQ(decoded->valueForKey("quantity").int64Value(), 3);

    // A price in the archive wins over the product's cost: 12.0 stays although the linked product
    // costs 7.5.
    auto priced = decode<LKVariation>(lktest::LegacyArchivedObject::make(
        "LKVariation", {{"sKU", Value("SHIRT-L")}, {"startPrice", Value(12.0)}}));
    EXPECT_EQ(priced->valueForKey("startPrice").doubleValue(), 12.0);
    priced->setSKU(std::string(""));
    EXPECT_TRUE(priced->valueForKey("inventoryProduct").isNil()) << "an empty SKU unlinks the product";
    // A SKU that no product has is no error: the variation decodes without a link, and so without
    // a cost to take its price from.
    auto unknown = decode<LKVariation>(lktest::LegacyArchivedObject::make("LKVariation", {{"sKU", Value("NONE")}}));
    EXPECT_TRUE(unknown->valueForKey("inventoryProduct").isNil());
    EXPECT_TRUE(unknown->valueForKey("startPrice").isNil());

    // Round trip of our own writing.
    decoded->setCustomSpecificValue(std::string("L"), std::string("Size"), 0);
    auto copy = decode<LKVariation>(Value(decoded));
    for (const char* key : {"sKU", "quantity", "title", "startPrice", "customSpecifics"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(copy->valueForKey(key), decoded->valueForKey(key));
    }
    // Taking values over carries the link to the same product object and the list of specifics,
    // from which the primary value "L" is read.
    auto taken = row<LKVariation>("Variation");
    taken->takeValuesFromVariation(*decoded);
    EXPECT_EQ(taken->valueForKey("inventoryProduct").objectAs<cd::ManagedObject>(), product);
    EXPECT_EQ(taken->primaryValue(), Value("L"));
}

TEST_F(LKVariationTest, VariationPicturesResolveByUrlThenPathThenProductPicture) {
    std::string existing = dir.file("red.jpg");
    // The unnamed stream closes at the end of this statement, so the file exists on disk from here
    // on. One of the cases below needs a real file.
    std::ofstream(existing) << "x";
    auto item = row<cd::ManagedObject>("EbayItem", {{"title", Value("Shirt")}});
    // The item's pictures and the product's use the same indexes 0 and 1, so looking an index up
    // among the wrong owner's pictures would give a different object and fail the comparison.
    auto web = row("EbayImage", {{"xIsURLBased", Value(true)}, {"imageURL", Value("https://p.example/red.jpg")},
                                 {"item", Value(item)}, {"index", Value(0)}});
    auto file = row("EbayImage", {{"imageFilePath", Value(existing)}, {"item", Value(item)}, {"index", Value(1)}});
    auto product = row("InventoryProduct", {{"sku", Value("SHIRT")}});
    auto productPicture0 = row("EbayImage", {{"inventoryProduct", Value(product)}, {"index", Value(0)}});
    auto productPicture1 = row("EbayImage", {{"inventoryProduct", Value(product)}, {"index", Value(1)}});
    save();

    struct Case {
        const char* what;
        Dictionary info;
        cd::ManagedObjectPtr expected;
    };
    // The lookup goes from URL to path to SKU and index. In the third case the URL matches
    // nothing, so SHIRT with index 1 gives the product's second picture, not the item's. In the
    // fourth the "/./" names the same file, but paths are compared as text, so the product's first
    // picture is taken.
    const Case cases[] = {
        {"by URL", {{"url", Value("https://p.example/red.jpg")}}, web},
        {"by the stored path text", {{"filePath", Value(existing)}}, file},
        {"a URL no longer among the pictures, then SKU and index",
         {{"url", Value("https://p.example/gone.jpg")}, {"sku", Value("SHIRT")}, {"index", Value(1)}},
         productPicture1},
        {"an existing file under other path text, then SKU and index",
         {{"filePath", Value(dir.path() + "/./red.jpg")}, {"sku", Value("SHIRT")}, {"index", Value(0)}},
         productPicture0},
        {"a missing file and no SKU", {{"filePath", Value(dir.file("none.jpg"))}}, nullptr},
        {"an unknown SKU", {{"sku", Value("OTHER")}, {"index", Value(0)}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This index is the variation picture's own place and has nothing to do with the one
        // inside imageInfo. No picture has index 4, so mixing the two up would find nothing.
        Dictionary fields{{"variationName", Value("Colour")}, {"variationValue", Value("Red")}, {"index", Value(4)}};
        fields["imageInfo"] = Value(c.info);
        auto picture = decode<LKVariationImage>(lktest::LegacyArchivedObject::make("LKVariationImage", fields));
        ASSERT_TRUE(picture);
        // Decoding only keeps the description of the picture, because the item whose pictures are
        // to be searched is not known yet. The update below resolves it.
        EXPECT_EQ(picture->temporaryImageInfo(), c.info);
        EXPECT_EQ(picture->valueForKey("variationValue"), Value("Red"));
        picture->updateImageRefWithTemporaryImageInfoForItem(item);
        EXPECT_EQ(picture->valueForKey("image").objectAs<cd::ManagedObject>(), c.expected);
        // The description is used up by the update even where no picture was found, as in the last
        // two cases.
        EXPECT_TRUE(picture->temporaryImageInfo().empty());
    }
    auto any = row<LKVariationImage>("VariationImage");
    // An item is required, even for a picture that has no description to resolve.
    EXPECT_THROW(any->updateImageRefWithTemporaryImageInfoForItem(nullptr), qf::InternalInconsistency);
}

TEST_F(LKVariationTest, VariationPictureArchivesNameTheirPicture) {
    auto product = row("InventoryProduct", {{"sku", Value("SHIRT")}});
    // This picture has a URL and also belongs to a product, so its archive must name it both ways,
    // with the picture's own index of 3.
    auto web = row("EbayImage", {{"xIsURLBased", Value(true)}, {"imageURL", Value("https://p.example/1.jpg")},
                                 {"inventoryProduct", Value(product)}, {"index", Value(3)}});
    // Without a product only the path is written, and the text is kept as stored, with the tilde
    // not expanded.
    auto file = row("EbayImage", {{"imageFilePath", Value("~/Pictures/2.jpg")}});
    auto a = row<LKVariationImage>("VariationImage", {{"variationValue", Value("Red")}, {"image", Value(web)}});
    auto b = row<LKVariationImage>("VariationImage", {{"gallery", Value(1)}, {"image", Value(file)}});
    auto c = row<LKVariationImage>("VariationImage", {{"index", Value(2)}});
    // Nothing is resolved after decoding, so the temporary info shows exactly what the archive
    // said about the picture.
    EXPECT_EQ(decode<LKVariationImage>(Value(a))->temporaryImageInfo(),
              (Dictionary{{"url", Value("https://p.example/1.jpg")}, {"sku", Value("SHIRT")}, {"index", Value(3)}}));
    EXPECT_EQ(decode<LKVariationImage>(Value(b))->temporaryImageInfo(), (Dictionary{{"filePath", Value("~/Pictures/2.jpg")}}));
    auto plain = decode<LKVariationImage>(Value(c));
    EXPECT_TRUE(plain->temporaryImageInfo().empty());
    EXPECT_EQ(plain->valueForKey("index").int64Value(), 2);
    // Between live rows the reference to the picture is taken over directly, without the detour
    // through a description.
    auto taken = row<LKVariationImage>("VariationImage");
    taken->takeValuesFromVariationImage(*a);
    EXPECT_EQ(taken->valueForKey("image").objectAs<cd::ManagedObject>(), web);
}

}  // namespace
