// The smart-group step over an import store of N listings: four old smart groups at the top of the old auctions tree,
// each a condition on an indexed listing value, read, converted, saved, filed and evaluated. The raw-leveldb twin
// scans the same index keys the four evaluations read and puts the same keys and bytes the step writes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKRule.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKEbayListing.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

namespace {

/// One old condition and the listing value it becomes.
struct Condition {
    const char* oldKey;
    int64_t oldValue;
    const char* listingKey;
    int64_t listingValue;
};
constexpr Condition kConditions[] = {{"itemState", 11, "listingState", 10},
                                     {"siteID", 77, "siteID", 77},
                                     {"quantity", 3, "quantity", 3},
                                     {"duration", 7, "duration", 7}};

class Quiet : public Lotkeeper6ImporterCallbackProtocol {
public:
    void updateImporterProgress(double) override {}
};

using Entries = std::map<std::string, std::string>;

Entries entriesOf(SDBContext& context) {
    Entries entries;
    context.iterateOverDataStartingAtKey("", [&](std::string_view key, std::string_view value) {
        entries.emplace(std::string(key), std::string(value));
    });
    return entries;
}

/// An old store whose auctions tree holds the four smart groups, and an import store of n listings spread over the
/// four conditions' values.
struct Fixture {
    lktest::TempDir dir;
    std::string oldPath = dir.file("Lotkeeper.sqlite");
    std::shared_ptr<LKAuctionDataManager> manager = LKAuctionDataManager::create();
    std::shared_ptr<Lotkeeper6Importer> importer = std::make_shared<Lotkeeper6Importer>();
    std::shared_ptr<Quiet> proxy = std::make_shared<Quiet>();

    explicit Fixture(int64_t n) {
        plat::setSyslogEnabled(false);
        {
            lktest::LegacyStoreBuilder old(oldPath);
            auto root = old.addGroup("TreeItemGroup", "AuctionsRootGroup", plat::Value("AuctionsTreeCategoryGroup"));
            int64_t index = 0;
            for (const Condition& c : kConditions) {
                auto rule = std::make_shared<LKRule>();
                rule->addAtom(LKRuleAtom::ruleAtomWithKey(c.oldKey, "number", plat::Value(c.oldValue), 2));
                auto row = old.addGroup("SmartGroup", std::string("By ") + c.oldKey);
                row->setValue("smartRuleData", plat::Value(rule));
                row->setValue("sortSelector", plat::Value("compareByState:"));
                old.addToGroup(root, row, index++);
            }
            old.save();
        }
        manager->setDatabasePath(oldPath);
        importer->setAuctionDataManager(manager);
        importer->setupDatabaseAndControllersWithDisabledFullTextIndexer(true);
        auto context = importer->dataManager()->databaseContext();
        auto controller = importer->listingDataController();
        for (int64_t i = 0; i < n; ++i) {
            auto listing = LKEbayListing::create(context);
            listing->setTitle("Listing " + std::to_string(i));
            listing->setListingState(i % 2 == 0 ? 10 : 1);
            listing->setSiteID(i % 3 == 0 ? 77 : 3);
            listing->setQuantity(i % 5);
            listing->setDuration(i % 7 == 0 ? 7 : 10);
            controller->addItem(listing, controller->rootGroup(), false);
            listing->save();
        }
    }
    ~Fixture() { importer->discardDatabase(); }

    /// The step; answers the groups it filed.
    std::vector<std::shared_ptr<SDBSmartGroup>> runStep() {
        auto root = importer->listingDataController()->smartGroupsRootGroup();
        const uint64_t before = root->childCount();
        importer->setImportStep(4);
        importer->importSmartGroupsWithDataManager(proxy);
        std::vector<std::shared_ptr<SDBSmartGroup>> added;
        for (uint64_t i = before; i < root->childCount(); ++i) {
            added.push_back(sdb::Ref<SDBSmartGroup>(root->childAtIndex(i)).get());
        }
        return added;
    }
    void removeGroups(const std::vector<std::shared_ptr<SDBSmartGroup>>& groups) {
        for (const auto& group : groups) importer->listingDataController()->removeSmartGroup(group);
    }
};

void BM_Store_ImportSmartGroups(benchmark::State& state) {
    Fixture f(state.range(0));
    int64_t found = 0;
    for (auto _ : state) {
        auto groups = f.runStep();
        state.PauseTiming();
        found = 0;
        for (const auto& g : groups) found += static_cast<int64_t>(g->count());
        f.removeGroups(groups);
        state.ResumeTiming();
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The twin: the index keys of the four conditions scanned for their uuids, then every key and value the step added
// or changed in the store put one by one.
void BM_Raw_ImportSmartGroups(benchmark::State& state) {
    Fixture f(state.range(0));
    auto context = f.importer->dataManager()->databaseContext();
    const Entries before = entriesOf(*context);
    f.runStep();
    lktest::RawEntries written;
    for (const auto& [key, value] : entriesOf(*context)) {
        auto it = before.find(key);
        if (it == before.end() || it->second != value) written.emplace_back(key, value);
    }
    std::vector<std::string> starts;
    for (const Condition& c : kConditions) {
        starts.push_back(SDBContext::indexKeyForClass(LKEbayListing::classInfo(), c.listingKey,
                                                      plat::Value(c.listingValue), ""));
    }
    lktest::TempDir dir;
    lktest::RawDatabase db(dir.file("raw.leveldb"));
    db.putEach(lktest::RawEntries(before.begin(), before.end()));
    db.reopen();
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string& start : starts) {
            std::vector<std::string> uuids;
            std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
            for (it->Seek(start); it->Valid() && it->key().starts_with(start); it->Next()) {
                const std::string_view key(it->key().data(), it->key().size());
                uuids.emplace_back(key.substr(key.rfind('/') + 1));
            }
            found += static_cast<int64_t>(uuids.size());
        }
        db.putEach(written);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["entries"] = static_cast<double>(written.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Store_ImportSmartGroups)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ImportSmartGroups)->Arg(1000)->Unit(benchmark::kMillisecond);
