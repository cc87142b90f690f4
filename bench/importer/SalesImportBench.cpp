// Importing old sales: N old orders of two sales each with addresses, and one PayPal payment per order, through the
// orders and PayPal steps into a new store; against a plain leveldb database that receives the keys and values such
// an import leaves, with the same options.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/UserDefaults.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "bench/support/RawTwin.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using plat::Date;
using plat::Number;
using plat::Value;

/// An old store of `orders` orders, each with an address, two sales of one item and a PayPal payment of the first.
void buildOldStore(const std::string& path, int orders) {
    lktest::LegacyStoreBuilder b(path);
    auto item = b.addItem("Red shoe", 10, {{"itemID", Value("1001")}, {"xSiteID", Value(Number::fromInt64(77))}});
    for (int n = 0; n < orders; ++n) {
        const std::string id = "O-" + std::to_string(n);
        auto order = b.insert("EbayOrder", {{"orderID", Value(id)}, {"createdTime", Value(Date(1000.0 + n))},
                                            {"buyerID", Value("buyer-" + std::to_string(n))},
                                            {"amountPaid", Value(30.5)}, {"amountPaidCurrency", Value("EUR")},
                                            {"status", Value(Number::fromInt64(3))}});
        order->setValue("address", Value(b.insert("Address", {{"street", Value("Main St 1")}, {"city", Value("Berlin")},
                                                              {"postalCode", Value("10115")},
                                                              {"countryCode", Value("DE")}})));
        std::vector<lktest::LegacyStoreBuilder::Object> sales;
        for (int s = 0; s < 2; ++s) {
            sales.push_back(b.insert(
                "ItemTransaction",
                {{"order", Value(order)}, {"item", Value(item)}, {"transactionID", Value(id + "-" + std::to_string(s))},
                 {"name", Value("Jo Buyer")}, {"date", Value(Date(1000.0 + n + s))}, {"price", Value("12.50")},
                 {"finalValueFee", Value("1.25")}, {"xQuantityPurchased", Value(Number::fromInt64(1))},
                 {"xPaid", Value(true)}, {"trackingNumber", Value("TRACK-" + id)}}));
        }
        auto payment = b.insert("PayPalTransaction", {{"transactionID", Value("P-" + std::to_string(n))},
                                                      {"xGrossAmount", Value(25.0)}, {"grossCurrencyID", Value("EUR")},
                                                      {"xFeeAmount", Value(0.9)}, {"payerName", Value("Jo Buyer")},
                                                      {"paymentDate", Value(Date(1000.0 + n))}});
        sales.front()->setValue("paypalTransaction", Value(payment));
    }
    b.save();
}

/// Old store, defaults and temporary folder of one benchmark run.
struct SalesFixture {
    explicit SalesFixture(int orders) {
        plat::UserDefaults::standardUserDefaults().setPath(dir.file("defaults.plist"));
        std::filesystem::create_directories(dir.file("tmp"));
        buildOldStore(dir.file("Old.sqlite"), orders);
        legacy->setDatabasePath(dir.file("Old.sqlite"));
    }
    /// Runs both steps into a new store, closes it and answers the store's folder.
    std::string import(benchmark::State* state) {
        auto importer = std::make_shared<Lotkeeper6Importer>();
        if (state) state->PauseTiming();
        importer->setupDatabaseAndControllersWithDisabledFullTextIndexer(true);
        const std::string folder = importer->dataManager()->tmpFolder();
        if (state) state->ResumeTiming();
        importer->setImportStep(2);
        importer->importEbayOrdersWithDataManager(*legacy, nullptr);
        importer->importPayPalTransactionsWithDataManager(*legacy, nullptr);
        importer->saveCloseAndReleaseDatabase();
        return folder;
    }
    lktest::TempDir dir;
    lktest::ScopedEnv tmp{"TMPDIR", dir.file("tmp")};
    std::shared_ptr<LKAuctionDataManager> legacy = LKAuctionDataManager::create();
};

void setCounters(benchmark::State& state, int orders) {
    state.counters["sales/s"] = benchmark::Counter(2.0 * orders * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_Store_ImportSales(benchmark::State& state) {
    const int orders = static_cast<int>(state.range(0));
    SalesFixture fixture(orders);
    for (auto _ : state) {
        std::string folder = fixture.import(&state);
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    setCounters(state, orders);
}
BENCHMARK(BM_Store_ImportSales)->Arg(100)->Unit(benchmark::kMillisecond);

/// The keys and values a store holds after importing the sales.
lktest::RawEntries importedContents(int orders) {
    SalesFixture fixture(orders);
    const std::string folder = fixture.import(nullptr);
    return lktest::readEntries(folder + "/Lotkeeper.leveldb");
}

void BM_Raw_ImportSales(benchmark::State& state) {
    const int orders = static_cast<int>(state.range(0));
    const auto contents = importedContents(orders);
    lktest::timePutsIntoNewDatabase(state, contents, true);
    setCounters(state, orders);
    state.counters["keys"] = static_cast<double>(contents.size());
}
BENCHMARK(BM_Raw_ImportSales)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
