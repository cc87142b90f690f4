// Merging a pulled database of N changed records into the store, against a raw-leveldb twin that copies the same
// record bytes and count texts from a plain leveldb source into a plain leveldb destination with the store's options.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>

#include <memory>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/QFNumericKeyComparator.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchPullDatabaseMerger.h"
#include "platform/SystemLog.h"
#include "tests/support/SyncTestSupport.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace {

using synctest::SContainer;

/// N records in a store, and a pulled database holding a changed version of each.
struct PulledWork {
    explicit PulledWork(size_t n) {
        synctest::registerTestClasses();
        plat::setSyslogEnabled(false);
        delegate = std::make_shared<synctest::TestDelegate>();
        delegate->folder = dir.path();
        leveldb::DB* db = nullptr;
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB::Open(options, dir.file("Engine.leveldb"), &db);
        db->Put(leveldb::WriteOptions(), "/lastState/", "Idle");
        delete db;
        engine = SDBSynchEngine::create(delegate, dir.file("Engine.leveldb"), store.context(), {"SyncContainer"},
                                        "http://127.0.0.1:9", std::nullopt, false);
        pull = engine->existingCurrentPullDatabase();
        for (size_t i = 0; i < n; ++i) {
            auto record = SContainer::create(store.context());
            record->setTitle("local title " + std::to_string(i));
            record->setViews(static_cast<int64_t>(i));
            record->save();
            engine->unmarkItemWithStorageAsNeedsPush(record->storageKey());
            auto theirs = std::static_pointer_cast<SContainer>(record->detachedCopy());
            theirs->setTitle("remote title " + std::to_string(i));
            const plat::Data bytes = SDBFlexBuffersEncoder::flexBuffersDataForObject(*theirs);
            const std::string uuid = record->uuid();
            pull->writeData(bytes, record->storageKey());
            pull->writeString(std::string(40, 'f'), SDBSynchDatabase::hashKeyForUUID(uuid));
            pull->writeString(std::string("2"), SDBSynchDatabase::receivedRevisionKeyForUUID(uuid));
            pull->writeString(std::string("1"), SDBSynchDatabase::refCountKeyForUUID(uuid));
            keys.push_back(record->storageKey());
            values.emplace_back(bytes.begin(), bytes.end());
            records.push_back(record);
        }
    }
    lktest::TempDir dir;
    lktest::StoreFixture store;
    std::shared_ptr<synctest::TestDelegate> delegate;
    std::shared_ptr<SDBSynchEngine> engine;
    std::shared_ptr<SDBSyncPullDatabase> pull;
    std::vector<std::string> keys, values;
    std::vector<std::shared_ptr<SContainer>> records;
};

void BM_Sync_MergePull(benchmark::State& state) {
    PulledWork work(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        SDBSynchPullDatabaseMerger::mergePullDatabase(*work.pull, *work.store.context(), *work.engine);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_MergePull(benchmark::State& state) {
    PulledWork work(static_cast<size_t>(state.range(0)));
    lktest::TempDir dir;
    QFNumericKeyComparator comparator;
    leveldb::Options sourceOptions;
    sourceOptions.create_if_missing = true;
    leveldb::DB* source = nullptr;
    leveldb::DB::Open(sourceOptions, dir.file("source"), &source);
    for (size_t i = 0; i < work.keys.size(); ++i) {
        source->Put(leveldb::WriteOptions(), work.keys[i], work.values[i]);
        source->Put(leveldb::WriteOptions(), "/refCount/" + work.records[i]->uuid(), "1");
    }
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    options.comparator = &comparator;
    leveldb::DB* destination = nullptr;
    leveldb::DB::Open(options, dir.file("destination"), &destination);
    for (auto _ : state) {
        std::unique_ptr<leveldb::Iterator> it(source->NewIterator(leveldb::ReadOptions()));
        for (it->Seek("/obj/"); it->Valid() && it->key().starts_with("/obj/"); it->Next()) {
            const std::string key = it->key().ToString();
            destination->Put(leveldb::WriteOptions(), key, it->value());
            std::string count;
            source->Get(leveldb::ReadOptions(), "/refCount/" + key.substr(key.rfind('/') + 1), &count);
            destination->Put(leveldb::WriteOptions(), "/refCount/" + key.substr(key.rfind('/') + 1), count);
        }
    }
    delete destination;
    delete source;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sync_MergePull)->Arg(200);
BENCHMARK(BM_Raw_MergePull)->Arg(200);
