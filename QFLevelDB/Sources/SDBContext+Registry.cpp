// The record side of the context: the live-record registry, change handling, saving, loading and deleting, with
// the saved, changed and deleted notifications.
#include <algorithm>
#include <functional>
#include <iterator>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBFullTextIndexerProtocol.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {

bool holdsReferences(const plat::Value& v) {
    return v.isArray() || v.isDictionary() || v.objectAs<sdb::Referable>() != nullptr;
}

std::string sourceIdentifier(const SDBObject& object, std::string_view key) {
    std::string id = object.storageKey();
    id += '/';
    id.append(key);
    return id;
}

plat::Value orNull(const plat::Value& v) { return v.isNil() ? plat::Value::null() : v; }

}  // namespace

// ---------------------------------------------------------------------------------------------------- registry

bool SDBContext::registerNewObject(SDBObject& object) {
    // A uuid drawn here (122 random bits) is new to the database as to everyone else; only a given one is looked
    // up on disk, which spares every new record of an import a read that cannot find anything.
    const bool drawnHere = object.uuid_.empty();
    if (drawnHere) object.uuid_ = UUID();
    object.storageKey_.clear();
    const std::string& key = object.storageKey();
    if (registeredObjectWithStorageKey(key)) {
        qf::raiseInconsistency("tried to register already registered object");
    }
    if (!drawnHere && hasObjectWithStorageKeyOnDisk(key)) {
        qf::raiseInconsistency("tried to register already object in database");
    }
    if (!drawnHere && !withdrawnKeys_.empty()) withdrawnKeys_.erase(key);  // registered again: counted again
    const sdb::ClassInfo& info = object.objectClassInfo();
    // Inside an enclosing batch a new record is not encoded yet: its values are still being set, and it is saved
    // (at the latest when that batch commits) once they are final. Nothing outside the batch can read it before.
    const bool inEnclosingBatch = batchDepth_ > 0 && db_ != nullptr;
    const bool deferSave = drawnHere && inEnclosingBatch;
    // The record, its class and its metadata land together, or none of them does and the record is not registered.
    WriteBatchScope batch(*this);
    if (drawnHere) object.newInBatch_ = batchSerial_;
    object.indexNotes_ = 0;
    if (deferSave) {
        notedIndexEntries_.push_back({object.uuid_, &info, {}});
        object.indexNotes_ = static_cast<uint32_t>(notedIndexEntries_.size());
    }
    registerObject(object);
    auto withdraw = [&] {
        batch.discard();
        object.saveDeferred_ = false;
        unregisterObject(object);
        setObjectDirty(object, false);
    };
    try {
        setObjectDirty(object, true);
        if (deferSave) {
            object.saveDeferred_ = true;
        } else if (!saveObject(object)) {
            withdraw();
            return false;
        }
        updateKnownClassListForClass(info);
        saveMetadataForClass(info);
        saveFTMetadataForClass(info);
        // Every indexed value has its entry from the start, a default (a flag left NO, a number left 0) as much as
        // a value set later, just as a rebuild writes them: a fetch for the value a record kept finds it. A record
        // registered with change tracking off gets none, like any change made then.
        if (!ignoreKVONotifications_) {
            for (const std::string& name : info.propertyNamesToIndex()) {
                updateIndexForObject(object, name, plat::Value(), object.valueForKey(name));
            }
        }
        if (inEnclosingBatch) {
            const DeferredSave registration{std::static_pointer_cast<SDBObject>(object.weak_from_this().lock()),
                                            stagedCounts_.size()};
            if (deferSave) deferredSaves_.push_back(registration);
            registrationsInBatch_.push_back(registration);
        }
        setCachedCount(key, 0);
    } catch (...) {
        withdraw();
        throw;
    }
    // Refused by the database, the record stays registered and dirty and its writes pending: they go with the next
    // write that succeeds, or at close (writeFailure tells the refusal). Its makers hold on to it as to any other.
    batch.commit();
    return true;
}

int64_t& SDBContext::allocationCountForClass(const sdb::ClassInfo& info) {
    if (lastCountedClass_ != &info) {
        auto count = allocationCount_.find(info.name());
        if (count == allocationCount_.end()) count = allocationCount_.emplace(info.name(), 0).first;
        lastCountedClass_ = &info;
        lastCount_ = &count->second;
    }
    return *lastCount_;
}

void SDBContext::registerObject(SDBObject& object) { registerObject(object, object.storageKey()); }

void SDBContext::registerObject(SDBObject& object, std::string_view storageKey) {
    object.registryHash_ = sdb::StringHash()(storageKey);
    registeredObjects_.insert(object, storageKey, object.registryHash_);
    object.isRegistered_ = true;
    ++allocationCountForClass(object.objectClassInfo());
    linkDependencies(object, true);
}

void SDBContext::unregisterObject(SDBObject& object) {
    if (object.uuid_.empty()) qf::raiseInconsistency("cannot register objects without uuid");
    if (!object.isRegistered_) return;
    linkDependencies(object, false);
    registeredObjects_.erase(object, object.registryHash_);
    object.isRegistered_ = false;
    --allocationCountForClass(object.objectClassInfo());
}

std::shared_ptr<SDBObject> SDBContext::registeredObjectWithStorageKey(std::string_view storageKey) const {
    // A record being released is still in the table until its release unregisters it, but is no longer handed out.
    SDBObject* record = registeredObjects_.find(storageKey, sdb::StringHash()(storageKey));
    return record ? std::static_pointer_cast<SDBObject>(record->weak_from_this().lock()) : nullptr;
}

bool SDBContext::registeredObjectWithStorageKeyIsDirty(std::string_view storageKey) const {
    return !dirtyObjects_.empty() && dirtyObjects_.find(storageKey) != dirtyObjects_.end();
}

void SDBContext::markRegisteredObjectWithStorageKeyDirty(std::string_view storageKey) {
    if (auto object = registeredObjectWithStorageKey(storageKey)) setObjectDirty(*object, true);
}

void SDBContext::markRegisteredObjectDirty(SDBObject& object) {
    // The record is the one registered under its key (the usual case): no hashing of the key, no lookup by it.
    if (object.isRegistered_ && registeredObjects_.find(object.storageKey(), object.registryHash_) == &object) {
        if (!object.weak_from_this().expired()) setObjectDirty(object, true);  // not while it is being released
        return;
    }
    markRegisteredObjectWithStorageKeyDirty(object.storageKey());
}

void SDBContext::setObjectDirty(SDBObject& object, bool dirty) {
    if (dirty) {
        // A save waiting for its batch no longer holds the latest values.
        for (PendingSave& save : pendingSaves_) {
            if (!save.changedSince && object.storageKeyEquals(save.storageKey)) save.changedSince = true;
        }
        // During release the record can no longer be handed out; it is then saved by its deleter directly.
        dirtyObjects_[object.storageKey()] = std::static_pointer_cast<SDBObject>(object.weak_from_this().lock());
    } else if (!dirtyObjects_.empty()) {
        dirtyObjects_.erase(object.storageKey());
    }
}

void SDBContext::forgetReleasedDirtyEntry(const std::string& storageKey) {
    auto it = dirtyObjects_.find(storageKey);
    if (it != dirtyObjects_.end() && it->second.expired()) dirtyObjects_.erase(it);
}

void SDBContext::executeBlockIgnoringKVONotifications(const std::function<void()>& block) {
    ignoreKVONotifications_ = true;
    if (block) block();
    ignoreKVONotifications_ = false;
}

// ---------------------------------------------------------------------------------------------------- changes

void SDBContext::objectWillChange(SDBObject& object, const sdb::ClassProperty& property, const plat::Value& oldValue) {
    if (ignoreKVONotifications_) return;
    beginBatch();  // ended in objectDidChange: the whole change is one batch
    announceToObservers(object, property.name, oldValue, nullptr);
    preprocessObject(object, property.name, oldValue);
    undoPriorHalf(object, property);
    dependentsWillChange(object, property.name);
}

void SDBContext::undoPriorHalf(SDBObject& object, const sdb::ClassProperty& property) {
    // The entries of the derived values the property feeds go until the change is done.
    const sdb::ClassInfo& info = object.objectClassInfo();
    for (const auto* names : {&info.indexedPropertiesAffectedByChangedProperty(property),
                              &info.indexedPropertiesAffectedThroughReference(property)}) {
        for (const std::string& affected : *names) {
            if (info.propertyNamesToIndex().contains(affected)) {
                updateIndexForObject(object, affected, object.valueForKey(affected), plat::Value());
            }
        }
    }
}

void SDBContext::objectDidChange(SDBObject& object, const sdb::ClassProperty& property, const plat::Value& oldValue,
                                 const plat::Value& newValue) {
    if (ignoreKVONotifications_) return;
    std::vector<DependentChange> dependents = applyTrackedChange(object, property, oldValue, newValue);
    endBatch();
    announceTrackedChange(object, property.name, oldValue, newValue, dependents);
}

std::vector<SDBContext::DependentChange> SDBContext::applyTrackedChange(SDBObject& object,
                                                                       const sdb::ClassProperty& property,
                                                                       const plat::Value& oldValue,
                                                                       const plat::Value& newValue) {
    const sdb::ClassInfo& info = object.objectClassInfo();
    const std::string& key = property.name;
    markRegisteredObjectDirty(object);
    if (!omittedBy_.empty() && !object.representsNilObject()) {
        // Records saved without this one while it stood for no value are written again, now with it.
        auto holders = omittedBy_.find(object.storageKey());
        if (holders != omittedBy_.end()) {
            for (const std::string& holder : holders->second) markRegisteredObjectWithStorageKeyDirty(holder);
        }
    }
    if (property.indexed) updateIndexForObject(object, key, oldValue, newValue);
    for (const std::string& affected : info.indexedPropertiesAffectedByChangedProperty(property)) {
        if (info.propertyNamesToIndex().contains(affected)) {
            updateIndexForObject(object, affected, plat::Value(), object.valueForKey(affected));
        }
        postprocessObject(object, affected);
    }
    for (const std::string& affected : info.indexedPropertiesAffectedThroughReference(property)) {
        if (info.propertyNamesToIndex().contains(affected)) {
            updateIndexForObject(object, affected, plat::Value(), object.valueForKey(affected));
        }
    }
    std::vector<DependentChange> dependents = dependentsDidChange(object, key, oldValue, newValue);
    postprocessObject(object, key, newValue);
    return dependents;
}

void SDBContext::announceTrackedChange(SDBObject& object, const std::string& key, const plat::Value& oldValue,
                                       const plat::Value& newValue, const std::vector<DependentChange>& dependents) {
    processSmartGroupsAfterChange(object, key);
    for (const DependentChange& change : dependents) {
        for (const std::string& affected : change.affected) processSmartGroupsAfterChange(*change.owner, affected);
    }
    postChangeNotificationForObject(object, key, oldValue, newValue);
    announceToObservers(object, key, oldValue, &newValue);
}

void SDBContext::beginTrackedChange(SDBObject& object, const sdb::ClassProperty& property) {
    beginBatch();
    trackedChanges_.push_back({property.info->getter(object), batchMark(), pendingSaves_.size(), dependentChanges_.size(),
                               registeredObjectWithStorageKeyIsDirty(object.storageKey())});
    try {
        announceToObservers(object, property.name, trackedChanges_.back().oldValue, nullptr);
        preprocessObject(object, property.name, trackedChanges_.back().oldValue);
        undoPriorHalf(object, property);
        dependentsWillChange(object, property.name);
    } catch (...) {
        abandonTrackedChange(object, property);
        throw;
    }
}

void SDBContext::completeTrackedChange(SDBObject& object, const sdb::ClassProperty& property, bool* done) {
    sdb::ChangeMark mark = std::move(trackedChanges_.back());
    trackedChanges_.pop_back();
    *done = true;
    const plat::Value newValue = property.info->getter(object);
    std::vector<DependentChange> dependents;
    try {
        dependents = applyTrackedChange(object, property, mark.oldValue, newValue);
    } catch (...) {
        takeBackChange(object, property, mark);
        throw;
    }
    // Inside an enclosing batch the old value is kept, so that discarding the part that made the change gives it
    // back; kept where the change began, before the changes made while it ran or is announced.
    const bool enclosed = batchDepth_ > 1;
    const size_t slot = mark.batch.values;
    endBatch();  // a refused batch stays pending with the record dirty: nothing to take back
    try {
        announceTrackedChange(object, property.name, mark.oldValue, newValue, dependents);
    } catch (...) {
        if (enclosed) keepReplacedValue(object, property, std::move(mark.oldValue), slot);
        throw;
    }
    if (enclosed) keepReplacedValue(object, property, std::move(mark.oldValue), slot);
}

void SDBContext::abandonTrackedChange(SDBObject& object, const sdb::ClassProperty& property) noexcept {
    if (trackedChanges_.empty()) return;
    sdb::ChangeMark mark = std::move(trackedChanges_.back());
    trackedChanges_.pop_back();
    takeBackChange(object, property, mark);
}

void SDBContext::takeBackChange(SDBObject& object, const sdb::ClassProperty& property,
                                const sdb::ChangeMark& mark) noexcept {
    try {
        if (!property.info->isReadOnly()) {
            const bool ignoring = ignoreKVONotifications_;
            ignoreKVONotifications_ = true;
            try {
                property.info->setter(object, mark.oldValue);
            } catch (...) {
                ignoreKVONotifications_ = ignoring;
                throw;
            }
            ignoreKVONotifications_ = ignoring;
        }
        std::vector<PendingSave> saved;
        if (pendingSaves_.size() > mark.saves) {
            saved.assign(std::make_move_iterator(pendingSaves_.begin() + static_cast<std::ptrdiff_t>(mark.saves)),
                         std::make_move_iterator(pendingSaves_.end()));
            pendingSaves_.resize(mark.saves);
        }
        rollBackWrites(mark.batch);
        // Records saved during the change (a dirty record released by it has no other copy of its values) keep the
        // bytes it gave them, with the counts those bytes give back or take again; a record whose registration the
        // change took back is not in the store, and keeps nothing.
        for (PendingSave& save : saved) {
            const std::shared_ptr<SDBObject> record = save.record.lock();
            const bool kept = record ? record->isRegistered_ || record->isDetachedCopy()
                                     : hasObjectWithStorageKeyOnDisk(save.storageKey) ||
                                           persistenReferenceCountIsCachedForStorageKey(save.storageKey);
            if (!kept) continue;
            const std::string_view bytes(reinterpret_cast<const char*>(save.data.data()), save.data.size());
            stageWrite(save.storageKey, &bytes);
            if (save.counted) accountOmittedReferences(save.storageKey, save.omitted);
            if (!record) forgetOmittedReferences(save.storageKey);  // gone: its stored bytes keep leaving them out
            pendingSaves_.push_back(std::move(save));
        }
        if (dependentChanges_.size() > mark.dependents) dependentChanges_.resize(mark.dependents);
        // The full-text entries the change removed or replaced are made again from the values held now.
        reindexFullText(object, property.name);
        setObjectDirty(object, mark.wasDirty);
    } catch (const std::exception& e) {
        plat::logf("SDBContext ERROR: taking back a change of %@ failed: %@", property.name, e.what());
    } catch (...) {
        plat::logf("SDBContext ERROR: taking back a change of %@ failed", property.name);
    }
    try {
        endBatch();
    } catch (const std::exception& e) {
        plat::logf("SDBContext ERROR: closing the batch of a change of %@ failed: %@", property.name, e.what());
    } catch (...) {
    }
}

void SDBContext::reindexFullText(SDBObject& object, const std::string& propertyName) {
    if (!fullTextIndexer_) return;
    const sdb::ClassInfo& info = object.objectClassInfo();
    std::vector<std::string> names{propertyName};
    for (const std::string& affected : info.indexedPropertiesAffectedByChangedProperty(propertyName)) {
        names.push_back(affected);
    }
    for (const std::string& name : names) {
        if (!info.propertyNamesForFulltextSearch().contains(name)) continue;
        const std::string id = sourceIdentifier(object, name);
        fullTextIndexer_->removeIndexedStringForSourceIndentifier(id);
        const plat::Value value = object.valueForKey(name);
        if (value.isString()) fullTextIndexer_->indexString(*value.string(), id);
    }
}

void SDBContext::processSmartGroupsAfterChange(SDBObject& object, std::string_view key) {
    // Without a registered group there is nothing to test a change against (an import makes millions of changes).
    if (smartGroups_.empty() && objectsWaitingForSmartGroupsProcessing_.empty()) return;
    // Outside an evaluation nothing waits, and a record no group targets would be tested against none: most
    // changes of an import are of such records.
    if (!isWithinUpdateRegisteredSmartGroups_ && objectsWaitingForSmartGroupsProcessing_.empty() &&
        !smartGroupTargetsClassOf(object)) {
        return;
    }
    // Each waiting record is tested with the key of its own change: a change made while another record is tested
    // (by a filter or an observer) may concern a key the groups read where the outer change's key is not.
    if (!object.objectClassInfo().isKindOf("SDBSmartGroup")) {
        objectsWaitingForSmartGroupsProcessing_.emplace_back(
            std::static_pointer_cast<SDBObject>(object.shared_from_this()), std::string(key));
    }
    if (isWithinUpdateRegisteredSmartGroups_) return;
    while (!objectsWaitingForSmartGroupsProcessing_.empty()) {
        auto waiting = std::move(objectsWaitingForSmartGroupsProcessing_);
        objectsWaitingForSmartGroupsProcessing_.clear();
        for (const auto& [record, changedKey] : waiting) {
            isWithinUpdateRegisteredSmartGroups_ = true;
            try {
                updateRegisteredSmartGroupsAfterObjectChange(record, changedKey);
            } catch (...) {
                isWithinUpdateRegisteredSmartGroups_ = false;
                throw;
            }
            isWithinUpdateRegisteredSmartGroups_ = false;
        }
    }
}

void SDBContext::preprocessObject(SDBObject& object, std::string_view key) {
    preprocessObject(object, key, object.valueForKey(key));
}

void SDBContext::preprocessObject(SDBObject& object, std::string_view key, const plat::Value& value) {
    if (!ignoreRefCountChanges_ && holdsReferences(value)) releaseReferencesHeldBy(object.storageKey(), value);
    if (value.isString() && fullTextIndexer_ &&
        object.objectClassInfo().propertyNamesForFulltextSearch().contains(std::string(key))) {
        fullTextIndexer_->removeIndexedStringForSourceIndentifier(sourceIdentifier(object, key));
    }
}

void SDBContext::postprocessObject(SDBObject& object, std::string_view key) {
    postprocessObject(object, key, object.valueForKey(key));
}

void SDBContext::postprocessObject(SDBObject& object, std::string_view key, const plat::Value& value) {
    if (!ignoreRefCountChanges_ && holdsReferences(value)) sdb::incrementPersistentReferenceCount(value);
    if (value.isString() && fullTextIndexer_ &&
        object.objectClassInfo().propertyNamesForFulltextSearch().contains(std::string(key))) {
        const std::string id = sourceIdentifier(object, key);
        fullTextIndexer_->removeIndexedStringForSourceIndentifier(id);
        fullTextIndexer_->indexString(*value.string(), id);
    }
}

void SDBContext::postChangeNotificationForObject(SDBObject& object, std::string_view keyPath,
                                                 const plat::Value& oldValue, const plat::Value& newValue) {
    auto& center = plat::NotificationCenter::defaultCenter();
    if (!center.hasObservers(kSDBContextObjectChangedNotifcation, this)) return;  // nothing built for no one
    plat::Value record(object.shared_from_this());
    center.post(kSDBContextObjectChangedNotifcation, this,
                                                   {{kSDBChangedKeyPathKey, plat::Value(keyPath)},
                                                    {kSDBChangedObjectKey, record},
                                                    {NSKeyValueChangeNewKey, orNull(newValue)},
                                                    {NSKeyValueChangeOldKey, orNull(oldValue)}},
                                                   record);
}

// ---------------------------------------------------------------------------------------------------- saving

bool SDBContext::saveObject(SDBObject& object) {
    const std::string& key = object.storageKey();
    if (assertOnSavesAndDeletes_) qf::raiseInconsistency(plat::format("saving object %@", key));
    std::vector<std::string> omitted;
    plat::Data data;
    bool written = false;
    // Outside a batch the saved notification is built only for observers (asked once a save).
    const bool observed = batchDepth_ == 0 &&
                          plat::NotificationCenter::defaultCenter().hasObservers(kSDBContextObjectSavedNotifcation, this);
    if (databaseUsesJSONEncoding()) {
        data = SDBJSONEncoder::JSONDataForObject(object);
        written = putKey(key, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } else {
        // The bytes are copied out of the encoder only where they are read again: by a save waiting for its batch
        // or by the saved notification's observers. The writer is reached through one pointer, so that the callback
        // fits in std::function's own storage and a save allocates nothing for it.
        struct Writer {
            SDBContext& context;
            const std::string& key;
            bool keep;
            bool& written;
            plat::Data& data;
        } writer{*this, key, batchDepth_ > 0 || observed, written, data};
        SDBFlexBuffersEncoder::withFlexBuffersBytesOfObject(object, &omitted, [&writer](std::string_view bytes) {
            writer.written = writer.context.putKey(writer.key, bytes);
            if (writer.keep) writer.data.assign(bytes.begin(), bytes.end());
        });
    }
    if (!written) return false;
    object.saveDeferred_ = false;
    const bool counted = !object.isDetachedCopy();
    // A change taken back may keep these bytes: it needs what they leave out to count them again.
    std::vector<std::string> keptOmitted;
    if (batchDepth_ > 0 && counted) keptOmitted = omitted;
    if (counted) accountOmittedReferences(key, std::move(omitted));
    if (batchDepth_ > 0) {
        // Only staged: saved once the batch reaches the database.
        pendingSaves_.push_back({std::static_pointer_cast<SDBObject>(object.weak_from_this().lock()), key,
                                 std::move(data), false, counted, std::move(keptOmitted)});
        return true;
    }
    if (observed) postSaved(object, data);
    setObjectDirty(object, false);
    return true;
}

void SDBContext::accountOmittedReferences(const std::string& holderKey, std::vector<std::string> omitted) {
    if (ignoreRefCountChanges_) return;
    auto it = omittedReferences_.find(holderKey);
    if (omitted.empty() && it == omittedReferences_.end()) return;
    std::sort(omitted.begin(), omitted.end());
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& before = it == omittedReferences_.end() ? kNone : it->second;
    std::vector<std::string> newlyOmitted, writtenAgain;
    std::set_difference(omitted.begin(), omitted.end(), before.begin(), before.end(), std::back_inserter(newlyOmitted));
    std::set_difference(before.begin(), before.end(), omitted.begin(), omitted.end(), std::back_inserter(writtenAgain));
    for (const std::string& reference : writtenAgain) incrementReferenceCountForStorageKey(reference);
    for (const std::string& reference : newlyOmitted) decrementReferenceCountForStorageKey(reference);
    setOmittedReferences(holderKey, std::move(omitted));
}

void SDBContext::releaseReferencesHeldBy(std::string_view holderKey, const plat::Value& value) {
    auto it = omittedReferences_.find(holderKey);
    if (it == omittedReferences_.end()) {
        sdb::decrementPersistentReferenceCount(value);
        return;
    }
    std::vector<std::string> omitted = it->second;
    std::function<void(const plat::Value&)> release = [&](const plat::Value& v) {
        if (auto handle = v.objectAs<sdb::Referable>()) {
            auto found = std::lower_bound(omitted.begin(), omitted.end(), handle->storageKey());
            if (found != omitted.end() && *found == handle->storageKey()) {
                omitted.erase(found);
            } else {
                handle->decrementPersistentReferenceCount();
            }
        } else if (const plat::Array* array = v.array()) {
            for (const plat::Value& element : *array) release(element);
        } else if (const plat::Dictionary* dictionary = v.dictionary()) {
            for (const auto& [k, element] : *dictionary) release(element);
        }
    };
    release(value);
    setOmittedReferences(std::string(holderKey), std::move(omitted));
}

void SDBContext::forgetOmittedReferences(std::string_view storageKey) {
    if (omittedReferences_.empty() || !omittedReferences_.contains(storageKey)) return;
    setOmittedReferences(std::string(storageKey), {});
}

void SDBContext::setOmittedReferences(const std::string& holderKey, std::vector<std::string> omitted) {
    if (omitted.empty() && !omittedReferences_.contains(holderKey)) return;
    std::vector<std::string> before = replaceOmittedReferences(holderKey, std::move(omitted));
    // A batch taken back gives the holder its list as it was, so that it goes on matching the stored bytes.
    if (batchDepth_ > 0) omissionUndo_.push_back({holderKey, std::move(before)});
}

std::vector<std::string> SDBContext::replaceOmittedReferences(const std::string& holderKey,
                                                              std::vector<std::string> omitted) {
    std::vector<std::string> before;
    if (auto it = omittedReferences_.find(holderKey); it != omittedReferences_.end()) {
        before = std::move(it->second);
        omittedReferences_.erase(it);
    }
    for (const std::string& reference : before) noteOmittedReference(reference, holderKey, false);
    for (const std::string& reference : omitted) noteOmittedReference(reference, holderKey, true);
    if (!omitted.empty()) omittedReferences_.emplace(holderKey, std::move(omitted));
    return before;
}

void SDBContext::noteOmittedReference(const std::string& reference, std::string_view holderKey, bool omitted) {
    if (omitted) {
        omittedBy_[reference].emplace_back(holderKey);
        return;
    }
    auto it = omittedBy_.find(reference);
    if (it == omittedBy_.end()) return;
    auto holder = std::find(it->second.begin(), it->second.end(), holderKey);
    if (holder != it->second.end()) it->second.erase(holder);
    if (it->second.empty()) omittedBy_.erase(it);
}

void SDBContext::deleteUnreferencedRecordsStandingForNoValue() {
    std::vector<std::shared_ptr<SDBObject>> unreachable;
    for (const auto& [key, count] : refCountCache_) {
        if (count != 0) continue;
        auto record = registeredObjectWithStorageKey(key);
        if (record && record->representsNilObject() && !record->wasDeleted() && shouldAutoDeleteObject(*record)) {
            unreachable.push_back(std::move(record));
        }
    }
    for (const auto& record : unreachable) deleteObjectFromDatabase(*record);
}

void SDBContext::finishPendingSaves(bool committed) {
    if (pendingSaves_.empty()) return;
    std::vector<PendingSave> saves = std::move(pendingSaves_);
    pendingSaves_.clear();
    if (!committed) return;  // those records stay dirty
    for (PendingSave& save : saves) {
        auto record = save.record.lock();
        if (!record || record->wasDeleted_) continue;  // deleted later in the batch: its bytes never landed
        postSaved(*record, save.data);
        if (!save.changedSince) setObjectDirty(*record, false);
    }
}

void SDBContext::postSaved(SDBObject& object, const plat::Data& data) {
    auto& center = plat::NotificationCenter::defaultCenter();
    if (!center.hasObservers(kSDBContextObjectSavedNotifcation, this)) return;  // no copy of the bytes for no one
    plat::Dictionary info{{kSDBSavedDataKey, plat::Value(data)},
                          {kSDBSavedObjectStorageKeyKey, plat::Value(object.storageKey())}};
    plat::Value record;
    if (auto self = object.weak_from_this().lock()) {
        record = plat::Value(self);
        info.emplace(kSDBSavedObjectKey, record);
    }
    center.post(kSDBContextObjectSavedNotifcation, this, std::move(info), record);
}

bool SDBContext::saveAllDirtyObjects() {
    std::vector<std::shared_ptr<SDBObject>> dirty;
    dirty.reserve(dirtyObjects_.size());
    for (const auto& [key, weak] : dirtyObjects_) {
        if (auto object = weak.lock()) dirty.push_back(std::move(object));
    }
    bool saved = true;
    for (const auto& object : dirty) {
        try {
            saved = saveObject(*object) && saved;
        } catch (const std::exception& e) {
            // One record that cannot be encoded keeps the others from nothing.
            plat::logf("SDBContext ERROR: saving %@ failed: %@", object->storageKey(), e.what());
            saved = false;
        }
    }
    return saved;
}

bool SDBContext::saveDeferredRecords() {
    bool saved = true;
    // A save may register further records (deferred in turn): taken until none is left.
    while (!deferredSaves_.empty()) {
        std::vector<DeferredSave> deferred = std::move(deferredSaves_);
        deferredSaves_.clear();
        for (const DeferredSave& entry : deferred) {
            auto record = entry.record.lock();
            if (!record || !record->saveDeferred_ || !record->isRegistered_ || record->wasDeleted_) continue;
            try {
                saveObject(*record);
            } catch (const std::exception& e) {
                reportUnencodableRecord(record->storageKey(), e.what());
                withdrawUnencodableRecord(*record);
                saved = false;
            }
        }
    }
    return saved;
}

void SDBContext::withdrawUnencodableRecord(SDBObject& record) {
    // Its bytes can never be written, so its index entries, count and the counts it holds must not be either: the
    // record leaves the store as a record deleted in the batch that made it does, leaving nothing behind, and the
    // batch's other writes land whole.
    record.saveDeferred_ = false;
    try {
        deleteObjectFromDatabase(record);
    } catch (const std::exception& e) {
        // Reached from a commit, which must not throw: the delete's own batch took its part back.
        plat::logf("SDBContext ERROR: leaving out %@ failed: %@", record.storageKey(), e.what());
    }
}

void SDBContext::saveDeferredRecordForRead(std::string_view storageKey) {
    SDBObject* record = registeredObjects_.find(storageKey, sdb::StringHash()(storageKey));
    if (!record || !record->saveDeferred_ || record->wasDeleted_ || pendingWrites_.contains(storageKey)) return;
    // The bytes of the values held now; the record is still saved with its final values at the commit.
    try {
        saveObject(*record);
    } catch (const std::exception& e) {
        // A read finds no bytes for values that cannot be encoded; the commit reports the record.
        plat::logf("SDBContext ERROR: reading %@ before its batch commits: %@", record->storageKey(), e.what());
        return;
    }
    record->saveDeferred_ = true;
}

bool SDBContext::saveObjectRecursively(SDBObject& object) {
    std::set<const SDBObject*> visited;
    return saveObjectRecursively(object, visited);
}

bool SDBContext::saveValueRecursively(const plat::Value& value) {
    std::set<const SDBObject*> visited;
    return saveValueRecursively(value, visited);
}

bool SDBContext::saveObjectRecursively(SDBObject& object, std::set<const SDBObject*>& visited) {
    if (!visited.insert(&object).second) return true;
    if (registeredObjectWithStorageKeyIsDirty(object.storageKey())) saveObject(object);
    for (const sdb::ClassProperty* property : object.objectClassInfo().persistedPropertiesSorted()) {
        // A number, text, date or bytes holds no record: its value is not copied out only to be looked through.
        switch (property->info->kind) {
            case sdb::ValueKind::Number:
            case sdb::ValueKind::String:
            case sdb::ValueKind::Date:
            case sdb::ValueKind::Data: continue;
            default: saveValueRecursively(property->info->getter(object), visited);
        }
    }
    return true;
}

bool SDBContext::saveValueRecursively(const plat::Value& value, std::set<const SDBObject*>& visited) {
    if (auto handle = value.objectAs<sdb::Referable>()) {
        if (handle->isProxy() && !handle->targetLoaded()) return true;
        auto record = handle->targetObject();
        return record ? saveObjectRecursively(*record, visited) : true;
    }
    if (const plat::Array* array = value.array()) {
        for (const plat::Value& v : *array) saveValueRecursively(v, visited);
    } else if (const plat::Dictionary* dictionary = value.dictionary()) {
        for (const auto& [k, v] : *dictionary) saveValueRecursively(v, visited);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------- loading

std::shared_ptr<SDBObject> SDBContext::objectForStorageKey(std::string_view storageKey, const plat::Data* data) {
    if (storageKey.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inStorageKey");
    if (databaseClosed()) {
        plat::logf("database already closed");
        return nullptr;
    }
    if (auto registered = registeredObjectWithStorageKey(storageKey)) return registered;
    if (assertOnLoads_) qf::raiseInconsistency(plat::format("trying to load object for storagekey %@", storageKey));
    if (logOnLoads_) plat::logf("loading object for storagekey %@", storageKey);
    if (data) return loadObject(storageKey, data->data(), data->size());
    // The read buffer is reused from load to load; a load nested in this one (none decodes today) gets its own.
    std::string stored = std::move(readBuffer_);
    std::shared_ptr<SDBObject> object;
    if (readStoredValue(storageKey, &stored)) {
        object = loadObject(storageKey, reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    } else if (!omitMissingObjectLog_) {
        plat::logf("could not get data for storage key %@", storageKey);
    }
    readBuffer_ = std::move(stored);
    return object;
}

std::shared_ptr<SDBObject> SDBContext::loadObject(std::string_view storageKey, const uint8_t* bytes, size_t size) {
    // "/obj/<class>/<uuid>" is read in place; anything else takes the general parse.
    std::string_view className;
    std::optional<std::string> parsedName;
    const size_t classEnd = storageKey.starts_with("/obj/") ? storageKey.find('/', 5) : std::string_view::npos;
    if (classEnd != std::string_view::npos && classEnd > 5) {
        className = storageKey.substr(5, classEnd - 5);
    } else if ((parsedName = classNameFromStorageKey(storageKey)) && !parsedName->empty()) {
        className = *parsedName;
    } else {
        plat::logf("could not extract class name from storageKey %@", storageKey);
        return nullptr;
    }
    if (!lastLoadedClassFactory_ || lastLoadedClassName_ != className) {
        const sdb::ClassRegistry::Entry* entry = sdb::ClassRegistry::shared().classNamed(className);
        lastLoadedClassFactory_ = entry ? entry->make : nullptr;
        lastLoadedClassName_ = entry ? std::string(className) : std::string();
    }
    if (!lastLoadedClassFactory_) {
        plat::logf("could not load class for name %@", className);
        return nullptr;
    }
    std::shared_ptr<SDBObject> object = lastLoadedClassFactory_();
    // A stored record must decode to the record its key names; anything else is not ours to register.
    object->context_ = shared_from_this();
    const bool decoded = databaseUsesJSONEncoding() ? SDBJSONEncoder::copyValuesFromJSONData(bytes, size, *object)
                                                    : SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bytes, size, *object);
    const std::string& uuid = object->uuid_;
    const bool named = decoded && !uuid.empty() && storageKey.size() == 5 + className.size() + 1 + uuid.size() &&
                       classEnd == 5 + className.size() && storageKey.ends_with(uuid) &&
                       className == object->objectClassInfo().name();
    // A record named by its key is registered under it as it is; its own copy of the key is made when asked for.
    if (!named && (!decoded || uuid.empty() || object->storageKey() != storageKey)) {
        object->uuid_.clear();  // nothing to unregister or delete when it goes
        object->storageKey_.clear();
        plat::logf("could not create object for storage key %@", storageKey);
        return nullptr;
    }
    registerObject(*object, storageKey);
    if (databaseUsesJSONEncoding()) object->didDecodeJSONData();
    return object;
}

std::shared_ptr<SDBObject> SDBContext::objectForStorageKeyNoLog(std::string_view storageKey) {
    const bool previous = omitMissingObjectLog_;
    omitMissingObjectLog_ = true;
    auto object = objectForStorageKey(storageKey);
    omitMissingObjectLog_ = previous;
    return object;
}

std::shared_ptr<SDBObject> SDBContext::objectWithUUID(std::string_view uuid, const sdb::ClassInfo& classInfo) {
    return objectForStorageKey(storageKeyForClassName(classInfo.name(), uuid));
}

std::vector<std::string> SDBContext::storageKeysForObjectsOfClass(const sdb::ClassInfo& classInfo) {
    return allKeysWithPrefix("/obj/" + classInfo.name() + "/");
}

std::vector<std::shared_ptr<SDBProxy>> SDBContext::allObjectsOfClass(const sdb::ClassInfo& classInfo) {
    std::vector<std::shared_ptr<SDBProxy>> proxies;
    for (std::string& key : storageKeysForObjectsOfClass(classInfo)) {
        proxies.push_back(SDBProxy::create(shared_from_this(), std::move(key)));
    }
    return proxies;
}

// ---------------------------------------------------------------------------------------------------- deleting

bool SDBContext::shouldAutoDeleteObject(const SDBObject& object) const {
    return object.objectClassInfo().instancesShouldAutoDelete();
}

bool SDBContext::deleteObjectFromDatabase(SDBObject& object) {
    if (object.insideDeleteCall_) return true;
    const sdb::ClassInfo& info = object.objectClassInfo();
    const std::string key = object.storageKey();
    if (assertOnSavesAndDeletes_) qf::raiseInconsistency(plat::format("deleting object with storage key %@", key));
    object.insideDeleteCall_ = 1;
    // What a delete that throws part-way must give back beside its writes and counts, which its batch takes back.
    const bool wasRegistered = object.isRegistered_;
    const bool saveDeferred = object.saveDeferred_;
    bool deleted = true;
    try {
        // The record with its count and index keys goes in one batch.
        WriteBatchScope batch(*this);
        if (!ignoreRefCountChanges_) {
            for (const sdb::ClassProperty* property : info.properties()) {
                if (!property->observed) continue;
                const plat::Value value = property->info->getter(object);
                if (holdsReferences(value)) releaseReferencesHeldBy(key, value);
            }
        }
        forgetOmittedReferences(key);
        object.saveDeferred_ = false;
        unregisterObject(object);
        for (const std::string& name : info.propertyNamesToObserve()) {
            for (const std::string& affected : info.indexedPropertiesAffectedByChangedProperty(name)) {
                updateIndexForObject(object, affected, object.valueForKey(affected), plat::Value());
            }
        }
        for (const std::string& name : info.propertyNamesToIndex()) {
            updateIndexForObject(object, name, object.valueForKey(name), plat::Value());
        }
        if (fullTextIndexer_) {
            for (const std::string& name : info.propertyNamesForFulltextSearch()) {
                fullTextIndexer_->removeIndexedStringForSourceIndentifier(sourceIdentifier(object, name));
            }
        }
        removeObjectUUIDFromSmartGroups(object.uuid_, info.name());
        if (!databaseClosed()) {
            // A record made and dropped within one batch (a value replaced before the import's write) leaves
            // nothing behind, not even deletes.
            deleteKeyOfRecord(object, key);
            deleteKeyOfRecord(object, refCountKeyStringForStorageKey(key));
            setCachedCount(key, std::nullopt);
        } else {
            plat::logf("Warning: could not delete object, database already nil");
            deleted = false;
        }
        deleted = batch.commit() && deleted;
    } catch (...) {
        restoreAfterFailedDelete(object, wasRegistered, saveDeferred);
        throw;
    }
    object.wasDeleted_ = 1;
    plat::NotificationCenter::defaultCenter().post(kSDBContextObjectDeletedNotifcation, this,
                                                   {{kSDBDeletedObjectStorageKeyKey, plat::Value(key)}});
    return deleted;
}

void SDBContext::restoreAfterFailedDelete(SDBObject& object, bool wasRegistered, bool saveDeferred) noexcept {
    // The batch gave back the writes, the counts and the references the record's last save left out; the record is
    // registered again, so that its references stay counted once and a later delete releases them.
    try {
        if (wasRegistered && !object.isRegistered_) registerObject(object);
        object.saveDeferred_ = saveDeferred;
        object.insideDeleteCall_ = 0;
        if (!fullTextIndexer_) return;
        for (const std::string& name : object.objectClassInfo().propertyNamesForFulltextSearch()) {
            const std::string id = sourceIdentifier(object, name);
            fullTextIndexer_->removeIndexedStringForSourceIndentifier(id);
            const plat::Value value = object.valueForKey(name);
            if (value.isString()) fullTextIndexer_->indexString(*value.string(), id);
        }
    } catch (const std::exception& e) {
        plat::logf("SDBContext ERROR: taking back a delete of %@ failed: %@", object.storageKey(), e.what());
    } catch (...) {
        plat::logf("SDBContext ERROR: taking back a delete of %@ failed", object.storageKey());
    }
}
