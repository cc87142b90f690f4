// Postal addresses: country forms of the multi-line text, the compact label and equality.
#include <gtest/gtest.h>

#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

// One row of the table. A field given as nullopt reaches its setter as a missing value, not as an
// empty string, and a nullopt in expected means that no text at all may come back.
struct AddressCase {
    const char* name;
    std::optional<std::string> street, city, postalCode, state, countryCode, countryName;
    bool withName;
    std::optional<std::string> expected;
};

class LKAddressTest : public ::testing::TestWithParam<AddressCase> {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
    }
    lktest::StoreFixture store;
};

TEST_P(LKAddressTest, FullAddress) {
    const AddressCase& c = GetParam();
    auto address = LKAddress::create(store.context());
    // The name is set for every row, so withName alone decides whether it can show. The first four
    // rows leave it out; the last one asks for it but has no other part, and then the result is
    // missing instead of "Ann Smith\n".
    address->setName("Ann Smith");
    address->setStreet(c.street);
    address->setCity(c.city);
    address->setPostalCode(c.postalCode);
    address->setStateOrProvince(c.state);
    address->setCountryCode(c.countryCode);
    address->setCountryName(c.countryName);
    EXPECT_EQ(address->fullAddressWithName(c.withName), c.expected);
}

// A missing part leaves neither a double blank nor an empty line: without a state, "Springfield IL
// 12345" shrinks to "Springfield 12345". The mixed-case code "De" still selects the form with the
// postal code first.
INSTANTIATE_TEST_SUITE_P(
    Forms, LKAddressTest,
    ::testing::Values(
        AddressCase{"UnitedStatesWithState", "1 Main St", "Springfield", "12345", "IL", "US", "United States", false,
                    "1 Main St\nSpringfield IL 12345\nUnited States\n"},
        AddressCase{"UnitedStatesWithoutState", "1 Main St", "Springfield", "12345", std::nullopt, "us", std::nullopt,
                    false, "1 Main St\nSpringfield 12345\n"},
        AddressCase{"GermanPostalCodeFirst", "Hauptstr. 1", "Berlin", "10115", std::nullopt, "De", "Germany", false,
                    "Hauptstr. 1\n10115 Berlin\nGermany\n"},
        AddressCase{"OtherCountryCityFirst", "1 High St", "London", "N1 9GU", "Greater London", "GB", std::nullopt,
                    false, "1 High St\nLondon N1 9GU\nGreater London\n"},
        AddressCase{"LineBreakInStreetBecomesBlank", "Flat 2\nHigh St", std::nullopt, "N1", std::nullopt, "GB",
                    std::nullopt, true, "Ann Smith\nFlat 2 High St\nN1\n"},
        AddressCase{"NameAloneGivesNothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LKAddressEqualityTest, EmptyAndMissingDifferAndPhoneCounts) {
    lk::registerListingClasses();
    lk::registerOrganisationClasses();
    lktest::StoreFixture store;
    auto a = LKAddress::create(store.context());
    auto b = LKAddress::create(store.context());
    EXPECT_TRUE(a->isEqualToAddress(b.get()));
    // For equality an empty string is a value of its own, so "" against a street that was never
    // set makes the two differ until b gets the same empty street.
    a->setStreet("");
    EXPECT_FALSE(a->isEqualToAddress(b.get()));
    b->setStreet("");
    EXPECT_TRUE(a->isEqualToAddress(b.get()));
    EXPECT_FALSE(a->isEqualToAddress(nullptr));
    // hasValues judges differently from equality: b's street is set but empty and does not count,
    // while a phone number alone does.
    EXPECT_FALSE(b->hasValues());
    b->setPhone("555");
    EXPECT_TRUE(b->hasValues());
    EXPECT_FALSE(a->isEqualToAddress(b.get()));
    EXPECT_EQ(LKAddress::addressStringFromAddress(*a), std::nullopt);
    a->setStreet("Main St");
    a->setCity("Bern");
    a->setPostalCode("3000");
    a->setReferenceID("R-1");
    // Unlike fullAddressWithName, this form keeps a line for a value that is not set, written as
    // "(null)", and ends without a line break.
    EXPECT_EQ(LKAddress::addressStringFromAddress(*a), "(null)\nR-1\nMain St\n3000 Bern\n(null)");
}

}  // namespace
