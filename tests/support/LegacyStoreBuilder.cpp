// Old stores built in code for tests, benchmarks and the sample home folder.
#include "tests/support/LegacyStoreBuilder.h"

#include <filesystem>
#include <stdexcept>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKRule.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/TypedStream.h"
#include "platform/Uuid.h"

using namespace plat;

namespace lktest {

// Fills a store in the old format by inserting rows into one managed object context, which the
// constructor opens from the bundled model and the methods share. insert is the base: addItem,
// addGroup and addStartedAuction create their rows through it, while addToGroup links rows that
// already exist. Those methods change only the context, so the rows reach the store when save is
// called. buildSampleStore runs the whole sequence on a builder of its own, saves once, then
// writes the text files next to the store. Failures to open, save or write are thrown as
// std::runtime_error.
LegacyStoreBuilder::LegacyStoreBuilder(const std::string& path) {
    QFError error;
    auto modelPath = Bundle::mainBundle().pathForResource("Lotkeeper", "momd");
    // A missing resource and a model that fails to load both end as a null model, so the one check
    // below covers both.
    auto model = modelPath ? cd::ManagedObjectModel::modelFromFile(*modelPath, &error) : nullptr;
    if (!model) throw std::runtime_error("no old model: " + error.text());
    // Set before the model is handed to open, so the context has the transformer from its first
    // row on. Smart groups store whole LKRule objects in smartRuleData, not plain values.
    model->setValueTransformer(lk6::legacyValueTransformer());
    context_ = cd::ManagedObjectContext::open(path, model, {.createIfMissing = true}, &error);
    if (!context_) throw std::runtime_error("cannot create old store: " + error.text());
}

// A to-one relationship is passed like an attribute, with the target row itself as the value, so
// the target must be inserted first. The row is returned still unsaved and may be changed further
// until save.
LegacyStoreBuilder::Object LegacyStoreBuilder::insert(const std::string& entity, const Dictionary& values) {
    auto o = context_->insertNewObjectForEntityForName(entity);
    for (const auto& [k, v] : values) o->setValue(k, v);
    return o;
}

LegacyStoreBuilder::Object LegacyStoreBuilder::addItem(const std::string& title, int64_t itemState,
                                                       const Dictionary& values,
                                                       const std::map<std::string, Dictionary>& companionValues) {
    // The state is narrowed to 32 bits, unlike the indexes and quantities, which stay 64-bit. The
    // sample's states (1 to 21) pass unchanged; a value beyond the 32-bit range would not.
    auto item = insert("EbayItem", {{"title", Value(title)},
                                    {"itemState", Value(Number::fromInt(static_cast<int32_t>(itemState)))},
                                    {"uniqueID", Value(newUUIDString())}});
    // Applied after the three defaults, so a caller's "title", "itemState" or "uniqueID" replaces
    // the one set above.
    for (const auto& [k, v] : values) item->setValue(k, v);
    // The six rows are made even when no values are given for them, and each points back to the
    // item through "item".
    for (const char* companion : {"ItemLoad", "ItemUseFlags", "ItemCacheObject", "ReturnPolicyObject",
                                  "BuyerRequirementsObject", "DesignSetting"}) {
        auto row = insert(companion, {{"item", Value(item)}});
        // Lookup runs from the fixed names to the map, so a key in companionValues that is none of
        // these six names is ignored without an error.
        if (auto more = companionValues.find(companion); more != companionValues.end()) {
            for (const auto& [k, v] : more->second) row->setValue(k, v);
        }
    }
    return item;
}

// The auction is named by its ID text, not by a link to its row, so the caller must keep
// ebayItemID equal to the auction's "itemID". The index counts within one template: in the sample,
// Template A uses 0 and 1, and Template B starts again at 0.
void LegacyStoreBuilder::addStartedAuction(const Object& item, const std::string& ebayItemID, int64_t index) {
    insert("ItemID", {{"itemID", Value(ebayItemID)}, {"index", Value(Number::fromInt64(index))}, {"item", Value(item)}});
}

LegacyStoreBuilder::Object LegacyStoreBuilder::addGroup(const std::string& entity, const std::string& title,
                                                        const Value& identifier) {
    // The identifier is set even when the caller leaves it out; it is then an empty Value.
    return insert(entity, {{"title", Value(title)}, {"identifier", identifier}, {"uniqueID", Value(newUUIDString())}});
}

// The position is stored on the member, not on the link, so a member has one index in total.
// Filing the same row into a second group through this method would overwrite its position in the
// first.
void LegacyStoreBuilder::addToGroup(const Object& group, const Object& member, int64_t index) {
    member->setValue("index", Value(Number::fromInt64(index)));
    group->addObject("items", member);
}

// firstIndex must be the first free position in root. It is a copy, so the caller's own counter
// does not move: called with 3, the groups take 3 and 4 and the caller still holds 3.
void LegacyStoreBuilder::addSampleSmartGroupsOverItems(const Object& root, int64_t firstIndex) {
    const struct {
        const char* title;
        const char* key;
        const char* valueType;
        // The operand's type goes with valueType: text for "string", a number for "object". The
        // text is lower case while the sample's titles begin with "Template", so they match only
        // if the comparison ignores case.
        Value value;
        int64_t criterion;
        const char* sortSelector;
    } smartGroups[] = {{"Templates", "title", "string", Value("template"), 0, "compareByTitle:"},
                       {"Ended", "itemState", "object", Value(20), 2, "endTimeCompare:"}};
    for (const auto& g : smartGroups) {
        auto group = addGroup("SmartGroup", g.title);
        auto groupRule = std::make_shared<LKRule>();
        // Of the sample auctions with states 10, 20 and 21, the "Ended" rule fits only the second.
        // No members are added to these groups, so they carry nothing but their rule.
        groupRule->addAtom(LKRuleAtom::ruleAtomWithKey(g.key, g.valueType, g.value, g.criterion));
        group->setValue("smartRuleData", Value(groupRule));
        group->setValue("sortSelector", Value(g.sortSelector));
        group->setValue("isExpanded", Value(true));
        addToGroup(root, group, firstIndex++);
    }
}

// None of the insert or add methods calls this, so a test that uses the builder directly must do
// so before it opens the store elsewhere.
void LegacyStoreBuilder::save() {
    QFError error;
    if (!context_->save(&error)) throw std::runtime_error("cannot save old store: " + error.text());
}

// The sample store:
// - "TemplatesRootGroup" (identifier "TemplatesTreeCategoryGroup"): [Template A, folder "Shoes" [Template B, Template C],
//   smart group "Expensive" (mode 2, rule "itemState is 1", members Auction 1 and Auction 2), "Trash" (identifier
//   "Trash", empty)], filed with indexes out of insertion order.
// - "AuctionsRootGroup": [Auction 1 (state 10, eBay ID 1001, started 2020-05-04), Auction 2 (20, 1002, 2020-06-01),
//   Auction 3 (21, 1003, 2021-01-15), smart group "Templates" (rule "title contains template", sorted by title),
//   smart group "Ended" (rule "itemState is 20", sorted by end time)];
//   Template A started 1001 and 1002, Template B started 1003.
// - Category group "EventsTreeCategoryGroup": [Event "Monday" with two actions for Template A and B].
// - Category group "ReportsTreeCategoryGroup": [report "Sales 2020"].
// - Products "SKU-1" (with one web picture) and "SKU-2"; orders "O-1" to "O-3" created in the order O-2, O-3, O-1, each with one
//   transaction "T-O-n" (dated like its order, paid) and an address; PayPal transactions "P-1" (paying T-O-1, with an
//   address) and "P-2"; messages "M-1" (deleted NULL), "M-2" (deleted 0),
//   "M-3" (deleted 1), "A-1" (an alert), all of Auction 1.
void LegacyStoreBuilder::buildSampleStore(const std::string& path) {
    // The rows gather in this one context until the single save near the end, so an exception on
    // the way skips both the save and the text files.
    LegacyStoreBuilder b(path);
    auto templates = b.addGroup("TreeItemGroup", "TemplatesRootGroup", Value("TemplatesTreeCategoryGroup"));
    auto auctionsRoot = b.addGroup("TreeItemGroup", "AuctionsRootGroup", Value("AuctionsTreeCategoryGroup"));
    // The SKU is plain text that equals the "sku" of a product inserted further down; no
    // relationship joins the two rows. The price is text as well, not a number.
    auto a = b.addItem("Template A", 4, {{"sku", Value("SKU-1")}, {"buyItNowPrice", Value("12.50")}});
    auto tb = b.addItem("Template B", 1);
    auto tc = b.addItem("Template C", 9);
    auto shoes = b.addGroup("TreeItemGroup", "Shoes");
    auto trash = b.addGroup("TreeItemGroup", "Trash", Value("Trash"));
    auto smart = b.addGroup("SmartGroup", "Expensive");
    auto rule = std::make_shared<LKRule>();
    // This atom is filled field by field, whereas addSampleSmartGroupsOverItems gets its atoms
    // from ruleAtomWithKey.
    auto atom = std::make_shared<LKRuleAtom>();
    atom->valueType = "object";
    atom->criterion = 2;
    atom->key = "itemState";
    atom->value = Value(1);
    rule->atoms.push_back(atom);
    smart->setValue("smartRuleData", Value(rule));
    smart->setValue("mode", Value(2));
    smart->setValue("sortSelector", Value("compareByState:"));
    // Sorted by index the root reads Template A (0), Shoes (1), Expensive (2), Trash (3). Code
    // that took insertion order instead would show Trash first, so keep the calls and the numbers
    // out of step.
    b.addToGroup(templates, trash, 3);
    b.addToGroup(templates, shoes, 1);
    b.addToGroup(templates, a, 0);
    b.addToGroup(templates, smart, 2);
    // The same applies inside the folder: Template C is filed first but at 1, so Template B comes
    // before it.
    b.addToGroup(shoes, tc, 1);
    b.addToGroup(shoes, tb, 0);
    const struct {
        const char* title;
        int64_t state;
        const char* id;
        const char* started;
    } auctions[] = {{"Auction 1", 10, "1001", "2020-05-04 09:00:00"},
                    {"Auction 2", 20, "1002", "2020-06-01 09:00:00"},
                    {"Auction 3", 21, "1003", "2021-01-15 09:00:00"}};
    std::vector<Object> auctionRows;
    int64_t index = 0;
    for (const auto& x : auctions) {
        // The start time is passed as text, while events, orders and messages get Date values.
        auto row = b.addItem(x.title, x.state, {{"itemID", Value(x.id)}, {"startedAccountID", Value("seller-old")},
                                                {"startTime", Value(x.started)}});
        b.addToGroup(auctionsRoot, row, index++);
        // Kept because later rows refer to auctions by position: the sales use entry 1 (Auction 2)
        // and the messages entry 0 (Auction 1).
        auctionRows.push_back(row);
    }
    // Linked directly rather than through addToGroup, so both auctions keep their indexes 0 and 1
    // from the auctions group. Their states, 10 and 20, do not meet the group's rule of state 1,
    // so stored members and rule matches can be told apart.
    smart->addObject("items", auctionRows[0]);
    smart->addObject("items", auctionRows[1]);
    // Two smart groups over items after the auctions: one by title, one by state.
    b.addSampleSmartGroupsOverItems(auctionsRoot, index);
    // These IDs must match those in the auctions table above: 1001 and 1002 lead to Auctions 1 and
    // 2, and 1003 to Auction 3.
    b.addStartedAuction(a, "1001", 0);
    b.addStartedAuction(a, "1002", 1);
    b.addStartedAuction(tb, "1003", 0);

    auto events = b.addGroup("CategoryGroup", "Events", Value("EventsTreeCategoryGroup"));
    events->setValue("collapsible", Value(true));
    auto event = b.insert("Event", {{"accountID", Value("EventsDefaultAccountID")},
                                    {"uniqueID", Value(newUUIDString())},
                                    {"date", Value(Date(600000000))}});
    b.insert("EventLoad", {{"event", Value(event)}, {"scheduled", Value(true)}, {"interval", Value(Number::fromInt64(7))}});
    int64_t actionIndex = 0;
    // The actions are numbered in list order, Template A at 0 and Template B at 1. This index is
    // separate from the one addToGroup sets on the event.
    for (const auto& item : {a, tb}) {
        b.insert("EventAction", {{"event", Value(event)}, {"item", Value(item)},
                                 {"index", Value(Number::fromInt64(actionIndex++))},
                                 {"xState", Value(Number::fromInt64(3))}, {"date", Value(Date(600000000))},
                                 {"xDuration", Value(Number::fromInt64(7))}});
    }
    b.addToGroup(events, event, 0);
    auto reports = b.addGroup("CategoryGroup", "Reports", Value("ReportsTreeCategoryGroup"));
    auto report = b.insert("FlexibleReport", {{"title", Value("Sales 2020")}, {"uniqueID", Value(newUUIDString())},
                                              {"accountID", Value("__ALL_ACCOUNTS__")},
                                              {"siteID", Value(Number::fromInt64(-1))}});
    b.insert("ReportLoad", {{"report", Value(report)}, {"propertyKeys", Value(Array{Value("price")})}});
    b.addToGroup(reports, report, 0);

    auto redShoe = b.insert("InventoryProduct", {{"sku", Value("SKU-1")}, {"title", Value("Red shoe")}, {"quantity", Value(Number::fromInt64(4))}});
    // The picture hangs on the product, not on an item, and is given by its URL alone, so no image
    // file is needed beside the store.
    b.insert("EbayImage", {{"inventoryProduct", Value(redShoe)}, {"index", Value(Number::fromInt64(0))},
                           {"xIsURLBased", Value(true)}, {"imageURL", Value("https://pictures.example/red-shoe.jpg")},
                           {"caption", Value("Red shoe, side view")}});
    b.insert("InventoryProduct", {{"sku", Value("SKU-2")}, {"title", Value("Blue shoe")}, {"quantity", Value(Number::fromInt64(1))}});

    const struct {
        const char* id;
        // Sorting by these times gives O-2 (1000), O-3 (2000), O-1 (3000), which differs from both
        // the insertion order and the ID order.
        double created;
    } orders[] = {{"O-1", 3000}, {"O-2", 1000}, {"O-3", 2000}};
    std::vector<Object> sales;
    for (const auto& o : orders) {
        auto order = b.insert("EbayOrder", {{"orderID", Value(o.id)}, {"createdTime", Value(Date(o.created))},
                                            {"amountPaid", Value(25.5)}, {"amountPaidCurrency", Value("EUR")},
                                            {"buyerID", Value("buyer")}});
        // Each order gets an address row of its own, even though the contents are the same.
        auto address = b.insert("Address", {{"name", Value("Jo Buyer")}, {"city", Value("Berlin")},
                                            {"countryCode", Value("DE")}});
        order->setValue("address", Value(address));
        // The three sales share Auction 2, so one item has several transactions. The sale's price
        // is the text "25.50" while the order's amountPaid is the number 25.5. Both use o.created,
        // which keeps the sale's date equal to its order's.
        sales.push_back(b.insert("ItemTransaction",
                                 {{"order", Value(order)}, {"item", Value(auctionRows[1])},
                                  {"transactionID", Value(std::string("T-") + o.id)}, {"price", Value("25.50")},
                                  {"xQuantityPurchased", Value(Number::fromInt64(1))}, {"xPaid", Value(true)},
                                  {"date", Value(Date(o.created))}}));
    }
    for (const char* id : {"P-1", "P-2"}) {
        // itemIDs names Auction 2 by its ID text. Both payments carry it, but only P-1 is also
        // tied to a sale by a relationship.
        auto payment = b.insert("PayPalTransaction", {{"transactionID", Value(id)}, {"xGrossAmount", Value(10.0)},
                                                      {"grossCurrencyID", Value("USD")},
                                                      {"itemIDs", Value(Array{Value("1002")})},
                                                      {"paymentDate", Value(Date(5000))}});
        // The string_view makes this compare characters; comparing the bare pointers would compare
        // addresses. sales.front() is O-1's sale because O-1 comes first in the orders table, so
        // reordering that table would move the payment.
        if (std::string_view(id) == "P-1") {
            // The payment of O-1's sale, with the payer's address.
            sales.front()->setValue("paypalTransaction", Value(payment));
            // This address has no countryCode, unlike those of the orders.
            payment->setValue("address", Value(b.insert("Address", {{"name", Value("Jo Buyer")},
                                                                    {"city", Value("Berlin")}})));
        }
    }
    const struct {
        const char* id;
        // Three states are covered: empty, false and true. Code that looks for messages not
        // deleted has to accept the empty value of M-1 as well as the false of M-2.
        Value deleted;
        Value alert;
        // By creation date the messages run M-2, M-3, M-1, A-1, again not the order of insertion.
        double created;
    } messages[] = {{"M-1", Value(), Value(), 300}, {"M-2", Value(false), Value(false), 100},
                    {"M-3", Value(true), Value(), 200}, {"A-1", Value(), Value(true), 400}};
    for (const auto& m : messages) {
        auto message = b.insert("EbayMessage", {{"ebayMessageID", Value(m.id)}, {"deleted", m.deleted}, {"isAlert", m.alert},
                                 {"creationDate", Value(Date(m.created))}, {"item", Value(auctionRows[0])},
                                 {"accountID", Value("seller-old")}, {"subject", Value(std::string("About ") + m.id)},
                                 {"uniqueID", Value(newUUIDString())}});
        // Members write to the seller; alerts come from eBay with only a text.
        if (m.alert.boolValue()) {
            message->setValue("message", Value("Your item has sold."));
        } else {
            message->setValue("sender", Value("buyer"));
            message->setValue("receiver", Value("seller-old"));
            message->setValue("message", Value(std::string("Question about ") + m.id));
        }
    }
    b.save();
    // The folder is taken from the store's path, so the path must include a directory. Running
    // after save means that a failed save leaves no text files behind.
    writeSampleTextFiles(std::filesystem::path(path).parent_path().string());
}

void LegacyStoreBuilder::writeLegacyArchiveFile(const std::string& path, const Array& root) {
    QFError error;
    auto bytes = TypedStreamWriter::dataWithRootObject(Value(root), &error);
    // If encoding fails, the write is not attempted; either failure ends in the same exception.
    if (!bytes || !writeFileAtomically(path, bytes->data(), bytes->size()))
        throw std::runtime_error("cannot write the archive " + path + ": " + error.text());
}

// The three texts go into the markup unescaped, so they must be plain ASCII without backslashes or
// braces, which a reader would take as RTF control characters.
Data LegacyStoreBuilder::rtfData(const std::string& before, const std::string& bold, const std::string& after) {
    // The space after \cf0 and the one after \b only end the control word and are not text. The
    // braces around the bold part confine the bold type to it, so "We ship ", "within two days"
    // and "." read as "We ship within two days."
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf1038\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
                      "{\\colortbl;\\red255\\green255\\blue255;}\n\\pard\\tx560\\ql\\qnatural\n\n\\f0\\fs24 \\cf0 " +
                      before + "{\\b " + bold + "}" + after + "}";
    return Data(rtf.begin(), rtf.end());
}

void LegacyStoreBuilder::writeSampleTextFiles(const std::string& folder) {
    // The root is an array with one dictionary per text block, and each message is RTF data, not a
    // string.
    writeLegacyArchiveFile(folder + "/Textblocks.lkTextblocks",
                           Array{Value(Dictionary{{"name", Value("Shipping Info")},
                                                  {"message", Value(rtfData("We ship ", "within two days", "."))}}),
                                 Value(Dictionary{{"name", Value("Thank You")},
                                                  {"message", Value(rtfData("Thanks for your ", "purchase", "!"))}})});
    // Mail templates use the same array form with more keys; the version is a number, the other
    // fields besides the message are text.
    writeLegacyArchiveFile(folder + "/Templates.lkMailTemplate",
                           Array{Value(Dictionary{{"identifier", Value("payment-reminder")},
                                                  {"version", Value(Number::fromInt64(2))},
                                                  {"title", Value("Payment reminder")},
                                                  {"subject", Value("Your purchase")},
                                                  {"message", Value(rtfData("Please pay ", "soon", "."))}})});
}

}  // namespace lktest
