// Saving and loading records of a class with ten properties of mixed types, each against a raw-leveldb twin that
// puts and gets the same keys and bytes under the same options. The loading twin reads a copy of the store's own
// closed database, so both read the same files (the store's counts, metadata and earlier versions included).
#include <benchmark/benchmark.h>
#include <leveldb/db.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "platform/SystemLog.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/StoreFixture.h"

namespace {

// Measures whole passes over n generated records, where one item is one record. Each run first
// builds a Workload, which fills the records from a fixed seed and keeps the storage key and
// encoded bytes of each. The save pair then writes from these, the store from the live records and
// the twin from the captured strings. The load pair lets go of the records, closes the store and
// looks the same keys up in a newly opened database. Setup stays outside the timed loops.
class BenchRecord : public sdb::Record<BenchRecord, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();
    bool flag() const { return flag_; }
    // Each setter passes its own address to assign, the same function the property table lists. A
    // new property needs both, and they must name the same setter.
    void setFlag(bool v) { assign<&BenchRecord::setFlag>(flag_, v); }
    int32_t count() const { return count_; }
    void setCount(int32_t v) { assign<&BenchRecord::setCount>(count_, v); }
    int64_t big() const { return big_; }
    void setBig(int64_t v) { assign<&BenchRecord::setBig>(big_, v); }
    float ratio() const { return ratio_; }
    void setRatio(float v) { assign<&BenchRecord::setRatio>(ratio_, v); }
    double amount() const { return amount_; }
    void setAmount(double v) { assign<&BenchRecord::setAmount>(amount_, v); }
    std::string title() const { return title_; }
    void setTitle(std::string v) { assign<&BenchRecord::setTitle>(title_, std::move(v)); }
    std::string sku() const { return sku_; }
    void setSku(std::string v) { assign<&BenchRecord::setSku>(sku_, std::move(v)); }
    plat::Date when() const { return when_; }
    void setWhen(plat::Date v) { assign<&BenchRecord::setWhen>(when_, v); }
    plat::Data blob() const { return blob_; }
    void setBlob(plat::Data v) { assign<&BenchRecord::setBlob>(blob_, std::move(v)); }
    plat::Array tags() const { return tags_; }
    void setTags(plat::Array v) { assign<&BenchRecord::setTags>(tags_, std::move(v)); }

private:
    bool flag_ = false;
    int32_t count_ = 0;
    int64_t big_ = 0;
    float ratio_ = 0;
    double amount_ = 0;
    std::string title_, sku_;
    plat::Date when_;
    plat::Data blob_;
    plat::Array tags_;
};

const sdb::ClassInfo& BenchRecord::classInfo() {
    using C = BenchRecord;
    // Static, so the table outlives the call and info may go on referring to it.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::flag, &C::setFlag>("flag"),       sdb::prop<&C::count, &C::setCount>("count"),
        sdb::prop<&C::big, &C::setBig>("big"),          sdb::prop<&C::ratio, &C::setRatio>("ratio"),
        sdb::prop<&C::amount, &C::setAmount>("amount"), sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::sku, &C::setSku>("sku"),          sdb::prop<&C::when, &C::setWhen>("when"),
        sdb::prop<&C::blob, &C::setBlob>("blob"),       sdb::prop<&C::tags, &C::setTags>("tags"),
    };
    // Built on the first call, after the superclass's info, and shared by every later call.
    static const sdb::ClassInfo info{"BenchRecord", &Super::classInfo(), kProperties};
    return info;
}

// Takes exactly ten draws per record, one for each property, in a fixed order. Record i therefore
// has the same values in every benchmark; adding or moving a draw changes the records that follow.
void fill(BenchRecord& r, std::mt19937& random) {
    r.setFlag(random() & 1);
    r.setCount(static_cast<int32_t>(random() % 100000));
    // Widened before the shift so that no bits are lost: a 32-bit draw moved up by 20 stays below
    // 2^52 and usually needs more than 32 bits.
    r.setBig(static_cast<int64_t>(random()) << 20);
    r.setRatio(static_cast<float>(random() % 1000) / 7.0f);
    r.setAmount(static_cast<double>(random() % 100000) / 100.0);
    r.setTitle("Vintage brass compass with leather case, item " + std::to_string(random() % 100000));
    r.setSku("SKU-" + std::to_string(random() % 1000000));
    r.setWhen(plat::Date(600000000.0 + random() % 100000000));
    r.setBlob(plat::Data(48, static_cast<uint8_t>(random())));
    r.setTags(plat::Array{plat::Value("antique"), plat::Value("brass"), plat::Value(static_cast<int>(random() % 50))});
}

// The raw twin: a plain leveldb database with the store's options.
struct RawDatabase {
    // The order of these members matters. They are destroyed from the last to the first, so the
    // database closes while its comparator and its folder still exist.
    lktest::TempDir dir;
    QFNumericKeyComparator comparator;
    std::unique_ptr<leveldb::DB> db;
    RawDatabase() { reopen(); }
    /// A copy of the closed database at `path`, opened.
    explicit RawDatabase(const std::string& path) {
        // A leveldb database is a directory of files, hence the recursive copy. The source must
        // stay closed during it, or the files could change halfway through.
        std::filesystem::copy(path, dir.file("raw.leveldb"), std::filesystem::copy_options::recursive);
        reopen();
    }
    // Like the store's reopen: the records then come from table files, not the memory table.
    void reopen() {
        // The old handle has to go first, because leveldb locks the directory and refuses a second
        // open. On the first call it is null and this does nothing.
        db.reset();
        leveldb::DB* raw = nullptr;
        // leveldb checks the comparator's name against the one recorded in the database, so a
        // copied store opens only with the comparator it was written with. The options hold just a
        // pointer to it.
        leveldb::DB::Open(lktest::rawStoreOptions(&comparator), dir.file("raw.leveldb"), &raw);
        db.reset(raw);
    }
};

// Entry i of records, keys and bytes describes the same record. The load benchmarks empty records
// but go on using keys. The store is declared first so that it outlives the records.
struct Workload {
    lktest::StoreFixture store;
    std::vector<std::shared_ptr<BenchRecord>> records;
    std::vector<std::string> keys;
    std::vector<std::string> bytes;

    explicit Workload(int64_t n) {
        // Keeps log output out of the timings.
        plat::setSyslogEnabled(false);
        sdb::ClassRegistry::shared().registerClass<BenchRecord>();
        std::mt19937 random(42);
        for (int64_t i = 0; i < n; ++i) {
            auto r = BenchRecord::create(store.context());
            r->setPersistentReferenceCount(1);  // kept when released
            fill(*r, random);
            // Encoded only after fill has set every property, so the twin writes complete records.
            const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*r);
            keys.push_back(r->storageKey());
            bytes.emplace_back(data.begin(), data.end());
            // Comes last because the move leaves r null.
            records.push_back(std::move(r));
        }
    }
};

void BM_Store_Save(benchmark::State& state) {
    Workload work(state.range(0));
    for (auto _ : state) {
        // No setter runs between passes, so the same unchanged records are saved each time.
        for (auto& r : work.records) benchmark::DoNotOptimize(r->save());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_Save(benchmark::State& state) {
    Workload work(state.range(0));
    RawDatabase raw;
    for (auto _ : state) {
        // Later passes overwrite the same keys. The encoding was done beforehand, so only the puts
        // are timed, and with default write options they do not wait for a sync to disk.
        for (size_t i = 0; i < work.keys.size(); ++i) {
            benchmark::DoNotOptimize(raw.db->Put(leveldb::WriteOptions(), work.keys[i], work.bytes[i]).ok());
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Store_Load(benchmark::State& state) {
    Workload work(state.range(0));
    // The records are released while their store is still open, and only then is it closed and
    // reopened. No record from the setup is then still held when the lookups begin.
    work.records.clear();
    work.store.close();
    auto& context = work.store.reopen();
    for (auto _ : state) {
        for (const auto& key : work.keys) {
            auto r = context->objectForStorageKey(key);  // get, verify, decode, register; released at once
            benchmark::DoNotOptimize(r.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_Load(benchmark::State& state) {
    Workload work(state.range(0));
    work.records.clear();
    work.store.close();
    // Copies the store's files, so it must follow the close above. The store is not reopened here.
    RawDatabase raw(work.store.path());
    std::string value;
    for (auto _ : state) {
        // The one value string is reused, so its buffer is seldom reallocated. The twin stops at
        // the raw bytes and decodes nothing.
        for (const auto& key : work.keys) benchmark::DoNotOptimize(raw.db->Get(leveldb::ReadOptions(), key, &value).ok());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The argument reaches the benchmarks as state.range(0), the number of records. The reported time
// is for a pass over all 1,000, while the items rate counts single records.
BENCHMARK(BM_Store_Save)->Arg(1000);
BENCHMARK(BM_Raw_Save)->Arg(1000);
BENCHMARK(BM_Store_Load)->Arg(1000);
BENCHMARK(BM_Raw_Load)->Arg(1000);

}  // namespace
