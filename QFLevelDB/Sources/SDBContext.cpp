// Opening, raw access, write batches, enumeration and closing of a store database: the one file that talks to
// leveldb for the context.
#include "QFLevelDB/Sources/SDBContext.h"

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "QFLevelDB/Sources/SDBErrorDelegateProtocol.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "platform/SystemLog.h"

namespace {

leveldb::Options databaseOptions(const leveldb::Comparator* comparator, int64_t bits) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 250;
    options.comparator = comparator;
    options.compression = (bits & SDBContext::kUseCompression) ? leveldb::kSnappyCompression : leveldb::kNoCompression;
    return options;
}

leveldb::Slice slice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

}  // namespace

std::shared_ptr<SDBContext> SDBContext::create(const std::string& path, int64_t options, QFError* error) {
    std::shared_ptr<SDBContext> context(new SDBContext());
    if (!context->open(path, options, error)) return nullptr;
    return context;
}

std::shared_ptr<SDBContext> SDBContext::create(const std::string& path, int64_t options,
                                               std::shared_ptr<SDBFullTextIndexerProtocol> fullTextIndexer) {
    auto context = create(path, options, nullptr);
    if (!context) return nullptr;
    context->setFullTextIndexer(std::move(fullTextIndexer));
    context->updateFTIndexesIfMetadataChanged();
    return context;
}

bool SDBContext::open(const std::string& path, int64_t options, QFError* error) {
    options_ = options;
    const leveldb::Options dbOptions = databaseOptions(&comparator_, options);
    leveldb::Status status = leveldb::DB::Open(dbOptions, path, &db_);
    if (!status.ok()) {
        if ((options & kRepairOnCorruption) && status.IsCorruption()) {
            plat::logf("SDBContext ERROR: DB::Open at path %@ failed, attempting repair, code: %s", path,
                       status.ToString().c_str());
            delete db_;
            db_ = nullptr;
            status = leveldb::RepairDB(path, dbOptions);
            if (status.ok()) status = leveldb::DB::Open(dbOptions, path, &db_);
        }
        if (!status.ok()) {
            delete db_;
            db_ = nullptr;
            plat::logf("SDBContext ERROR: Opening database at path %@ not ok, code: %s", path,
                       status.ToString().c_str());
            plat::logf("SDBContext ERROR: Please detatch any other processes from this database!");
            QFSetError(error, QFError(kSDBErrorDomain, 1, status.ToString(),
                                      {{"NSLocalizedFailureReason", plat::Value(status.ToString())}}));
            return false;
        }
    }
    dbPath_ = path;
    if (options & kRebuildIndexes) deleteAllIndexesAndClassMetadata();
    buildKnownClassListFromDatabase();
    updateAllIndexesIfMetadataChanged();
    return true;
}

SDBContext::~SDBContext() { closeDatabase(); }

// ---------------------------------------------------------------------------------------------------- raw access

QFError SDBContext::errorFromLevelDBStatus(const leveldb::Status& status, std::string_view key, int64_t operation) {
    std::string reason = status.ToString();
    switch (operation) {
        case kWriting: reason += " while writing to "; break;
        case kReading: reason += " while reading from "; break;
        case kDeleting: reason += " while deleting at "; break;
        default: break;
    }
    reason.append(key);
    return QFError(kSDBErrorDomain, 1, reason, {{"NSLocalizedFailureReason", plat::Value(reason)}});
}

void SDBContext::reportRawFailure(const leveldb::Status& status, std::string_view key, int64_t operation) {
    static const char* const kLines[] = {"error %s while writing value for key %s",
                                         "error %s while reading value for key %s",
                                         "error %s while deleting value for key %s"};
    plat::logf(kLines[operation], status.ToString().c_str(), std::string(key).c_str());
    if (auto delegate = errorDelegate_.lock()) delegate->handleError(errorFromLevelDBStatus(status, key, operation), *this);
}

bool SDBContext::readRaw(std::string_view key, std::string* value, leveldb::Status* status) {
    if (batchDepth_ > 0) {
        auto it = pendingWrites_.find(key);
        if (it != pendingWrites_.end()) {
            if (!it->second) {
                *status = leveldb::Status::NotFound(slice(key));
                return false;
            }
            *value = *it->second;
            return true;
        }
    }
    if (!db_) {
        *status = leveldb::Status::IOError("database closed");
        return false;
    }
    *status = db_->Get(leveldb::ReadOptions(), slice(key), value);
    return status->ok();
}

bool SDBContext::writeRaw(std::string_view key, const std::string_view* value) {
    const int64_t operation = value ? kWriting : kDeleting;
    if (!db_) {
        reportRawFailure(leveldb::Status::IOError("database closed"), key, operation);
        return false;
    }
    if (batchDepth_ > 0) {
        if (!batch_) batch_ = std::make_unique<leveldb::WriteBatch>();
        if (value) {
            batch_->Put(slice(key), slice(*value));
            pendingWrites_[std::string(key)] = std::string(*value);
        } else {
            batch_->Delete(slice(key));
            pendingWrites_[std::string(key)] = std::nullopt;
        }
        return true;
    }
    const leveldb::Status status = value ? db_->Put(leveldb::WriteOptions(), slice(key), slice(*value))
                                         : db_->Delete(leveldb::WriteOptions(), slice(key));
    if (!status.ok()) {
        reportRawFailure(status, key, operation);
        return false;
    }
    return true;
}

bool SDBContext::putKey(std::string_view key, std::string_view value) { return writeRaw(key, &value); }

bool SDBContext::putNSStringKey(std::string_view key, const plat::Data& data) {
    return putKey(key, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool SDBContext::writeKey(std::string_view key, std::string_view value) { return putKey(key, value); }

bool SDBContext::getKey(std::string_view key, std::string* value) {
    leveldb::Status status;
    if (readRaw(key, value, &status)) return true;
    reportRawFailure(status, key, kReading);
    return false;
}

bool SDBContext::deleteKey(std::string_view key) { return writeRaw(key, nullptr); }

bool SDBContext::readStoredValue(std::string_view key, std::string* value) {
    leveldb::Status status;
    if (readRaw(key, value, &status)) return true;
    value->clear();
    return !status.IsNotFound();
}

std::optional<plat::Data> SDBContext::dataForStorageKey(std::string_view key) {
    std::string value;
    if (!readStoredValue(key, &value)) return std::nullopt;
    return plat::Data(value.begin(), value.end());
}

bool SDBContext::hasObjectWithStorageKeyOnDisk(std::string_view storageKey) {
    std::string value;
    leveldb::Status status;
    if (readRaw(storageKey, &value, &status)) return true;
    return !status.IsNotFound();
}

bool SDBContext::validateExistenceOfObjectForStorageKey(std::string_view storageKey) {
    std::string value = std::move(readBuffer_);  // fetches check keys by the thousand: one buffer for all
    leveldb::Status status;
    const bool found = readRaw(storageKey, &value, &status);
    readBuffer_ = std::move(value);
    return found;
}

// ---------------------------------------------------------------------------------------------------- batches

SDBContext::WriteBatchScope::WriteBatchScope(SDBContext& context) : context_(context) { context_.beginBatch(); }

SDBContext::WriteBatchScope::~WriteBatchScope() { context_.endBatch(); }

void SDBContext::beginBatch() { ++batchDepth_; }

void SDBContext::endBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) return;
    auto batch = std::move(batch_);
    auto pending = std::move(pendingWrites_);
    pendingWrites_.clear();
    if (!db_ || !batch || pending.empty()) return;
    const leveldb::Status status = db_->Write(leveldb::WriteOptions(), batch.get());
    if (!status.ok()) reportRawFailure(status, pending.begin()->first, kWriting);
}

// ---------------------------------------------------------------------------------------------------- enumeration

void SDBContext::enumerateDatabaseEntriesWithStartKey(
    std::string_view startKey,
    const std::function<void(std::string_view key, std::string_view value, bool* stop)>& block) {
    if (!db_) return;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    bool stop = false;
    for (it->Seek(slice(startKey)); it->Valid() && !stop; it->Next()) {
        const leveldb::Slice key = it->key();
        if (!key.starts_with(slice(startKey))) break;
        block(std::string_view(key.data(), key.size()), std::string_view(it->value().data(), it->value().size()),
              &stop);
    }
}

void SDBContext::iterateOverDataStartingAtKey(
    std::string_view prefix, const std::function<void(std::string_view key, std::string_view value)>& block) {
    enumerateDatabaseEntriesWithStartKey(prefix,
                                         [&](std::string_view key, std::string_view value, bool*) { block(key, value); });
}

std::vector<std::string> SDBContext::allKeysWithPrefix(std::string_view prefix) {
    std::vector<std::string> keys;
    iterateOverDataStartingAtKey(prefix, [&](std::string_view key, std::string_view) { keys.emplace_back(key); });
    return keys;
}

// ---------------------------------------------------------------------------------------------------- closing

void SDBContext::closeDatabase() {
    if (db_) {
        // A change is never dropped: dirty records are written before the database goes.
        saveAllDirtyObjects();
        if (useRefCountBatching_) saveRefCountDictionary();
        invalidateSnapshots();
        delete db_;
        db_ = nullptr;
    }
    if (fullTextIndexer_) fullTextIndexer_->closeIndex();
    // Registered smart groups hold the context; letting them go here ends that cycle.
    smartGroups_.clear();
    smartGroupsWithPendingChangedNotifications_.clear();
}

void SDBContext::deleteDatabaseFiles() {
    if (!db_) return;
    closeDatabase();
    leveldb::DestroyDB(dbPath_, leveldb::Options());
}
