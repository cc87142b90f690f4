/*
 * Checks a listing and its pictures: the order after moves, the storing of added pictures, the
 * description and comment texts, and the two ways a picture can be backed, by an inventory picture
 * or by a library image. The fixture creates a store and one empty listing before each test, and
 * the tests read the picture order back through a list of URLs. The storing test drops its records
 * and reopens the store, so that the pictures are loaded by key.
 */
#include "model/listings/LKListing.h"

#include <gtest/gtest.h>

#include "model/listings/LKListingClasses.h"
#include "platform/NotificationCenter.h"
#include "tests/support/StoreFixture.h"

namespace {

class LKListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        listing = LKListing::create(store.context());
    }
    std::shared_ptr<LKListingImage> urlImage(const std::string& url) {
        return LKListingImage::create(store.context(), std::optional<std::string>(url));
    }
    // The picture order as plain strings. A picture without a URL shows up as "?" in a failed
    // comparison instead of an empty optional being dereferenced.
    std::vector<std::string> imageURLs() {
        std::vector<std::string> urls;
        for (const auto& image : listing->listingImages()) urls.push_back(image->imageURL().value_or("?"));
        return urls;
    }
    // Declared before the listing, so it is destroyed after it: the record is released while its
    // store still exists.
    lktest::StoreFixture store;
    std::shared_ptr<LKListing> listing;
};

TEST_F(LKListingTest, MovingAPictureCountsTheTargetBeforeRemoval) {
    struct Case {
        const char* name;
        size_t from;
        uint64_t to;
        std::vector<std::string> order;
        uint64_t answer;
    };
    // "to" counts positions with the picture still in place. Moving A from 0 to 2 puts it before
    // C, which is index 1 once A is out. A target beyond the end, such as 9, means the end, here
    // index 2.
    const Case cases[] = {
        {"first to 2", 0, 2, {"B", "A", "C"}, 1},
        {"last to 0", 2, 0, {"C", "A", "B"}, 0},
        {"middle to 1", 1, 1, {"A", "B", "C"}, 1},
        {"first beyond the end", 0, 9, {"B", "C", "A"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listing is shared by all cases, so the pictures of the previous one have to go
        // first.
        listing->setImages(std::nullopt);
        listing->addListingImages({urlImage("A"), urlImage("B"), urlImage("C")});
        auto picture = listing->listingImages()[c.from];
        EXPECT_EQ(listing->moveListingImage(picture, c.to), c.answer);
        EXPECT_EQ(imageURLs(), c.order);
    }
}

TEST_F(LKListingTest, AddingPicturesAppendsAndStoresThem) {
    auto a = urlImage("A");
    listing->addListingImage(a);
    EXPECT_EQ(imageURLs(), (std::vector<std::string>{"A"}));
    listing->addListingImages({urlImage("B"), urlImage("C")});
    EXPECT_EQ(imageURLs(), (std::vector<std::string>{"A", "B", "C"}));
    // Adding also saves: listing and picture are both clean although the test has not called
    // save().
    EXPECT_FALSE(listing->isDirty());
    EXPECT_FALSE(a->isDirty());
    EXPECT_THROW(listing->addListingImage(nullptr), qf::InternalInconsistency);

    // Something outside refers to the listing, so releasing it does not delete it.
    listing->incrementPersistentReferenceCount();
    // Taken before the release, since the key is all that is left to find the record by.
    const auto key = listing->storageKey();
    a.reset();
    listing.reset();
    auto loaded = std::dynamic_pointer_cast<LKListing>(store.reopen()->objectForStorageKey(key));
    ASSERT_TRUE(loaded);
    // Put back into the member because imageURLs() reads from there.
    listing = loaded;
    EXPECT_EQ(imageURLs(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(LKListingTest, DescriptionAndCommentTexts) {
    // Unset texts answer differently: the description is an empty string, the comment is null.
    EXPECT_EQ(listing->itemDescriptionString(), "");
    EXPECT_EQ(listing->privateCommentString(), std::nullopt);
    // The description is kept as RTF, where braces delimit groups and a bare line break is not
    // text, so both have to survive the conversion in each direction.
    listing->setItemDescriptionString("Mint condition\n{boxed}");
    EXPECT_EQ(listing->itemDescriptionString(), "Mint condition\n{boxed}");
    const auto rtf = listing->listingDescriptionRTFData();
    ASSERT_TRUE(rtf);
    EXPECT_EQ(std::string(rtf->begin(), rtf->begin() + 6), "{\\rtf1");
    // Null removes the RTF data altogether. Read by name further down, the text is "" again, as on
    // a new listing.
    listing->setItemDescriptionString(std::nullopt);
    EXPECT_FALSE(listing->listingDescriptionRTFData());
    listing->setPrivateCommentString("note \u20ac");
    EXPECT_EQ(listing->privateCommentString(), "note \u20ac");
    EXPECT_EQ(listing->valueForKey("itemDescriptionString"), plat::Value(""));

    listing->setSku("SKU-1");
    // The SKU is set but not reported until useSKU is switched on.
    EXPECT_EQ(listing->skuForReport(), std::nullopt);
    listing->setUseSKU(true);
    EXPECT_EQ(listing->skuForReport(), "SKU-1");
    EXPECT_TRUE(listing->titleLabelEditable());
    EXPECT_FALSE(listing->displayItemCount());
}

TEST_F(LKListingTest, InventoryBackedPicturesFollowTheirInventoryPicture) {
    auto inventoryPicture = urlImage("https://example.com/a.jpg");
    // URL and anchor are answered from the inventory picture. The name and value given here make
    // it a variation picture.
    auto picture = LKListingImage::createWithInventoryImage(inventoryPicture, "Color", "Red");
    EXPECT_TRUE(picture->isBackedByInventoryImage());
    EXPECT_TRUE(picture->isURLImage());
    EXPECT_EQ(picture->imageURL(), "https://example.com/a.jpg");
    EXPECT_EQ(picture->anchor(), "https://example.com/a.jpg");
    EXPECT_TRUE(picture->isVariationImage());
    EXPECT_FALSE(picture->canBeDeleted());
    EXPECT_FALSE(picture->canBeEdited());

    // A picture whose inventory picture is gone answers nothing.
    auto orphan = LKListingImage::create(store.context());
    // The link is set but no picture has this UUID, so each getter has to cope with a failed
    // lookup.
    orphan->setInventoryImageUUID("00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(orphan->isURLImage());
    EXPECT_EQ(orphan->imageURL(), std::nullopt);
    EXPECT_EQ(orphan->libraryImageHash(), std::nullopt);
    EXPECT_EQ(orphan->anchor(), std::nullopt);

    auto library = LKLibraryImage::create(store.context(), std::string(40, 'a'));
    auto libraryPicture = LKListingImage::createWithLibraryImage(library);
    // A variation name without a value does not make a variation picture.
    libraryPicture->setVariationsName("Color");
    EXPECT_FALSE(libraryPicture->isVariationImage());
    EXPECT_TRUE(libraryPicture->canBeEdited());
    EXPECT_EQ(libraryPicture->libraryImageHash(), std::string(40, 'a'));
    // For a picture with a library image the anchor is its own UUID without the hyphens.
    auto anchor = libraryPicture->uuid();
    std::erase(anchor, '-');
    EXPECT_EQ(libraryPicture->anchor(), anchor);

    // One picture of each kind: the removal drops the inventory-backed one and leaves the library
    // one in place.
    listing->setImages(plat::Array{plat::Value(picture), plat::Value(libraryPicture)});
    listing->removeAllInventoryImages();
    ASSERT_EQ(listing->listingImages().size(), 1u);
    EXPECT_EQ(listing->listingImages()[0]->uuid(), libraryPicture->uuid());
}

TEST_F(LKListingTest, CopiedPictureSharesItsLibraryImage) {
    auto library = LKLibraryImage::create(store.context(), std::string(40, 'b'));
    auto picture = LKListingImage::createWithLibraryImage(library);
    picture->setCaption("front");
    auto copy = std::dynamic_pointer_cast<LKListingImage>(picture->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uuid(), picture->uuid());
    // Compared by storage key: the copy is a new record with its own UUID, but it refers to the
    // same library image.
    EXPECT_EQ(copy->libraryImage().storageKey(), library->storageKey());
    EXPECT_TRUE(copy->hasCaption());
}

}  // namespace
