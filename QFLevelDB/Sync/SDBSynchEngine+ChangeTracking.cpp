// Change tracking: the four store notification handlers that mark records for the next push, and the container
// keys of child records kept right as references change.
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sources/SynchClassHooks.h"

namespace {
// The handlers keep pointers taken from the value, such as string() and data(), until they return.
// So a reference into the notification is handed out here, not a copy that would be gone by then.
// A key that is not in the user info gives the nil value, which the handlers catch with their null
// checks.
const plat::Value& infoValue(const plat::Notification& n, const char* key) {
    auto it = n.userInfo.find(key);
    return it == n.userInfo.end() ? plat::Value::nil() : it->second;
}

// Null has two sources: the value holds nothing that refers to a record, or the reference has no
// target object. Callers treat both alike and skip the value.
std::shared_ptr<SDBObject> recordIn(const plat::Value& value) {
    auto referable = value.objectAs<sdb::Referable>();
    if (!referable) return nullptr;
    return referable->targetObject();
}
}  // namespace

// Works by elimination: a record gone from the server, a nil object and unchanged content each end
// the call early, and just what is left goes to the delegate. The cheap lookups come first, so the
// hash is computed only when they have not settled the matter.
void SDBSynchEngine::objectInContextWasSaved(const plat::Notification& notification) {
    if (!synchingEnabled() || ignoreContextChanges()) return;
    std::shared_ptr<SDBObject> object = recordIn(infoValue(notification, kSDBSavedObjectKey));
    const plat::Data* data = infoValue(notification, kSDBSavedDataKey).data();
    if (!object || !data) return;
    const std::string& storageKey = object->storageKey();
    const std::optional<std::string> storedHash = hashForStorageKey(storageKey);
    // The hash slot also holds the deletion marker, so one read answers both this test and the
    // hash comparison below. A record without a stored hash gives nullopt, which equals neither,
    // and goes on to the delegate.
    if (storedHash == std::string(kSDBObjectDeletedMarker)) {
        SDBSynchLog("not marking object %@ as content dirty, because it's already deleted on the server",
                    plat::Value(storageKey));
        unmarkStorageKeyAsContentDirty(storageKey);
        return;
    }
    if (object->representsNilObject()) {
        // This drops the whole entry, not just the content mark, and lowers the dirty count with
        // it.
        if (itemWithStorageKeyNeedsPush(storageKey)) unmarkItemWithStorageAsNeedsPush(storageKey);
        return;
    }
    const std::string hash = SDBSyncPushDatabase::computeHashForStoragKey(storageKey, *data);
    // Saving a record back to the content that the stored hash describes takes its content mark
    // away again: with stored hash A, a save giving B may mark the record, and a later save giving
    // A unmarks it.
    if (storedHash == hash) {
        unmarkStorageKeyAsContentDirty(storageKey);
        SDBSynchLog("ignoring save for object %@ because hash remains unchanged", plat::Value(storageKey));
        return;
    }
    if (delegateApprovesDirtyForObject(*object)) markStorageKeyAsContentDirty(storageKey);
}

// Shared by the content and the reference count handlers. Containers go straight to the delegate,
// children must pass a test first, and a class with neither protocol is refused. No delegate, or a
// delegate without an answer, also means no mark.
bool SDBSynchEngine::delegateApprovesDirtyForObject(SDBObject& object) {
    const sdb::ClassInfo& info = object.objectClassInfo();
    auto askDelegate = [&] {
        std::optional<bool> answer = delegate_ ? delegate_->synchEngineShouldMarkItemAsDirty(*this, object) : std::nullopt;
        return answer.value_or(false);
    };
    if (info.conformsToProtocol(kSDBSynchContainerProtocol)) return askDelegate();
    if (info.conformsToProtocol(kSDBSynchChildProtocol)) {
        // A child outside any container is refused before the delegate is asked, unless the hooks
        // of its class allow marking without a container key.
        if (object.valueForKey(kSDBSynchContainerStorageKeyProperty).isNilOrNull()) {
            const synch::SynchClassHooks* hooks = synch::synchClassHooks(info);
            if (!hooks || !hooks->markDirtyWithoutSynchContainerStorageKey) return false;
        }
        return askDelegate();
    }
    return false;
}

// Unlike the other three handlers this one does not ask whether synching is enabled, so container
// keys are also kept up while it is off.
void SDBSynchEngine::objectInContextDidChange(const plat::Notification& notification) {
    if (ignoreContextChanges()) return;
    std::shared_ptr<SDBObject> object = recordIn(infoValue(notification, kSDBChangedObjectKey));
    if (!object) return;
    const std::string keyPath = infoValue(notification, kSDBChangedKeyPathKey).stringValue();
    const sdb::ClassInfo& info = object->objectClassInfo();
    if (keyPath == "foundObjectIDs" && info.isKindOf("SDBSmartGroup")) return;
    std::optional<std::string> containerKey;
    if (info.conformsToProtocol(kSDBSynchContainerProtocol)) {
        // A container hands down its own storage key, while a child hands on the key it carries
        // itself. A child without one leaves containerKey empty, and its new values are then given
        // no key either.
        containerKey = object->storageKey();
    } else if (info.conformsToProtocol(kSDBSynchChildProtocol)) {
        const plat::Value key = object->valueForKey(kSDBSynchContainerStorageKeyProperty);
        if (key.string()) containerKey = *key.string();
    } else {
        return;
    }
    auto propagate = [](const plat::Value& value, const std::optional<std::string>& key) {
        if (const plat::Array* array = value.array()) {
            sdb::propagateSyncContainerStorageKey(*array, key);
            return;
        }
        std::shared_ptr<SDBObject> record = recordIn(value);
        if (record && record->objectClassInfo().conformsToProtocol(kSDBSynchChildProtocol)) {
            SDBSynchContainerPropagator::propagateContainerStorageKey(key, *record);
        }
    };
    // The old values must come first. With old [A, B] and new [B, C], A and B lose the key, then B
    // and C receive it; in the reverse order B, which is still referenced, would end without one.
    propagate(infoValue(notification, NSKeyValueChangeOldKey), std::nullopt);
    propagate(infoValue(notification, NSKeyValueChangeNewKey), containerKey);
}

void SDBSynchEngine::objectInContextWasDeleted(const plat::Notification& notification) {
    if (!synchingEnabled() || ignoreContextChanges()) return;
    const std::string* storageKey = infoValue(notification, kSDBDeletedObjectStorageKeyKey).string();
    if (!storageKey) return;
    // A record on the server, or on its way there in the push under way (its revision arrives after the upload),
    // is deleted there by the next push. Any other leaves no trace: a mark it had would push nothing.
    if (hasRevisionForStorageKey(*storageKey) || storageKeyIsInCurrentPush(*storageKey)) {
        // The deletion marker replaces whatever marks the entry had, so an earlier content or
        // reference count mark does not survive beside it.
        markItemWithStorageKeyAsDeleted(*storageKey);
    } else if (itemWithStorageKeyNeedsPush(*storageKey)) {
        unmarkItemWithStorageAsNeedsPush(*storageKey);
    }
}

void SDBSynchEngine::refCountForStorageKeyChanged(const plat::Notification& notification) {
    if (!synchingEnabled() || ignoreContextChanges()) return;
    const std::string* storageKey = infoValue(notification, kSDBChangedObjectStorageKey).string();
    if (!storageKey) return;
    if (objectWithStorageKeyIsDeletedOnServer(*storageKey)) {
        SDBSynchLog("not marking object %@ as ref count dirty, because it's already deleted on the server",
                    plat::Value(*storageKey));
        unmarkStorageKeyAsRefCountDirty(*storageKey);
        return;
    }
    // Leaves before the record is looked up and the delegate asked, since a second mark would add
    // nothing.
    if (storageKeyIsRefCountDirty(*storageKey)) return;
    std::shared_ptr<SDBContext> context = sourceContext();
    // Counts reported by a context other than the engine's source context are ignored; the sender
    // is compared by address.
    if (!context || notification.object != context.get()) return;
    std::shared_ptr<SDBObject> object = context->objectForStorageKey(*storageKey);
    if (object && delegateApprovesDirtyForObject(*object)) markStorageKeyAsRefCountDirty(*storageKey);
}
