// A store, an engine database folder, a host delegate and (when asked) an in-memory sync server for engine tests.
#pragma once

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "tests/support/SyncTestSupport.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace synctest {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = setUpSyncTest(dir.path());
    }
    void TearDown() override {
        engine.reset();
        plat::RunLoop::main().pump();
        plat::setDelayScale(1.0);
    }

    std::string enginePath() const { return dir.file("Engine.leveldb"); }

    /// Writes raw keys into the engine database before the engine opens it (a state left by an earlier run).
    void seedEngineDatabase(const std::map<std::string, std::string>& keys) {
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB* db = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, enginePath(), &db).ok());
        for (const auto& [k, v] : keys) db->Put(leveldb::WriteOptions(), k, v);
        delete db;
    }

    /// Every key and value of the engine database (the engine must be closed).
    std::map<std::string, std::string> engineDatabaseContents() {
        std::map<std::string, std::string> contents;
        leveldb::DB* db = nullptr;
        leveldb::Options options;
        if (!leveldb::DB::Open(options, enginePath(), &db).ok()) return contents;
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) contents[it->key().ToString()] = it->value().ToString();
        it.reset();
        delete db;
        return contents;
    }

    void createEngine(std::optional<std::string> token = std::nullopt, const std::string& url = "http://127.0.0.1:9") {
        engine = SDBSynchEngine::create(delegate, enginePath(), store.context(),
                                        {"SyncContainer", "SyncChild", "SyncOrphan"}, url, token, true);
        ASSERT_TRUE(engine);
    }
    /// An engine restarted in Idle: synchronisation on, no timer.
    void createIdleEngine(std::optional<std::string> token = std::nullopt, const std::string& url = "http://127.0.0.1:9") {
        seedEngineDatabase({{"/lastState/", "Idle"}});
        createEngine(token, url);
        ASSERT_EQ(engine->currentSyncState(), "Idle");
    }

    std::string syncLog() const {
        std::ifstream in(dir.file("SynchLog.txt"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool logContains(const std::string& text) const { return syncLog().find(text) != std::string::npos; }

    lktest::TempDir dir;
    lktest::StoreFixture store;
    std::shared_ptr<TestDelegate> delegate;
    std::shared_ptr<SDBSynchEngine> engine;
};

}  // namespace synctest
