// SDBSnapshot: a read-only view of a leveldb database as it was at one moment. Lookups and ordered scans through it
// see that moment while writers go on changing the database. It owns the leveldb snapshot handle and gives it back
// when it is destroyed.
//
// A context hands them out for its own database (SDBContext::snapshotForCurrentState) and keeps them valid while it
// is open: closing the context gives every snapshot's handle back first, and reads through such a snapshot then
// find nothing. Snapshots made directly over a database (create) rely on the caller to keep that database open for
// as long as they live.
//
// Threads: reads may run on any thread, several at once, while others write to the database. Destroying a snapshot
// or closing its context must not race with reads through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace leveldb {
class DB;
class Snapshot;
}  // namespace leveldb

class SDBSnapshot {
public:
    /// Receives leveldb's bytes of each entry; may set *stop.
    using EntryBlock = std::function<void(std::string_view key, std::string_view value, bool* stop)>;
    /// Receives each entry converted: the key as text, the value copied.
    using FoundEntryBlock = std::function<void(const std::string& key, const plat::Data& value, bool* stop)>;

    /// Wraps a snapshot handle of `database`, taking it over. initWithDatabase:snapshot:
    static std::shared_ptr<SDBSnapshot> create(leveldb::DB* database, const leveldb::Snapshot* snapshot);
    /// Gives the snapshot handle back to its database. dealloc
    ~SDBSnapshot();
    SDBSnapshot(const SDBSnapshot&) = delete;
    SDBSnapshot& operator=(const SDBSnapshot&) = delete;

    /// Every entry whose key begins with `startKey`, in the database's key order, from the first key not less than
    /// it; the stop flag is read before each entry. Nothing without a database, a snapshot or a block.
    /// enumerateSnapshotEntriesWithStartKey:usingBlock:
    void enumerateSnapshotEntriesWithStartKeyUsingBlock(std::string_view startKey, const EntryBlock& block) const;
    /// The same scan with each entry converted; keys that are not UTF-8 text are skipped.
    /// enumerateSnapshotEntriesWithStartKey:usingFoundEntryBlock:
    void enumerateSnapshotEntriesWithStartKeyUsingFoundEntryBlock(std::string_view startKey,
                                                                  const FoundEntryBlock& block) const;
    /// The value at the snapshot as text up to its first NUL; nil when absent, unreadable or not UTF-8. getKey:
    std::optional<std::string> getKey(std::string_view key) const;
    /// The value at the snapshot as bytes; nil when absent or unreadable. getKeyAsData:
    std::optional<plat::Data> getKeyAsData(std::string_view key) const;

    /// snapshot
    const leveldb::Snapshot* snapshot() const;
    /// database
    leveldb::DB* database() const;
    /// Gives the handle back now; later reads find nothing. Used by the owner before its database closes.
    void invalidate();

private:
    SDBSnapshot(leveldb::DB* database, const leveldb::Snapshot* snapshot) : database_(database), snapshot_(snapshot) {}
    bool read(std::string_view key, std::string* value) const;

    leveldb::DB* database_;
    const leveldb::Snapshot* snapshot_;
};
