// Reading old items with their companion rows through the old-store layer, against plain sqlite3 queries of the
// same rows in the same file (the raw twin). Each iteration opens the store untimed (both in one read transaction),
// then reads every item's title and state and follows the item to its "ItemLoad" and "ItemUseFlags" rows for the
// description text and a flag. The layer's first read of an entity in a process takes every column; later reads
// (every iteration after the first) take the columns readers used. A second twin reads the same rows in one joined
// query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/Bundle.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

// One store per size, made once and removed at exit.
const std::string& storeWithItems(int64_t n) {
    static lktest::TempDir* dir = nullptr;
    static std::map<int64_t, std::string> stores;
    if (!dir) {
        if (!getenv("LK_RESOURCES_DIR") && std::filesystem::exists("resources/Lotkeeper.momd")) {
            setenv("LK_RESOURCES_DIR", std::filesystem::absolute("resources").c_str(), 1);
        }
        dir = new lktest::TempDir();
        std::atexit([] { delete dir; });
    }
    auto it = stores.find(n);
    if (it != stores.end()) return it->second;
    std::string path = dir->file("Items" + std::to_string(n) + ".sqlite");
    {
        lktest::LegacyStoreBuilder b(path);
        for (int64_t i = 0; i < n; ++i) {
            auto item = b.addItem("Item " + std::to_string(i), i % 3 == 0 ? 10 : 1);
            auto load = item->valueForKey("itemLoad").objectAs<cd::ManagedObject>();
            load->setValue("itemDescriptionAsString", Value("A description of item " + std::to_string(i)));
            item->valueForKey("useFlagsRef").objectAs<cd::ManagedObject>()->setValue("buyItNow", Value(i % 2 == 0));
        }
        b.save();
    }
    return stores.emplace(n, path).first->second;
}

std::shared_ptr<cd::ManagedObjectModel> model() {
    static auto m = cd::ManagedObjectModel::modelFromFile(*Bundle::mainBundle().pathForResource("Lotkeeper", "momd"));
    return m;
}

// The store file opened for a raw twin: as the layer's open reads the entity table (and with it the schema), so does
// the twin before timing, in one read transaction.
sqlite3* openForTwin(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA query_only = 1; BEGIN; SELECT Z_ENT FROM Z_PRIMARYKEY", nullptr, nullptr, nullptr);
    return db;
}

void BM_Store_ReadItemsWithCompanions(benchmark::State& state) {
    const std::string& path = storeWithItems(state.range(0));
    auto m = model();
    for (auto _ : state) {
        state.PauseTiming();
        auto context = cd::ManagedObjectContext::open(path, m, {.queryOnly = true});
        state.ResumeTiming();
        size_t bytes = 0;
        int64_t flags = 0;
        auto items = context->executeFetchRequest(cd::FetchRequest("EbayItem"));
        for (const auto& item : *items) {
            bytes += item->valueForKey("title").string()->size();
            flags += item->valueForKey("itemState").int64Value();
            auto load = item->valueForKey("itemLoad").objectAs<cd::ManagedObject>();
            bytes += load->valueForKey("itemDescriptionAsString").string()->size();
            auto useFlags = item->valueForKey("useFlagsRef").objectAs<cd::ManagedObject>();
            flags += useFlags->valueForKey("buyItNow").boolValue();
        }
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(flags);
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_ReadItemsWithCompanions(benchmark::State& state) {
    const std::string& path = storeWithItems(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = openForTwin(path);
        state.ResumeTiming();
        sqlite3_stmt *items = nullptr, *load = nullptr, *useFlags = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Z_PK, ZTITLE, ZITEMSTATE, ZITEMLOAD, ZUSEFLAGSREF FROM ZTREEITEM WHERE Z_ENT = "
                           "(SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'EbayItem') ORDER BY Z_PK",
                           -1, &items, nullptr);
        sqlite3_prepare_v2(db, "SELECT ZITEMDESCRIPTIONASSTRING FROM ZITEMLOAD WHERE Z_PK = ?", -1, &load, nullptr);
        sqlite3_prepare_v2(db, "SELECT ZBUYITNOW FROM ZITEMUSEFLAGS WHERE Z_PK = ?", -1, &useFlags, nullptr);
        size_t bytes = 0;
        int64_t flags = 0;
        while (sqlite3_step(items) == SQLITE_ROW) {
            bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(items, 1))).size();
            flags += sqlite3_column_int64(items, 2);
            sqlite3_bind_int64(load, 1, sqlite3_column_int64(items, 3));
            if (sqlite3_step(load) == SQLITE_ROW) {
                bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(load, 0))).size();
            }
            sqlite3_reset(load);
            sqlite3_bind_int64(useFlags, 1, sqlite3_column_int64(items, 4));
            if (sqlite3_step(useFlags) == SQLITE_ROW) flags += sqlite3_column_int64(useFlags, 0);
            sqlite3_reset(useFlags);
        }
        sqlite3_finalize(items);
        sqlite3_finalize(load);
        sqlite3_finalize(useFlags);
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
        benchmark::DoNotOptimize(flags);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same rows as one query joining each item to its companion rows: the floor of a reader that knows the whole
// shape of what it reads before it starts (the layer learns it as its objects are used).
void BM_Raw_ReadItemsWithCompanionsJoined(benchmark::State& state) {
    const std::string& path = storeWithItems(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = openForTwin(path);
        state.ResumeTiming();
        sqlite3_stmt* items = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT i.ZTITLE, i.ZITEMSTATE, l.ZITEMDESCRIPTIONASSTRING, f.ZBUYITNOW FROM ZTREEITEM i "
                           "LEFT JOIN ZITEMLOAD l ON l.Z_PK = i.ZITEMLOAD LEFT JOIN ZITEMUSEFLAGS f ON "
                           "f.Z_PK = i.ZUSEFLAGSREF WHERE i.Z_ENT = (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = "
                           "'EbayItem') ORDER BY i.Z_PK",
                           -1, &items, nullptr);
        size_t bytes = 0;
        int64_t flags = 0;
        while (sqlite3_step(items) == SQLITE_ROW) {
            bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(items, 0))).size();
            flags += sqlite3_column_int64(items, 1);
            if (sqlite3_column_type(items, 2) != SQLITE_NULL) {
                bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(items, 2))).size();
            }
            flags += sqlite3_column_int64(items, 3);
        }
        sqlite3_finalize(items);
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(flags);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Store_ReadItemsWithCompanions)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ReadItemsWithCompanions)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ReadItemsWithCompanionsJoined)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
