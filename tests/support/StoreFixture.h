// StoreFixture: a store database in its own temporary folder, opened on construction, with close and reopen so that
// tests can check what reached the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "tests/support/TempDir.h"

namespace lktest {

class StoreFixture {
public:
    /// Opens a new store with the given option bits. Throws std::runtime_error when it cannot be opened.
    explicit StoreFixture(int64_t options = 0);
    ~StoreFixture();

    const std::shared_ptr<SDBContext>& context() const { return context_; }
    /// The database folder.
    const std::string& path() const { return path_; }
    const TempDir& folder() const { return dir_; }
    /// Closes the context (saving what is dirty and flushing batched counts) and lets it go.
    void close();
    /// Closes and opens the same database again with the same options (or new ones).
    const std::shared_ptr<SDBContext>& reopen();
    const std::shared_ptr<SDBContext>& reopen(int64_t options);
    /// Every key of the database in the store's key order, read from a separate open of the closed database.
    /// REQUIRES: the fixture is closed.
    std::vector<std::string> keysOnDisk() const;

private:
    TempDir dir_;
    std::string path_;
    int64_t options_;
    std::shared_ptr<SDBContext> context_;
};

}  // namespace lktest
