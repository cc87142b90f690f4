// The inventory step of the import over an old store of N products (each with one web picture), against a
// raw-leveldb twin that puts the same keys and bytes the step leaves in the new store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "bench/support/RawTwin.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

namespace {

using Entries = lktest::RawEntries;

/// The bench's own temporary directory and preferences, set once for the process.
const lktest::TempDir& benchFolder() {
    static lktest::TempDir dir;
    static bool once = [] {
        setenv("TMPDIR", dir.path().c_str(), 1);
        plat::UserDefaults::standardUserDefaults().setPath(dir.file("defaults.plist"));
        plat::setSyslogEnabled(false);
        return true;
    }();
    (void)once;
    return dir;
}

/// An old store of n products with a title, SKU, quantity, two prices and one web picture each (made once per n).
const std::string& oldInventory(int64_t n) {
    static std::map<int64_t, std::string> stores;
    auto& path = stores[n];
    if (path.empty()) {
        path = benchFolder().file("Lotkeeper-" + std::to_string(n) + ".sqlite");
        lktest::LegacyStoreBuilder b(path);
        for (int64_t i = 0; i < n; ++i) {
            auto product = b.insert("InventoryProduct", {{"title", plat::Value("Product " + std::to_string(i))},
                                                         {"sku", plat::Value("SKU-" + std::to_string(i))},
                                                         {"quantity", plat::Value(plat::Number::fromInt64(i % 7))},
                                                         {"startPrice", plat::Value(9.5 + static_cast<double>(i))},
                                                         {"productCost", plat::Value(3.25)}});
            b.insert("EbayImage", {{"inventoryProduct", plat::Value(product)},
                                   {"index", plat::Value(plat::Number::fromInt64(0))},
                                   {"xIsURLBased", plat::Value(true)},
                                   {"imageURL", plat::Value("https://pictures.example/" + std::to_string(i) + ".jpg")}});
        }
        b.save();
    }
    return path;
}

std::shared_ptr<LKAuctionDataManager> openedManager(int64_t n) {
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(oldInventory(n));
    manager->managedObjectContext();  // the import's preparation opens the old store before the steps
    return manager;
}

/// What the step leaves in a new store over what the store set-up alone leaves there.
Entries entriesWrittenByTheStep(int64_t n) {
    std::map<std::string, std::string> before, after;
    for (bool import : {false, true}) {
        auto importer = std::make_shared<Lotkeeper6Importer>();
        importer->setupDatabaseAndControllersWithDisabledFullTextIndexer(true);
        const std::string folder = importer->dataManager()->tmpFolder();
        if (import) importer->importInventoryProductsWithDataManager(*openedManager(n), nullptr);
        importer->saveCloseAndReleaseDatabase();
        const lktest::RawEntries entries = lktest::readEntries(folder + "/Lotkeeper.leveldb");
        (import ? after : before) = std::map<std::string, std::string>(entries.begin(), entries.end());
    }
    Entries written;
    for (auto& [key, value] : after) {
        auto old = before.find(key);
        if (old == before.end() || old->second != value) written.emplace_back(key, value);
    }
    return written;
}

void BM_Importer_InventoryStep(benchmark::State& state) {
    benchFolder();
    auto manager = openedManager(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto importer = std::make_shared<Lotkeeper6Importer>();
        importer->setupDatabaseAndControllersWithDisabledFullTextIndexer(true);
        manager->managedObjectContext()->refreshAllObjects();  // every run reads the old rows anew
        state.ResumeTiming();
        importer->importInventoryProductsWithDataManager(*manager, nullptr);
        state.PauseTiming();
        importer->discardDatabase();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The twin puts the entries the step leaves (items, amounts, pictures, counts, index keys, the inventory root as it
// ends), each once; the step also reads the old store and writes the root once per product.
void BM_Raw_InventoryStep(benchmark::State& state) {
    benchFolder();
    const Entries entries = entriesWrittenByTheStep(state.range(0));
    lktest::timePutsIntoNewDatabase(state, entries, false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["entries"] = static_cast<double>(entries.size());
}

// Larger inventories by hand: --benchmark_filter=Inventory with Arg(2000) added.
BENCHMARK(BM_Importer_InventoryStep)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_InventoryStep)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
