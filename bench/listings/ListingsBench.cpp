// Creating and saving complete eBay listings (options, amounts, two variations, three pictures), against a plain
// leveldb database that receives the same keys and values with the same options.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKListingClasses.h"
#include "bench/support/RawTwin.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

namespace {

/// One complete listing with its option records, amounts, two variations and three pictures, saved.
void makeListing(const std::shared_ptr<SDBContext>& context, int n) {
    auto listing = LKEbayListing::create(context);
    listing->setTitle("Listing " + std::to_string(n));
    listing->setSku("SKU-" + std::to_string(n));
    listing->setUseSKU(true);
    listing->setSiteID(77);
    listing->setItemDescriptionString("A description of listing " + std::to_string(n));
    listing->setUseBuyItNowPrice(true);
    // Prices cycle through ten values by listing number: listing 0 gets 19.99, listing 13 gets
    // 22.99.
    listing->setBuyItNowPrice(LKAmount::create(context, 19.99f + static_cast<float>(n % 10), "EUR"));
    listing->setMinimumBid(LKAmount::create(context, 1.0f, "EUR"));
    auto payment = LKEbayPaymentOptions::create(context);
    payment->setPaymentMethods(plat::Array{"PayPalAccepted", "MoneyXferAccepted"});
    listing->setPaymentOptions(payment);
    auto shipping = LKEbayShippingOptions::create(context);
    // The new service comes back as a pointer that can be null, in which case the listing simply
    // goes without a domestic service and its fee.
    if (auto service = shipping->addDomesticShippingServiceOnSite(77)) service->fee()->setAmount(4.9f);
    listing->setShippingOptions(shipping);
    listing->setReturnDetails(LKEbayReturnDetails::create(context));
    listing->setLocationDetails(LKEbayLocationDetails::create(context));
    listing->setDepositOptions(LKEbayDepositOptions::create(context));
    for (const char* color : {"Red", "Blue"}) {
        auto variation = LKEbayVariation::create(context);
        variation->setPrimaryName("Color");
        variation->setPrimaryValue(color);
        // The colour suffix keeps the two SKUs of a listing apart: listing 4 gets SKU-4-Red and
        // SKU-4-Blue.
        variation->setSku("SKU-" + std::to_string(n) + "-" + color);
        variation->setStartPrice(LKAmount::create(context, 21.0f, "EUR"));
        listing->addVariation(variation);
    }
    // The pictures are collected first and handed over in one call, because that call also saves;
    // adding them singly would save the listing three times. For the same reason all other values
    // are set before it.
    std::vector<std::shared_ptr<LKListingImage>> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(LKListingImage::create(
            context, std::optional<std::string>("https://example.com/" + std::to_string(n) + "/" + std::to_string(i))));
    }
    listing->addListingImages(pictures);  // saves the listing with everything it reaches
    // No group takes the listing in here, so its persistent count is raised by hand.
    listing->incrementPersistentReferenceCount();
}

void BM_Store_SaveCompleteListings(benchmark::State& state) {
    // The classes are registered before any context or listing exists. The raw twin registers them
    // again through storeContents, so the call has to tolerate repetition.
    lk::registerListingClasses();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder per iteration means each run fills an empty store instead of overwriting
        // earlier records. The folder is declared before the context, so it is destroyed after it.
        lktest::TempDir dir;
        auto context = SDBContext::create(dir.file("store.leveldb"));
        state.ResumeTiming();
        for (int n = 0; n < count; ++n) makeListing(context, n);
        // Closing belongs to the timed part, so work the store leaves until then is measured too.
        context->closeDatabase();
    }
    // A rate counter is divided by the measured time, so it takes the total over all iterations:
    // 200 listings in 5 iterations count as 1000.
    state.counters["listings/s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Store_SaveCompleteListings)->Arg(200)->Unit(benchmark::kMillisecond);

/// The keys and values a store holds after making `count` listings.
lktest::RawEntries storeContents(int count) {
    lk::registerListingClasses();
    lktest::TempDir dir;
    const auto path = dir.file("store.leveldb");
    {
        // The context lives in its own block and is closed there, since leveldb locks a database
        // to one opener and readEntries needs the same path afterwards.
        auto context = SDBContext::create(path);
        for (int n = 0; n < count; ++n) makeListing(context, n);
        context->closeDatabase();
    }
    return lktest::readEntries(path);
}

void BM_Raw_SaveCompleteListings(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The entries come from really making the listings once, before any timing, so the twin's puts
    // carry none of the cost of building or encoding objects.
    const auto contents = storeContents(count);
    lktest::timePutsIntoNewDatabase(state, contents, true);
    state.counters["listings/s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // This is the number of entries for the whole batch; divided by count it gives the average
    // number of keys per listing.
    state.counters["keys"] = static_cast<double>(contents.size());
}
BENCHMARK(BM_Raw_SaveCompleteListings)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
