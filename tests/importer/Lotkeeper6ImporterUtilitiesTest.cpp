// Importer utilities: the progress formula and step counter, numbers in old texts and eBay date texts.
#include <gtest/gtest.h>

#include "importer/Lotkeeper6Importer.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

TEST(Lotkeeper6ImporterUtilitiesTest, ProgressAndStepCounter) {
    Lotkeeper6Importer importer;
    importer.setImportStep(3);
    EXPECT_DOUBLE_EQ(importer.currentImportProgressWithStepProgress(0.5), 3.5 / 11);
    importer.setImportStep(0);
    for (int i = 0; i < 12; ++i) importer.incrementImportStepWithCurrentStep(i);
    EXPECT_EQ(importer.importStep(), 11);
    EXPECT_DOUBLE_EQ(importer.currentImportProgressWithStepProgress(0.0), 1.0);
}

TEST(Lotkeeper6ImporterUtilitiesTest, FloatValueOfText) {
    const std::pair<std::optional<std::string>, float> cases[] = {
        {"12,50", 12.0f},  {"  7.25 EUR", 7.25f}, {"-3.5e2x", -350.0f}, {"1e", 1.0f},   {".5", 0.5f},
        {"+4", 4.0f},      {"abc", 0.0f},         {"", 0.0f},           {"-", 0.0f},    {std::nullopt, 0.0f},
        {"0x10", 0.0f},    {"inf", 0.0f},         {"19.99", 19.99f},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(nil)"));
        EXPECT_EQ(Lotkeeper6Importer::floatValueOfText(text), expected);
    }
}

TEST(Lotkeeper6ImporterUtilitiesTest, EbayDateTexts) {
    // 2010-03-04 05:06:07 UTC is 1267679167 Unix seconds, 289371967 seconds after 2001-01-01.
    auto date = Lotkeeper6Importer::dateFromEbayDateString(std::string("2010-03-04 05:06:07"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeIntervalSinceReferenceDate(), 289371967.0);
    EXPECT_EQ(Lotkeeper6Importer::dateFromEbayDateString(std::string("2010-03-04 05:06:07 +0000")), date);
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
    std::vector<std::string> archivedClassNames() const override { return {"LKBusinessPolicyProfile", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override {
        coder.encodeInteger(site_, "siteID");
        coder.encodeObject(plat::Value("Profile"), "profileName");
    }

private:
    int64_t site_;
};

}  // namespace

TEST(Lotkeeper6ImporterUtilitiesTest, BusinessProfileSitesAreDistinctInOrder) {
    lktest::TempDir dir;
    auto write = [&](const plat::Value& root) {
        auto bytes = plat::KeyedArchiver::archivedDataWithRootObject(root);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(plat::writeFileAtomically(dir.file("BusinessPolicies.data"), bytes->data(), bytes->size()));
    };
    write(plat::Value(plat::Array{plat::Value(std::make_shared<ArchivedProfile>(3)),
                                  plat::Value(std::make_shared<ArchivedProfile>(77)),
                                  plat::Value(std::make_shared<ArchivedProfile>(3))}));
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")),
              (plat::Array{3, 77}));

    write(plat::Value(plat::Array{"not a profile"}));
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")), plat::Array{});
    write(plat::Value(std::make_shared<ArchivedProfile>(3)));  // a root that is no collection
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("BusinessPolicies.data")), plat::Array{});
    EXPECT_EQ(Lotkeeper6Importer::businessProfilesSiteIDsFromFile(dir.file("missing")), plat::Array{});
}
