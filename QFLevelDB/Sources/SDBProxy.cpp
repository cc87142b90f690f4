// The faulting proxy: answers without loading where it can, loads through the context where it must.
#include "QFLevelDB/Sources/SDBProxy.h"

#include <algorithm>
#include <cstring>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxyHelper.h"
#include "QFLevelDB/Sources/StoredKeys.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {
// These endings on a key path choose how valueForKeyPath answers, and are cut off before the path
// is used.
constexpr std::string_view kProxySuffix = "#sdbProxy";
constexpr std::string_view kProxyHelperSuffix = "#sdbProxyHelper";
using sdb::kStorageKeySuffix;
}  // namespace

namespace {

// Allocates a shared_ptr's control block with `extra` bytes right after it and says where they start: a proxy and
// its key bytes in one allocation.
struct TrailingBytes {
    size_t extra = 0;
    // Null until allocate has run.
    char* start = nullptr;
};

template <class T>
struct TrailingBytesAllocator {
    using value_type = T;
    // A pointer, not a copy: allocate_shared converts the allocator to its own block type, and
    // each converted copy must report to the same TrailingBytes.
    TrailingBytes* bytes;

    explicit TrailingBytesAllocator(TrailingBytes* b) : bytes(b) {}
    template <class U>
    TrailingBytesAllocator(const TrailingBytesAllocator<U>& other) : bytes(other.bytes) {}
    T* allocate(size_t n) {
        // T is the whole control block here, with the proxy inside it. If that takes 80 bytes and
        // the key 20, then 100 bytes are allocated and the key starts at offset 80. Chars need no
        // alignment, so no padding is added.
        char* block = static_cast<char*>(::operator new(n * sizeof(T) + bytes->extra));
        bytes->start = block + n * sizeof(T);
        return reinterpret_cast<T*>(block);
    }
    // Only the control block's own copy deallocates: it never reads `bytes`, which lived for the creation only.
    void deallocate(T* p, size_t) { ::operator delete(p); }
    // Memory from one copy can be freed through another, since deallocate depends on no state.
    friend bool operator==(const TrailingBytesAllocator&, const TrailingBytesAllocator&) { return true; }
};

}  // namespace

std::shared_ptr<SDBProxy> SDBProxy::create(std::shared_ptr<SDBContext> context, std::string_view storageKey) {
    // An empty key is not looked up, and the overload below rejects it.
    const sdb::ClassInfo* targetClass = storageKey.empty() ? nullptr : SDBContext::classInfoForStorageKey(storageKey);
    return create(std::move(context), storageKey, targetClass);
}

std::shared_ptr<SDBProxy> SDBProxy::create(std::shared_ptr<SDBContext> context, std::string_view storageKey,
                                           const sdb::ClassInfo* targetClass) {
    if (!context) qf::raiseInconsistency("Invalid parameter not satisfying: inContext");
    // storageKey() relies on keys not being empty, as it takes an empty string to mean that its
    // copy has not been made yet.
    if (storageKey.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inStorageKey");
    // One allocation for the count block, the proxy and its key bytes.
    struct Allocated : SDBProxy {
        // The TrailingBytes come by reference because `start` is set only when allocate runs,
        // after the arguments are evaluated but before this constructor. Passing `bytes.start`
        // itself would hand over a null pointer.
        Allocated(std::shared_ptr<SDBContext> c, std::string_view k, const TrailingBytes& b, const sdb::ClassInfo* t)
            : SDBProxy(std::move(c), k, b.start, t) {}
    };
    TrailingBytes bytes{storageKey.size()};
    return std::allocate_shared<Allocated>(TrailingBytesAllocator<Allocated>(&bytes), std::move(context), storageKey,
                                           bytes, targetClass);
}

SDBProxy::SDBProxy(std::shared_ptr<SDBContext> context, std::string_view storageKey, char* keyBytes,
                   const sdb::ClassInfo* targetClass)
    : context_(std::move(context)), targetClass_(targetClass) {
    // The proxy keeps its own copy, so the caller's key may go away after creation. The copy has
    // no terminating zero, so `key_` must be used with its length.
    std::memcpy(keyBytes, storageKey.data(), storageKey.size());
    key_ = std::string_view(keyBytes, storageKey.size());
}

// The std::string is made only when first asked for. Code that can work with a view uses `key_`
// and avoids this second copy.
const std::string& SDBProxy::storageKey() const {
    if (storageKeyString_.empty()) storageKeyString_.assign(key_);
    return storageKeyString_;
}

size_t SDBProxy::hash() const { return std::hash<std::string_view>()(key_); }

std::string SDBProxy::uuid() const { return SDBContext::uuidFromStorageKey(key_); }

std::string SDBProxy::className() const {
    // The class given at creation comes first. Without one the name is read from the key, and the
    // result is empty if the key yields none.
    if (targetClass_) return targetClass_->name();
    return SDBContext::classNameFromStorageKey(key_).value_or(std::string());
}

std::string SDBProxy::description() const {
    return plat::format("SDBProxy: %@, %@", key_, plat::format("<SDBProxy: %p>", static_cast<const void*>(this)));
}

bool SDBProxy::isEqualTo(const plat::Object& other) const {
    // The tests that follow only matter when the base comparison says no. They require the other
    // object to be a Referable whose class is the target class or derives from it.
    if (Referable::isEqualTo(other)) return true;
    const auto* handle = dynamic_cast<const Referable*>(&other);
    if (!handle || !targetClass_ || !handle->recordClassInfo() ||
        !handle->recordClassInfo()->isSubclassOf(*targetClass_)) {
        return false;
    }
    // Record classes that compare by content decide for a loaded record.
    return target_ && target_->isEqualTo(other);
}

std::shared_ptr<SDBObject> SDBProxy::targetObject() {
    if (target_) return target_;
    // With the database closed, only a record the context already has registered can be returned.
    // It is not stored in `target_`, so the queued observations are not replayed on it.
    if (context_->databaseClosed()) return context_->registeredObjectWithStorageKey(key_);
    // Bytes fetched earlier by storedData() are handed to the load. A moved-from optional still
    // counts as filled, so without the reset storedData() would later return emptied data.
    std::optional<plat::Data> bytes = std::move(targetData_);
    targetData_.reset();
    target_ = context_->objectForStorageKey(key_, bytes ? &*bytes : nullptr);
    // Observations queued while no record was loaded are registered now, in the order they were
    // added. If the load gave nothing, they stay queued for the next attempt.
    if (target_ && queuedKVORequests_) {
        for (const SDBQueuedKVORequest& request : *queuedKVORequests_) {
            target_->addObserver(request.observer(), request.keyPath(), request.options(), request.context());
        }
    }
    return target_;
}

// The queue itself is kept, so a later load registers the same observations again. They must come
// off before the pointer is dropped, because the record may live on through other owners.
void SDBProxy::releaseTarget() {
    if (target_ && queuedKVORequests_) {
        for (const SDBQueuedKVORequest& request : *queuedKVORequests_) {
            target_->removeObserver(request.observer().get(), request.keyPath(), request.context());
        }
    }
    target_.reset();
}

SDBProxy::~SDBProxy() {
    if (!target_ || !queuedKVORequests_) return;
    // An exception leaving a destructor would end the process, so whatever the removal throws
    // stops here.
    try {
        releaseTarget();
    } catch (const std::exception& e) {
        plat::logf("SDBProxy: taking the observations off %@ failed: %@", key_, e.what());
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------- observation

void SDBProxy::addObserver(std::shared_ptr<sdb::KeyValueObserver> observer, std::string keyPath, uint64_t options,
                           void* context) {
    if (!observer) return;
    SDBQueuedKVORequest request =
        SDBQueuedKVORequest::queuedKVORequestForObserver(std::move(observer), std::move(keyPath), options, context);
    // A load replays the queue, so the registration is queued only once the record has taken it.
    if (auto record = targetObject()) {
        record->addObserver(request.observer(), request.keyPath(), request.options(), request.context());
    }
    queueKVORequest(std::move(request));
}

void SDBProxy::removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath) {
    // The size before and after gives the number of requests that matched. If one observer was
    // added twice for a path under different contexts, the queue drops by 2 and the record is
    // asked twice. With no match the record is still asked once.
    const size_t queued = queuedKVORequests().size();
    removeQueuedKVORequestForObserver(observer, keyPath);
    // Each registration that leaves the queue leaves the record too (at least one, as asked): none is left on the
    // record where releaseTarget could no longer take it off.
    const size_t removed = std::max<size_t>(queued - queuedKVORequests().size(), 1);
    // Without a loaded record only the queue changes.
    for (size_t i = 0; target_ && i < removed; ++i) target_->removeObserver(observer, keyPath);
}

void SDBProxy::removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath, void* context) {
    const size_t queued = queuedKVORequests().size();
    // Here the context pointer must match too: of two requests with contexts A and B, removing A
    // leaves B in place.
    removeQueuedKVORequestForObserver(observer, keyPath, context);
    const size_t removed = std::max<size_t>(queued - queuedKVORequests().size(), 1);
    for (size_t i = 0; target_ && i < removed; ++i) target_->removeObserver(observer, keyPath, context);
}

void SDBProxy::queueKVORequest(SDBQueuedKVORequest request) {
    // The vector is created with the first request, so a proxy without observers holds just a null
    // pointer.
    if (!queuedKVORequests_) queuedKVORequests_ = std::make_unique<std::vector<SDBQueuedKVORequest>>();
    queuedKVORequests_->push_back(std::move(request));
}

void SDBProxy::removeQueuedKVORequestForObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath) {
    if (!queuedKVORequests_) return;
    // Removes each matching request, not only the first. Observers are compared by address, key
    // paths by content.
    std::erase_if(*queuedKVORequests_, [&](const SDBQueuedKVORequest& r) {
        return r.observer().get() == observer && r.keyPath() == keyPath;
    });
}

void SDBProxy::removeQueuedKVORequestForObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath,
                                                 void* context) {
    if (!queuedKVORequests_) return;
    std::erase_if(*queuedKVORequests_, [&](const SDBQueuedKVORequest& r) {
        return r.observer().get() == observer && r.keyPath() == keyPath && r.context() == context;
    });
}

// The span looks into the live vector, so adding or removing a request invalidates it.
std::span<const SDBQueuedKVORequest> SDBProxy::queuedKVORequests() const {
    if (!queuedKVORequests_) return {};
    return *queuedKVORequests_;
}

// Works only on a proxy owned by a shared_ptr, as create() makes them; otherwise shared_from_this
// throws.
std::shared_ptr<SDBProxy> SDBProxy::proxy() { return std::static_pointer_cast<SDBProxy>(shared_from_this()); }

std::shared_ptr<SDBProxy> SDBProxy::proxyCopy() {
    auto copy = context_->proxyObjectForStorageKey(key_, true);
    if (copy) copy->isCopiedProxy_ = true;
    return copy;
}

// Counts are kept in the context under the key, so reading or changing one needs no loaded record.
int64_t SDBProxy::persistentReferenceCount() const { return context_->referenceCountForStorageKey(key_); }

void SDBProxy::incrementPersistentReferenceCount() { context_->incrementReferenceCountForStorageKey(key_); }

void SDBProxy::decrementPersistentReferenceCount() {
    // The value returned by the context is taken as the new count, and only reaching 0 can lead to
    // a load.
    if (context_->decrementReferenceCountForStorageKey(key_) == 0) loadTargetIfNecessaryAfterReferenceCountChange();
}

void SDBProxy::setPersistentReferenceCount(int64_t count) {
    context_->setReferenceCountForStorageKey(key_, count);
    if (count == 0) loadTargetIfNecessaryAfterReferenceCountChange();
}

void SDBProxy::loadTargetIfNecessaryAfterReferenceCountChange() {
    // Loads only a record that is not loaded yet, whose class is known and deletes its instances
    // automatically, and only while counts are not batched. The null test must come before the
    // class is asked.
    if (context_->useRefCountBatching() || target_ || !targetClass_ || !targetClass_->instancesShouldAutoDelete())
        return;
    // Called for the load alone; the returned record is not used.
    targetObject();
}

plat::Value SDBProxy::valueForKey(std::string_view key) const {
    // Reading a value may load the record and so change the proxy, which this const method
    // otherwise could not do.
    auto record = const_cast<SDBProxy*>(this)->targetObject();
    return record ? record->valueForKey(key) : plat::Value();
}

bool SDBProxy::setValueForKey(const plat::Value& value, std::string_view key) {
    auto record = targetObject();
    return record && record->setValueForKey(value, key);
}

// Asks without loading. The record may also be live through another holder, in which case the
// context has it registered although `target_` is null.
bool SDBProxy::recordIsLive() const {
    return target_ != nullptr || context_->registeredObjectWithStorageKey(key_) != nullptr;
}

// The bytes are read once and kept until targetObject() takes them for a load, which also ends the
// life of the returned pointer. A missing record is not remembered, so the next call asks the
// context again.
const plat::Data* SDBProxy::storedData() {
    if (!targetData_) targetData_ = context_->dataForStorageKey(key_);
    return targetData_ ? &*targetData_ : nullptr;
}

plat::Value SDBProxy::valueForKeyPath(std::string_view keyPath) {
    // For example, "name#sdbProxyHelper" asks the helper for "name". Neither suffix ends with the
    // other, so the order of the two tests does not matter.
    if (keyPath.ends_with(kProxyHelperSuffix)) {
        const std::string_view path = keyPath.substr(0, keyPath.size() - kProxyHelperSuffix.size());
        // A live record answers for itself, since the stored bytes could miss values changed on
        // it. Without a helper the code goes on to load the record.
        if (!recordIsLive()) {
            if (auto helper = proxyHelper()) return helper->valueForKey(path);
            plat::logf("no proxy helper for class %@", className());
        }
        auto record = targetObject();
        return record ? record->valueForKeyPath(path) : plat::Value();
    }
    if (keyPath.ends_with(kProxySuffix)) {
        const std::string_view path = keyPath.substr(0, keyPath.size() - kProxySuffix.size());
        // Reads the value out of the stored bytes, so the record stays unloaded.
        if (!recordIsLive()) return context_->valueForKeyPath(path, storedData());
        auto record = targetObject();
        return record ? record->valueForKeyPath(path) : plat::Value();
    }
    auto record = targetObject();
    return record ? record->valueForKeyPath(keyPath) : plat::Value();
}

plat::Value SDBProxy::valueForKeyWithoutLoadingObject(std::string_view key) {
    if (!recordIsLive()) {
        auto helper = proxyHelper();
        // The helper is used only for keys it says it answers. For the others the context reads
        // the stored bytes, which proxyHelper() has already fetched.
        if (helper && helper->answersKey(key)) return helper->valueForKey(key);
        return context_->valueForKeyPath(key, storedData());
    }
    // Only the record gets the key without this suffix; the helper and the context above receive
    // it as given.
    if (key.ends_with(kStorageKeySuffix)) key.remove_suffix(kStorageKeySuffix.size());
    auto record = targetObject();
    return record ? record->valueForKey(key) : plat::Value();
}

plat::Dictionary SDBProxy::valuesForKeysWithoutLoadingObject(const std::vector<std::string>& keys) {
    // Reads the stored bytes even when the record is live. If the context has no answer, the
    // dictionary is empty.
    return context_->valueForKeys(keys, storedData()).value_or(plat::Dictionary());
}

std::shared_ptr<SDBProxyHelper> SDBProxy::proxyHelper() {
    const plat::Data* data = storedData();
    if (!targetClass_) return nullptr;
    auto helper = context_->proxyHelperForClass(*targetClass_);
    if (!helper) return nullptr;
    // The proxy keeps its own bytes for a later load. Both fields are set on each call, so a
    // helper the context hands out repeatedly answers for the proxy that asked last. A missing
    // record leaves the helper with empty data.
    helper->loadedData = data ? *data : plat::Data();
    helper->storageKey = key_;
    return helper;
}
