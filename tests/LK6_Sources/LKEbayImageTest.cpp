// Pictures of old listings: paths kept with "~", web pictures, the gallery flag, the anchor, the picture held in
// memory and the keyed archive of a picture.
#include "LK6_Sources/LKEbayImage.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/KeyedArchiver.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// Checks how a picture row of the old store keeps its path, address, gallery mark and pixels. File
// paths are stored in a short form and expanded when read, so the home folder is pinned to a known
// value. The gallery mark is read from and written to the item the picture belongs to, and the
// picture itself is loaded from its file on demand. The archive test depends on the coding scope,
// which names the context that receives decoded rows.
class LKEbayImageTest : public ::testing::Test {
protected:
    std::shared_ptr<LKEbayImage> image() {
        return std::dynamic_pointer_cast<LKEbayImage>(context->insertNewObjectForEntityForName("EbayImage"));
    }
    // Writes a real JPEG so that sizes come from a file. A failed write is recorded as a test
    // failure, but the path is still returned, because ASSERT cannot be used in a function that
    // returns a value.
    std::string picture(const std::string& name, int width, int height) {
        std::string path = dir.file(name);
        EXPECT_TRUE(Image::filled(width, height, {0.2, 0.4, 0.6, 1}).writeJPEG(path));
        return path;
    }
    // The order of these members counts: the store lies in dir, and the coding scope is built from
    // context, so each must follow what it uses.
    lktest::TempDir dir;
    lktest::ScopedEnv home{"LK_REAL_HOME", std::string("/home/seller")};
    std::shared_ptr<cd::ManagedObjectContext> context = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    lk6::CodingContextScope coding{context};
};

TEST_F(LKEbayImageTest, PathsAreKeptWithTheHomeFolderAbbreviated) {
    struct Case {
        const char* given;
        const char* stored;
        const char* standardized;
    };
    // "/home/sellerx" begins with the same letters as the home folder but is another folder, so it
    // must stay unabbreviated. The path with ".." and "." is stored as given and tidied only on
    // reading: "a/.." cancels out and "." is dropped, which gives /home/seller/b/c.jpg.
    const Case cases[] = {
        {"/home/seller/Pictures/a.jpg", "~/Pictures/a.jpg", "/home/seller/Pictures/a.jpg"},
        {"~/Pictures/a.jpg", "~/Pictures/a.jpg", "/home/seller/Pictures/a.jpg"},
        {"/home/sellerx/lamp.jpg", "/home/sellerx/lamp.jpg", "/home/sellerx/lamp.jpg"},
        {"~/a/../b/./c.jpg", "~/a/../b/./c.jpg", "/home/seller/b/c.jpg"},
        {"/srv/pics/lamp.jpg", "/srv/pics/lamp.jpg", "/srv/pics/lamp.jpg"},
    };
    auto i = image();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        i->setImageFilePath(std::string(c.given));
        // The qualified call goes straight to the base class and past any override in the picture
        // class, so the stored text is compared and not a converted one.
        EXPECT_EQ(i->cd::ManagedObject::valueForKey("imageFilePath"), Value(c.stored));
        EXPECT_EQ(i->standardizedImageFilePath(), std::optional<std::string>(c.standardized));
        i->setThumbFilePath(std::string(c.given));
        EXPECT_EQ(i->valueForKey("standardizedThumbFilePath"), Value(c.standardized));
    }
    i->setThumbFilePath(std::nullopt);
    EXPECT_EQ(i->standardizedThumbFilePath(), std::nullopt);
}

TEST_F(LKEbayImageTest, AnchorUrlCaptionAndGallery) {
    auto file = image();
    file->setImageFilePath(std::string("/srv/IMG-2023-05-17-long.jpeg"));
    // The anchor is "A" followed by at most ten characters of the file name, without hyphens and
    // extension: "IMG-2023-05-17-long" becomes "IMG20230517long", cut to "IMG2023051".
    EXPECT_EQ(file->anchor(), "AIMG2023051");
    file->setImageFilePath(std::string("/srv/a-b.jpg"));
    EXPECT_EQ(file->anchor(), "Aab") << "a short name gives a short anchor";
    EXPECT_EQ(file->imageViewPboardValue(), std::optional<std::string>("/srv/a-b.jpg"));

    auto web = LKEbayImage::imageWithImageURL("https://pics.example/1 2.jpg");
    ASSERT_TRUE(web);
    EXPECT_TRUE(web->isURLBased());
    EXPECT_EQ(web->valueForKey("name"), Value("https://pics.example/1 2.jpg"));
    // A web picture uses its address unchanged as name and as anchor, without the "A" and the
    // shortening a file name gets.
    EXPECT_EQ(web->anchor(), "https://pics.example/1 2.jpg");
    web->setValue("editingPreview", Value(true));
    EXPECT_EQ(web->imageURL(), std::optional<std::string>("https://pics.example/1 2.jpg")) << "no product picture";
    web->setValue("caption", Value("Front"));
    // While previewing, the caption carries an edit link. The address inside it is escaped, with
    // the space as %20, although imageURL() keeps the plain space.
    EXPECT_EQ(web->imageCaption(),
              Value("<div class=\"captionText\">Front<span onclick=\"imageCaptionLinkClicked(event, "
                    "'https://pics.example/1%202.jpg')\" class=\"EditButton captionLink\">Edit</span></div>"));
    web->setValue("editingPreview", Value(false));
    EXPECT_EQ(web->imageCaption(), Value("<div class=\"captionText\">Front</div>"));
    web->setValue("caption", Value(""));
    // An empty caption gives an empty string and not an empty div around nothing.
    EXPECT_EQ(web->imageCaption(), Value(""));
    web->setValue("editingPreview", Value(true));
    web->setValue("inventoryProduct", Value(context->insertNewObjectForEntityForName("InventoryProduct")));
    // The preview flag alone added nothing to the address earlier; with a product linked as well,
    // the query is appended.
    EXPECT_EQ(web->imageURL(), std::optional<std::string>("https://pics.example/1 2.jpg?inventoryImage=YES"));

    auto item = context->insertNewObjectForEntityForName("EbayItem");
    EXPECT_THROW(file->setIsGalleryImage(true), qf::InternalInconsistency) << "a picture without item";
    file->setValue("item", Value(item));
    EXPECT_FALSE(file->isGalleryImage());
    file->setIsGalleryImage(true);
    // Setting the flag makes the picture the item's galleryImage. This is why a picture without an
    // item has to throw above.
    EXPECT_EQ(item->valueForKey("galleryImage").objectAs<cd::ManagedObject>(), file);
    EXPECT_EQ(file->valueForKey("isGalleryImage"), Value(true));
    auto other = image();
    other->setValue("item", Value(item));
    other->setIsGalleryImage(false);
    EXPECT_TRUE(file->isGalleryImage()) << "NO on another picture changes nothing";
    // Only the picture that currently is the gallery picture can clear the relation, as the call
    // on the other one has just shown.
    file->setIsGalleryImage(false);
    EXPECT_TRUE(item->valueForKey("galleryImage").isNil());
    file->setValue("index", Value(2));
    file->setValue("name", Value("a-b.jpg"));
    EXPECT_EQ(file->infoDictionaryForOperations(),
              (Dictionary{{"name", Value("a-b.jpg")},
                          {"standardizedImageFilePath", Value("/srv/a-b.jpg")},
                          {"imageFilePath", Value("/srv/a-b.jpg")},
                          {"index", Value(2)}}));
    other->takeValuesFromImage(*file);
    // Compared through the dictionary, so this covers the name, both forms of the path and the
    // index.
    EXPECT_EQ(other->infoDictionaryForOperations(), file->infoDictionaryForOperations());
}

TEST_F(LKEbayImageTest, PictureInMemoryAndThumbnailSizes) {
    auto wide = LKEbayImage::imageWithFilePath(picture("wide.jpg", 800, 600), std::nullopt);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->valueForKey("name"), Value("wide.jpg"));
    EXPECT_EQ(wide->imageSize(), std::make_pair(800, 600));
    // The sizes are strings. A picture of 800 by 600 gives 180 by 135, while the square one below
    // gives 135 by 180: the numbers are not scaled from the picture, and a square one is treated
    // as upright.
    EXPECT_EQ(std::make_pair(wide->thumbWidth(), wide->thumbHeight()), std::make_pair(std::string("180"), std::string("135")));
    EXPECT_EQ(wide->EPSPreviewWidth(), "400");
    ASSERT_TRUE(wide->thumbImage());
    EXPECT_EQ(wide->thumbImage()->width(), 800) << "the held picture serves as thumbnail";

    auto square = LKEbayImage::imageWithiPhotoDescription(
        {{"ImagePath", Value(picture("square.jpg", 50, 50))}, {"ThumbPath", Value(picture("thumb.jpg", 20, 20))}});
    ASSERT_TRUE(square);
    EXPECT_EQ(std::make_pair(square->thumbWidth(), square->thumbHeight()), std::make_pair(std::string("135"), std::string("180")));
    EXPECT_EQ(square->EPSPreviewThumbHeight(), "96");

    auto thumbOnly = image();
    // Uses the 20 pixel file written for the square picture above. With no main picture set, the
    // thumbnail is read from its own path.
    thumbOnly->setThumbFilePath(dir.file("thumb.jpg"));
    ASSERT_TRUE(thumbOnly->thumbImage());
    EXPECT_EQ(thumbOnly->thumbImage()->width(), 20);

    auto missing = image();
    missing->setImageFilePath(dir.file("gone.jpg"));
    EXPECT_FALSE(missing->image()) << "an unreadable file is a missing picture";
    EXPECT_EQ(missing->imageSize(), std::make_pair(0, 0));
    // A picture set by hand is held in memory and gives the size 4 by 3, although the file at the
    // path does not exist.
    missing->setImage(Image::filled(4, 3, {}));
    EXPECT_EQ(missing->imageSize(), std::make_pair(4, 3));
    // Unloading drops the held picture, so the next image() goes back to the path and again finds
    // no file.
    missing->unloadImage();
    EXPECT_FALSE(missing->image()) << "a file picture is read again on demand";
}

TEST_F(LKEbayImageTest, ArchiveRoundTrip) {
    auto original = image();
    original->setValue("name", Value("lamp"));
    original->setValue("imageURL", Value("https://pics.example/lamp.jpg"));
    original->setIsURLBased(true);
    original->setValue("caption", Value("Brass"));
    // The preview flag and the product together make imageURL() append its query. That lets the
    // test tell which form of the address goes into the archive.
    original->setValue("editingPreview", Value(true));
    original->setValue("inventoryProduct", Value(context->insertNewObjectForEntityForName("InventoryProduct")));
    auto item = context->insertNewObjectForEntityForName("EbayItem");
    original->setValue("item", Value(item));
    original->setIsGalleryImage(true);
    auto archive = KeyedArchiver::archivedDataWithRootObject(Value(original));
    ASSERT_TRUE(archive);

    QFError error;
    auto decoded = KeyedUnarchiver::unarchivedRootObject(*archive, lk6::legacyArchiveClasses(), &error);
    ASSERT_TRUE(decoded) << error.text();
    auto copy = decoded->objectAs<LKEbayImage>();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->managedObjectContext(), context) << "decoded pictures are new rows of the context for coding";
    EXPECT_TRUE(copy->isInserted());
    // The archive holds the address as the accessor returns it, with the query, and not the plain
    // text stored in the row.
    EXPECT_EQ(copy->valueForKey("imageURL"), Value("https://pics.example/lamp.jpg?inventoryImage=YES"));
    EXPECT_EQ(copy->valueForKey("caption"), Value("Brass"));
    EXPECT_TRUE(copy->isURLBased());
    // The copy has no item yet and so cannot be a gallery picture. The archived mark is kept aside
    // for whoever links it to an item.
    EXPECT_TRUE(copy->shouldBeGalleryAfterInitWithCoding());
    EXPECT_FALSE(copy->isGalleryImage()) << "the item's decoder makes it the gallery picture, not the picture's";

    auto file = image();
    file->setImageFilePath(std::string("/home/seller/Pictures/a.jpg"));
    auto plain = KeyedUnarchiver::unarchivedRootObject(*KeyedArchiver::archivedDataWithRootObject(Value(file)),
                                                       lk6::legacyArchiveClasses());
    ASSERT_TRUE(plain && plain->objectAs<LKEbayImage>());
    auto fileCopy = plain->objectAs<LKEbayImage>();
    // The short form with "~" survives the archive; the path is not expanded on the way.
    EXPECT_EQ(fileCopy->cd::ManagedObject::valueForKey("imageFilePath"), Value("~/Pictures/a.jpg"));
    EXPECT_FALSE(fileCopy->shouldBeGalleryAfterInitWithCoding());
    EXPECT_TRUE(fileCopy->valueForKey("caption").isNil());

    // This inner scope replaces the fixture's context until the test ends. The archive is the one
    // that decoded well above, so only the missing context can be the cause of the refusal.
    lk6::CodingContextScope none{nullptr};
    auto refused = KeyedUnarchiver::unarchivedRootObject(*archive, lk6::legacyArchiveClasses(), &error);
    EXPECT_FALSE(refused && !refused->isNil()) << "no context to decode into";
}

}  // namespace
