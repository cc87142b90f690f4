/*
 * Opens plain leveldb databases under the options a store uses, either held open for repeated work
 * or read out whole in one call. Both ways take their options from one function, so key order,
 * block size and cache match. A failed open throws nothing: it leaves a null handle or an empty
 * list.
 */
#include "tests/support/RawLevelDB.h"

#include <leveldb/cache.h>

#include "QFLevelDB/Sources/SDBContext.h"

namespace lktest {

leveldb::Options rawStoreOptions(const leveldb::Comparator* comparator) {
    // A store's database has a block cache of its own; the twins of a process share one of the same size (a
    // benchmark runs one twin at a time).
    static leveldb::Cache* const blockCache = leveldb::NewLRUCache(SDBContext::kBlockCacheBytes);
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 250;
    options.comparator = comparator;
    options.compression = leveldb::kNoCompression;
    options.block_cache = blockCache;
    options.block_size = SDBContext::kTableBlockBytes;
    return options;
}

RawDatabase::RawDatabase(const std::string& path) : path_(path) { open(); }

void RawDatabase::open() {
    leveldb::DB* db = nullptr;
    if (leveldb::DB::Open(rawStoreOptions(&comparator_), path_, &db).ok()) db_.reset(db);
}

void RawDatabase::reopen() {
    // The old handle must go first, since leveldb locks a database folder and refuses a second
    // open.
    db_.reset();
    open();
}

void RawDatabase::putEach(const RawEntries& entries) {
    for (const auto& [key, value] : entries) db_->Put(leveldb::WriteOptions(), key, value);
}

RawEntries readEntries(const std::string& path, const leveldb::Comparator* comparator) {
    QFNumericKeyComparator storeOrder;
    leveldb::Options options = rawStoreOptions(comparator ? comparator : &storeOrder);
    // A wrong path then gives an empty list instead of creating a database there.
    options.create_if_missing = false;
    leveldb::DB* raw = nullptr;
    RawEntries entries;
    if (!leveldb::DB::Open(options, path, &raw).ok()) return entries;
    // Declared before the iterator, so that the iterator is destroyed first, as leveldb requires.
    std::unique_ptr<leveldb::DB> db(raw);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) entries.emplace_back(it->key().ToString(), it->value().ToString());
    return entries;
}

}  // namespace lktest
