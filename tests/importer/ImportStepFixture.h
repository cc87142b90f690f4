// A fixture for one import step run on its own: an old store built by the test, read through a legacy data manager
// of the test's own, an importer with a new store (no full-text index) and a recording callback proxy, user defaults
// and temporary folders inside the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/UserDefaults.h"
#include "tests/importer/ProgressRecorder.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace lktest {

/// The record of T behind a tree node (the record itself or a proxy of it); null for anything else.
template <class T>
std::shared_ptr<T> recordOf(const std::shared_ptr<sdb::Referable>& node) {
    if (auto record = std::dynamic_pointer_cast<T>(node)) return record;
    auto proxy = std::dynamic_pointer_cast<SDBProxy>(node);
    return proxy ? std::dynamic_pointer_cast<T>(proxy->targetObject()) : nullptr;
}

/// The members of an outline group as records of T, in order (null where a member is of another class).
template <class T>
std::vector<std::shared_ptr<T>> membersOf(const LKOutlineGroup& group) {
    std::vector<std::shared_ptr<T>> out;
    for (uint64_t i = 0; i < group.childCount(); ++i) out.push_back(recordOf<T>(group.childAtIndex(i)));
    return out;
}

class ImportStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("tmp"));
        // The old account "OLD" belongs to the new account "NEW"; "STRANGER" belongs to none.
        LKAccountIDMappingManager::registerAccountIDMapping(
            plat::Value(plat::Dictionary{{"NEW", plat::Array{plat::Value("OLD")}}}));
        importer_->setRemoteObjectProxyProvider([this] { return proxy_; });
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
    }
    void TearDown() override {
        importer_->discardDatabase();
    }

    /// Saves what the test built and lets the importer read it.
    void openOldStore() {
        old_.save();
        manager_->setDatabasePath(oldPath_);
        ASSERT_TRUE(manager_->managedObjectContext());
        importer_->setAuctionDataManager(manager_);
    }

    std::shared_ptr<SDBContext> context() const { return importer_->dataManager()->databaseContext(); }

    TempDir dir_;
    ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    std::string oldPath_ = dir_.file("Old.sqlite");
    LegacyStoreBuilder old_{oldPath_};
    std::shared_ptr<LKAuctionDataManager> manager_ = LKAuctionDataManager::create();
    std::shared_ptr<ProgressRecorder> proxy_ = std::make_shared<ProgressRecorder>();
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

/// The progress values k/11 for the step fractions given, as a step with `finished` steps before it sends them.
inline std::vector<double> progressOfStep(int64_t finished, const std::vector<double>& fractions) {
    std::vector<double> out;
    for (double f : fractions) out.push_back((f + static_cast<double>(finished)) / 11.0);
    return out;
}

}  // namespace lktest
