// Importer utilities: the progress formula and step counter, numbers in old texts, money amounts from old values and
// eBay date texts.
#include <gtest/gtest.h>

#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

// Checks the importer's small conversions with literal inputs, without running a whole import
// step. The step counter and progress formula need an importer object, while the readers of text,
// dates, profile files and amounts are static calls. Amounts are made in the context of a store
// fixture, and the profile reader gets a file that its test archives first. Unreadable input has
// to end in a plain result (0, no date, an empty array, no currency) and not in an exception.
TEST(Lotkeeper6ImporterUtilitiesTest, ProgressAndStepCounter) {
    Lotkeeper6Importer importer;
    importer.setImportStep(3);
    // Progress is the current step plus the finished share of it, over 11 steps: (3 + 0.5) / 11.
    EXPECT_DOUBLE_EQ(importer.currentImportProgressWithStepProgress(0.5), 3.5 / 11);
    importer.setImportStep(0);
    // Twelve calls starting from step 0 would reach 12 if the counter had no ceiling. It stops at
    // 11, so the progress below is (11 + 0) / 11, exactly 1.0.
    for (int i = 0; i < 12; ++i) importer.incrementImportStepWithCurrentStep(i);
    EXPECT_EQ(importer.importStep(), 11);
    EXPECT_DOUBLE_EQ(importer.currentImportProgressWithStepProgress(0.0), 1.0);
}

TEST(Lotkeeper6ImporterUtilitiesTest, FloatValueOfText) {
    // The longest leading number counts and the rest is ignored. A comma ends the number, so
    // "12,50" gives 12 and not 12.5; "1e" falls back to 1 because no exponent digits follow;
    // "0x10" gives the 0 before the x. Leading blanks and a sign are accepted, but "inf" is not
    // read as a number.
    const std::pair<std::optional<std::string>, float> cases[] = {
        {"12,50", 12.0f},  {"  7.25 EUR", 7.25f}, {"-3.5e2x", -350.0f}, {"1e", 1.0f},   {".5", 0.5f},
        {"+4", 4.0f},      {"abc", 0.0f},         {"", 0.0f},           {"-", 0.0f},    {std::nullopt, 0.0f},
        {"0x10", 0.0f},    {"inf", 0.0f},         {"19.99", 19.99f},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(nil)"));
        // The comparison is exact, so 19.99 must arrive as the float nearest to it, with no
        // tolerance for rounding on the way.
        EXPECT_EQ(Lotkeeper6Importer::floatValueOfText(text), expected);
    }
}

TEST(Lotkeeper6ImporterUtilitiesTest, EbayDateTexts) {
    // 2010-03-04 05:06:07 UTC is 1267679167 Unix seconds, 289371967 seconds after 2001-01-01.
    auto date = Lotkeeper6Importer::dateFromEbayDateString(std::string("2010-03-04 05:06:07"));
    // Stops the test here when there is no date, because the next check dereferences the optional.
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeIntervalSinceReferenceDate(), 289371967.0);
    EXPECT_EQ(Lotkeeper6Importer::dateFromEbayDateString(std::string("2010-03-04 05:06:07 +0000")), date);
    // The form is strict: the time must be present and separated by a blank, and day and hour must
    // exist, so 30 February and hour 25 are refused, not rolled over to the next day. The only
    // offset accepted in this test is +0000; +0100 gives no date instead of a shifted one.
    const std::optional<std::string> unparsable[] = {std::nullopt, "2010-03-04", "2010-03-04T05:06:07",
                                                     "2010-02-30 05:06:07", "2010-03-04 25:06:07", "yesterday",
                                                     "2010-03-04 05:06:07 +0100"};
    for (const auto& text : unparsable) {
        SCOPED_TRACE(text.value_or("(nil)"));
        EXPECT_FALSE(Lotkeeper6Importer::dateFromEbayDateString(text));
    }
}

namespace {

// A profile as the old version archived it.
class ArchivedProfile : public plat::Object, public plat::KeyedCoding {
public:
    explicit ArchivedProfile(int64_t site) : site_(site) {}
    std::string className() const override { return "LKBusinessPolicyProfile"; }
    // The archive stores the class together with its ancestors, from the most derived to the root.
    std::vector<std::string> archivedClassNames() const override { return {"LKBusinessPolicyProfile", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override {
        // This is the value the site list is built from; the profile name is only there to make
        // the record look real.
        coder.encodeInteger(site_, "siteID");
        coder.encodeObject(plat::Value("Profile"), "profileName");
    }

private:
    int64_t site_;
};

}  // namespace

TEST(Lotkeeper6ImporterUtilitiesTest, BusinessProfileSitesAreDistinctInOrder) {
    lktest::TempDir dir;
    // Replaces the same file on every call, so the cases below run one after another on one path.
    // The lambda returns nothing because the ASSERT macros can only be used in a void function.
    auto write = [&](const plat::Value& root) {
        auto bytes = plat::KeyedArchiver::archivedDataWithRootObject(root);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(plat::writeFileAtomically(dir.file("BusinessPolicies.data"), bytes->data(), bytes->size()));
    };
    // The second 3 is dropped and the order of first appearance stays: 3, 77, 3 becomes 3, 77.
    write(plat::Value(plat::Array{plat::Value(std::make_shared<ArchivedProfile>(3)),
                                  plat::Value(std::make_shared<ArchivedProfile>(77)),
                                  plat::Value(std::make_shared<ArchivedProfile>(3))}));
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")),
              (plat::Array{3, 77}));

    // A readable array whose only element is of another kind contributes no site.
    write(plat::Value(plat::Array{"not a profile"}));
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")), plat::Array{});
    write(plat::Value(std::make_shared<ArchivedProfile>(3)));  // a root that is no collection
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")), plat::Array{});
    // A file that does not exist gives the same empty array as one without profiles, so a caller
    // needs no check beforehand.
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("missing")), plat::Array{});
}

TEST(Lotkeeper6ImporterUtilitiesTest, AmountsFromOldValues) {
    lk::registerListingClasses();
    lktest::StoreFixture store;
    const auto& context = store.context();
    using I = Lotkeeper6Importer;
    // Site 2 lists CAD before USD; 9999 is no site and has no currency.
    struct Case {
        const char* name;
        std::shared_ptr<LKAmount> amount;
        float value;
        std::optional<std::string> currency;
    };
    // All the amounts are made while this table is initialised, before the first check runs. Text
    // goes through the same reading as above, so "12,50" is 12, and a missing text or number still
    // makes an amount, of 0. The double 19.99 is narrowed to float, which is why the expected
    // values are floats.
    const Case cases[] = {
        {"float, site", I::amountWithContextAmountSiteID(context, 2.5f, 2), 2.5f, "CAD"},
        {"text, site", I::amountWithContextAmountStringSiteID(context, "12,50", 0), 12.0f, "USD"},
        {"nil text", I::amountWithContextAmountStringSiteID(context, std::nullopt, 0), 0.0f, "USD"},
        {"site without currency", I::amountWithContextAmountSiteID(context, 1.0f, 9999), 1.0f, std::nullopt},
        {"float, code", I::amountWithContextAmountCurrencyCode(context, 3.0f, "EUR"), 3.0f, "EUR"},
        {"number, code", I::amountWithContextAmountNumberCurrencyCode(context, plat::Value(19.99), "GBP"), 19.99f,
         "GBP"},
        {"nil number", I::amountWithContextAmountNumberCurrencyCode(context, plat::Value(), "GBP"), 0.0f, "GBP"},
        {"new from number and site",
         I::createOrUpdateAmountWithContextAmountNumberSiteID(nullptr, context, plat::Value(int64_t{4}), 2), 4.0f,
         "CAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.amount);
        EXPECT_EQ(c.amount->amount(), c.value);
        // Compares optionals, so the row for site 9999 demands that no currency is set, not an
        // empty one.
        EXPECT_EQ(c.amount->currencyCode(), c.currency);
        EXPECT_EQ(c.amount->context(), context);
    }

    // An existing amount is updated in place; a site replaces its currency with the site's first one.
    auto existing = I::amountWithContextAmountCurrencyCode(context, 1.0f, "USD");
    // Comparing the pointers proves that the very same object came back, not an equal copy.
    EXPECT_EQ(I::createOrUpdateAmountWithContextAmountStringSiteID(existing, context, " 7.25 ", 2), existing);
    EXPECT_EQ(existing->amount(), 7.25f);
    EXPECT_EQ(existing->currencyCode(), "CAD");
    EXPECT_EQ(I::createOrUpdateAmountWithContextAmountNumberCurrencyCode(existing, context, plat::Value(2.0), "JPY"),
              existing);
    EXPECT_EQ(existing->amount(), 2.0f);
    EXPECT_EQ(existing->currencyCode(), "JPY");
    // A missing number sets the amount to 0, and a site without a currency clears the old JPY
    // instead of leaving it in place.
    EXPECT_EQ(I::createOrUpdateAmountWithContextAmountNumberSiteID(existing, context, plat::Value(), 9999), existing);
    EXPECT_EQ(existing->amount(), 0.0f);
    EXPECT_FALSE(existing->currencyCode());
}

TEST(Lotkeeper6ImporterUtilitiesTest, HeldAmountsOfZeroAreNone) {
    lk::registerListingClasses();
    lktest::StoreFixture store;
    const auto& context = store.context();
    using I = Lotkeeper6Importer;
    using plat::Value;
    // A value of exactly 0 (either sign, or read as 0) makes no amount; anything else makes one as before.
    const struct {
        const char* name;
        Value value;
        bool made;
    } cases[] = {
        {"nil", Value(), false},           {"zero text", Value("0.00"), false},
        {"zero number", Value(0.0), false}, {"negative zero", Value(-0.0), false},
        {"no number", Value("n/a"), false}, {"a cent", Value("0.01"), true},
        {"negative", Value(-2.0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no existing amount passed in, the value alone decides whether one is made.
        auto bySite = I::heldAmountWithContextAmountValueSiteID(nullptr, context, c.value, 2);
        EXPECT_EQ(static_cast<bool>(bySite), c.made);
        if (bySite) {
            EXPECT_EQ(bySite->currencyCode(), "CAD");
        }
        // The variant with a currency code is called with numbers or nil only, so the three text
        // rows are skipped and four rows reach it.
        if (c.value.isNumber() || c.value.isNil()) {
            auto byCode = I::heldAmountWithContextAmountNumberCurrencyCode(nullptr, context, c.value, "GBP");
            EXPECT_EQ(static_cast<bool>(byCode), c.made);
        }
    }
    // An amount a holder already has is updated in place, to 0 as well, so the holder never loses its record.
    auto existing = I::amountWithContextAmountCurrencyCode(context, 1.0f, "USD");
    // The same "0" would give no amount if null were passed in place of the existing one.
    EXPECT_EQ(I::heldAmountWithContextAmountValueSiteID(existing, context, Value("0"), 2), existing);
    EXPECT_EQ(existing->amount(), 0.0f);
    EXPECT_EQ(existing->currencyCode(), "CAD");
    EXPECT_EQ(I::heldAmountWithContextAmountNumberCurrencyCode(existing, context, Value(), "JPY"), existing);
    EXPECT_EQ(existing->currencyCode(), "JPY");
}
