// Every record class of the listing model, through save, close, reopen and load by name.
#include <gtest/gtest.h>

#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/RecordRoundTrip.h"

namespace {

TEST(LKListingRecordsRoundTripTest, EveryClassKeepsEveryStoredValue) {
    lk::registerListingClasses();
    lktest::StoreFixture store;
    std::vector<lktest::RoundTripClass> classes;
    // A reference takes a money amount that stands for a value, or else a record of the class it holds.
    lktest::RoundTripOptions options;
    options.referenceCandidates.push_back(
        [](const std::shared_ptr<SDBContext>& context) { return LKAmount::create(context, 4.5f, "EUR"); });
    for (const auto& listingClass : lk::listingClasses()) {
        classes.push_back({listingClass.info, listingClass.create});
        options.referenceCandidates.push_back(listingClass.create);
    }
    for (const auto& fault : lktest::roundTripEveryClass(store, classes, options)) ADD_FAILURE() << fault;
}

}  // namespace
