// The engine database: opening with repair, raw access, per-record keys, change marks, counters and the session
// token. Every access holds the engine's lock, so a mark is read and rewritten in one piece and a closed database is
// never touched.
#include <leveldb/db.h>

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "QFLevelDB/Sync/SynchText.h"
#include "platform/SystemLog.h"

namespace synch {
// LevelDB keeps the old versions of entries for as long as a snapshot is held, so it has to be
// given back. That needs the database still open: a snapshot object must be destroyed before the
// database is deleted.
DatabaseSnapshot::~DatabaseSnapshot() {
    if (db_ && snapshot_) db_->ReleaseSnapshot(snapshot_);
}

// Reads the value as it was when the snapshot was taken, whatever has been written since. An
// absent key and a failed read both give nullopt. The database pointer is not tested here, so it
// must not be null.
std::optional<std::string> DatabaseSnapshot::getKey(const std::string& key) const {
    leveldb::ReadOptions options;
    options.snapshot = snapshot_;
    std::string value;
    if (!db_->Get(options, key, &value).ok()) return std::nullopt;
    return textFromBytes(value);
}

void DatabaseSnapshot::enumerate(const std::string& prefix,
                                 const std::function<void(const std::string& key, const std::string& value)>& block) const {
    leveldb::ReadOptions options;
    options.snapshot = snapshot_;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
    // LevelDB sorts its keys, so Seek lands on the first key not below the prefix, and the first
    // key without it ends the walk. For "/obj/" the walk starts after "/lastSessionIndex/" and
    // stops before "/syncToken/".
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
        block(it->key().ToString(), it->value().ToString());
    }
}
}  // namespace synch

namespace {
// One set of options serves the first open, the repair and the open after it, so all three treat
// the files alike.
leveldb::Options engineDatabaseOptions() {
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    options.max_open_files = 250;
    return options;
}
}  // namespace

bool SDBSynchEngine::openDatabase() {
    std::lock_guard lock(mutex_);
    const leveldb::Options options = engineDatabaseOptions();
    leveldb::Status status = leveldb::DB::Open(options, path_, &db_);
    if (!status.ok()) {
        plat::logf("SDBSynchEngine ERROR: DB::Open at path %@ failed, attempting repair, code: %s", plat::Value(path_),
                   status.ToString().c_str());
        db_ = nullptr;
        // RepairDB saves what it can still read and may lose entries, so it is tried just after a
        // failed open. If the repair itself fails, there is no second open and the repair's error
        // is the one logged below.
        status = leveldb::RepairDB(path_, options);
        if (status.ok()) status = leveldb::DB::Open(options, path_, &db_);
    }
    if (!status.ok()) {
        delete db_;
        // A null pointer is how the other methods recognise a closed database. They then do
        // nothing or give an empty answer, so a failed open does not have to be checked before
        // each call.
        db_ = nullptr;
        plat::logf("SDBSynchEngine ERROR: Opening database at path %@ not ok, code: %s", plat::Value(path_),
                   status.ToString().c_str());
        plat::logf("SDBSynchEngine ERROR: Please detatch any other processes from this database!");
        return false;
    }
    return true;
}

bool SDBSynchEngine::databaseIsOpen() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

void SDBSynchEngine::putKey(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (db_) db_->Put(leveldb::WriteOptions(), key, value);
}

std::optional<std::string> SDBSynchEngine::getKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    std::string value;
    if (!db_->Get(leveldb::ReadOptions(), key, &value).ok()) return std::nullopt;
    return synch::textFromBytes(value);
}

// Just a clear "not found" counts as absent. A read that fails in another way counts as present,
// whereas getKey reports the same failure as no value.
bool SDBSynchEngine::hasKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    std::string value;
    return !db_->Get(leveldb::ReadOptions(), key, &value).IsNotFound();
}

void SDBSynchEngine::deleteKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (db_) db_->Delete(leveldb::WriteOptions(), key);
}

// The snapshot object keeps the raw database pointer, not a share in it, so holding one does not
// keep the database open.
std::shared_ptr<synch::DatabaseSnapshot> SDBSynchEngine::snapshotForCurrentState() const {
    std::lock_guard lock(mutex_);
    if (!db_) return nullptr;
    return std::make_shared<synch::DatabaseSnapshot>(db_, db_->GetSnapshot());
}

// Sets the counter from the entries themselves, whatever text they hold. The marking methods just
// add or subtract one, so this is the way back to a true figure after the count was set by other
// means.
void SDBSynchEngine::recountDirtyObjects() {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    int64_t entries = 0;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    for (it->Seek("/obj/"); it->Valid() && it->key().starts_with("/obj/"); it->Next()) ++entries;
    setDirtyObjectCount(entries);
}

void SDBSynchEngine::clearSynchDatabaseContents() {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    // Deleting during the walk is sound because a LevelDB iterator reads the state from when it
    // was made and does not see the deletions.
    for (it->SeekToFirst(); it->Valid(); it->Next()) db_->Delete(leveldb::WriteOptions(), it->key());
    it.reset();
    // These values are set after the sweep; written earlier, they would be swept away with the
    // rest.
    setLastPullOrPushWasInitial(false);
    setDirtyObjectCount(0);
    setLastSyncSessionIndex(0);
}

std::string SDBSynchEngine::refCountKeyForStorageKey(const std::string& storageKey) {
    return SDBContext::refCountKeyStringForStorageKey(storageKey);
}

void SDBSynchEngine::setRevision(int64_t revision, const std::string& storageKey) {
    putKey(revisionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)), std::to_string(revision));
}

// Gives 0 for a missing revision as well as for text that does not begin with a number or
// overflows. Use hasRevisionForStorageKey to tell a record without a revision from one whose
// revision is 0.
int64_t SDBSynchEngine::revisionForStorageKey(const std::string& storageKey) const {
    auto text = getKey(revisionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
    if (!text) return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

bool SDBSynchEngine::hasRevisionForStorageKey(const std::string& storageKey) const {
    return getKey(revisionKeyForUUID(SDBContext::uuidFromStorageKey(storageKey))).has_value();
}

void SDBSynchEngine::setHash(const std::string& hash, const std::string& storageKey) {
    putKey(hashKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)), hash);
}

std::optional<std::string> SDBSynchEngine::hashForStorageKey(const std::string& storageKey) const {
    return getKey(hashKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

// The time is read back when a push's reply is imported: it decides whether a mark is older than
// what was pushed and may go.
void SDBSynchEngine::recordMarkTime(const std::string& storageKey) {
    putKey(timestampKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)),
           SDBEncoder::dateStringFromDate(plat::Date::now()));
}

// A record's entry holds its marks as single characters, so '1' and 'R' can stand side by side in
// either order. The lock is taken again by getKey, putKey and the others called under it, so the
// engine's mutex must stay recursive.
void SDBSynchEngine::addMarker(char marker, const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    const std::optional<std::string> old = getKey(storageKey);
    if (old && old->find(marker) != std::string::npos) return;
    putKey(storageKey, old.value_or("") + marker);
    // The counter counts entries, not marks: a second mark on the same record turns "1" into "1R"
    // and leaves the count as it is.
    if (!old) setDirtyObjectCount(dirtyObjectCount_ + 1);
    recordMarkTime(storageKey);
}

// Takes out one character and leaves the rest: "1R" without '1' becomes "R". An entry that loses
// its last mark stays with empty text, so the dirty count is not touched here.
void SDBSynchEngine::removeMarker(char marker, const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> text = getKey(storageKey);
    if (!text || text->find(marker) == std::string::npos) return;
    std::erase(*text, marker);
    putKey(storageKey, *text);
}

// In contrast to addMarker this overwrites the entry, so "1R" becomes the given marker alone, and
// the mark time is renewed even if the record was marked before. The presence check must precede
// the write, or a new entry would never be counted.
void SDBSynchEngine::writeMarker(char marker, const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    if (!hasKey(storageKey)) setDirtyObjectCount(dirtyObjectCount_ + 1);
    putKey(storageKey, std::string(1, marker));
    recordMarkTime(storageKey);
}

void SDBSynchEngine::unmarkItemWithStorageAsNeedsPush(const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    SDBSynchLog("unmarkItemWithStorageAsNeedsPush: %@", plat::Value(storageKey));
    if (!db_) return;
    // Only an entry that was there was counted.
    const bool hadEntry = hasKey(storageKey);
    deleteKey(storageKey);
    if (hadEntry) setDirtyObjectCount(dirtyObjectCount_ - 1);
    // The mark time belongs to the entry just removed and goes with it.
    deleteKey(timestampKeyForUUID(SDBContext::uuidFromStorageKey(storageKey)));
}

void SDBSynchEngine::markStorageKeyAsContentDirty(const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    if (storageKeyIsContentDirty(storageKey)) return;
    SDBSynchLog("markStorageKeyAsContentDirty: %@", plat::Value(storageKey));
    addMarker('1', storageKey);
}

void SDBSynchEngine::markStorageKeyAsRefCountDirty(const std::string& storageKey) {
    std::lock_guard lock(mutex_);
    if (storageKeyIsRefCountDirty(storageKey)) return;
    SDBSynchLog("markStorageKeyAsRefCountDirty: %@", plat::Value(storageKey));
    addMarker('R', storageKey);
}

bool SDBSynchEngine::storageKeyIsContentDirty(const std::string& storageKey) const {
    auto text = getKey(storageKey);
    return text && text->find('1') != std::string::npos;
}

bool SDBSynchEngine::storageKeyIsRefCountDirty(const std::string& storageKey) const {
    auto text = getKey(storageKey);
    return text && text->find('R') != std::string::npos;
}

void SDBSynchEngine::markItemWithStorageKeyAsDeleted(const std::string& storageKey) {
    SDBSynchLog("markItemWithStorageKeyAsDeleted: %@", plat::Value(storageKey));
    writeMarker(kSDBObjectDeletedMarker[0], storageKey);
}

// The deletion marker is looked for in the hash slot, not among the marks. The same character in a
// record's own entry means a deletion still waiting to be pushed.
bool SDBSynchEngine::objectWithStorageKeyIsDeletedOnServer(const std::string& storageKey) const {
    return hashForStorageKey(storageKey) == std::string(kSDBObjectDeletedMarker);
}

int64_t SDBSynchEngine::dirtyObjectCount() const {
    std::lock_guard lock(mutex_);
    return dirtyObjectCount_;
}

// Negative counts become 0, so one decrement too many cannot go below it. An unchanged count
// returns before the write, which spares the database a put for each repeated call.
void SDBSynchEngine::setDirtyObjectCount(int64_t count) {
    std::lock_guard lock(mutex_);
    count = std::max<int64_t>(count, 0);
    if (count == dirtyObjectCount_) return;
    dirtyObjectCount_ = count;
    putKey("/dirtyItems/", std::to_string(count));
}

// Changes just the count in memory; the stored "/dirtyItems/" value keeps its old figure until
// setDirtyObjectCount next sees a different one.
void SDBSynchEngine::setDirtyObjectCountNoSave(int64_t count) {
    std::lock_guard lock(mutex_);
    dirtyObjectCount_ = std::max<int64_t>(count, 0);
}

int64_t SDBSynchEngine::lastSyncSessionIndex() const { return synch::parseInt32(getKey("/lastSessionIndex/")); }

void SDBSynchEngine::setLastSyncSessionIndex(int64_t index) {
    SDBSynchLog("setLastSyncSessionIndex: %ld", index);
    putKey("/lastSessionIndex/", std::to_string(index));
}

std::optional<std::string> SDBSynchEngine::libraryIdentifier() const {
    auto identifier = getKey("/libraryIdentifier/");
    if (identifier) SDBSynchLog("libraryIdentifier: %@", plat::Value(*identifier));
    return identifier;
}

void SDBSynchEngine::setLibraryIdentifier(const std::string& identifier) {
    SDBSynchLog("setLibraryIdentifier: %@", plat::Value(identifier));
    putKey("/libraryIdentifier/", identifier);
}

bool SDBSynchEngine::lastPullOrPushWasInitial() const {
    return getKey("/meta/LastPullOrPushWasInitial") == std::string("YES");
}

void SDBSynchEngine::setLastPullOrPushWasInitial(bool initial) {
    putKey("/meta/LastPullOrPushWasInitial", initial ? "YES" : "NO");
}

// The token goes into memory and not into the database, so it lasts no longer than this engine
// object.
void SDBSynchEngine::saveSyncTokenToDisk(const std::string& token) {
    std::lock_guard lock(mutex_);
    syncToken_ = token;
}

std::optional<std::string> SDBSynchEngine::existingSyncToken() const {
    std::lock_guard lock(mutex_);
    return syncToken_;
}

void SDBSynchEngine::purgeSyncTokenOnDisk() {
    SDBSynchLog("deleting synch token on disk");
    // The adapter holds its own copy of the session token and must forget it too, or its requests
    // would go on using the old session. It is called before the engine's lock is taken.
    if (auto adapter = synchServerAdapter()) adapter->setSyncSessionToken(std::nullopt);
    std::lock_guard lock(mutex_);
    syncToken_.reset();
    deleteKey("/syncToken/");
}
