// The record base class: identity, initialisers, change announcement, copies, release with automatic deletion.
#include "QFLevelDB/Sources/SDBObject.h"

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBJSONEncoder.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

// Describes the root of the class tree, which has no parent and contributes only uuid. The table
// is built on the first call and shared afterwards, so the returned reference stays valid.
const sdb::ClassInfo& SDBObject::classInfo() {
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&SDBObject::storedUuid, &SDBObject::setUuid>("uuid"),
    };
    static const sdb::ClassInfo info{"SDBObject", nullptr, kProperties};
    return info;
}

std::string SDBObject::description() const { return plat::format("<%@: %@>", className(), storageKey()); }

// The cached key follows the uuid only while the record is unregistered: then it is cleared and
// storageKey() rebuilds it on demand. For a registered record the key is built before the uuid
// changes, so going from uuid A to B leaves the key ending in A.
void SDBObject::setUuid(std::string uuid) {
    if (isRegistered_) (void)SDBObject::storageKey();  // a registered record keeps the key it is registered under
    newInBatch_ = 0;  // index keys of a uuid given from outside may exist already
    assign<&SDBObject::setUuid>(uuid_, std::move(uuid));
    if (!isRegistered_) storageKey_.clear();
}

// The key is built on first use and cached; without a uuid it is empty. The result refers to the
// cache, which setUuid() clears on an unregistered record, so take a copy if it must outlive such
// a call.
const std::string& SDBObject::storageKey() const {
    // Built from the class's own name: no copy of it is made on the way (records are released by the thousand,
    // and a release asks for the key).
    if (storageKey_.empty() && !uuid_.empty()) {
        storageKey_ = SDBContext::storageKeyForClassName(objectClassInfo().name(), uuid_);
    }
    return storageKey_;
}

// Compares without filling the cache, so asking many records costs no string building.
bool SDBObject::storageKeyEquals(std::string_view key) const {
    if (!storageKey_.empty() || uuid_.empty()) return storageKey_ == key;
    // "/obj/" + class name + "/" + uuid, compared in its parts.
    const std::string& name = objectClassInfo().name();
    // For a class name of 4 characters and a uuid of 36 the length must be 5 + 4 + 1 + 36 = 46.
    // This test comes first and keeps the index of the second slash within the key.
    return key.size() == 5 + name.size() + 1 + uuid_.size() && key.starts_with("/obj/") &&
           key.substr(5, name.size()) == name && key[5 + name.size()] == '/' && key.ends_with(uuid_);
}

// -------------------------------------------------------------------------------------------------- initialisers

bool SDBObject::initWithContext(const std::shared_ptr<SDBContext>& context) {
    return initWithContextFlexBuffersData(context, nullptr);
}

// Null data means a new record; otherwise the values are read and the record is registered under
// the uuid found in them. When the data cannot be read or holds no uuid, the record is not
// registered here, and releaseFromStore() then leaves the stored record alone.
bool SDBObject::initWithContextFlexBuffersData(const std::shared_ptr<SDBContext>& context, const plat::Data* data) {
    if (!context) qf::raiseInconsistency("Invalid parameter not satisfying: inContext");
    context_ = context;
    if (data) {
        if (!SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(*data, *this)) return false;
        if (uuid_.empty()) return false;
        context_->registerObject(*this);
        return true;
    }
    return context_->registerNewObject(*this);
}

bool SDBObject::initWithContextJSONData(const std::shared_ptr<SDBContext>& context, const plat::Data* data) {
    if (!data) return initWithContext(context);
    if (!context) qf::raiseInconsistency("Invalid parameter not satisfying: inContext");
    // The context must be set before decoding: the JSON reader takes it from the record to turn
    // reference keys into proxies, and without it they would come back as plain strings.
    context_ = context;
    if (!SDBJSONEncoder::copyValuesFromJSONData(data->data(), data->size(), *this) || uuid_.empty()) return false;
    // Registration follows decoding because the key needs the uuid, and because changes to an
    // unregistered record are not announced. didDecodeJSONData() runs last, so it finds the record
    // registered.
    context_->registerObject(*this);
    didDecodeJSONData();
    return true;
}

// -------------------------------------------------------------------------------------------------- persistence

bool SDBObject::save() { return context_ && context_->saveObject(*this); }

// Without a context nothing is attempted and the answer is false.
bool SDBObject::saveRecursively() { return context_ && context_->saveObjectRecursively(*this); }

void SDBObject::setIsDirty(bool dirty) {
    if (context_) context_->setObjectDirty(*this, dirty);
}

// The dirty state lives in the context under the storage key and not in the record.
bool SDBObject::isDirty() const { return context_ && context_->registeredObjectWithStorageKeyIsDirty(storageKey()); }

// -------------------------------------------------------------------------------------------------- change announcement

const sdb::ClassProperty* SDBObject::observedProperty(const void* setterTag) const {
    // Null means there is no change to announce: the record is not registered, has no context, its
    // context is ignoring notifications, or the property is not observed.
    if (!isRegistered_ || !context_ || context_->ignoreKVONotifications()) return nullptr;
    const sdb::ClassProperty* property = objectClassInfo().propertyForSetterTag(setterTag);
    return property && property->observed ? property : nullptr;
}

const sdb::ClassProperty* SDBObject::observedPropertyNamed(std::string_view name) const {
    if (!isRegistered_ || !context_ || context_->ignoreKVONotifications()) return nullptr;
    const sdb::ClassProperty* property = objectClassInfo().property(name);
    return property && property->observed ? property : nullptr;
}

// Call this before the new value is stored and hand the result to didChange(), since the old value
// cannot be read afterwards. It needs a context, which observedProperty() has checked when it
// returns a property.
plat::Value SDBObject::willChange(const sdb::ClassProperty& property) {
    plat::Value oldValue = property.info->getter(*this);
    context_->objectWillChange(*this, property, oldValue);
    return oldValue;
}

void SDBObject::didChange(const sdb::ClassProperty& property, const plat::Value& oldValue) {
    // The new value is read back through the getter, so the one announced is what the record now
    // holds.
    context_->objectDidChange(*this, property, oldValue, property.info->getter(*this));
}

namespace sdb {

// Opens the change in the context. Either complete() closes it, or the destructor abandons it, for
// instance when storing the value throws.
TrackedChange::TrackedChange(SDBObject& record, const ClassProperty& property)
    : record_(record), property_(property) {
    record.context_->beginTrackedChange(record, property);
}

TrackedChange::~TrackedChange() {
    if (!done_) record_.context_->abandonTrackedChange(record_, property_);
}

// The flag is passed by address so that the context decides when the change counts as done; if it
// throws before that, the destructor still abandons the change.
void TrackedChange::complete() { record_.context_->completeTrackedChange(record_, property_, &done_); }

}  // namespace sdb

// The caller supplies the write as a function and an opaque argument, and it has to run between
// the start and the completion of the tracked change.
void SDBObject::assignTracked(const sdb::ClassProperty& property, void (*store)(void*), void* context) {
    // A change that throws before its batch is closed is taken back.
    sdb::TrackedChange change(*this, property);
    store(context);
    change.complete();
}

// -------------------------------------------------------------------------------------------------- by name

plat::Value SDBObject::valueForKey(std::string_view key) const {
    const sdb::ClassProperty* property = objectClassInfo().property(key);
    // An unknown key and a property that is nil both answer nil here; setValueForKey() does tell
    // an unknown key apart, by returning false.
    if (!property) return {};
    return property->info->getter(*this);
}

// Takes the first step on this record and then walks on through records, other key-value objects
// and dictionaries. An array or a plain value with steps still to go gives nil;
// sdb::valueForKeyPath() is the one that gathers values over arrays.
plat::Value SDBObject::valueForKeyPath(std::string_view keyPath) const {
    const size_t dot = keyPath.find('.');
    plat::Value value = valueForKey(keyPath.substr(0, dot));
    if (dot == std::string_view::npos) return value;
    std::string_view rest = keyPath.substr(dot + 1);
    // A trailing dot is ignored: "a." leaves an empty rest and answers the same as "a".
    while (!rest.empty()) {
        const size_t next = rest.find('.');
        const std::string_view key = rest.substr(0, next);
        // References are resolved to their record first, so a proxy whose target is gone gives nil
        // for the step.
        if (auto handle = value.objectAs<sdb::Referable>()) {
            auto record = handle->targetObject();
            value = record ? record->valueForKey(key) : plat::Value();
        } else if (auto kvc = value.objectAs<sdb::KeyValueCoding>()) {
            value = kvc->valueForKey(key);
        } else if (value.isDictionary()) {
            value = plat::Value(value[key]);
        } else {
            return {};
        }
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return value;
}

bool SDBObject::setValueForKey(const plat::Value& value, std::string_view key) {
    const sdb::ClassProperty* property = objectClassInfo().property(key);
    // Read-only properties have no setter to call, so they are refused in the same way as unknown
    // names.
    if (!property || property->info->isReadOnly()) return false;
    property->info->setter(*this, value);
    return true;
}

// -------------------------------------------------------------------------------------------------- Referable

std::shared_ptr<SDBObject> SDBObject::targetObject() {
    // The record must already be owned by a shared_ptr, or shared_from_this() throws.
    return std::static_pointer_cast<SDBObject>(shared_from_this());
}

std::shared_ptr<SDBProxy> SDBObject::proxy() {
    // A detached copy stands outside the store and has no proxy, even though it carries the uuid
    // of its source.
    if (isDetachedCopy_ || !context_) return nullptr;
    return context_->proxyObjectForStorageKey(storageKey());
}

std::shared_ptr<SDBProxy> SDBObject::proxyCopy() {
    auto p = proxy();
    return p ? p->proxyCopy() : nullptr;
}

int64_t SDBObject::persistentReferenceCount() const {
    // Reference counts belong to the context and are found by storage key. Without a context the
    // count reads as 0 and the methods that change it do nothing.
    return context_ ? context_->referenceCountForStorageKey(storageKey()) : 0;
}

void SDBObject::incrementPersistentReferenceCount() {
    if (context_) context_->incrementReferenceCountForStorageKey(storageKey());
}

void SDBObject::decrementPersistentReferenceCount() {
    if (context_) context_->decrementReferenceCountForStorageKey(storageKey());
}

void SDBObject::setPersistentReferenceCount(int64_t count) {
    if (context_) context_->setReferenceCountForStorageKey(storageKey(), count);
}

void SDBObject::addObserver(std::shared_ptr<sdb::KeyValueObserver> observer, std::string keyPath, uint64_t options,
                            void* context) {
    // Registering on a detached copy, or on a record without a context, is silently ignored.
    if (context_ && !isDetachedCopy_) context_->addObserverOfObject(*this, std::move(observer), std::move(keyPath), options, context);
}

void SDBObject::removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath) {
    // The empty optional means that no context was named. A null pointer would not do, as it is
    // itself a context that a registration may carry.
    if (context_) context_->removeObserverOfObject(*this, observer, keyPath, std::nullopt);
}

void SDBObject::removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath, void* context) {
    if (context_) context_->removeObserverOfObject(*this, observer, keyPath, context);
}

// -------------------------------------------------------------------------------------------------- copies

namespace {

// Copies deeply: a referenced record becomes a new record of its own. Each occurrence is copied
// separately, so an array holding one record twice ends up with two different copies.
plat::Value copyOfValue(const plat::Value& value) {
    if (auto handle = value.objectAs<sdb::Referable>()) {
        auto record = handle->targetObject();
        return record ? plat::Value(record->copy()) : plat::Value();
    }
    if (const plat::Array* array = value.array()) {
        plat::Array out;
        out.reserve(array->size());
        // A reference whose target is gone leaves nil in its place, so the other elements keep
        // their positions.
        for (const plat::Value& v : *array) out.push_back(copyOfValue(v));
        return out;
    }
    if (const plat::Dictionary* dictionary = value.dictionary()) {
        plat::Dictionary out;
        for (const auto& [k, v] : *dictionary) out.emplace(k, copyOfValue(v));
        return out;
    }
    return value;  // values are copied with the Value; other objects are immutable
}

}  // namespace

std::shared_ptr<SDBObject> SDBObject::copy() const { return copy({}); }

std::shared_ptr<SDBObject> SDBObject::copy(std::span<const std::string_view> leftOut) const {
    if (isDetachedCopy_) qf::raiseInconsistency("creating a copy of a previoulsy detachedCopy is not supported");
    std::shared_ptr<SDBObject> copy = makeEmptyInstance();
    // The copy is registered as a new record before it receives values, so the setters run with
    // its context in place. A record without a context cannot be copied this way:
    // initWithContext() raises an inconsistency.
    if (!copy->initWithContext(context_)) return nullptr;
    copyValuesInto(*copy, false, leftOut);
    return copy;
}

// The copy gets values but no context, so save() answers false on it and releaseFromStore()
// returns at once. Referenced records are detached as well.
std::shared_ptr<SDBObject> SDBObject::detachedCopy() const {
    std::shared_ptr<SDBObject> copy = makeEmptyInstance();
    copy->isDetachedCopy_ = true;
    copyValuesInto(*copy, true);
    return copy;
}

void SDBObject::copyValuesInto(SDBObject& copy, bool detached, std::span<const std::string_view> leftOut) const {
    const sdb::ClassInfo& info = objectClassInfo();
    for (const sdb::ClassProperty* property : info.properties()) {
        // Read-only and non-persisted properties are left out of both kinds of copy.
        if (property->info->isReadOnly() || info.propertyNamesToNotPersist().contains(property->name)) continue;
        const plat::Value value = property->info->getter(*this);
        if (detached) {
            // The count is held by the context for the stored record, so it is not carried over to
            // a detached copy.
            if (property->name == "persistentReferenceCount") continue;
            property->info->setter(copy, sdb::detachedCopyOfValue(value));
            continue;
        }
        // An ordinary copy is a record in its own right and must not take over the uuid; a
        // detached copy does take it.
        if (property->name == "uuid" || property->skipCopy) continue;
        if (std::find(leftOut.begin(), leftOut.end(), property->name) != leftOut.end()) continue;
        // assignCopy hands over the same value, so both records refer to the same targets;
        // otherwise the targets are copied too. Among records that refer to each other, assignCopy
        // or skipCopy is what stops the copying from going round in circles.
        property->info->setter(copy, property->assignCopy ? value : copyOfValue(value));
    }
}

namespace sdb {

namespace {

// Sends one count message to every record or proxy in a value, once per occurrence.
void sendToReferences(const plat::Value& value, void (Referable::*message)()) {
    if (auto handle = value.objectAs<Referable>()) {
        ((*handle).*message)();
    } else if (const plat::Array* array = value.array()) {
        for (const plat::Value& v : *array) sendToReferences(v, message);
    } else if (const plat::Dictionary* dictionary = value.dictionary()) {
        for (const auto& [k, v] : *dictionary) sendToReferences(v, message);
    }
}

}  // namespace

void incrementPersistentReferenceCount(const plat::Value& value) {
    sendToReferences(value, &Referable::incrementPersistentReferenceCount);
}

void decrementPersistentReferenceCount(const plat::Value& value) {
    sendToReferences(value, &Referable::decrementPersistentReferenceCount);
}

plat::Value detachedCopyOfValue(const plat::Value& value) {
    if (auto handle = value.objectAs<Referable>()) {
        auto record = handle->targetObject();
        return record ? plat::Value(record->detachedCopy()) : plat::Value();
    }
    if (const plat::Array* array = value.array()) {
        plat::Array out;
        out.reserve(array->size());
        for (const plat::Value& v : *array) {
            plat::Value c = detachedCopyOfValue(v);
            // Unlike copyOfValue(), this drops elements that become nil: if the second of three
            // targets is gone, the result has two elements.
            if (!c.isNil()) out.push_back(std::move(c));
        }
        return out;
    }
    if (const plat::Dictionary* dictionary = value.dictionary()) {
        plat::Dictionary out;
        for (const auto& [k, v] : *dictionary) {
            plat::Value c = detachedCopyOfValue(v);
            if (!c.isNil()) out.emplace(k, std::move(c));
        }
        return out;
    }
    return value;
}

// -------------------------------------------------------------------------------------------------- release

void releaseRecord(SDBObject* object) noexcept {
    // The function is noexcept, so an exception leaving it would end the process. A failed save or
    // deletion is logged instead, and the deleter still frees the object.
    try {
        object->releaseFromStore();
        // wasDeleted() is read only after releaseFromStore(), which may itself delete the stored
        // record.
        object->didReleaseLastInstance(object->wasDeleted() != 0);
    } catch (const std::exception& e) {
        plat::logf("SDBObject: releasing %@ failed: %@", object->storageKey(), e.what());
    }
}

// The release work runs before delete, while the object is still of its full class; inside the
// base destructor, virtual calls would no longer reach the derived class.
void RecordDeleter::operator()(SDBObject* object) const noexcept {
    releaseRecord(object);
    delete object;
}

}  // namespace sdb

void SDBObject::releaseFromStore() {
    // Detached copies are not part of the store, and a record without a uuid has no key under
    // which anything could be held.
    if (isDetachedCopy_ || uuid_.empty()) return;
    if (!context_) {
        if (isRegistered_) plat::logf("context is nil on dealloc time");
        return;
    }
    SDBContext& context = *context_;
    // Observers go first, before the deletion or the save below can take place.
    context.forgetObserversOfObject(*this);
    // The key is looked up only in tables that hold entries (a record no one asked for its key does not build it).
    // Only the registered instance speaks for its key: a record whose registration failed or that was deleted
    // leaves the stored record alone.
    const bool dirty = context.hasDirtyObjects() && context.registeredObjectWithStorageKeyIsDirty(storageKey());
    if (isRegistered_) {
        context.unregisterObject(*this);
        // Only a count known to this session says the record is unreferenced; a closed store deletes nothing.
        const int64_t* count = wasDeleted_ || !context.shouldAutoDeleteObject(*this) || !context.hasCachedReferenceCounts()
                                   ? nullptr
                                   : context.cachedReferenceCountForStorageKey(storageKey());
        // A null count means that it is unknown or that automatic deletion does not apply, so only
        // a known 0 deletes. With a count of 2 the stored record stays and is written if dirty;
        // once the database is closed, neither happens.
        const bool autoDelete = count && *count == 0 && !context.databaseClosed();
        if (autoDelete) {
            // Deletion comes before saving, so pending changes of an unreferenced record are not
            // written first.
            context.deleteObjectFromDatabase(*this);
        } else if (!wasDeleted_ && dirty && !context.databaseClosed()) {
            // A change is never dropped: a dirty record is written when it goes.
            context.saveObject(*this);
        }
        context.forgetOmittedReferences(storageKey());
    }
    // The entry is dropped only after the save above has had its turn. If that save throws, this
    // line is not reached and the entry remains.
    if (dirty) context.forgetReleasedDirtyEntry(storageKey());
}
