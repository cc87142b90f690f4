// Full evaluation of a smart group over N records, beside raw-leveldb twins reading the same keys: an indexed range
// (the twin scans the same index keys) and a condition on a stored text (the twin reads every record of the class).
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "platform/Paths.h"
#include "tests/support/RawLevelDB.h"

namespace {

/// A listing-like record with one indexed integer and a stored title.
class GroupMember : public sdb::Record<GroupMember, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo() {
        using C = GroupMember;
        static constexpr sdb::PropertyInfo kProperties[] = {
            sdb::prop<&C::quantity, &C::setQuantity>("quantity", sdb::kIndexed),
            sdb::prop<&C::title, &C::setTitle>("title"),
        };
        static const sdb::ClassInfo info{"BenchGroupMember", &Super::classInfo(), kProperties, {.autoDelete = false}};
        return info;
    }
    int64_t quantity() const { return quantity_; }
    void setQuantity(int64_t v) { assign<&GroupMember::setQuantity>(quantity_, v); }
    std::string title() const { return title_; }
    void setTitle(std::string v) { assign<&GroupMember::setTitle>(title_, std::move(v)); }

private:
    int64_t quantity_ = 0;
    std::string title_;
};

struct Folder {
    std::string path = *plat::makePrivateFolder();
    ~Folder() { std::filesystem::remove_all(path); }
};

constexpr const char* kIndexPrefix = "/dindex/BenchGroupMember/quantity/";

/// Rewrites the closed database at `path` so that it holds each key once, as a store that has lived a while does.
/// leveldb's CompactRange leaves the deepest level that has files as it is, and a new store's first memory table
/// goes straight to level 2 with every version its records went through as the fixture built them; a deletion of a
/// key that names no record, inside that table's range, gives the compaction of the level above something to merge
/// into it.
void compactCompletely(const std::string& path) {
    lktest::RawDatabase db(path);
    db->Delete(leveldb::WriteOptions(), "/obj/");
    db->CompactRange(nullptr, nullptr);
}

/// A store of n records (quantities 0..n-1, every tenth title "red"), a group over them, and a plain leveldb copy
/// of the store's files, so that the twins read the same bytes the store reads.
struct Fixture {
    Folder folder;
    std::shared_ptr<SDBContext> context;
    std::shared_ptr<SDBSmartGroup> group;
    std::unique_ptr<lktest::RawDatabase> rawTwin;
    leveldb::DB* raw = nullptr;

    Fixture(int64_t n, const char* predicate, const plat::Value& argument) {
        sdb::ClassRegistry::shared().registerClass<GroupMember>();
        SDBSmartGroup::registerClass();
        const std::string path = folder.path + "/store.leveldb";
        context = SDBContext::create(path, 0);
        for (int64_t i = 0; i < n; ++i) {
            auto member = GroupMember::create(context);
            member->setTitle(i % 10 == 0 ? "red listing " + std::to_string(i) : "blue listing " + std::to_string(i));
            member->setQuantity(i);
            member->save();
        }
        context->closeDatabase();
        context.reset();
        compactCompletely(path);
        std::filesystem::copy(path, folder.path + "/raw.leveldb", std::filesystem::copy_options::recursive);
        rawTwin = std::make_unique<lktest::RawDatabase>(folder.path + "/raw.leveldb");
        raw = rawTwin->get();
        context = SDBContext::create(path, 0);
        group = SDBSmartGroup::create(context);
        group->setTargetClassName("BenchGroupMember");
        group->setPredicate(SDBPredicate::predicateWithFormatList(predicate, {argument}));
        context->registerSmartGroup(group, false);
    }
    ~Fixture() { context->closeDatabase(); }
};

void BM_Store_SmartGroupIndexedRange(benchmark::State& state) {
    Fixture f(state.range(0), "quantity >= %@", plat::Value(state.range(0) / 2));
    for (auto _ : state) {
        f.context->updateSmartGroup(*f.group);
        benchmark::DoNotOptimize(f.group->count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_SmartGroupIndexedRange(benchmark::State& state) {
    Fixture f(state.range(0), "quantity >= %@", plat::Value(state.range(0) / 2));
    const std::string start = kIndexPrefix + std::to_string(state.range(0) / 2) + "/";
    for (auto _ : state) {
        std::vector<std::string> uuids;
        std::unique_ptr<leveldb::Iterator> it(f.raw->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(start); it->Valid() && it->key().starts_with(kIndexPrefix); it->Next()) {
            const std::string_view key(it->key().data(), it->key().size());
            uuids.emplace_back(key.substr(key.rfind('/') + 1));
        }
        benchmark::DoNotOptimize(uuids.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Store_SmartGroupStoredText(benchmark::State& state) {
    Fixture f(state.range(0), "title BEGINSWITH %@", plat::Value("red"));
    for (auto _ : state) {
        f.context->updateSmartGroup(*f.group);
        benchmark::DoNotOptimize(f.group->count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_SmartGroupStoredText(benchmark::State& state) {
    Fixture f(state.range(0), "title BEGINSWITH %@", plat::Value("red"));
    const std::string prefix = "/obj/BenchGroupMember/";
    for (auto _ : state) {
        size_t bytes = 0;
        std::unique_ptr<leveldb::Iterator> it(f.raw->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) bytes += it->value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One record crossing the group's boundary and back: the setter moves its index key and the group tests it, adds
// or removes it. The twin moves the same index key in one write batch.
void BM_Store_SmartGroupJoinLeave(benchmark::State& state) {
    Fixture f(state.range(0), "quantity >= %@", plat::Value(state.range(0) / 2));
    f.context->updateSmartGroup(*f.group);
    auto member = GroupMember::create(f.context);
    int64_t i = 0;
    for (auto _ : state) {
        member->setQuantity(++i % 2 == 0 ? 0 : state.range(0));
        benchmark::DoNotOptimize(f.group->count());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Raw_SmartGroupJoinLeave(benchmark::State& state) {
    Fixture f(state.range(0), "quantity >= %@", plat::Value(state.range(0) / 2));
    const std::string uuid = "00000000-0000-0000-0000-000000000001";
    const std::string low = std::string(kIndexPrefix) + "0/" + uuid;
    const std::string high = std::string(kIndexPrefix) + std::to_string(state.range(0)) + "/" + uuid;
    int64_t i = 0;
    for (auto _ : state) {
        const bool up = ++i % 2 != 0;
        leveldb::WriteBatch batch;
        batch.Delete(up ? low : high);
        batch.Put(up ? high : low, "1");
        f.raw->Write(leveldb::WriteOptions(), &batch);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Store_SmartGroupIndexedRange)->Arg(1000);
BENCHMARK(BM_Raw_SmartGroupIndexedRange)->Arg(1000);
BENCHMARK(BM_Store_SmartGroupStoredText)->Arg(1000);
BENCHMARK(BM_Raw_SmartGroupStoredText)->Arg(1000);
BENCHMARK(BM_Store_SmartGroupJoinLeave)->Arg(1000);
BENCHMARK(BM_Raw_SmartGroupJoinLeave)->Arg(1000);

}  // namespace
