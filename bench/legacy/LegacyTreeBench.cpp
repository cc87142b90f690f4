// Loading old folder trees: N folders side by side in one root (flat) and N folders each inside the one before
// (nested), through the legacy data manager, against a plain sqlite3 walk of the same rows (the raw twin, which reads
// keys only, not the groups' values). Both read each folder's members in "index" order, one query per folder. The store
// is opened untimed; a linear loader shows the time per folder staying flat from the smaller size to the larger.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/TempDir.h"

using namespace plat;

namespace {

enum Shape : int64_t { kFlat = 0, kNested = 1 };

// One store per shape and size, made once and removed at exit.
const std::string& storeWithFolders(int64_t shape, int64_t n) {
    static lktest::TempDir* dir = nullptr;
    static std::map<std::pair<int64_t, int64_t>, std::string> stores;
    if (!dir) {
        if (!getenv("LK_RESOURCES_DIR") && std::filesystem::exists("resources/Lotkeeper.momd")) {
            setenv("LK_RESOURCES_DIR", std::filesystem::absolute("resources").c_str(), 1);
        }
        dir = new lktest::TempDir();
        std::atexit([] { delete dir; });
    }
    auto it = stores.find({shape, n});
    if (it != stores.end()) return it->second;
    std::string path = dir->file("Tree" + std::to_string(shape) + "-" + std::to_string(n) + ".sqlite");
    {
        lktest::LegacyStoreBuilder b(path);
        auto root = b.addGroup("TreeItemGroup", "TemplatesRootGroup");
        auto parent = root;
        for (int64_t i = 0; i < n; ++i) {
            auto folder = b.addGroup("TreeItemGroup", "Folder " + std::to_string(i));
            b.addToGroup(shape == kFlat ? root : parent, folder, n - i);
            parent = folder;
        }
        b.save();
    }
    return stores.emplace(std::make_pair(shape, n), path).first->second;
}

void BM_Store_LoadFolders(benchmark::State& state) {
    const std::string& path = storeWithFolders(state.range(0), state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = LKAuctionDataManager::create();
        manager->setDatabasePath(path);
        manager->managedObjectContext();
        state.ResumeTiming();
        auto root = manager->loadTemplatesRootGroup();
        state.PauseTiming();
        const bool loaded = root != nullptr;
        root.reset();
        manager.reset();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the tree did not load");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Raw_LoadFolders(benchmark::State& state) {
    const std::string& path = storeWithFolders(state.range(0), state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA query_only = 1; BEGIN", nullptr, nullptr, nullptr);
        auto number = [&](const char* entity) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = ?", -1, &s, nullptr);
            sqlite3_bind_text(s, 1, entity, -1, SQLITE_STATIC);
            int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
            sqlite3_finalize(s);
            return std::to_string(n);
        };
        const std::string group = number("TreeItemGroup"), item = number("TreeItem");
        // The join table is found by its two columns, as the layer finds it (which side names it varies).
        const std::string parentColumn = "Z_" + group + "PARENTITEMS", memberColumn = "Z_" + item + "ITEMS";
        std::string join;
        {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = "
                               "'table' AND p.name = ?",
                               -1, &s, nullptr);
            sqlite3_bind_text(s, 1, parentColumn.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(s) == SQLITE_ROW) join = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
        }
        const std::string sql = "SELECT t.Z_PK, t.Z_ENT, t.Z_OPT FROM ZTREEITEM t WHERE t.Z_PK IN (SELECT " +
                                memberColumn + " FROM " + join + " WHERE " + parentColumn +
                                " = ?) ORDER BY t.ZINDEX, t.Z_PK";
        sqlite3_stmt* children = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &children, nullptr);
        sqlite3_stmt* root = nullptr;
        // The root is the one group that no group holds.
        const std::string rootSQL = "SELECT Z_PK FROM ZTREEITEM WHERE Z_ENT = " + group + " AND Z_PK NOT IN (SELECT " +
                                    memberColumn + " FROM " + join + ")";
        sqlite3_prepare_v2(db, rootSQL.c_str(), -1, &root, nullptr);
        state.ResumeTiming();
        size_t folders = 0, bytes = 0;
        std::vector<int64_t> pending;
        if (sqlite3_step(root) == SQLITE_ROW) pending.push_back(sqlite3_column_int64(root, 0));
        const int64_t groupNumber = std::stoll(group);
        while (!pending.empty()) {
            int64_t pk = pending.back();
            pending.pop_back();
            ++folders;
            sqlite3_bind_int64(children, 1, pk);
            while (sqlite3_step(children) == SQLITE_ROW) {
                bytes += static_cast<size_t>(sqlite3_column_int64(children, 2));
                if (sqlite3_column_int64(children, 1) == groupNumber)
                    pending.push_back(sqlite3_column_int64(children, 0));
            }
            sqlite3_reset(children);
        }
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        sqlite3_finalize(children);
        sqlite3_finalize(root);
        sqlite3_close(db);
        state.ResumeTiming();
        if (folders != static_cast<size_t>(state.range(1)) + 1) {
            state.SkipWithError("the raw walk missed folders");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// Nested trees stay below the depth the loader refuses (1,000 levels).
void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nested", "folders"});
    b->Args({kFlat, 1000})->Args({kFlat, 6000})->Args({kNested, 240})->Args({kNested, 960});
}

}  // namespace

BENCHMARK(BM_Store_LoadFolders)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_LoadFolders)->Apply(shapes)->Unit(benchmark::kMillisecond);
