// Opening, raw access, write batches, enumeration and closing of a store database: the one file that talks to
// leveldb for the context.
#include "QFLevelDB/Sources/SDBContext.h"

#include <atomic>
#include <optional>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "QFLevelDB/Sources/SDBErrorDelegateProtocol.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/StoredRecordKeys.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {

std::atomic<leveldb::Env*> databaseEnvironment{nullptr};

leveldb::Options databaseOptions(const leveldb::Comparator* comparator, leveldb::Cache* blockCache, int64_t bits) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 250;
    options.comparator = comparator;
    options.block_cache = blockCache;
    options.block_size = SDBContext::kTableBlockBytes;
    if (leveldb::Env* env = databaseEnvironment.load()) options.env = env;
    options.compression = (bits & SDBContext::kUseCompression) ? leveldb::kSnappyCompression : leveldb::kNoCompression;
    return options;
}

using sdb::slice;

// One put or delete, as leveldb's DB::Put and DB::Delete write it (a batch of one entry), in a batch the thread keeps
// from one write to the next: theirs is built anew for every write and grows by reallocation as the key and the
// value are appended.
leveldb::Status writeOne(leveldb::DB& db, std::string_view key, const std::string_view* value) {
    // A batch grown past this by a large value is let go rather than kept for the thread's lifetime.
    constexpr size_t kKeptBatchSize = 64 * 1024;
    thread_local std::optional<leveldb::WriteBatch> kept;
    leveldb::WriteBatch& batch = kept ? *kept : kept.emplace();
    batch.Clear();
    if (value) batch.Put(slice(key), slice(*value));
    else batch.Delete(slice(key));
    const leveldb::Status status = db.Write(leveldb::WriteOptions(), &batch);
    if (batch.ApproximateSize() > kKeptBatchSize) kept.reset();
    return status;
}

/// Whether a cached count can be written and let go before the database closes: any but the zero of a record that
/// may delete itself when released unreferenced, which only a count known to the session allows.
bool countIsSettled(std::string_view storageKey, int64_t count) {
    if (count != 0) return true;
    const sdb::ClassInfo* info = SDBContext::classInfoForStorageKey(storageKey);
    return info && !info->instancesShouldAutoDelete();
}

}  // namespace

void SDBContext::setDatabaseEnvironment(leveldb::Env* env) { databaseEnvironment.store(env); }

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
    if (!blockCache_) blockCache_.reset(leveldb::NewLRUCache(kBlockCacheBytes));
    const leveldb::Options dbOptions = databaseOptions(&comparator_, blockCache_.get(), options);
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
    storedRecordKeys_ = std::make_unique<sdb::StoredRecordKeys>();
    if (options & kRebuildIndexes) deleteAllIndexesAndClassMetadata();
    buildKnownClassListFromDatabase();
    updateAllIndexesIfMetadataChanged();
    return true;
}

SDBContext::~SDBContext() {
    try {
        closeDatabase();
    } catch (const std::exception& e) {
        plat::logf("SDBContext ERROR: closing database at path %@ failed: %@", dbPath_, e.what());
    } catch (...) {
        plat::logf("SDBContext ERROR: closing database at path %@ failed", dbPath_);
    }
}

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
    if (operation != kReading) {
        logMayBeDamaged_ = true;
        if (!writeFailure_.isSet()) writeFailure_ = errorFromLevelDBStatus(status, key, operation);
    }
    if (auto delegate = errorDelegate_.lock()) delegate->handleError(errorFromLevelDBStatus(status, key, operation), *this);
}

void SDBContext::reportUnencodableRecord(const std::string& storageKey, const std::string& reason) {
    plat::logf("SDBContext ERROR: saving %@ failed: %@", storageKey, reason);
    reportWriteFailure(reason + " while encoding " + storageKey + "; it was left out of its batch");
}

void SDBContext::reportIncompleteFullTextIndex(const QFError& cause) {
    const std::string text = "The search index is incomplete: " + cause.description;
    plat::logf("SDBContext ERROR: %@", text);
    reportWriteFailure(text);
}

void SDBContext::reportWriteFailure(const std::string& text) {
    const QFError error(kSDBErrorDomain, 1, text, {{"NSLocalizedFailureReason", plat::Value(text)}});
    if (!writeFailure_.isSet()) writeFailure_ = error;
    if (auto delegate = errorDelegate_.lock()) delegate->handleError(error, *this);
}

bool SDBContext::readRaw(std::string_view key, std::string* value, leveldb::Status* status) {
    if (!deferredSaves_.empty()) saveDeferredRecordForRead(key);
    if (bool found = false; !notedIndexEntries_.empty() && findNotedIndexEntry(key, &found)) {
        if (!found) {
            *status = leveldb::Status::NotFound(slice(key));
            return false;
        }
        value->assign(1, '1');  // the text every index entry holds
        return true;
    }
    if (!pendingWrites_.empty()) {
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
        stageWrite(key, value);
        return true;
    }
    if (!pendingWrites_.empty()) {
        // Earlier writes are waiting: this one goes with them, after them.
        stageWrite(key, value);
        return commitPendingWrites();
    }
    const leveldb::Status status = writeOne(*db_, key, value);
    if (!status.ok()) {
        storedRecordKeys_->clear();  // whether a refused write left a trace is not known
        reportRawFailure(status, key, operation);
        stageWrite(key, value);  // kept for the next write that reaches the database
        return false;
    }
    storedRecordKeys_->written(key, value != nullptr);
    if (logMayBeDamaged_) secureWrittenData();
    return true;
}

void SDBContext::secureWrittenData() {
    // A refused write may leave the log with a gap that its reader takes for damage when the database opens next
    // time, dropping what was logged after it. Moving the memory table into a table file (leveldb does that for any
    // compaction) keeps everything written so far out of that log; the range itself is empty.
    const leveldb::Slice none("");
    db_->CompactRange(&none, &none);
    logMayBeDamaged_ = false;
}

void SDBContext::stageWrite(std::string_view key, const std::string_view* value) {
    // Only the last write of each key is kept: a record saved several times in one batch reaches the database (and
    // its log and table files) once, and a large value is held once rather than once per save.
    auto [entry, added] = pendingWrites_.try_emplace(std::string(key));
    if (batchDepth_ > 0) {
        stagedWrites_.push_back({entry->first, !added, added ? std::nullopt : std::move(entry->second)});
    }
    if (value) {
        entry->second = std::string(*value);
    } else {
        entry->second = std::nullopt;
    }
}

bool SDBContext::isNewInOpenBatch(const SDBObject& object) const {
    return batchDepth_ > 0 && object.newInBatch_ == batchSerial_;
}

void SDBContext::deleteKeyOfRecord(const SDBObject& record, std::string_view key) {
    if (!isNewInOpenBatch(record)) {
        deleteKey(key);
        return;
    }
    auto entry = pendingWrites_.find(key);
    if (entry == pendingWrites_.end()) return;
    // Taking back the change that removes it puts the staged write back.
    stagedWrites_.push_back({entry->first, true, std::move(entry->second)});
    pendingWrites_.erase(entry);
}

sdb::BatchMark SDBContext::batchMark() const {
    return {stagedWrites_.size(), noteUndo_.size(), stagedCounts_.size(), omissionUndo_.size(), replacedValues_.size()};
}

void SDBContext::rollBackWrites(const sdb::BatchMark& mark) {
    const size_t notesMark = mark.notes, countMark = mark.counts;
    for (size_t i = noteUndo_.size(); i-- > notesMark;) {
        NoteUndo& undo = noteUndo_[i];
        if (undo.slot >= notedIndexEntries_.size()) continue;  // written and forgotten already
        auto& entries = notedIndexEntries_[undo.slot].entries;
        if (undo.added) {
            entries.erase(entries.begin() + undo.position);
        } else {
            entries.insert(entries.begin() + undo.position, std::move(undo.removed));
        }
    }
    if (noteUndo_.size() > notesMark) noteUndo_.resize(notesMark);
    if (stagedWrites_.size() > mark.writes) {
        for (size_t i = stagedWrites_.size(); i-- > mark.writes;) {
            StagedWrite& staged = stagedWrites_[i];
            if (staged.wasPending) {
                pendingWrites_[staged.key] = std::move(staged.previous);
            } else {
                pendingWrites_.erase(staged.key);
            }
        }
        stagedWrites_.resize(mark.writes);
    }
    for (size_t i = stagedCounts_.size(); i-- > countMark;) {
        auto& [key, count] = stagedCounts_[i];
        if (count) {
            refCountCache_[key] = *count;
        } else {
            refCountCache_.erase(key);
        }
    }
    if (stagedCounts_.size() > countMark) stagedCounts_.resize(countMark);
    // The references the stored bytes leave out are those of the saves that stay.
    while (omissionUndo_.size() > mark.omissions) {
        OmissionUndo undo = std::move(omissionUndo_.back());
        omissionUndo_.pop_back();
        replaceOmittedReferences(undo.holderKey, std::move(undo.previous));
    }
    // A registration taken back takes its deferred save with it, and the record out of the store.
    while (!deferredSaves_.empty() && deferredSaves_.back().countMark >= countMark) {
        if (auto record = deferredSaves_.back().record.lock()) record->saveDeferred_ = false;
        deferredSaves_.pop_back();
    }
    while (!registrationsInBatch_.empty() && registrationsInBatch_.back().countMark >= countMark) {
        if (auto record = registrationsInBatch_.back().record.lock()) withdrawRegistration(*record);
        registrationsInBatch_.pop_back();
    }
    restoreReplacedValues(mark.values);
}

void SDBContext::keepReplacedValue(SDBObject& object, const sdb::ClassProperty& property, plat::Value oldValue,
                                   size_t slot) {
    if (batchDepth_ == 0) return;
    ReplacedValue kept{std::static_pointer_cast<SDBObject>(object.weak_from_this().lock()), &property,
                       std::move(oldValue)};
    replacedValues_.insert(replacedValues_.begin() + static_cast<std::ptrdiff_t>(std::min(slot, replacedValues_.size())),
                           std::move(kept));
}

void SDBContext::restoreReplacedValues(size_t mark) noexcept {
    const bool ignoring = ignoreKVONotifications_;
    ignoreKVONotifications_ = true;
    while (replacedValues_.size() > mark) {
        ReplacedValue replaced = std::move(replacedValues_.back());
        replacedValues_.pop_back();
        const std::shared_ptr<SDBObject> record = replaced.record.lock();
        // A record gone, withdrawn or deleted shows no value to anyone.
        if (!record || !record->isRegistered_ || record->wasDeleted_) continue;
        try {
            replaced.property->info->setter(*record, replaced.oldValue);
            reindexFullText(*record, replaced.property->name);
        } catch (const std::exception& e) {
            plat::logf("SDBContext ERROR: giving %@ its %@ back failed: %@", record->storageKey(),
                       replaced.property->name, e.what());
        } catch (...) {
        }
    }
    ignoreKVONotifications_ = ignoring;
}

void SDBContext::releaseReplacedValues() {
    // A record released here may change others as it goes, keeping further values: until none is left.
    while (!replacedValues_.empty()) {
        std::vector<ReplacedValue> released = std::move(replacedValues_);
        replacedValues_.clear();
        released.clear();
    }
}

void SDBContext::withdrawRegistration(SDBObject& record) noexcept {
    // Its count, its bytes and the counts its references gave went with the batch: saving it when it goes would
    // leave a record nothing counts, and deleting it would give back counts it never gave.
    record.saveDeferred_ = false;
    record.insideDeleteCall_ = 1;
    try {
        withdrawnKeys_.insert(record.storageKey());
        forgetOmittedReferences(record.storageKey());
        setObjectDirty(record, false);
        unregisterObject(record);
    } catch (const std::exception& e) {
        plat::logf("SDBContext ERROR: withdrawing %@ failed: %@", record.storageKey(), e.what());
    }
}

void SDBContext::setCachedCount(std::string_view storageKey, std::optional<int64_t> count) {
    auto it = refCountCache_.find(storageKey);
    if (batchDepth_ > 0) {
        stagedCounts_.emplace_back(std::string(storageKey),
                                   it == refCountCache_.end() ? std::nullopt : std::optional<int64_t>(it->second));
    }
    if (!count) {
        if (it != refCountCache_.end()) refCountCache_.erase(it);
    } else if (it != refCountCache_.end()) {
        it->second = *count;
    } else {
        refCountCache_.emplace(std::string(storageKey), *count);
    }
}

bool SDBContext::commitPendingWrites() {
    if (pendingWrites_.empty()) return true;
    if (!db_) return false;
    // One entry per key, so the order within the batch does not change what it leaves behind.
    leveldb::WriteBatch batch;
    for (const auto& [key, value] : pendingWrites_) {
        if (value) {
            batch.Put(slice(key), slice(*value));
        } else {
            batch.Delete(slice(key));
        }
    }
    const leveldb::Status status = db_->Write(leveldb::WriteOptions(), &batch);
    if (!status.ok()) {
        storedRecordKeys_->clear();
        reportRawFailure(status, pendingWrites_.begin()->first, kWriting);
        return false;
    }
    for (const auto& [key, value] : pendingWrites_) storedRecordKeys_->written(key, value.has_value());
    pendingWrites_.clear();
    // The writes of a batch the database refused earlier have landed with these: nothing is left to take back.
    if (batchDepth_ == 0) forgetStagedChanges();
    if (logMayBeDamaged_) secureWrittenData();
    return true;
}

bool SDBContext::writeCachedCountsInChunks(bool onlySettled, bool releaseWritten) {
    if (!db_ || !pendingWrites_.empty() || batchDepth_ > 0) return false;
    // About a megabyte a write: one batch of every count (tens of megabytes after a large import) would be held
    // whole by the batch and again by leveldb's log writer and memory table, on top of the cache itself.
    constexpr size_t kChunkBytes = 1u << 20;
    auto& center = plat::NotificationCenter::defaultCenter();
    const bool observed = center.hasObservers(kSDBContextObjectRefCountChangedNotification, this);
    leveldb::WriteBatch chunk;
    std::vector<sdb::StringMap<int64_t>::iterator> inChunk;
    std::array<char, 24> text;
    for (auto it = refCountCache_.begin(); it != refCountCache_.end();) {
        if (!onlySettled || countIsSettled(it->first, it->second)) {
            chunk.Put(slice(refCountKeyStringForStorageKey(it->first)), slice(countText(it->second, text)));
            inChunk.push_back(it);
        }
        ++it;
        if (it != refCountCache_.end() && chunk.ApproximateSize() < kChunkBytes) continue;
        if (inChunk.empty()) break;
        if (!db_->Write(leveldb::WriteOptions(), &chunk).ok()) {
            // The counts not written stay cached; the caller stages them or leaves them for the close.
            logMayBeDamaged_ = true;
            return false;
        }
        chunk.Clear();
        for (auto written : inChunk) {
            if (observed) {
                center.post(kSDBContextObjectRefCountChangedNotification, this,
                            {{kSDBChangedObjectStorageKey, plat::Value(written->first)}});
            }
            if (releaseWritten) refCountCache_.erase(written);
        }
        inChunk.clear();
    }
    if (logMayBeDamaged_) secureWrittenData();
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

SDBContext::WriteBatchScope::WriteBatchScope(SDBContext& context)
    : context_(context), exceptions_(std::uncaught_exceptions()) {
    context_.beginBatch();
    mark_ = context_.batchMark();
    savesMark_ = context_.pendingSaves_.size();
    serial_ = context_.batchSerial_;
}

SDBContext::WriteBatchScope::~WriteBatchScope() {
    if (state_ != kOpen) return;
    if (std::uncaught_exceptions() > exceptions_) {
        discard();
    } else {
        commit();
    }
}

bool SDBContext::WriteBatchScope::commit() {
    if (state_ != kOpen) return state_ != kRefused;
    const bool outermost = context_.batchDepth_ == 1;
    const bool committed = context_.endBatch();
    state_ = committed || !outermost ? kCommitted : kRefused;
    return committed;
}

void SDBContext::WriteBatchScope::discard() {
    if (state_ == kCommitted || state_ == kDiscarded) return;
    if (state_ == kRefused && context_.batchSerial_ != serial_) {
        state_ = kDiscarded;  // another batch has begun since: this one's writes went with it or are its to keep
        return;
    }
    // A refused batch's writes are still pending, with what each replaced: they can still be taken back.
    context_.rollBackWrites(mark_);
    if (state_ == kOpen) {
        context_.pendingSaves_.resize(savesMark_);  // their bytes went with the writes: those records stay dirty
        context_.endBatch();
    }
    state_ = kDiscarded;
}

void SDBContext::beginBatch() {
    if (batchDepth_++ == 0) {
        ++batchSerial_;
        forgetStagedChanges();
    }
}

void SDBContext::forgetStagedChanges() {
    stagedWrites_.clear();
    noteUndo_.clear();
    stagedCounts_.clear();
    omissionUndo_.clear();
    registrationsInBatch_.clear();
}

bool SDBContext::endBatch() {
    if (batchDepth_ == 1 && !replacedValues_.empty()) releaseReplacedValues();
    // A record of the batch that cannot be encoded is left out of it; the rest lands, and the commit answers false.
    const bool encoded = batchDepth_ != 1 || deferredSaves_.empty() || saveDeferredRecords();
    if (batchDepth_ == 1 && !notedIndexEntries_.empty()) stageNotedIndexEntries();
    if (batchDepth_ == 0 || --batchDepth_ > 0) return true;
    // Written, the staged changes are forgotten; refused, they are kept until the next batch opens or a later
    // write carries them into the database, so that the scope that opened this one can still take them back.
    const bool written = commitPendingWrites();
    const bool committed = written && encoded;
    if (written) forgetStagedChanges();
    finishPendingSaves(written);
    if (written) releaseSettledCounts();
    return committed;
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
        if (!block) continue;  // a walk without a block calls nothing
        block(std::string_view(key.data(), key.size()), std::string_view(it->value().data(), it->value().size()),
              &stop);
    }
}

void SDBContext::iterateOverDataStartingAtKey(
    std::string_view prefix, const std::function<void(std::string_view key, std::string_view value)>& block) {
    enumerateDatabaseEntriesWithStartKey(prefix, [&](std::string_view key, std::string_view value, bool*) {
        if (block) block(key, value);
    });
}

std::vector<std::string> SDBContext::allKeysWithPrefix(std::string_view prefix) {
    std::vector<std::string> keys;
    iterateOverDataStartingAtKey(prefix, [&](std::string_view key, std::string_view) { keys.emplace_back(key); });
    return keys;
}

// ---------------------------------------------------------------------------------------------------- closing

bool SDBContext::closeDatabase() {
    bool written = true;
    const bool closing = db_ != nullptr;  // a repeated call reports nothing again
    if (db_) {
        // A change is never dropped: dirty records, counts and refused writes are written before the database goes.
        written = saveAllDirtyObjects();
        try {
            deleteUnreferencedRecordsStandingForNoValue();
        } catch (const std::exception& e) {
            plat::logf("SDBContext ERROR: deleting unreferenced records failed: %@", e.what());
            written = false;
        }
        omittedReferences_.clear();
        omittedBy_.clear();
        omissionUndo_.clear();
        try {
            if (useRefCountBatching_) saveRefCountDictionary(true);
        } catch (const std::exception& e) {
            plat::logf("SDBContext ERROR: writing counts failed: %@", e.what());
            written = false;
        }
        while (batchDepth_ > 0) endBatch();  // a batch left open by a fault of its own
        if (!commitPendingWrites()) {
            plat::logf("SDBContext ERROR: %@ writes could not be written before closing", pendingWrites_.size());
            written = false;
        }
        // Always, not only after a refused write: closing while leveldb is moving a full memory table out throws
        // that work away (its table file is left unused, its log kept for the next open to write out again), which
        // for records of tens of megabytes doubles what they cost on disk. Moved out now, the log goes.
        secureWrittenData();
        pendingWrites_.clear();
        invalidateSnapshots();
        storedRecordKeys_.reset();
        delete db_;
        db_ = nullptr;
    }
    if (fullTextIndexer_) {
        try {
            fullTextIndexer_->closeIndex();
        } catch (const std::exception& e) {
            plat::logf("SDBContext ERROR: closing the full-text index failed: %@", e.what());
            written = false;
        }
        // Words the index could not write are lost like any refused write: the owner learns it here.
        if (const QFError failure = fullTextIndexer_->writeFailure(); closing && failure.isSet()) {
            reportIncompleteFullTextIndex(failure);
            written = false;
        }
    }
    // Registered smart groups hold the context; letting them go here ends that cycle.
    smartGroups_.clear();
    smartGroupsWithPendingChangedNotifications_.clear();
    return written;
}

void SDBContext::deleteDatabaseFiles() {
    if (!db_) return;
    closeDatabase();
    leveldb::DestroyDB(dbPath_, leveldb::Options());
}
