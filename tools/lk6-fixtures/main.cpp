// lk6-fixtures: writes a sample home folder of the previous version (its store below "Library/Application Support",
// the files beside the store, an exported-items file and its preferences) for trying the import by hand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "importer/LK6StorePreparation.h"
#include "platform/PropertyList.h"
#include "platform/image/Image.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyStoreBuilder.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// The result is 2, the status for wrong usage, so main can refuse a command line with "return
// usage()".
int usage() {
    std::fprintf(stderr,
                 "usage: lk6-fixtures [--items N] HOME\n"
                 "Writes a sample home folder of the previous version into HOME (which must not hold a store\n"
                 "yet). Run the import with LK_REAL_HOME=HOME. The old model is read from $LK_RESOURCES_DIR.\n"
                 "--items N writes a large store of about N items (1 to 10000000) in the sample's proportions\n"
                 "instead, with its local pictures in HOME/Pictures/Lotkeeper.\n");
    return 2;
}

/// N of "--items N": a whole number from 1 to 10,000,000, nothing else; 0 when it is not one.
int64_t itemCount(const std::string& text) {
    // The length is checked before the conversion because std::stoll throws on an empty or
    // overflowing number. Eight digits are enough for 10000000 itself, and 99999999 still passes
    // here but fails the range check below. Signs, spaces and decimal points are refused as
    // non-digits, and a plain "0" comes out the same as a refusal.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int64_t n = std::stoll(text);
    return n <= 10'000'000 ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t items = 0;
    // Index of the HOME argument: 1 in the short form, 3 after "--items N".
    int next = 1;
    if (argc == 4 && std::string(argv[1]) == "--items") {
        items = itemCount(argv[2]);
        if (items == 0) return usage();
        next = 3;
    }
    // HOME must be the last argument, so argc is 2 in the short form and 4 with --items. "--items
    // 5" without a folder has argc 3 while next is still 1, and ends here. A leading dash is
    // refused so that a mistyped option does not become a folder name; a folder really called "-x"
    // can be given as "./-x".
    if (argc != next + 1 || std::string(argv[next]).rfind('-', 0) == 0) return usage();
    const std::string home = fs::absolute(argv[next]).lexically_normal().string();
    const std::string store = home + kLK6DatabasePath;
    // An existing store is never built over. This also stops a second run after one that failed
    // once its store was written: that store has to be removed first.
    if (fs::exists(store)) {
        std::fprintf(stderr, "lk6-fixtures: %s already exists\n", store.c_str());
        return 1;
    }
    // The steps below report failure by throwing, so the first one that fails ends the run with
    // one message and status 1. What was written before it stays on disk.
    try {
        const fs::path folder = fs::path(store).parent_path();
        fs::create_directories(folder);
        if (items > 0) {
            // The builder returns what it really wrote, which is printed because N is only
            // approximate. The summary goes to standard error, leaving standard output to the
            // store's path.
            auto counts = lktest::LegacyStoreBuilder::buildScaleStore(store, items, home + "/Pictures/Lotkeeper");
            std::fprintf(stderr,
                         "lk6-fixtures: %lld items (%lld templates, %lld auctions), %lld folders, %lld pictures, "
                         "%lld orders, %lld payments, %lld messages, %lld events, %lld reports; %lld rows\n",
                         static_cast<long long>(counts.items), static_cast<long long>(counts.templates),
                         static_cast<long long>(counts.auctions), static_cast<long long>(counts.folders),
                         static_cast<long long>(counts.localPictures + counts.webPictures),
                         static_cast<long long>(counts.orders), static_cast<long long>(counts.payments),
                         static_cast<long long>(counts.messages), static_cast<long long>(counts.events),
                         static_cast<long long>(counts.reports), static_cast<long long>(counts.rows));
        } else {
            lktest::LegacyStoreBuilder::buildSampleStore(store);
        }

        // Turns the error result of a write into an exception, so that a failed file cannot be
        // passed over by the steps after it.
        auto write = [](const fs::path& path, const Data& bytes) {
            QFError error;
            if (!writeFileAtomically(path.string(), bytes.data(), bytes.size(), &error)) {
                throw std::runtime_error(error.text());
            }
        };
        // The 77 in the file name is the same site number that the exported items and the
        // DefaultSiteID preference below carry; change them together to keep the sample
        // consistent.
        write(folder / "ShippingOptions.site77.data",
              lktest::shippingOptionsArchive(1, {{"shipFromZipCode", Value("10115")},
                                                 {"domesticShippingServices",
                                                  Value(Array{Value(Dictionary{{"serviceID", Value("7701")},
                                                                               {"serviceFee", Value("4.90")}})})},
                                                 {"localPickupOnly", Value(false)},
                                                 {"shippingType", Value(Number::fromInt64(1))}}));
        fs::create_directories(folder / "DesignTemplates" / "Classic");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(folder / "DesignTemplates" / "Classic" / "template.html") << "<html><body>[[description]]</body></html>\n";
        fs::create_directories(folder / "Lotkeeper");
        // Two exported items: a template whose local picture travels in the file, and an auction with a web picture.
        auto photo = Image::filled(64, 48, Rgba{0.8, 0.6, 0.2, 1}).jpegData();
        if (!photo) throw std::runtime_error(photo.error().text());
        // Exactly one of path and url is given, the other is nullptr. The missing one gets no key
        // at all rather than a null value, and isURLBased follows from url: "lamp.jpg" has an
        // imageFilePath and isURLBased false, "vase" an imageURL and isURLBased true.
        auto picture = [](const char* name, const char* path, const char* url) {
            Dictionary fields{{"name", Value(name)}, {"isURLBased", Value(url != nullptr)}, {"isGalleryImage", Value(true)}};
            if (path) fields["imageFilePath"] = Value(path);
            if (url) fields["imageURL"] = Value(url);
            return lktest::LegacyArchivedObject::make("LKEbayImage", fields);
        };
        // The last argument has one list of picture data for each item, in the same order: the
        // lamp brings the JPEG made above, the vase an empty list because its picture is on the
        // web.
        write(home + "/Exported.lkitems",
              lktest::exportedItemsArchive(
                  {{{"title", Value("Exported lamp")},
                    {"itemState", Value(Number::fromInt64(1))},
                    {"siteID", Value(Number::fromInt64(77))},
                    {"buyItNowPrice", Value("19.99")},
                    {"quantity", Value(Number::fromInt64(3))},
                    {"images", Value(Array{picture("lamp.jpg", "~/Pictures/lamp.jpg", nullptr)})}},
                   {{"title", Value("Exported vase")},
                    {"itemState", Value(Number::fromInt64(11))},
                    {"itemID", Value("110000000077")},
                    {"siteID", Value(Number::fromInt64(77))},
                    {"minimumBid", Value("5.00")},
                    {"images", Value(Array{picture("vase", nullptr, "https://example.com/vase.jpg")})}}},
                  {{*photo}, {}}));
        fs::create_directories(home + "/Library/Preferences");
        Dictionary prefs{{"DefaultSiteID", Value(Number::fromInt64(77))},
                         {"PayPalEmailAddressPrefix-seller-old", Value("seller@example.com")},
                         {"ShowWelcomeWindow", Value(false)}};
        QFError error;
        // The folder has to exist by now, which is why it is created just before.
        if (!writePropertyListToFile(Value(prefs), home + "/Library/Preferences/com.quillforge.lotkeeper.plist",
                                     PropertyListFormat::Binary, &error)) {
            throw std::runtime_error(error.text());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lk6-fixtures: %s\n", e.what());
        return 1;
    }
    // The path is the only thing written to standard output, and only on success, so a script can
    // capture it.
    std::printf("%s\n", store.c_str());
    return 0;
}
