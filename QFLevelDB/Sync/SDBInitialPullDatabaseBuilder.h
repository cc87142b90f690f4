// SDBInitialPullDatabaseBuilder: builds a complete new store (database and full-text index) from a downloaded
// initial pull in temporary folders beside the destinations the host names, keeps the local records the host
// chooses, records the server's hash and revision of every pulled record in the engine database, brings the indexes
// up to date and moves the result to the staging paths, where the host's data manager installs it. Stateless.
#pragma once

#include <memory>

class SDBContext;
class SDBSyncPullDatabase;
class SDBSynchEngine;

class SDBInitialPullDatabaseBuilder {
public:
    static constexpr const char* kTemporaryStoreName = "LotkeeperInitialPull-temp.leveldb";
    static constexpr const char* kTemporaryIndexName = "LotkeeperInitialPullFTS-temp.leveldb";

    /// buildNewContextFromInitialPullDatabase:existingContext:synchEngine:
    static void buildNewContextFromInitialPullDatabase(SDBSyncPullDatabase& pullDatabase,
                                                       SDBContext& existingContext, SDBSynchEngine& engine);
};
