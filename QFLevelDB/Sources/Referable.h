// sdb::Referable: what records and their proxies both answer (identity, class questions, loading, persistent
// reference counts), so that callers and references hold either without knowing which.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/Value.h"

class SDBContext;
class SDBObject;
class SDBProxy;

namespace sdb {

class ClassInfo;
class KeyValueObserver;

/// Base of SDBObject and SDBProxy. Instances travel in plat::Value as objects; two of them are equal when they name
/// the same record (same class or subclass, same uuid) and hash by storage key.
class Referable : public plat::Object, public KeyValueCoding {
public:
    /// The record's uuid.
    virtual std::string uuid() const = 0;
    /// "/obj/" + class name + "/" + uuid.
    virtual const std::string& storageKey() const = 0;
    virtual std::shared_ptr<SDBContext> context() const = 0;
    /// The class of the record (for a proxy: named by its storage key, looked up in the class registry); null for
    /// a proxy whose class is not registered.
    virtual const ClassInfo* recordClassInfo() const = 0;
    virtual bool isProxy() const = 0;
    /// The record itself, or a proxy's record loaded on first use (null when it is missing). targetObject
    virtual std::shared_ptr<SDBObject> targetObject() = 0;
    /// targetLoaded
    virtual bool targetLoaded() const = 0;
    /// releaseTarget
    virtual void releaseTarget() = 0;
    /// isCopiedProxy
    virtual bool isCopiedProxy() const = 0;
    /// A proxy of the record (a proxy answers itself). proxy
    virtual std::shared_ptr<SDBProxy> proxy() = 0;
    /// proxyCopy
    virtual std::shared_ptr<SDBProxy> proxyCopy() = 0;
    /// persistentReferenceCount
    virtual int64_t persistentReferenceCount() const = 0;
    /// incrementPersistentReferenceCount
    virtual void incrementPersistentReferenceCount() = 0;
    /// decrementPersistentReferenceCount
    virtual void decrementPersistentReferenceCount() = 0;
    /// setPersistentReferenceCount:
    virtual void setPersistentReferenceCount(int64_t count) = 0;

    /// Tells `observer` of every tracked change of the property the key path starts with (the value at the whole
    /// path is reported), with the change dictionary the options ask for (SDBKeyValueObserving.h). A record holds
    /// its observers weakly; a proxy holds them strongly and keeps the registration across releaseTarget and the
    /// next load. Changes made with tracking off are not announced. addObserver:forKeyPath:options:context:
    virtual void addObserver(std::shared_ptr<KeyValueObserver> observer, std::string keyPath, uint64_t options,
                             void* context) = 0;
    /// Ends one registration of `observer` for the key path (a proxy: all of them). removeObserver:forKeyPath:
    virtual void removeObserver(const KeyValueObserver* observer, std::string_view keyPath) = 0;
    /// The same for registrations made with `context`. removeObserver:forKeyPath:context:
    virtual void removeObserver(const KeyValueObserver* observer, std::string_view keyPath, void* context) = 0;

    /// Whether the record's class is `info` or a subclass of it (answered without loading). isKindOfClass:
    bool isKindOfClass(const ClassInfo& info) const;
    /// Whether the record's class is exactly `info`. isMemberOfClass:
    bool isMemberOfClass(const ClassInfo& info) const;
    /// Whether the record's class declares the protocol (by name). conformsToProtocol:
    bool conformsToProtocol(std::string_view protocolName) const;

    /// Same record: `other` is a record or proxy of this record's class or a subclass with the same uuid.
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;
};

}  // namespace sdb
