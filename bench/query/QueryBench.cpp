// Fetching by an indexed range and moving an index entry at a setter, each beside its raw-leveldb twin on the same
// keys and values: the twin scans the same index keys, or deletes and puts the same key in one write batch.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/QFNumericKeyComparator.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Paths.h"
#include "tests/support/RawLevelDB.h"

namespace {

/// A listing-like record with one indexed integer.
class BenchLot : public sdb::Record<BenchLot, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo() {
        using C = BenchLot;
        static constexpr sdb::PropertyInfo kProperties[] = {
            sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
            sdb::prop<&C::title, &C::setTitle>("title"),
        };
        static const sdb::ClassInfo info{"BenchLot", &Super::classInfo(), kProperties, {.autoDelete = false}};
        return info;
    }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&BenchLot::setQuantity>(quantity_, v); }
    std::string title() const { return title_; }
    void setTitle(std::string v) { assign<&BenchLot::setTitle>(title_, std::move(v)); }

private:
    int64_t quantity_ = 0;
    std::string title_;
};

/// A folder removed with everything in it.
struct Folder {
    std::string path = *plat::makePrivateFolder();
    ~Folder() { std::filesystem::remove_all(path); }
};

/// A store of n records with quantities 0..n-1, and a plain leveldb copy of every one of its keys and values.
struct Fixture {
    Folder folder;
    std::shared_ptr<SDBContext> context;
    QFNumericKeyComparator comparator;
    std::unique_ptr<leveldb::DB> raw;

    explicit Fixture(int64_t n) {
        sdb::ClassRegistry::shared().registerClass<BenchLot>();
        context = SDBContext::create(folder.path + "/store.leveldb", 0);
        for (int64_t i = 0; i < n; ++i) {
            auto lot = BenchLot::create(context);
            lot->setTitle("Listing " + std::to_string(i));
            lot->setQuantity(i);
            lot->save();
        }
        leveldb::DB* db = nullptr;
        leveldb::DB::Open(lktest::rawStoreOptions(&comparator), folder.path + "/raw.leveldb", &db);
        raw.reset(db);
        context->iterateOverDataStartingAtKey("", [&](std::string_view key, std::string_view value) {
            raw->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()),
                     leveldb::Slice(value.data(), value.size()));
        });
    }
};

std::string startKey(int64_t v) { return "/dindex/BenchLot/quantity/" + std::to_string(v) + "/"; }

// The middle half of the records by an indexed range, as proxies (records not loaded).
void fetchRange(benchmark::State& state, bool allowDeadProxies) {
    const int64_t n = state.range(0);
    Fixture f(n);
    auto request = f.context->fetchRequestForClass(BenchLot::classInfo());
    request->setAllowDeadProxies(allowDeadProxies);
    request->setPredicate(SDBPredicate::predicateWithFormat("quantity BETWEEN %@", plat::Array{n / 4, 3 * n / 4}));
    size_t found = 0;
    for (auto _ : state) {
        auto result = request->fetchedObjects();
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["records"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(found));
}

void BM_Store_FetchIndexedRange(benchmark::State& state) { fetchRange(state, true); }
void BM_Store_FetchIndexedRangeCheckingExistence(benchmark::State& state) { fetchRange(state, false); }

void BM_Raw_FetchIndexedRange(benchmark::State& state) {
    const int64_t n = state.range(0);
    Fixture f(n);
    const std::string start = startKey(n / 4);
    const std::string end = startKey(3 * n / 4);
    size_t found = 0;
    for (auto _ : state) {
        // The same keys the store's between scan reads, each taken out as a string.
        std::vector<std::string> keys;
        std::unique_ptr<leveldb::Iterator> it(f.raw->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(start); it->Valid(); it->Next()) {
            if (f.comparator.Compare(it->key(), end) >= 0 && !it->key().starts_with(end)) break;
            keys.emplace_back(it->key().data(), it->key().size());
        }
        found = keys.size();
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["records"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(found));
}

// A setter on an indexed property: its entry moves (delete the old key, put the new one) in one batch.
void BM_Store_SetIndexedProperty(benchmark::State& state) {
    Fixture f(state.range(0));
    auto lot = BenchLot::create(f.context);
    int64_t v = 0;
    for (auto _ : state) lot->setQuantity(++v & 1023);
}

void BM_Raw_SetIndexedProperty(benchmark::State& state) {
    Fixture f(state.range(0));
    const std::string uuid = SDBContext::UUID();
    int64_t v = 0;
    for (auto _ : state) {
        const int64_t old = v & 1023;
        const int64_t now = ++v & 1023;
        leveldb::WriteBatch batch;
        batch.Delete(startKey(old) + uuid);
        batch.Put(startKey(now) + uuid, "1");
        f.raw->Write(leveldb::WriteOptions(), &batch);
    }
}

}  // namespace

BENCHMARK(BM_Store_FetchIndexedRange)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_FetchIndexedRangeCheckingExistence)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Raw_FetchIndexedRange)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_SetIndexedProperty)->Arg(100);
BENCHMARK(BM_Raw_SetIndexedProperty)->Arg(100);
