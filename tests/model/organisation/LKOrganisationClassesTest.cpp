// Every record class of the organisation model, through save, close, reopen and load by name.
#include <gtest/gtest.h>


#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrderShippingDetails.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/StoredColor.h"
#include "tests/support/RecordRoundTrip.h"

namespace {

// Checks the organisation classes as a table: each entry brings its class info and a function that
// creates a record. The first test holds the table against the class registry and the indexed
// names, the second sends every class through the shared round trip. Both need the classes to be
// registered first.
class LKOrganisationClassesTest : public ::testing::Test {
protected:
    // The listing classes are registered too, because the round trip uses an LKAmount as a
    // referenced record.
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
    }
};

TEST_F(LKOrganisationClassesTest, EveryClassIsRegisteredAndEveryIndexedNameHasAGetter) {
    for (const auto& organisationClass : lk::organisationClasses()) {
        const auto* info = organisationClass.info;
        SCOPED_TRACE(info->name());
        // Compares pointers, so the registry has to hand out the very same class info and not just
        // one of equal name.
        EXPECT_EQ(sdb::ClassRegistry::shared().classInfoNamed(info->name()), info);
        for (const auto& name : info->propertyNamesToIndex()) {
            const auto* property = info->property(name);
            // Stops the test here, as the next line reads through the property.
            ASSERT_TRUE(property) << name;
            EXPECT_TRUE(property->info->getter) << name;
        }
    }
}

TEST_F(LKOrganisationClassesTest, EveryClassKeepsEveryStoredValue) {
    lktest::StoreFixture store;
    std::vector<lktest::RoundTripClass> classes;
    for (const auto& organisationClass : lk::organisationClasses()) {
        classes.push_back({organisationClass.info, organisationClass.create});
    }
    // A referenced record of each class a reference property may hold; a Ref of another class ignores it.
    lktest::RoundTripOptions options;
    options.referenceCandidates = {
        [](const std::shared_ptr<SDBContext>& context) { return LKAmount::create(context, 4.5f, "EUR"); },
        [](const std::shared_ptr<SDBContext>& context) {
            auto address = LKAddress::create(context);
            address->setCity("Bern");
            return address;
        },
        [](const std::shared_ptr<SDBContext>& context) { return LKEbayOrderShippingDetails::create(context); },
    };
    // Gives the same colour for every property, whichever one is asked for.
    options.objectValue = [](const sdb::ClassProperty&) {
        return plat::Value(std::static_pointer_cast<plat::Object>(
            lk::StoredColor::wrap(NSColor::colorWithDeviceRed(0.25, 0.5, 0.75, 1))));
    };
    // Reports each fault as its own failure, so one bad class does not hide the others.
    for (const auto& fault : lktest::roundTripEveryClass(store, classes, options)) ADD_FAILURE() << fault;
}

}  // namespace
