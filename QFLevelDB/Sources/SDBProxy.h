// SDBProxy: the faulting handle of one record, named by its storage key. Answers identity, class and protocol
// questions and reference counts without loading; reads single stored values from the record's bytes; loads the
// record through the context on first use (Ref<T>::get(), targetObject(), valueForKey) and then holds it strongly.
// A proxy of a missing record is dead: loads answer null and reads nil. Used on its context's thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/Referable.h"
#include "QFLevelDB/Sources/SDBQueuedKVORequest.h"
#include "platform/Value.h"

class SDBProxyHelper;

class SDBProxy : public sdb::Referable {
public:
    /// Only the context makes proxies (SDBContext::proxyObjectForStorageKey). REQUIRES: a context and a storage key
    /// ("inContext", "inStorageKey"). The proxy keeps its own copy of the key. initWithContext:storageKey:
    static std::shared_ptr<SDBProxy> create(std::shared_ptr<SDBContext> context, std::string_view storageKey);
    /// The same with the record's class already looked up in the class registry (null: not registered), for callers
    /// that make many proxies of one class.
    static std::shared_ptr<SDBProxy> create(std::shared_ptr<SDBContext> context, std::string_view storageKey,
                                            const sdb::ClassInfo* targetClass);

    std::string uuid() const override;
    /// The key as a string, made on the first call (a proxy keeps its key bytes in its own allocation, so that
    /// fetches making thousands of proxies allocate once per proxy); it lives as long as the proxy.
    const std::string& storageKey() const override;
    /// The key without making a string of it; valid as long as the proxy.
    std::string_view storageKeyView() const { return key_; }
    std::shared_ptr<SDBContext> context() const override { return context_; }
    /// The registered class named by the storage key; null when none is registered. targetClass
    const sdb::ClassInfo* recordClassInfo() const override { return targetClass_; }
    const sdb::ClassInfo* targetClass() const { return targetClass_; }
    /// The record's class name (also when the class is not registered). class
    std::string className() const override;
    /// "SDBProxy: <storage key>, <address>". description
    std::string description() const override;
    bool isEqualTo(const plat::Object& other) const override;
    /// The hash of the storage key, as a record's.
    size_t hash() const override;

    bool isProxy() const override { return true; }
    /// The loaded record, loading it (with bytes fetched earlier, if any) when needed; null for a dead proxy, and
    /// the next call tries again. targetObject
    std::shared_ptr<SDBObject> targetObject() override;
    bool targetLoaded() const override { return target_ != nullptr; }
    /// Drops the loaded record after taking the observations registered through the proxy off it; they stay queued
    /// and go onto the record again when it is next loaded. releaseTarget
    void releaseTarget() override;
    bool isCopiedProxy() const override { return isCopiedProxy_; }
    void setIsCopiedProxy(bool v) { isCopiedProxy_ = v; }
    /// The proxy itself. proxy
    std::shared_ptr<SDBProxy> proxy() override;
    /// A new proxy of the same key (dead proxies allowed) marked as copied. proxyCopy
    std::shared_ptr<SDBProxy> proxyCopy() override;

    int64_t persistentReferenceCount() const override;
    void incrementPersistentReferenceCount() override;
    /// At 0, loads an auto-deleting record (unless counts are batched) so that its release deletes it.
    void decrementPersistentReferenceCount() override;
    void setPersistentReferenceCount(int64_t count) override;
    /// loadTargetIfNecessaryAfterReferenceCountChange
    void loadTargetIfNecessaryAfterReferenceCountChange();

    /// Loads and asks the record; nil for a dead proxy. valueForKey:
    plat::Value valueForKey(std::string_view key) const override;
    /// Paths ending in "#sdbProxy" or "#sdbProxyHelper" are read without loading when the record is not live;
    /// other paths load. valueForKeyPath:
    plat::Value valueForKeyPath(std::string_view keyPath);
    /// Loads and sets; false for a dead proxy or an unknown name. setValue:forKey:
    bool setValueForKey(const plat::Value& value, std::string_view key);

    /// A stored value (exact stored key, "." paths through references) without loading; the live value when the
    /// record is loaded or registered. valueForKeyWithoutLoadingObject:
    plat::Value valueForKeyWithoutLoadingObject(std::string_view key);
    /// Always from the stored bytes. valuesForKeysWithoutLoadingObject:
    plat::Dictionary valuesForKeysWithoutLoadingObject(const std::vector<std::string>& keys);
    /// The helper registered for the record's class, given the stored bytes; null when none. proxyHelper
    std::shared_ptr<SDBProxyHelper> proxyHelper();

    /// Loads the record, registers the observation on it (nothing when it is missing) and queues the registration
    /// (also for a missing record), holding the observer. addObserver:forKeyPath:options:context:
    void addObserver(std::shared_ptr<sdb::KeyValueObserver> observer, std::string keyPath, uint64_t options,
                     void* context) override;
    /// Unqueues every registration of the observer for the key path and ends as many on a loaded record (one when
    /// none was queued). removeObserver:forKeyPath:
    void removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath) override;
    /// The same for registrations made with `context`. removeObserver:forKeyPath:context:
    void removeObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath, void* context) override;
    /// queueKVORequest:
    void queueKVORequest(SDBQueuedKVORequest request);
    /// removeQueuedKVORequestForObserver:keyPath:
    void removeQueuedKVORequestForObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath);
    /// removeQueuedKVORequestForObserver:keyPath:context:
    void removeQueuedKVORequestForObserver(const sdb::KeyValueObserver* observer, std::string_view keyPath,
                                           void* context);
    /// The registrations made through the proxy, in registration order. queuedKVORequests
    std::span<const SDBQueuedKVORequest> queuedKVORequests() const;

    /// Takes the queued observations off a record that others keep alive.
    ~SDBProxy() override;

private:
    SDBProxy(std::shared_ptr<SDBContext> context, std::string_view storageKey, char* keyBytes,
             const sdb::ClassInfo* targetClass);
    bool recordIsLive() const;
    const plat::Data* storedData();

    std::shared_ptr<SDBContext> context_;
    std::string_view key_;  // bytes placed right after the proxy, in the same allocation
    mutable std::string storageKeyString_;  // empty until storageKey() is asked
    const sdb::ClassInfo* targetClass_ = nullptr;
    std::shared_ptr<SDBObject> target_;
    std::optional<plat::Data> targetData_;
    // Made on the first registration: most proxies are never observed.
    std::unique_ptr<std::vector<SDBQueuedKVORequest>> queuedKVORequests_;
    bool isCopiedProxy_ = false;
};
