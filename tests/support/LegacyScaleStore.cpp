// Large old stores in the sample store's proportions, for benchmarks and the sample home folder.
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "LK6_Sources/LKRule.h"
#include "platform/PropertyList.h"
#include "platform/Uuid.h"
#include "platform/image/Image.h"
#include "tests/support/LegacyStoreBuilder.h"

using namespace plat;

namespace lktest {

namespace {

// Limits how many units of new objects wait unsaved in the builder at a time while a large store
// is made.
constexpr int64_t kUnitsPerSave = 64;

Value integer(int64_t n) { return Value(Number::fromInt64(n)); }

/// A start time in the old store's text form; `n` spreads the times over the days, months and years 2015 to 2022.
std::string startTime(int64_t n) {
    char text[32];
    // Days stop at 28 so that each month has them. For n = 331 the text is "2016-08-24 19:00:00".
    // Times are not unique: 0 and 168 give the same one, as 168 is a multiple of 12, 28 and 24 and
    // still falls in the first year.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:00:00", static_cast<int>(2015 + (n / 331) % 8),
                  static_cast<int>(n % 12 + 1), static_cast<int>(n % 28 + 1), static_cast<int>(n % 24));
    return text;
}

/// A small JPEG of a colour of its own per unit.
void writePicture(const std::string& path, int64_t unit) {
    // Both remainders are scaled to the range 0 to 1. Since 251 and 7 share no factor, the
    // combination of shade and blue repeats after 1757 units.
    const double shade = static_cast<double>(unit % 251) / 250.0;
    auto jpeg = Image::filled(16, 12, Rgba{shade, 1.0 - shade, static_cast<double>(unit % 7) / 6.0, 1}).jpegData();
    if (!jpeg) throw std::runtime_error(jpeg.error().text());
    QFError error;
    if (!writeFileAtomically(path, jpeg->data(), jpeg->size(), &error)) throw std::runtime_error(error.text());
}

/// The values a template of the unit holds, and those of its companion rows.
Dictionary itemValues(const std::string& sku, int64_t n) {
    // Quantity and category vary with n, the rest is fixed apart from the SKU: n = 7 gives
    // quantity 3 and category 11457. The title is missing here because addItem takes it
    // separately.
    return {{"sku", Value(sku)},
            {"subTitle", Value("Hand made, as new")},
            {"xSiteID", integer(77)},
            {"xQuantity", integer(1 + n % 5)},
            {"xDuration", integer(7)},
            {"firstCategory", integer(11450 + n % 50)},
            {"buyItNowPrice", Value("19.99")},
            {"minimumBid", Value("1.00")},
            {"location", Value("Berlin")},
            {"zipPostalCode", Value("10115")},
            {"countryID", Value("DE")},
            {"checkoutInstructions", Value("Pay within 7 days")}};
}

// Keyed by the companion row's entity name. The number goes into the description, so that the rich
// text differs from item to item.
std::map<std::string, Dictionary> companionValues(int64_t n) {
    const std::string word = "lot" + std::to_string(n);
    return {{"ItemLoad",
             {{"itemDescription", Value(LegacyStoreBuilder::rtfData("A well kept piece from our shop, ", word,
                                                                    ", shipped insured within two days."))},
              {"conditionDescription", Value("Light traces of use")}}},
            {"ItemUseFlags", {{"buyItNow", Value(true)}, {"useQuantity", Value(true)}, {"useSKU", Value(true)}}},
            {"ItemCacheObject", {{"categoryName", Value("Vases")}, {"categoryPath", Value("Home:Decor:Vases")}}},
            {"ReturnPolicyObject", {{"accepted", Value(true)}, {"returnsWithinOption", Value("Days_14")}}}};
}

}  // namespace

// Builds whole units of six items, three templates and three auctions, and counts what it makes as
// it goes. The fixed groups give 8 rows and each unit 78, so a request for 7 items makes 2 units,
// 12 items and 164 rows. Any row added below has to reach c.rows as well, or the returned counts
// no longer match the store.
LegacyStoreBuilder::ScaleCounts LegacyStoreBuilder::buildScaleStore(const std::string& path, int64_t items,
                                                                     const std::string& picturesFolder) {
    std::filesystem::create_directories(picturesFolder);
    LegacyStoreBuilder b(path);
    ScaleCounts c;
    // Rows made through this lambda count themselves. Calls that go straight to the builder, such
    // as addGroup and addStartedAuction, need their rows added by hand.
    auto insert = [&](const std::string& entity, const Dictionary& values) {
        ++c.rows;
        return b.insert(entity, values);
    };
    auto addItem = [&](const std::string& title, int64_t state, const Dictionary& values, int64_t n) {
        // The builder's addItem bypasses the counting lambda, so its rows are entered here as a
        // fixed 7, which must change if it makes more or fewer. The picture below counts itself,
        // making 8 rows per item.
        c.rows += 7;
        ++c.items;
        auto item = b.addItem(title, state, values, companionValues(n));
        ++c.webPictures;
        insert("EbayImage", {{"item", Value(item)}, {"index", integer(0)}, {"xIsURLBased", Value(true)},
                             {"imageURL", Value("https://pictures.example/" + std::to_string(n) + ".jpg")},
                             {"caption", Value("Front view")}});
        return item;
    };
    auto templates = b.addGroup("TreeItemGroup", "TemplatesRootGroup", Value("TemplatesTreeCategoryGroup"));
    auto auctionsRoot = b.addGroup("TreeItemGroup", "AuctionsRootGroup", Value("AuctionsTreeCategoryGroup"));
    auto events = b.addGroup("CategoryGroup", "Events", Value("EventsTreeCategoryGroup"));
    events->setValue("collapsible", Value(true));
    auto reports = b.addGroup("CategoryGroup", "Reports", Value("ReportsTreeCategoryGroup"));
    auto trash = b.addGroup("TreeItemGroup", "Trash", Value("Trash"));
    // Stands for the five addGroup calls above.
    c.rows += 5;
    b.addToGroup(templates, trash, 0);

    // The sample's smart groups: one with members of the first unit among the templates, two over the auctions.
    auto expensive = b.addGroup("SmartGroup", "Expensive");
    auto rule = std::make_shared<LKRule>();
    rule->addAtom(LKRuleAtom::ruleAtomWithKey("itemState", "object", Value(1), 2));
    expensive->setValue("smartRuleData", Value(rule));
    expensive->setValue("mode", Value(2));
    expensive->setValue("sortSelector", Value("compareByState:"));
    // Trash has position 0 and this group 1, which is why the units' folders and templates start
    // at 2.
    b.addToGroup(templates, expensive, 1);
    b.addSampleSmartGroupsOverItems(auctionsRoot, 0);
    c.smartGroups = 3;
    c.rows += 3;

    // Rounds up, so the store holds at least the items asked for: 6 gives one unit, 7 gives two,
    // and 0 gives none, leaving just the groups.
    c.units = (items + 5) / 6;
    for (int64_t u = 0; u < c.units; ++u) {
        const std::string unit = std::to_string(u);
        // Three templates: the first in the root with a local picture, two in a folder of the unit.
        auto folder = b.addGroup("TreeItemGroup", "Folder " + unit);
        ++c.rows;
        ++c.folders;
        b.addToGroup(templates, folder, 2 + 2 * u);
        std::vector<Object> made;
        for (int k = 0; k < 3; ++k) {
            // Templates take 6u to 6u + 2 and auctions 6u + 3 to 6u + 5, so no two items share a
            // number. In unit 2 these are 12 to 14 and 15 to 17.
            const int64_t n = 6 * u + k;
            made.push_back(addItem("Template " + unit + "-" + std::to_string(k), k == 0 ? 4 : k,
                                   itemValues("SKU-" + unit + "-" + std::to_string(k + 1), n), n));
            ++c.templates;
        }
        // Folder and template alternate in the root: unit 0 takes positions 2 and 3, unit 1 takes
        // 4 and 5.
        b.addToGroup(templates, made[0], 3 + 2 * u);
        b.addToGroup(folder, made[1], 0);
        b.addToGroup(folder, made[2], 1);
        const std::string picture = picturesFolder + "/picture-" + unit + ".jpg";
        writePicture(picture, u);
        // Index 1, because addItem has already given this template a web picture at index 0.
        insert("EbayImage", {{"item", Value(made[0])}, {"index", integer(1)}, {"xIsURLBased", Value(false)},
                             {"imageFilePath", Value(picture)}, {"name", Value("picture-" + unit + ".jpg")},
                             {"caption", Value("Detail")}});
        ++c.localPictures;

        // Three auctions: the first template started twice, the second once.
        const int64_t states[] = {10, 20, 21};
        std::vector<Object> auctions;
        for (int k = 0; k < 3; ++k) {
            const int64_t n = 6 * u + 3 + k;
            // Three consecutive IDs per unit: unit 1 has 100000000003 to 100000000005. The
            // payments below work out one of these again, so the two formulas must stay in step.
            const std::string ebayID = std::to_string(100000000000 + 3 * u + k);
            // Auction k carries the same SKU as template k of its unit. The products further down
            // use the first two of these SKUs, so the third template and the third auction have no
            // product.
            Dictionary values = itemValues("SKU-" + unit + "-" + std::to_string(k + 1), n);
            values["itemID"] = Value(ebayID);
            values["startedAccountID"] = Value("seller-old");
            values["startTime"] = Value(startTime(3 * u + k));
            auctions.push_back(addItem("Auction " + unit + "-" + std::to_string(k), states[k], values, n));
            b.addToGroup(auctionsRoot, auctions.back(), 3 + 3 * u + k);
            // For k = 0 and 1 this records positions 0 and 1 of the first template, and for k = 2
            // position 0 of the second. The third template is never started.
            b.addStartedAuction(made[k == 2 ? 1 : 0], ebayID, k == 1 ? 1 : 0);
            ++c.rows;
            ++c.auctions;
        }
        // Members are put in directly, and the group's rule is not evaluated here. They are
        // auctions, though the group itself sits among the templates.
        if (u == 0) {
            expensive->addObject("items", auctions[0]);
            expensive->addObject("items", auctions[1]);
        }

        // Two products, the first with a web picture.
        for (int k = 1; k <= 2; ++k) {
            auto product = insert("InventoryProduct", {{"sku", Value("SKU-" + unit + "-" + std::to_string(k))},
                                                       {"title", Value("Product " + unit + "-" + std::to_string(k))},
                                                       {"quantity", integer(k * 2)}});
            ++c.products;
            if (k == 1) {
                insert("EbayImage", {{"inventoryProduct", Value(product)}, {"index", integer(0)},
                                     {"xIsURLBased", Value(true)},
                                     {"imageURL", Value("https://pictures.example/product-" + unit + ".jpg")},
                                     {"caption", Value("Side view")}});
                ++c.webPictures;
            }
        }

        // Three orders of one sale each, with addresses; two payments, the first paying the first sale.
        std::vector<Object> sales;
        for (int k = 0; k < 3; ++k) {
            const std::string id = "O-" + unit + "-" + std::to_string(k);
            // The remainder puts creation times out of step with insertion: unit 0 gets 1001, 1002
            // and 1000, so the order inserted last is the oldest. Steps of 3 per unit keep the
            // times of different units apart.
            const double created = 1000.0 + 3.0 * static_cast<double>(u) + static_cast<double>((k + 1) % 3);
            auto order = insert("EbayOrder", {{"orderID", Value(id)}, {"createdTime", Value(Date(created))},
                                              {"amountPaid", Value(25.5)}, {"amountPaidCurrency", Value("EUR")},
                                              {"buyerID", Value("buyer-" + unit)}, {"status", integer(3)}});
            order->setValue("address", Value(insert("Address", {{"name", Value("Jo Buyer")},
                                                                {"street", Value("Main St 1")},
                                                                {"city", Value("Berlin")},
                                                                {"postalCode", Value("10115")},
                                                                {"countryCode", Value("DE")}})));
            // All three sales point at the second auction, which makes it one listing with several
            // buyers' orders, while the other two auctions have no sales.
            sales.push_back(insert("ItemTransaction",
                                   {{"order", Value(order)}, {"item", Value(auctions[1])},
                                    {"transactionID", Value("T-" + id)}, {"price", Value("25.50")},
                                    {"xQuantityPurchased", integer(1)}, {"xPaid", Value(true)},
                                    {"date", Value(Date(created))}}));
            ++c.orders;
        }
        for (int k = 0; k < 2; ++k) {
            // The item ID is that of the second auction, the one the sales refer to: 100000000004
            // in unit 1. Both payments name it, but just the first is linked to a sale and given
            // an address, so the second can be matched by its item ID alone.
            auto payment = insert("PayPalTransaction",
                                  {{"transactionID", Value("P-" + unit + "-" + std::to_string(k))},
                                   {"xGrossAmount", Value(10.0)}, {"grossCurrencyID", Value("USD")},
                                   {"payerName", Value("Jo Buyer")},
                                   {"itemIDs", Value(Array{Value(std::to_string(100000000001 + 3 * u))})},
                                   {"paymentDate", Value(Date(5000.0 + static_cast<double>(u)))}});
            ++c.payments;
            if (k == 0) {
                sales.front()->setValue("paypalTransaction", Value(payment));
                payment->setValue("address",
                                  Value(insert("Address", {{"name", Value("Jo Buyer")}, {"city", Value("Berlin")}})));
            }
        }

        // Four messages about the first auction: three from members, one alert.
        for (int k = 0; k < 4; ++k) {
            const std::string id = (k == 3 ? "A-" : "M-") + unit + "-" + std::to_string(k);
            // The third message, k = 2, is the one marked deleted. Dates step by 4 per unit, so
            // unit 0 has 300 to 303 and unit 1 starts at 304.
            auto message = insert("EbayMessage", {{"ebayMessageID", Value(id)}, {"deleted", Value(k == 2)},
                                                  {"creationDate", Value(Date(300.0 + 4.0 * static_cast<double>(u) + k))},
                                                  {"item", Value(auctions[0])}, {"accountID", Value("seller-old")},
                                                  {"subject", Value("About " + id)},
                                                  {"uniqueID", Value(newUUIDString())}});
            // The alert gets no sender or receiver, unlike the three member messages.
            if (k == 3) {
                message->setValue("isAlert", Value(true));
                message->setValue("message", Value("Your item has sold."));
            } else {
                message->setValue("sender", Value("buyer-" + unit));
                message->setValue("receiver", Value("seller-old"));
                message->setValue("message", Value("Is the lot " + unit + " still available?"));
            }
            ++c.messages;
        }

        // One event acting on the first two templates, and one report.
        const Date when(600000000.0 + 86400.0 * static_cast<double>(u));
        // Events of successive units lie 86400 seconds, one day, apart, and both actions below
        // take the date of their event.
        auto event = insert("Event", {{"accountID", Value("EventsDefaultAccountID")},
                                      {"uniqueID", Value(newUUIDString())}, {"date", Value(when)}});
        insert("EventLoad", {{"event", Value(event)}, {"scheduled", Value(true)}, {"interval", integer(7)}});
        for (int k = 0; k < 2; ++k) {
            insert("EventAction", {{"event", Value(event)}, {"item", Value(made[static_cast<size_t>(k)])},
                                   {"index", integer(k)}, {"xState", integer(3)}, {"date", Value(when)},
                                   {"xDuration", integer(7)}});
        }
        // The unit number serves as the position, since the group receives nothing but one event
        // per unit. The reports group works the same way.
        b.addToGroup(events, event, u);
        ++c.events;
        auto report = insert("FlexibleReport", {{"title", Value("Sales " + unit)}, {"uniqueID", Value(newUUIDString())},
                                                {"accountID", Value("__ALL_ACCOUNTS__")}, {"siteID", integer(-1)}});
        insert("ReportLoad", {{"report", Value(report)}, {"propertyKeys", Value(Array{Value("price")})}});
        b.addToGroup(reports, report, u);
        ++c.reports;

        // First true at u = 63, once 64 units are complete.
        if ((u + 1) % kUnitsPerSave == 0) b.save();
    }
    // Stores the units left over since the last full batch, and also the groups when there were
    // too few units for a save inside the loop.
    b.save();
    // The text files go to the folder that holds the store, not to the pictures folder.
    writeSampleTextFiles(std::filesystem::path(path).parent_path().string());
    return c;
}

}  // namespace lktest
