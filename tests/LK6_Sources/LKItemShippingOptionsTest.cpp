// Shipping settings of old listings: starting values, service lists with their preconditions, fee normalisation,
// freight, summary, and the keyed archive (missing keys decode to plain zero values).
#include "LK6_Sources/LKItemShippingOptions.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "tests/support/LegacyArchiveBuilder.h"

using namespace plat;

namespace {

// Checks old shipping settings through their direct methods, through keyed access and through a
// round trip in the keyed archive. decode() archives a root value, reads it back with the legacy
// class table and returns the options object, or null when reading fails, so callers assert on the
// result before using it. Fresh objects start with their own values, while decoded ones hold only
// what the archive contains. The service lists change step by step within a test, so later
// expectations depend on the calls before them.
std::shared_ptr<LKItemShippingOptions> decode(const Value& archivedRoot) {
    auto data = KeyedArchiver::archivedDataWithRootObject(archivedRoot);
    EXPECT_TRUE(data);
    QFError error;
    auto value = KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses(), &error);
    EXPECT_TRUE(value) << error.text();
    return value ? value->objectAs<LKItemShippingOptions>() : nullptr;
}

TEST(LKItemShippingOptionsTest, StartingValuesAndPlainDecoding) {
    auto fresh = LKItemShippingOptions::create();
    EXPECT_EQ(fresh->shippingType(), 1);
    EXPECT_EQ(fresh->insuranceFee(), std::optional<std::string>("0"));
    EXPECT_EQ(fresh->shipFromZipCode(), std::optional<std::string>(""));
    // The two location lists start differently: this one is an empty array, the excluded one has
    // no value at all.
    EXPECT_EQ(fresh->shipToLocations(), std::optional<Array>(Array{}));
    EXPECT_EQ(fresh->excludeLocations(), std::nullopt);
    EXPECT_TRUE(fresh->usesStandardShipping());

    // An archive written by the old version with only a few keys: what is missing stays NO, 0 or none.
    auto decoded = decode(lktest::LegacyArchivedObject::make(
        "LKItemShippingOptions", {{"usesCalculatedShipping", Value(true)},
                                  {"shipFromZipCode", Value("12345")},
                                  {"insuranceOption", Value(2)},
                                  {"packagingHandlingCosts", Value("1,50")},
                                  {"domesticShippingServices",
                                   Value(Array{Value(Dictionary{{"serviceID", Value("80029")},
                                                                {"serviceFee", Value("4,95")}})})}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->shippingType(), 0) << "not the starting value 1";
    EXPECT_EQ(decoded->insuranceFee(), std::nullopt);
    EXPECT_TRUE(decoded->needsPackageInfo());
    // The stored option 2 asks for a fee; the international option is missing, decodes to 0 and
    // asks for none.
    EXPECT_TRUE(decoded->needsInsuranceFee());
    EXPECT_FALSE(decoded->needsInsuranceFeeInternational());
    // Decoding keeps the comma, while fees handed to the add and set methods in the next test come
    // out with a point.
    EXPECT_EQ(decoded->packagingHandlingCosts(), std::optional<std::string>("1,50")) << "read back as stored";
    EXPECT_EQ(decoded->feeForFirstDomesticShippingService(), Value("4,95"));
    EXPECT_TRUE(decoded->isFreightShipping());
    // The digit at the end of the key selects the list entry. A position past the end gives nil
    // here, where the methods taking an index raise an assertion.
    EXPECT_EQ(decoded->valueForKey("domesticShippingService0").dictionary()->at("serviceID"), Value("80029"));
    EXPECT_TRUE(decoded->valueForKey("domesticShippingService1").isNil());
    EXPECT_EQ(decoded->summary(), "Calculated from 12345\nDomestic: 1 Services");
}

TEST(LKItemShippingOptionsTest, ServiceListsNormaliseFeesAndCheckPositions) {
    auto o = LKItemShippingOptions::create();
    // Only the decimal separator changes: "1,5" becomes "1.5" without padding, and the ID stays a
    // number. Leaving out the surcharge arguments stores false and "0.00", so the entry has all
    // six keys.
    o->addDomesticShippingServiceWithID(Value(7), Value("4,95"), true, Value("1,5"));
    o->addDomesticShippingServiceWithID(Value("8"), Value("2.00"), false, Value("0"), true, Value("0,25"));
    EXPECT_EQ(o->domesticShippingServiceCount(), 2u);
    EXPECT_EQ(*o->domesticShippingServices()->at(0).dictionary(),
              (Dictionary{{"serviceID", Value(7)},
                          {"serviceFee", Value("4.95")},
                          {"useServiceAdditionalFee", Value(true)},
                          {"serviceAdditionalFee", Value("1.5")},
                          {"useSurchargeFee", Value(false)},
                          {"surchargeFee", Value("0.00")}}));
    EXPECT_TRUE(o->usesSurchargeFeeForDomesticShippingServiceAtIndex(1));
    EXPECT_EQ(o->surchargeFeeForDomesticShippingServiceAtIndex(1), Value("0.25"));
    o->setFeeForDomesticShippingServiceAtIndex(Value("3,10"), 1);
    EXPECT_EQ(o->feeForDomesticShippingServiceAtIndex(1), Value("3.10"));
    // Entry 1 had the ID "8"; giving it 7, the ID of entry 0, creates the duplicate.
    o->setIDForDomesticShippingServiceAtIndex(Value(7), 1);
    EXPECT_TRUE(o->hasDuplicatedService());

    o->addInternationalShippingServiceWithID(Value("50100"), Value("9,99"), false, Value("0"));
    o->setUsesSpecialShipToLocationsForInternationalServiceAtIndex(true, 0);
    o->setShipToLocationsForInternationalServiceAtIndex(Value(Array{Value("EU")}), 0);
    EXPECT_TRUE(o->usesSpecialShipToLocationsForInternationalServiceAtIndex(0));
    EXPECT_EQ(o->shipToLocationsForInternationalServiceAtIndex(0), Value(Array{Value("EU")}));
    EXPECT_EQ(o->feeForInternationalShippingServiceAtIndex(0), Value("9.99"));
    // The ID was stored as the string "50100" and is found by the integer, so the lookup compares
    // across both forms.
    EXPECT_TRUE(o->usesShippingServiceWithID(50100)) << "found in the international list only";
    EXPECT_FALSE(o->hasDomesticShippingServiceWithID(50100));
    EXPECT_EQ(o->summary(), "Domestic: 2 Services, International: 1 Services");

    struct Bad {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Both index checks use the first position past the end: 2 for two domestic services, 1 for
    // one international service. The nil cases leave the other arguments valid, so that only the
    // tested argument can cause the refusal.
    const Bad bad[] = {
        {"domestic index", [&] { o->feeForDomesticShippingServiceAtIndex(2); }, "shipping service index out of bounds"},
        {"remove", [&] { o->removeDomesticShippingServiceAtIndex(5); }, "shipping service index out of bounds"},
        {"international index", [&] { o->idOfInternationalShippingServiceAtIndex(1); },
         "international shipping service index out of bounds"},
        {"nil fee", [&] { o->setFeeForDomesticShippingServiceAtIndex(Value(), 0); },
         "cannot add new shipping service with (nil) fee"},
        {"nil id", [&] { o->addDomesticShippingServiceWithID(Value(), Value("1"), false, Value("0")); },
         "cannot add new shipping service with (nil) id"},
        {"nil surcharge", [&] { o->addDomesticShippingServiceWithID(Value(1), Value("1"), false, Value("0"), true, Value()); },
         "cannot add new shipping service with (nil) inSurchargeFee"},
        {"nil international id", [&] { o->addInternationalShippingServiceWithID(Value(), Value("1"), false, Value("0")); },
         "cannot add new shipping service without (nil) id"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        try {
            b.call();
            // Reached only when the call returns normally, which would mean that the precondition
            // was not enforced.
            ADD_FAILURE() << "no assertion";
        } catch (const qf::InternalInconsistency& e) {
            // Compares a part of the text, so the exception may carry more than the bare message.
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(o->domesticShippingServiceCount(), 2u) << "a refused call changes nothing";

    // The former entry 1 with ID 7 moves to position 0, and the calls below work on it.
    o->removeDomesticShippingServiceAtIndex(0);
    EXPECT_FALSE(o->isFreightShipping());
    o->setIDForDomesticShippingServiceAtIndex(Value("1600"), 0);
    EXPECT_FALSE(o->isFreightShipping()) << "not beside an international service";
    // The domestic ID 1600 has not changed since the last check; removing the international
    // service alone turns the answer to freight.
    o->removeAllInternationalServices();
    EXPECT_TRUE(o->isFreightShipping());
    o->setLocalPickupOnly(true);
    // Local pickup takes precedence in the summary, although a domestic service is still in the
    // list.
    EXPECT_EQ(o->summary(), "Local Pickup Only");
    EXPECT_FALSE(o->usesStandardShipping());
}

TEST(LKItemShippingOptionsTest, ArchiveAndCopyKeepEveryProperty) {
    auto o = LKItemShippingOptions::create();
    // Sets values of several kinds, but leaves shippingType at its starting value 1. The archive
    // must write that too, since a missing key would decode to 0 and differ from the original.
    o->setUsesCalculatedShippingInternational(true);
    o->setInsuranceOptionInternational(1);
    o->setExcludeLocations(Array{Value("Alaska/Hawaii")});
    o->setCountryOfManufacture(std::string("CH"));
    o->setHasTarifCode(true);
    o->setTarifCode(std::string("9405"));
    o->setOfferFreeCalculatedShipping(true);
    o->addShipToLocation("Worldwide");
    o->addDomesticShippingServiceWithID(Value(7), Value("4.95"), false, Value("0"));

    auto decoded = decode(Value(o));
    ASSERT_TRUE(decoded);
    auto copy = o->copy();
    // Holds the decoded object and the copy to the same list of keys, reading by key so that one
    // loop covers flags, numbers, strings and arrays.
    for (const auto& other : {decoded, copy}) {
        for (const char* key : {"usesCalculatedShippingInternational", "insuranceOptionInternational", "shippingType",
                                "excludeLocations", "countryOfManufacture", "hasTarifCode", "tarifCode",
                                "offerFreeCalculatedShipping", "shipToLocations", "domesticShippingServices",
                                "packageOunces", "internationalShippingServices", "localPickupOnly"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(other->valueForKey(key), o->valueForKey(key));
        }
    }
    // Comparing values cannot show whether the service dictionaries are shared, so one fee is
    // changed in the copy and the original is read again.
    copy->setFeeForDomesticShippingServiceAtIndex(Value("1.00"), 0);
    EXPECT_EQ(o->feeForDomesticShippingServiceAtIndex(0), Value("4.95")) << "the copy shares no service entry";
}

}  // namespace
