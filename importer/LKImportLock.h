// The one lock that lets a single import of the process run at a time.
//
// The old store is open once per process (the legacy data manager and its managed-object context, which serve one
// thread at a time), and the steps of an import read it from start to end. Every call that reads it, or state that
// only an import changes (the account-ID mapping it registers, the rule value translation it installs), therefore
// holds this lock for its whole length: complete imports, single-item imports and the reading of the old defaults.
// Calls of other connections that need it wait; their clients are told that they wait.
#pragma once

#include <functional>
#include <mutex>

class LKImportLock {
public:
    /// Blocks until the calling thread holds the process's import lock and answers the guard that holds it. When
    /// another call holds it, `waiting` (when given) is called with YES before blocking and with NO once the lock is
    /// held. REQUIRES: the calling thread does not hold it already (the lock is not recursive).
    [[nodiscard]] static std::unique_lock<std::mutex> acquire(const std::function<void(bool)>& waiting = {});
};
