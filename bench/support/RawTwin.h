// The timed part of the raw twins that put what a store was left holding: in each iteration a new plain database,
// the entries put one by one, then the database closed.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/support/RawLevelDB.h"
#include "tests/support/TempDir.h"

namespace lktest {

/// Times putting `entries` into a new plain database in each iteration; `timeClose` counts closing it (when the
/// store's figure includes closing the store).
inline void timePutsIntoNewDatabase(benchmark::State& state, const RawEntries& entries, bool timeClose) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        RawDatabase db(dir.file("raw.leveldb"));
        if (!db) {
            state.SkipWithError("cannot open the raw database");
            return;
        }
        state.ResumeTiming();
        db.putEach(entries);
        if (!timeClose) state.PauseTiming();
        db.close();
        if (!timeClose) state.ResumeTiming();
    }
}

}  // namespace lktest
