// Filing orders into an outline group and loading them back, each against a raw-leveldb twin that puts and gets
// the same keys and bytes under the same options.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "model/listings/LKListingClasses.h"
#include "model/listings/LKEbayListing.h"
#include "model/organisation/LKDataManager.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKListingDataController.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/StoreFixture.h"

namespace {

struct RawDatabase {
    lktest::TempDir dir;
    lktest::RawDatabase db{dir.file("raw.leveldb")};
    void reopen() { db.reopen(); }
};

/// A data manager over an open store.
class BenchDataManager : public LKDataManager {
public:
    static std::shared_ptr<BenchDataManager> make(std::shared_ptr<SDBContext> context) {
        std::shared_ptr<BenchDataManager> manager(new BenchDataManager);
        manager->setDatabaseContext(std::move(context));
        return manager;
    }
};

/// N unread orders with buyer and status values, each with a transaction.
struct Orders {
    lktest::StoreFixture store;
    std::vector<std::shared_ptr<LKEbayOrder>> orders;
    std::vector<std::string> keys, bytes;

    explicit Orders(int64_t n) {
        plat::setSyslogEnabled(false);
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        std::mt19937 random(7);
        for (int64_t i = 0; i < n; ++i) {
            auto order = LKEbayOrder::create(store.context());
            order->setOrderID(std::to_string(100000 + i) + "-" + std::to_string(random() % 100000));
            order->setBuyerID("buyer" + std::to_string(random() % 5000));
            order->setCreatedTime(plat::Date(700000000.0 + static_cast<double>(random() % 10000000)));
            order->setStatus(static_cast<int64_t>(random() % 10));
            orders.push_back(order);
        }
    }
    void snapshotBytes() {
        keys.clear();
        bytes.clear();
        for (const auto& order : orders) {
            const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*order);
            keys.push_back(order->storageKey());
            bytes.emplace_back(data.begin(), data.end());
        }
    }
};

// Filing: each order becomes a member of the group (order saved with its parent link, count written, group saved).
void BM_Store_FileOrders(benchmark::State& state) {
    std::unique_ptr<Orders> work;
    for (auto _ : state) {
        state.PauseTiming();
        work.reset();
        work = std::make_unique<Orders>(state.range(0));
        auto group = LKOutlineGroup::create(work->store.context(), std::string("Orders"));
        group->setSkipSaveOnChildInserts(true);
        state.ResumeTiming();
        for (const auto& order : work->orders) group->insertChild(order, NSNotFound, true);
        group->save();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The twin writes what filing writes per order: the order's bytes and its count, then the group once.
void BM_Raw_FileOrders(benchmark::State& state) {
    std::unique_ptr<Orders> work;
    std::unique_ptr<RawDatabase> raw;
    for (auto _ : state) {
        state.PauseTiming();
        raw.reset();
        work.reset();
        work = std::make_unique<Orders>(state.range(0));
        work->snapshotBytes();
        raw = std::make_unique<RawDatabase>();
        const std::string groupBytes(64 + 48 * work->keys.size(), 'g');
        state.ResumeTiming();
        for (size_t i = 0; i < work->keys.size(); ++i) {
            raw->db->Put(leveldb::WriteOptions(), work->keys[i], work->bytes[i]);
            raw->db->Put(leveldb::WriteOptions(), "/refCount/" + SDBContext::uuidFromStorageKey(work->keys[i]), "1");
        }
        raw->db->Put(leveldb::WriteOptions(), "/obj/LKOutlineGroup/bench", groupBytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Store_LoadOrders(benchmark::State& state) {
    Orders work(state.range(0));
    for (auto& order : work.orders) order->setPersistentReferenceCount(1);
    work.snapshotBytes();
    work.orders.clear();
    auto& context = work.store.reopen();
    for (auto _ : state) {
        for (const auto& key : work.keys) benchmark::DoNotOptimize(context->objectForStorageKey(key).get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Raw_LoadOrders(benchmark::State& state) {
    Orders work(state.range(0));
    work.snapshotBytes();
    RawDatabase raw;
    for (size_t i = 0; i < work.keys.size(); ++i) raw.db->Put(leveldb::WriteOptions(), work.keys[i], work.bytes[i]);
    raw.reopen();
    std::string value;
    for (auto _ : state) {
        for (const auto& key : work.keys) benchmark::DoNotOptimize(raw.db->Get(leveldb::ReadOptions(), key, &value).ok());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Filing through a section controller as the import does: each listing goes into the section's root, just above
// the trash, saved with its parent link and count, and the root is saved with its grown member list each time.
void BM_Store_FileListingsThroughController(benchmark::State& state) {
    plat::setSyslogEnabled(false);
    lk::registerListingClasses();
    lk::registerOrganisationClasses();
    for (auto _ : state) {
        state.PauseTiming();
        lktest::StoreFixture store;
        auto manager = BenchDataManager::make(store.context());
        auto controller = LKListingDataController::create(manager, nullptr);
        auto root = controller->rootGroup();
        std::vector<std::shared_ptr<LKEbayListing>> listings;
        for (int64_t i = 0; i < state.range(0); ++i) {
            auto listing = LKEbayListing::create(store.context());
            listing->setTitle("Listing " + std::to_string(i));
            listings.push_back(listing);
        }
        state.ResumeTiming();
        for (const auto& listing : listings) controller->addItem(listing, root, false);
        state.PauseTiming();
        listings.clear();
        controller.reset();
        root.reset();
        manager.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The twin writes the same kinds of keys: per listing its bytes and its count, and the root with one more member
// each time (the encoded reference is about 70 bytes per member).
void BM_Raw_FileListingsThroughController(benchmark::State& state) {
    plat::setSyslogEnabled(false);
    lk::registerListingClasses();
    lk::registerOrganisationClasses();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> keys, bytes;
        {
            lktest::StoreFixture store;
            for (int64_t i = 0; i < state.range(0); ++i) {
                auto listing = LKEbayListing::create(store.context());
                listing->setTitle("Listing " + std::to_string(i));
                listing->setParentGroupUUID(std::string(36, 'A'));
                const plat::Data data = SDBFlexBuffersEncoder::flexBuffersDataForObject(*listing);
                keys.push_back(listing->storageKey());
                bytes.emplace_back(data.begin(), data.end());
            }
        }
        auto raw = std::make_unique<RawDatabase>();
        state.ResumeTiming();
        std::string rootBytes(120, 'r');
        for (size_t i = 0; i < keys.size(); ++i) {
            raw->db->Put(leveldb::WriteOptions(), keys[i], bytes[i]);
            raw->db->Put(leveldb::WriteOptions(), "/refCount/" + SDBContext::uuidFromStorageKey(keys[i]), "1");
            rootBytes.append(70, 'm');
            raw->db->Put(leveldb::WriteOptions(), "/obj/LKOutlineGroup/root", rootBytes);
        }
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Store_FileListingsThroughController)->Arg(300);
BENCHMARK(BM_Raw_FileListingsThroughController)->Arg(300);

BENCHMARK(BM_Store_FileOrders)->Arg(500);
BENCHMARK(BM_Raw_FileOrders)->Arg(500);
BENCHMARK(BM_Store_LoadOrders)->Arg(1000);
BENCHMARK(BM_Raw_LoadOrders)->Arg(1000);

}  // namespace
