// Snapshots of a leveldb database, and the context's snapshots of its own database.
#include "QFLevelDB/Sources/SDBSnapshot.h"

#include <leveldb/db.h>

#include "QFLevelDB/Sources/LevelDBSlice.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "platform/Text.h"

namespace {

using sdb::slice;

// Reads a leveldb database through one pinned snapshot handle, and lets a context track the
// handles it gives out. Both scans and single lookups pass these read options, whose snapshot
// field makes leveldb answer from the pinned state. The text and bytes lookups share one raw read,
// and the converting scan wraps the raw scan. The context holds its snapshots weakly, so callers
// decide how long they live, yet it can still release their handles while the database is open.
leveldb::ReadOptions snapshotReadOptions(const leveldb::Snapshot* snapshot) {
    leveldb::ReadOptions options;
    options.verify_checksums = false;
    options.fill_cache = true;
    options.snapshot = snapshot;
    return options;
}

}  // namespace

std::shared_ptr<SDBSnapshot> SDBSnapshot::create(leveldb::DB* database, const leveldb::Snapshot* snapshot) {
    return std::shared_ptr<SDBSnapshot>(new SDBSnapshot(database, snapshot));
}

SDBSnapshot::~SDBSnapshot() { invalidate(); }

void SDBSnapshot::invalidate() {
    // Clearing both pointers afterwards makes a second call harmless: the destructor runs this
    // again after invalidateSnapshots, and the handle must be released only once.
    if (database_ && snapshot_) database_->ReleaseSnapshot(snapshot_);
    database_ = nullptr;
    snapshot_ = nullptr;
}

const leveldb::Snapshot* SDBSnapshot::snapshot() const {
    return snapshot_;
}

leveldb::DB* SDBSnapshot::database() const {
    return database_;
}

void SDBSnapshot::enumerateSnapshotEntriesWithStartKeyUsingBlock(std::string_view startKey,
                                                                 const EntryBlock& block) const {
    if (!database_ || !snapshot_ || !block) return;
    std::unique_ptr<leveldb::Iterator> it(database_->NewIterator(snapshotReadOptions(snapshot_)));
    bool stop = false;
    // Keys are sorted, so the first one without the prefix ends the scan: for "ab", the keys "ab"
    // and "abc" are passed on and "ac" stops it. An empty start key visits the whole database.
    for (it->Seek(slice(startKey)); it->Valid() && !stop; it->Next()) {
        const leveldb::Slice key = it->key();
        if (!key.starts_with(slice(startKey))) break;
        const leveldb::Slice value = it->value();
        // Both views point into the iterator's memory and last only until Next, so a block that
        // keeps them must copy.
        block(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()), &stop);
    }
}

void SDBSnapshot::enumerateSnapshotEntriesWithStartKeyUsingFoundEntryBlock(std::string_view startKey,
                                                                           const FoundEntryBlock& block) const {
    if (!block) return;
    enumerateSnapshotEntriesWithStartKeyUsingBlock(startKey, [&](std::string_view key, std::string_view value,
                                                                 bool* stop) {
        // Returning here skips just this entry; the scan goes on because stop stays false.
        if (!plat::isValidUTF8(key)) return;
        block(std::string(key), plat::Data(value.begin(), value.end()), stop);
    });
}

bool SDBSnapshot::read(std::string_view key, std::string* value) const {
    if (!database_ || !snapshot_) return false;
    return database_->Get(snapshotReadOptions(snapshot_), slice(key), value).ok();
}

std::optional<std::string> SDBSnapshot::getKey(std::string_view key) const {
    std::string value;
    if (!read(key, &value)) return std::nullopt;
    // Without a NUL, find gives npos, the largest size_t, so min keeps the full length; with
    // "ab\0c" it gives 2 and "ab" remains.
    value.resize(std::min(value.size(), value.find('\0')));
    if (!plat::isValidUTF8(value)) return std::nullopt;
    return value;
}

std::optional<plat::Data> SDBSnapshot::getKeyAsData(std::string_view key) const {
    std::string value;
    if (!read(key, &value)) return std::nullopt;
    return plat::Data(value.begin(), value.end());
}

// ---------------------------------------------------------------------------------------------------- context

std::shared_ptr<SDBSnapshot> SDBContext::snapshotForCurrentState() {
    if (!db_) return nullptr;
    auto snapshot = SDBSnapshot::create(db_, db_->GetSnapshot());
    // Entries of destroyed snapshots are dropped on each call, so the list does not grow with
    // every snapshot ever made.
    std::erase_if(snapshots_, [](const auto& weak) { return weak.expired(); });
    snapshots_.push_back(snapshot);
    return snapshot;
}

void SDBContext::invalidateSnapshots() {
    for (const auto& weak : snapshots_) {
        if (auto snapshot = weak.lock()) snapshot->invalidate();
    }
    snapshots_.clear();
}
