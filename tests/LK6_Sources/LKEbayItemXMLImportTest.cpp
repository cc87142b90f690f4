// Variations added to an old item from elements of the previous version's XML import: what each child of the
// element gives the new row, elements that add nothing, and the product linked by SKU.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKVariation.h"
#include "QFKit/QFXMLNode.h"
#include "tests/support/LegacyObjectTest.h"

using namespace plat;

namespace {

/// A <variation> element with the children given.
std::optional<QFXMLNode> variationElement(const std::string& children) {
    // The children are pasted in as raw XML, so a case has to supply well-formed, escaped text. An
    // unparsable document or a missing root element gives nullopt, which callers check before
    // importing.
    auto doc = QFXMLNode::documentWithXMLString("<variation>" + children + "</variation>");
    return doc ? doc->firstNodeForXPath("/variation") : std::nullopt;
}

// Nothing and Duplicate both leave the item with its one existing variation. Only Duplicate also
// expects the message about the skipped SKU in the log.
enum class Outcome { Added, Nothing, Duplicate };

// Price, quantity and specifics are compared only for Added. The other outcomes end the test
// before that, so their values in the table are placeholders.
struct VariationCase {
    const char* name;
    const char* children;
    Outcome outcome;
    std::optional<double> startPrice;  // nullopt: no price stored
    int64_t quantity;
    // Name and value pairs in the order expected in customSpecifics. They are compared as an
    // array, so a changed order fails the test.
    std::vector<std::pair<const char*, const char*>> specifics;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const VariationCase& c, std::ostream* os) { *os << c.name; }

class LKEbayItemXMLImportTest : public lktest::LegacyObjectTest, public testing::WithParamInterface<VariationCase> {
protected:
    LKEbayItemPtr newItem() {
        auto item = row<LKEbayItem>("EbayItem", {{"title", Value("Shirt")}});
        item->setItemState(LKItemStateTemplate);
        return item;
    }
    static size_t variationCount(const LKEbayItem& item) {
        // A relation that holds no array counts as zero variations.
        auto variations = item.valueForKey("variations");
        return variations.array() ? variations.array()->size() : 0;
    }
    /// The variations of the store as a second context reads them after saving, by index.
    std::vector<std::shared_ptr<cd::ManagedObject>> storedVariations() {
        // Saving has to come first, because the second context reads the store file and knows
        // nothing of unsaved rows in the first. A failed fetch gives an empty list, which the
        // caller's size check then reports.
        save();
        reread = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
        return reread->executeFetchRequest(cd::FetchRequest("Variation").sortedBy("index"))
            .value_or(std::vector<std::shared_ptr<cd::ManagedObject>>{});
    }
    // Kept as a member so that the second context outlives storedVariations(): the test goes on
    // reading values and following the item relation of the returned rows.
    std::shared_ptr<cd::ManagedObjectContext> reread;
};

TEST_P(LKEbayItemXMLImportTest, ElementAddsOneVariationWithItsValues) {
    const VariationCase& c = GetParam();
    auto item = newItem();
    // This row does two jobs: its SKU is the one the DuplicateSku case collides with, and its
    // index 0 is why an added variation is expected at index 1.
    auto existing = row<LKVariation>("Variation", {{"sKU", Value("SHIRT-S")}, {"index", Value(0LL)}});
    item->addObject("variations", existing);

    auto element = variationElement(c.children);
    ASSERT_TRUE(element);
    // Only the import call runs between starting and ending the capture, so messages from the
    // setup cannot be taken for its own.
    testing::internal::CaptureStderr();
    item->setPseudoVariationFromXMLImport(*element);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.find("skipping variation object in input XML because of duplicate SKU") != std::string::npos,
              c.outcome == Outcome::Duplicate)
        << log;
    const size_t count = c.outcome == Outcome::Added ? 2u : 1u;
    EXPECT_EQ(variationCount(*item), count);
    auto stored = storedVariations();
    // An ASSERT, because stored[1] below would be read past the end if the variation had not been
    // added.
    ASSERT_EQ(stored.size(), count);
    if (c.outcome != Outcome::Added) return;

    const auto& added = stored[1];
    EXPECT_EQ(added->valueForKey("index"), Value(1LL)) << "after the item's one variation";
    EXPECT_EQ(added->valueForKey("markForDeletion"), Value(false));
    EXPECT_EQ(added->valueForKey("title"), Value("New Variation"));
    EXPECT_EQ(added->valueForKey("quantity"), Value(static_cast<long long>(c.quantity)));
    // A missing price and a price of 0.0 are different results: without a price element nothing is
    // stored, while the text "cheap" stores 0.0.
    if (c.startPrice) {
        EXPECT_EQ(added->valueForKey("startPrice"), Value(*c.startPrice));
    } else {
        EXPECT_TRUE(added->valueForKey("startPrice").isNil());
    }
    Array specifics;
    for (const auto& [name, value] : c.specifics) {
        specifics.emplace_back(Dictionary{{"name", Value(name)}, {"value", Value(value)}});
    }
    // Without attributes the expected value is an empty array, not nil.
    EXPECT_EQ(added->valueForKey("customSpecifics"), Value(specifics));
    // The owner comes from the second context and is a different object from item, so it is
    // recognised by its title.
    auto owner = added->valueForKey("item").objectAs<cd::ManagedObject>();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->valueForKey("title"), Value("Shirt"));
}

const VariationCase kVariationCases[] = {
    {"FullElement",
     "<sku>SHIRT-M</sku><price>12.5</price><quantity>4</quantity>"
     "<attributeName>Size</attributeName><attributeValue>M</attributeValue>"
     "<attributeName>Colour</attributeName><attributeValue>Red</attributeValue>",
     Outcome::Added,
     12.5,
     4,
     {{"Size", "M"}, {"Colour", "Red"}}},
    {"NoSku", "<price>12.5</price><quantity>4</quantity>", Outcome::Nothing, std::nullopt, 0, {}},
    {"SkuOnlyInsideAnotherChild", "<options><sku>SHIRT-M</sku></options>", Outcome::Nothing, std::nullopt, 0, {}},
    {"DuplicateSku", "<sku>SHIRT-S</sku><price>9</price>", Outcome::Duplicate, std::nullopt, 0, {}},
    {"MoreNamesThanValues",
     "<sku>SHIRT-L</sku><attributeName>Size</attributeName><attributeName>Colour</attributeName>"
     "<attributeValue>L</attributeValue>",
     Outcome::Added,
     std::nullopt,
     1,
     {{"Size", "L"}}},
    {"MoreValuesThanNames",
     "<sku>SHIRT-L</sku><attributeValue>L</attributeValue><attributeValue>Blue</attributeValue>"
     "<attributeName>Size</attributeName>",
     Outcome::Added,
     std::nullopt,
     1,
     {{"Size", "L"}}},
    {"NoAttributes", "<sku>SHIRT-L</sku><price>3</price><quantity>2</quantity>", Outcome::Added, 3.0, 2, {}},
    {"MissingPriceAndQuantity", "<sku>SHIRT-L</sku>", Outcome::Added, std::nullopt, 1, {}},
    {"TextsThatAreNoNumbers",
     "<sku>SHIRT-L</sku><price>cheap</price><quantity>many</quantity>",
     Outcome::Added,
     0.0,
     0,
     {}},
    {"NumbersAtTheStartOfTexts",
     "<sku>SHIRT-L</sku><price> 3.25 EUR</price><quantity>7.9 pieces</quantity>",
     Outcome::Added,
     3.25,
     7,
     {}},
    {"PriceNamingNoFiniteFloat",
     "<sku>SHIRT-L</sku><price>nan</price><quantity>-2</quantity>",
     Outcome::Added,
     0.0,
     -2,
     {}},
    {"NumbersOutOfRange",
     "<sku>SHIRT-L</sku><price>1e40</price><quantity>99999999999999999999</quantity>",
     Outcome::Added,
     0.0,
     INT64_MAX,
     {}},
    {"FirstOfRepeatedChildren",
     "<sku>SHIRT-L</sku><sku>SHIRT-XL</sku><price>2.5</price><price>8</price>",
     Outcome::Added,
     2.5,
     1,
     {}},
};

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Elements, LKEbayItemXMLImportTest, testing::ValuesIn(kVariationCases),
                         [](const auto& info) { return std::string(info.param.name); });

using LKEbayItemXMLImportProductTest = lktest::LegacyObjectTest;

TEST_F(LKEbayItemXMLImportProductTest, AddedVariationsAreLinkedToTheProductOfTheirSku) {
    auto blue = row("InventoryProduct", {{"sku", Value("MUG-BLUE")}, {"productCost", Value(4.5)}});
    auto red = row("InventoryProduct", {{"sku", Value("MUG-RED")}, {"productCost", Value(2.0)}});
    save();
    auto item = row<LKEbayItem>("EbayItem", {{"title", Value("Mug")}});
    // ASSERT_TRUE returns from the function it stands in, here only the lambda, so after a bad
    // element the test itself goes on. It also needs the lambda to return void.
    auto add = [&](const std::string& children) {
        auto element = variationElement(children);
        ASSERT_TRUE(element);
        item->setPseudoVariationFromXMLImport(*element);
    };
    // The order of these calls fixes the indexes checked below: blue 0, red 1 and green 2.
    add("<sku>MUG-BLUE</sku>");
    add("<sku>MUG-RED</sku><price>6</price>");
    add("<sku>MUG-GREEN</sku><price>5</price>");
    // Capturing starts only now, so the message must come from the repeated MUG-BLUE and not from
    // one of the three calls before.
    testing::internal::CaptureStderr();
    add("<sku>MUG-BLUE</sku><price>1</price>");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("duplicate SKU"), std::string::npos)
        << "a variation added moments ago counts, saved or not";

    auto variations = item->sortedVariations();
    ASSERT_TRUE(variations);
    ASSERT_EQ(variations->size(), 3u);
    // Blue has no price element and takes the product's cost of 4.5. Red keeps its own 6 although
    // its product costs 2. Green matches no product, so it has its price of 5 and no link.
    struct Expected {
        const char* sku;
        std::shared_ptr<cd::ManagedObject> product;
        Value startPrice;
    } expected[] = {{"MUG-BLUE", blue, Value(4.5)}, {"MUG-RED", red, Value(6.0)}, {"MUG-GREEN", nullptr, Value(5.0)}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].sku);
        const auto& v = (*variations)[i];
        EXPECT_EQ(v->valueForKey("sKU"), Value(expected[i].sku));
        EXPECT_EQ(v->valueForKey("index"), Value(static_cast<long long>(i)));
        EXPECT_EQ(v->valueForKey("inventoryProduct").objectAs<cd::ManagedObject>(), expected[i].product);
        EXPECT_EQ(v->valueForKey("startPrice"), expected[i].startPrice) << "a price of its own, else the cost";
    }
    // The link is read from the product's side this time, through a new context, so the variations
    // have to be in the store first.
    save();
    auto reread = lktest::openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    auto stored = reread->executeFetchRequest(cd::FetchRequest("InventoryProduct").sortedBy("sku"));
    ASSERT_TRUE(stored && stored->size() == 2u);
    // One variation for each product also shows that the rejected second MUG-BLUE left no link
    // behind.
    for (const auto& product : *stored) {
        SCOPED_TRACE(product->valueForKey("sku").stringValue());
        auto linked = product->valueForKey("variations");
        ASSERT_TRUE(linked.array());
        EXPECT_EQ(linked.array()->size(), 1u) << "the product knows its variation once stored";
    }
}

}  // namespace
