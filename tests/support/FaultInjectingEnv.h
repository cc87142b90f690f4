// FaultInjectingEnv: a leveldb environment over the real file system that fails chosen operations on demand, so
// that tests can show what the store and its users do when the disk refuses a write. Faults: appends (writes),
// syncs and renames failing after a number of operations, and a full disk (a budget of bytes that appends may
// still add). Counting and failing apply to the files under one folder only when a prefix is set.
//
// Use: make one, install it with ScopedDatabaseEnvironment before the store is opened, arm faults, clear them.
// Safe to use from leveldb's background thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <leveldb/env.h>

namespace lktest {

class FaultInjectingEnv : public leveldb::EnvWrapper {
public:
    enum class Fault { kWrite, kSync, kRename };

    FaultInjectingEnv();
    ~FaultInjectingEnv() override;

    /// Only files whose path begins with `prefix` are counted and failed (empty: every file).
    void setPathPrefix(std::string prefix);
    /// After `n` more operations of the kind succeed, every further one fails until clear().
    void failAfter(Fault fault, int64_t n);
    /// Appends may add `bytes` more bytes; an append that does not fit fails with "No space left on device" and
    /// writes nothing.
    void setFreeSpace(int64_t bytes);
    /// Lifts every fault.
    void clear();
    /// Operations failed so far.
    int64_t failures() const;

    leveldb::Status NewWritableFile(const std::string& fname, leveldb::WritableFile** result) override;
    leveldb::Status NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) override;
    leveldb::Status RenameFile(const std::string& src, const std::string& target) override;

    /// Whether the operation on `path` (of `bytes` for an append) fails now; counts it otherwise.
    leveldb::Status check(Fault fault, const std::string& path, size_t bytes = 0);

private:
    struct Countdown {
        bool armed = false;
        int64_t remaining = 0;
    };
    mutable std::mutex mutex_;
    std::string prefix_;
    Countdown countdowns_[3];
    bool diskLimited_ = false;
    int64_t freeSpace_ = 0;
    int64_t failures_ = 0;
};

/// Makes the stores opened during its lifetime use `env`; the stores opened afterwards use leveldb's own again.
/// Close the stores opened on it before it and the environment go.
class ScopedDatabaseEnvironment {
public:
    explicit ScopedDatabaseEnvironment(leveldb::Env* env);
    ~ScopedDatabaseEnvironment();
    ScopedDatabaseEnvironment(const ScopedDatabaseEnvironment&) = delete;
    ScopedDatabaseEnvironment& operator=(const ScopedDatabaseEnvironment&) = delete;
};

}  // namespace lktest
