// An importer with a store of its own and a small old store built in the test, read through a legacy data manager
// of the test's own, for the orders and PayPal steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/UserDefaults.h"
#include "tests/importer/ProgressRecorder.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace lktest {

class SalesImportFixture : public ::testing::Test {
protected:
    static constexpr int64_t kGermany = 77;  // the site table's first currency there: EUR

    void SetUp() override {
        std::filesystem::create_directories(dir_.file("tmp"));
        QFError error;
        ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true, &error)) << error.text();
    }
    void TearDown() override {
        importer_->discardDatabase();
    }

    /// The old store under construction.
    LegacyStoreBuilder& old() { return old_; }
    /// Saves the old store and opens it through a legacy data manager of its own.
    LKAuctionDataManager& openOld() {
        old_.save();
        legacy_ = LKAuctionDataManager::create();
        legacy_->setDatabasePath(dir_.file("Old.sqlite"));
        return *legacy_;
    }
    std::shared_ptr<SDBContext> context() const { return importer_->dataManager()->databaseContext(); }

    TempDir dir_;
    ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};  // the import's folder goes with the test's folder
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    LegacyStoreBuilder old_{dir_.file("Old.sqlite")};
    std::shared_ptr<LKAuctionDataManager> legacy_;
    std::shared_ptr<ProgressRecorder> proxy_ = std::make_shared<ProgressRecorder>();
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

}  // namespace lktest
