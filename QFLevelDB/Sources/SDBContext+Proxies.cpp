// Proxies handed out by the context, and the table of per-class proxy helpers.
#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/SDBProxyHelper.h"
#include "platform/SystemLog.h"

// Raises on an empty key, but returns null for a key without a record. With allowDeadProxies
// neither lookup is made and the proxy is created regardless; otherwise the disk is asked only if
// no live record is registered.
std::shared_ptr<SDBProxy> SDBContext::proxyObjectForStorageKey(std::string_view storageKey, bool allowDeadProxies) {
    if (storageKey.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inStorageKey");
    // A live record exists whether or not it has reached the disk yet.
    if (!allowDeadProxies && !registeredObjectWithStorageKey(storageKey) &&
        !validateExistenceOfObjectForStorageKey(storageKey)) {
        plat::logf("Could not create proxy for storage key %@", storageKey);
        return nullptr;
    }
    return SDBProxy::create(shared_from_this(), storageKey);
}

std::shared_ptr<SDBProxy> SDBContext::proxyObjectOfClass(const sdb::ClassInfo& classInfo, std::string_view uuid,
                                                         bool allowDeadProxies) {
    // Tested before the key is composed: a key made from a class name and an empty uuid would not
    // itself be empty, and would pass the test in proxyObjectForStorageKey.
    if (uuid.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inUUID");
    return proxyObjectForStorageKey(storageKeyForClassName(classInfo.name(), uuid), allowDeadProxies);
}

// A later helper for the same class name replaces the earlier one. The helper gets only a weak
// link back, as the context owns it.
void SDBContext::registerProxyHelper(std::shared_ptr<SDBProxyHelper> helper, const sdb::ClassInfo& classInfo) {
    if (!helper) return;
    helper->context = weak_from_this();
    proxyHelpers_[classInfo.name()] = std::move(helper);
}

// Looks up the exact class name; a helper registered for a superclass is not found, and the result
// is null.
std::shared_ptr<SDBProxyHelper> SDBContext::proxyHelperForClass(const sdb::ClassInfo& classInfo) const {
    auto it = proxyHelpers_.find(classInfo.name());
    return it == proxyHelpers_.end() ? nullptr : it->second;
}
