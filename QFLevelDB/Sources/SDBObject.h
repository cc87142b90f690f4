// SDBObject: the base class of every record of the object store. A record class carries no persistence code: it
// lists its properties in a descriptor table (ClassInfo.h) over its ordinary accessors and derives through
// sdb::Record<Self, Base> (Record.h).
//
// Ownership: records are std::shared_ptr made only by T::create (new records) or the context's loader. A record holds
// its context strongly; the context holds records weakly. Release behaviour (unregistering, saving a dirty record,
// deleting an unreferenced auto-deleting one) runs as the shared_ptr destroys the object (sdb::RecordAllocator),
// while it is still whole.
// Threads: used on the thread that uses its context.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/Referable.h"

class SDBContext;

namespace sdb {
template <class Self, class Base>
class Record;

/// How far the open batch of a context had got: its staged writes, noted index changes, cached counts, the
/// references its saves left out and the values its tracked changes replaced can be taken back to here.
struct BatchMark {
    size_t writes = 0;
    size_t notes = 0;
    size_t counts = 0;
    size_t omissions = 0;
    size_t values = 0;
};

/// Where a tracked change started in its context: the property's old value, and what the change staged, counted,
/// saved and left dirty can be taken back to from here.
struct ChangeMark {
    plat::Value oldValue;
    BatchMark batch;
    size_t saves = 0;
    size_t dependents = 0;
    bool wasDirty = false;
};

/// One tracked change of a property of a registered record, from its prior half (construction: the old value's
/// index entries, counts and full-text entries go, in a batch opened for the change) to the half after it
/// (complete: the new value's are written, the batch commits, then smart groups and the change notification).
/// Left by an exception before the batch is closed, it takes the change back: the property gets its old value
/// again (through its setter, untracked), the staged writes, counts and full-text entries return to what the old
/// value gave and the record's dirty state to what it was. What it needs to take the change back is kept by the
/// context.
class TrackedChange {
public:
    TrackedChange(SDBObject& record, const ClassProperty& property);
    ~TrackedChange();
    TrackedChange(const TrackedChange&) = delete;
    TrackedChange& operator=(const TrackedChange&) = delete;
    void complete();

private:
    SDBObject& record_;
    const ClassProperty& property_;
    bool done_ = false;
};

/// The release behaviour of a record whose last instance goes, run while the object is still whole (unregistering,
/// saving a dirty record, deleting an unreferenced auto-deleting one, didReleaseLastInstance). Never throws.
void releaseRecord(SDBObject* object) noexcept;
/// The deleter of a record's shared_ptr: the release behaviour, then delete.
struct RecordDeleter {
    void operator()(SDBObject* object) const noexcept;
};
/// The allocator records are made with (one allocation for the record and its count block): destroying the record
/// runs its release behaviour first, exactly as RecordDeleter does.
template <class T>
struct RecordAllocator {
    using value_type = T;
    RecordAllocator() = default;
    template <class U>
    RecordAllocator(const RecordAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U();
    }
    template <class U>
    void destroy(U* p) noexcept {
        if constexpr (std::is_base_of_v<SDBObject, U>) releaseRecord(p);
        p->~U();
    }
    template <class U>
    bool operator==(const RecordAllocator<U>&) const noexcept {
        return true;
    }
};
}  // namespace sdb

class SDBObject : public sdb::Referable {
public:
    SDBObject() = default;
    ~SDBObject() override = default;

    static const sdb::ClassInfo& classInfo();
    /// The class of this record, the most derived one (Record<> overrides it).
    virtual const sdb::ClassInfo& objectClassInfo() const { return classInfo(); }
    const sdb::ClassInfo* recordClassInfo() const override { return &objectClassInfo(); }
    /// The record class's name; final, so that keys built from objectClassInfo() name the same class.
    std::string className() const final { return objectClassInfo().name(); }
    std::string description() const override;

    // ------------------------------------------------------------------------------------------- identity

    std::string uuid() const override { return uuid_; }
    /// The uuid lent rather than copied: the getter of the stored "uuid" property, read by every save.
    const std::string& storedUuid() const { return uuid_; }
    void setUuid(std::string uuid);
    /// "/obj/" + class name + "/" + uuid, built on first read and kept. storageKey
    const std::string& storageKey() const override;
    /// Whether `key` is this record's storage key, without building the key when it was not read yet.
    bool storageKeyEquals(std::string_view key) const;
    std::shared_ptr<SDBContext> context() const override { return context_; }
    /// The context without taking a share in it, for code that runs while the record is held.
    SDBContext* contextPointer() const { return context_.get(); }
    bool isRegistered() const { return isRegistered_; }
    void setIsRegistered(bool v) { isRegistered_ = v; }
    bool isDetachedCopy() const { return isDetachedCopy_; }
    int64_t wasDeleted() const { return wasDeleted_; }
    void setWasDeleted(int64_t v) { wasDeleted_ = v; }
    int64_t insideDeleteCall() const { return insideDeleteCall_; }
    void setInsideDeleteCall(int64_t v) { insideDeleteCall_ = v; }

    // ------------------------------------------------------------------------------------------- persistence

    /// The context's saveObject: of this record. save
    bool save();
    /// saveRecursively
    bool saveRecursively();
    /// Puts the record into (or takes it out of) the context's dirty table. setIsDirty:
    void setIsDirty(bool dirty);
    /// isDirty
    bool isDirty() const;
    /// A record answering true is written as an absent value. representsNilObject
    virtual bool representsNilObject() const { return false; }
    /// Called once as the last instance goes, after the store's own clean-up; `deleted` tells whether the record
    /// is gone from the store (deleted now or before). Classes that own files announce their removal here.
    virtual void didReleaseLastInstance(bool deleted) {}

    // ------------------------------------------------------------------------------------------- copies

    /// A new registered record of the same class with a new uuid, its properties copied in depth (except the
    /// class's skip and assign lists). Throws qf::InternalInconsistency for a detached copy. copyWithZone:
    std::shared_ptr<SDBObject> copy() const;
    /// The same with the named properties left as a new record has them: for a caller about to set them anew, so
    /// that the values they replace are never indexed only to be removed again.
    std::shared_ptr<SDBObject> copy(std::span<const std::string_view> leftOut) const;
    /// A record of the same class outside any context, with the uuids and values of this tree. detachedCopy
    std::shared_ptr<SDBObject> detachedCopy() const;

    // ------------------------------------------------------------------------------------------- by name

    /// The property's value; nil for an unknown name. valueForKey:
    plat::Value valueForKey(std::string_view key) const override;
    /// "."-separated names through referenced records and dictionaries. valueForKeyPath:
    plat::Value valueForKeyPath(std::string_view keyPath) const;
    /// Sets through the property's setter (so the change is tracked); false for an unknown or read-only name.
    /// setValue:forKey:
    bool setValueForKey(const plat::Value& value, std::string_view key);

    // ------------------------------------------------------------------------------------------- Referable

    bool isProxy() const override { return false; }
    std::shared_ptr<SDBObject> targetObject() override;
    bool targetLoaded() const override { return true; }
    void releaseTarget() override {}
    bool isCopiedProxy() const override { return false; }
    /// A proxy of this record; null for a detached copy. proxy
    std::shared_ptr<SDBProxy> proxy() override;
    std::shared_ptr<SDBProxy> proxyCopy() override;
    int64_t persistentReferenceCount() const override;
    void incrementPersistentReferenceCount() override;
    void decrementPersistentReferenceCount() override;
    void setPersistentReferenceCount(int64_t count) override;
    /// Registered in the context; nothing for a record outside one (a detached copy). The registrations end when the
    /// record's last instance goes.
    void addObserver(std::shared_ptr<sdb::KeyValueObserver> observer, std::string keyPath, uint64_t options,
                     void* context) override;
    void removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath) override;
    void removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath, void* context) override;

    /// Makes an empty, unregistered instance of this record's class (Record<> overrides it).
    virtual std::shared_ptr<SDBObject> makeEmptyInstance() const = 0;

protected:
    /// Registers this new record in `context`: a new uuid unless one is set, written at once, count 0. Subclasses
    /// extend it (base first) to set initial values, which mark the record dirty. False when registration fails.
    /// REQUIRES: a context ("inContext"). initWithContext:
    virtual bool initWithContext(const std::shared_ptr<SDBContext>& context);
    /// Decodes stored FlexBuffers bytes into this record and registers it as an existing record; with no bytes, the
    /// same as initWithContext. False when the bytes yield no uuid or do not decode. initWithContext:flexBuffersData:
    virtual bool initWithContextFlexBuffersData(const std::shared_ptr<SDBContext>& context, const plat::Data* data);
    /// The same for the bytes of a JSON record; then didDecodeJSONData. initWithContext:jsonData:
    bool initWithContextJSONData(const std::shared_ptr<SDBContext>& context, const plat::Data* data);
    /// Runs once a record decoded from JSON bytes is registered (a JSON store's load goes through here too);
    /// subclasses extend the decoding of initWithContext:jsonData: with it.
    virtual void didDecodeJSONData() {}

    /// Stores `value` in `field` as the property whose setter is `Setter`, telling the context before and after
    /// when the record is registered and the property observed (indexes, counts, full text, smart groups, dirty
    /// mark, change notification). Every setter of a stored or indexed property goes through it.
    template <auto Setter, class T, class U>
    void assign(T& field, U&& value) {
        const sdb::ClassProperty* property = isRegistered_ ? observedProperty(&sdb::kSetterTag<Setter>) : nullptr;
        if (!property) {
            field = std::forward<U>(value);
            return;
        }
        auto store = [&] { field = std::forward<U>(value); };
        using Store = decltype(store);
        assignTracked(*property, [](void* s) { (*static_cast<Store*>(s))(); }, &store);
    }
    /// The tracked part of assign, out of line: `store(context)` assigns the field inside an sdb::TrackedChange.
    void assignTracked(const sdb::ClassProperty& property, void (*store)(void*), void* context);
    /// For a derived indexed value without a setter of its own: announce around the change of its sources.
    const sdb::ClassProperty* observedPropertyNamed(std::string_view name) const;
    plat::Value willChange(const sdb::ClassProperty& property);
    void didChange(const sdb::ClassProperty& property, const plat::Value& oldValue);

private:
    friend class SDBContext;
    friend class sdb::TrackedChange;
    friend struct sdb::RecordDeleter;
    friend void sdb::releaseRecord(SDBObject* object) noexcept;
    template <class, class>
    friend class sdb::Record;

    const sdb::ClassProperty* observedProperty(const void* setterTag) const;
    void releaseFromStore();
    void copyValuesInto(SDBObject& copy, bool detached, std::span<const std::string_view> leftOut = {}) const;

    std::string uuid_;
    // Built when first read; a record loaded and released without anyone asking for its key never builds it.
    mutable std::string storageKey_;
    // The hash of the storage key under which the record is registered.
    size_t registryHash_ = 0;
    // The outermost write batch in which the record was registered under a uuid drawn for it (0: none). While that
    // batch is open no index key of the record is in the database, so one staged and then removed need not be
    // written at all.
    uint64_t newInBatch_ = 0;
    std::shared_ptr<SDBContext> context_;
    // Registered inside an open batch and not saved since: the record is encoded once, with its final values, when
    // it is saved or when the outermost batch commits (or at once when its stored bytes are read before then).
    bool saveDeferred_ = false;
    // While the record is new in the open batch (newInBatch_): 1 + its slot in the context's noted index entries,
    // where its entries wait for the commit instead of being staged key by key (0: staged as any record's).
    uint32_t indexNotes_ = 0;
    bool isRegistered_ = false;
    bool isDetachedCopy_ = false;
    int64_t wasDeleted_ = 0;
    int64_t insideDeleteCall_ = 0;
};

namespace sdb {

/// Sends incrementPersistentReferenceCount to a record or proxy, to every element of an array and every value of
/// a dictionary (recursively); other values ignore it.
void incrementPersistentReferenceCount(const plat::Value& value);
/// The same for decrementPersistentReferenceCount.
void decrementPersistentReferenceCount(const plat::Value& value);
/// The detached copy of a value: records (and proxies' records) become detached copies, collections are copied
/// element by element, a reference to a missing record becomes nil.
plat::Value detachedCopyOfValue(const plat::Value& value);

}  // namespace sdb
