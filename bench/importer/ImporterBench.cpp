// The listing step over an old store of N templates in one folder (each read from the old store, converted with its
// option records and amounts, saved and filed), against a raw-leveldb twin that puts the same keys and bytes the
// step leaves in the new store.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/SystemLog.h"
#include "tests/support/LegacyItemStore.h"
#include "bench/support/RawTwin.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

namespace {

/// An old store with N templates of typical values in one folder below the templates root.
struct OldTemplates {
    lktest::TempDir dir;
    std::string path = dir.file("Lotkeeper.sqlite");

    explicit OldTemplates(int64_t n) {
        plat::setSyslogEnabled(false);
        lktest::LegacyItemStore store(path);
        auto root = store.addTemplatesRoot();
        auto folder = store.addGroup("TreeItemGroup", "Templates");
        store.addToGroup(root, folder);
        for (int64_t i = 0; i < n; ++i) {
            auto item = store.addItem("Template " + std::to_string(i), LKItemStateTemplate,
                                      {{"siteID", plat::Value(77)},
                                       {"sku", plat::Value("SKU-" + std::to_string(i))},
                                       {"quantity", plat::Value(3)},
                                       {"duration", plat::Value(7)},
                                       {"category", plat::Value(11450 + i % 50)},
                                       {"buyItNow", plat::Value(true)},
                                       {"buyItNowPrice", plat::Value("19.99")},
                                       {"minimumBid", plat::Value("1.00")},
                                       {"location", plat::Value("Berlin")},
                                       {"zipPostalCode", plat::Value("10115")},
                                       {"returnPolicyAccepted", plat::Value(true)},
                                       {"checkoutInstructions", plat::Value("Pay within 7 days")}});
            store.addToGroup(folder, item);
        }
        store.openManager();
    }
};

class Quiet : public Lotkeeper6ImporterCallbackProtocol {
public:
    void updateImporterProgress(double) override {}
};

/// One run of the step into a new import store; answers the store's folder when kept.
std::string runStep(const std::string& oldStore, bool keep) {
    auto importer = std::make_shared<Lotkeeper6Importer>();
    importer->setupDatabaseAndControllersWithDisabledFullTextIndexer(true);
    const std::string folder = importer->dataManager()->tmpFolder();
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(oldStore);
    importer->setImportStep(1);
    importer->importTemplatesWithDataManager(*manager, std::make_shared<Quiet>());
    if (keep) {
        importer->saveCloseAndReleaseDatabase();
    } else {
        importer->discardDatabase();
    }
    return folder;
}

void BM_Store_ImportTemplates(benchmark::State& state) {
    OldTemplates old(state.range(0));
    for (auto _ : state) runStep(old.path, false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The twin: every key and value the step left in the new store, put one by one into a new database.
void BM_Raw_ImportTemplates(benchmark::State& state) {
    OldTemplates old(state.range(0));
    const std::string folder = runStep(old.path, true);
    const lktest::RawEntries entries = lktest::readEntries(folder + "/Lotkeeper.leveldb");
    std::filesystem::remove_all(folder);
    lktest::timePutsIntoNewDatabase(state, entries, false);
    state.counters["entries"] = static_cast<double>(entries.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Store_ImportTemplates)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ImportTemplates)->Arg(100)->Unit(benchmark::kMillisecond);
