// Plain leveldb databases for the benchmarks' raw twins: the store's key order and options, nothing of the store.
#pragma once

#include <leveldb/db.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QFLevelDB/Sources/QFNumericKeyComparator.h"

namespace lktest {

using RawEntries = std::vector<std::pair<std::string, std::string>>;

/// The options a store opens its database with when compression is off.
leveldb::Options rawStoreOptions(const leveldb::Comparator* comparator);

/// A plain leveldb database at `path` (made if missing), in the store's key order and with its options.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path);
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    leveldb::DB* get() const { return db_.get(); }
    leveldb::DB* operator->() const { return db_.get(); }
    explicit operator bool() const { return db_ != nullptr; }
    /// Puts each entry with its own write, as a store saving record by record does.
    void putEach(const RawEntries& entries);
    /// Closes the database (a closed twin is counted like a closed store).
    void close() { db_.reset(); }
    /// Closes and opens it again, so that reads come from its files rather than from the write buffer.
    void reopen();

private:
    void open();

    std::string path_;
    QFNumericKeyComparator comparator_;
    std::unique_ptr<leveldb::DB> db_;
};

/// Every key and value of a closed store database, in key order; empty when it cannot be opened. `comparator`:
/// the database's key order when it is not the store's (a full-text index is in bytewise order).
RawEntries readEntries(const std::string& path, const leveldb::Comparator* comparator = nullptr);

}  // namespace lktest
