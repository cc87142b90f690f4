// The base of the pull and push databases.
#include "QFLevelDB/Sync/SDBSynchDatabase.h"

#include <leveldb/db.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sync/SynchText.h"

// Keeps text, integers and bytes in a leveldb folder, with one lock around every use of the
// handle. The typed reads and writes come down to single Get and Put calls, so a read followed by
// a write is not one atomic step. initWithPath has to succeed first: without a handle, reads find
// nothing and writes are dropped without an error, and the same holds after closeDatabase. The
// per-record reads turn a storage key into its uuid and then into a metadata key.
SDBSynchDatabase::~SDBSynchDatabase() { closeDatabase(); }

bool SDBSynchDatabase::initWithPath(const std::string& path, bool updateTimestamp,
                                    const std::weak_ptr<SDBSynchEngineDelegate>& delegate) {
    // Held through the whole opening; the timestamp calls below lock again on the same thread,
    // which works only because the mutex is recursive.
    std::lock_guard lock(mutex_);
    path_ = path;
    leveldb::Options options;
    options.create_if_missing = true;
    if (!leveldb::DB::Open(options, path, &db_).ok()) {
        db_ = nullptr;
        return false;
    }
    // A reopened database keeps its old creation time unless the caller asks for a new one or none
    // is stored.
    if (updateTimestamp || !readStringForKey("/timestamp")) setDatabaseCreationDate(plat::Date::now());
    delegate_ = delegate;
    return true;
}

void SDBSynchDatabase::closeDatabase() {
    std::lock_guard lock(mutex_);
    // Deleting a null handle does nothing, so closing twice is harmless; the null set afterwards
    // is what the other methods test.
    delete db_;
    db_ = nullptr;
}

void SDBSynchDatabase::removeFolder(const std::string& path) {
    std::error_code ec;
    // The error code overload reports failure without throwing, and a folder that does not exist
    // is not an error.
    std::filesystem::remove_all(path, ec);
}

// Removes the files only; the handle is not closed here.
void SDBSynchDatabase::deleteDatabaseFiles() { removeFolder(path_); }

int64_t SDBSynchDatabase::readIntegerForKey(std::string_view key) const {
    return synch::parseInt32(readStringForKey(key));
}

bool SDBSynchDatabase::writeInteger(int64_t value, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    // Stored as decimal text, so 42 becomes "42" and can be read as a string too.
    return db_->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()), std::to_string(value)).ok();
}

std::optional<std::string> SDBSynchDatabase::readStringForKey(std::string_view key) const {
    auto data = readDataForKey(key);
    if (!data) return std::nullopt;
    return synch::textFromBytes(*data);
}

void SDBSynchDatabase::writeString(const std::optional<std::string>& text, std::string_view key) {
    std::lock_guard lock(mutex_);
    // With a nil text the value already under the key stays; it is not deleted.
    if (!db_ || !text) return;
    db_->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()), *text);
}

void SDBSynchDatabase::writeData(const plat::Data& data, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    db_->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()),
             leveldb::Slice(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<plat::Data> SDBSynchDatabase::readDataForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    std::string value;
    if (!db_->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value).ok()) return std::nullopt;
    return plat::Data(value.begin(), value.end());
}

void SDBSynchDatabase::deleteKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (db_) db_->Delete(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()));
}

int64_t SDBSynchDatabase::refCountForStorageKey(std::string_view storageKey) const {
    // A missing count reads as 0, so the caller cannot tell it from a stored 0, unlike the two
    // reads below, which answer nil.
    return readIntegerForKey(refCountKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

std::optional<std::string> SDBSynchDatabase::receivedRevisionForStorageKey(std::string_view storageKey) const {
    return readStringForKey(receivedRevisionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

std::optional<std::string> SDBSynchDatabase::hashForStorageKey(std::string_view storageKey) const {
    return readStringForKey(hashKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

std::optional<plat::Date> SDBSynchDatabase::databaseCreationDate() const {
    auto text = readStringForKey("/timestamp");
    if (!text) return std::nullopt;
    return SDBEncoder::dateWithMillisecondsFromDateString(*text);
}

void SDBSynchDatabase::setDatabaseCreationDate(plat::Date date) {
    writeString(SDBEncoder::dateStringFromDate(date), "/timestamp");
}

double SDBSynchDatabase::currentProgress() const {
    const int64_t count = objectCount();
    // Guards the division; with 50 processed of 200 the result is 0.25.
    if (count == 0) return 0;
    return std::min(1.0, static_cast<double>(objectsProcessed()) / static_cast<double>(count));
}

void SDBSynchDatabase::enumerate(
    std::string_view prefix,
    const std::function<void(const std::string& key, const std::string& value, bool* stop)>& block) const {
    // The lock is held while the block runs: the block may call this object on the same thread,
    // but other threads wait until the walk ends.
    std::lock_guard lock(mutex_);
    if (!db_) return;
    // The iterator sees the database as it was at this point, so what the block writes does not
    // turn up in the walk. It is destroyed before the lock is released, as leveldb needs its
    // iterators gone before the database is closed.
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    bool stop = false;
    for (it->Seek(leveldb::Slice(prefix.data(), prefix.size())); it->Valid() && !stop; it->Next()) {
        // Keys are sorted, so the first one without the prefix ends the range: for "/obj/" the
        // walk stops at "/objectCount".
        if (!it->key().starts_with(leveldb::Slice(prefix.data(), prefix.size()))) break;
        block(it->key().ToString(), it->value().ToString(), &stop);
    }
}

std::optional<std::string> SDBSynchDatabase::firstKeyFrom(std::string_view from, std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    it->Seek(leveldb::Slice(from.data(), from.size()));
    // Only the first key found is tested, so `from` should lie within the prefix's range: from
    // "/hash/" with the prefix "/obj/", a stored hash key gives nil even if records follow.
    if (!it->Valid() || !it->key().starts_with(leveldb::Slice(prefix.data(), prefix.size()))) return std::nullopt;
    return it->key().ToString();
}
