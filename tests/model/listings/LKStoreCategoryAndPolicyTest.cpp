// Store category identifiers and business policy profiles.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/listings/LKBusinessPolicyProfile.h"
#include "model/listings/LKEbayStoreUtilities.h"

namespace {

// An account ID may itself contain a hash. Splitting "seller#1#12345" at the last one gives
// account "seller#1" and category 12345.
TEST(LKEbayStoreUtilitiesTest, IdentifiersSplitAtTheLastHash) {
    EXPECT_EQ(LKEbayStoreUtilities::categoryIdentifierWithID(12345, "seller#1"), "seller#1#12345");
    EXPECT_EQ(LKEbayStoreUtilities::categoryIdentifierWithID(-7, "a"), "a#-7");
    struct Case {
        std::optional<std::string> identifier;
        std::optional<std::string> account;
        int64_t category;
    };
    // Without a hash there is no account at all, while "#42" has an account that is empty. The
    // number may have leading spaces and ends at the first other character, so " 9x" gives 9. Text
    // without digits gives 0, and a value that is too large stops at INT64_MAX.
    const Case cases[] = {{"seller#1#12345", "seller#1", 12345}, {"#42", "", 42},
                          {"seller", std::nullopt, 0},          {"seller#", "seller", 0},
                          {"seller#abc", "seller", 0},          {"a#-7", "a", -7},
                          {"a# 9x", "a", 9},                    {"a#99999999999999999999", "a", INT64_MAX},
                          {std::nullopt, std::nullopt, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("(nil)"));
        EXPECT_EQ(LKEbayStoreUtilities::accountIDFromStoreCategoryIdentifier(c.identifier), c.account);
        EXPECT_EQ(LKEbayStoreUtilities::categoryIDFromCategoryIdentifier(c.identifier), c.category);
    }
}

TEST(LKBusinessPolicyProfileTest, ArchiveRoundTripAndProfileKinds) {
    auto profile = std::make_shared<LKBusinessPolicyProfile>();
    profile->accountID = "seller";
    profile->siteID = 77;
    profile->profileID = "5001";
    profile->profileType = "PAYMENT";
    profile->profileName = "PayPal";
    profile->isDefault = true;
    // Set only to show that the archive does not keep this mark: it is false again after reading.
    profile->readyForDeletion = true;
    auto other = std::make_shared<LKBusinessPolicyProfile>();
    // The kind is compared with exact case, so this lower-case type does not make a payment
    // profile.
    other->profileType = "payment";
    QFError error;
    auto data = plat::KeyedArchiver::archivedDataWithRootObject(plat::Array{plat::Value(profile), plat::Value(other)},
                                                                &error);
    ASSERT_TRUE(data) << error.text();
    auto profiles = LKBusinessPolicyProfile::profilesFromArchive(*data, &error);
    ASSERT_TRUE(profiles) << error.text();
    ASSERT_EQ(profiles->size(), 2u);
    const auto& back = *(*profiles)[0];
    EXPECT_EQ(back.accountID, "seller");
    EXPECT_EQ(back.siteID, 77u);
    EXPECT_EQ(back.profileID, "5001");
    EXPECT_EQ(back.profileName, "PayPal");
    // The summary was not set, and it comes back as missing, not as empty text.
    EXPECT_EQ(back.shortSummary, std::nullopt);
    EXPECT_TRUE(back.isDefault);
    EXPECT_FALSE(back.readyForDeletion);
    EXPECT_TRUE(back.isPaymentProfile());
    EXPECT_FALSE((*profiles)[1]->isPaymentProfile());
    EXPECT_FALSE((*profiles)[1]->isDefault);

    // Bytes that are no archive give an empty result.
    EXPECT_FALSE(LKBusinessPolicyProfile::profilesFromArchive(plat::Data{1, 2, 3}, &error));
    // A readable archive is refused as well when its root is not an array.
    auto notArray = plat::KeyedArchiver::archivedDataWithRootObject(plat::Value("text"));
    ASSERT_TRUE(notArray);
    EXPECT_FALSE(LKBusinessPolicyProfile::profilesFromArchive(*notArray));
}

}  // namespace
