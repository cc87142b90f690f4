// Stand-ins for rows of the old store inside the outline trees: a proxy holds the row (or its ID to fetch it
// again); an item proxy is the member of a smart group, in transactions mode one found sale of the item.
#pragma once

#include <memory>
#include <optional>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/Value.h"
#include "platform/coredata/ManagedObject.h"

class LKSmartGroup;

class LKProxyObject : public plat::Object, public sdb::KeyValueCoding {
public:
    std::string className() const override { return "LKProxyObject"; }
    /// The proxied object's values; the proxy's own properties under their names.
    plat::Value valueForKey(std::string_view key) const override;
    std::shared_ptr<plat::cd::ManagedObject> proxiedObject;
    std::optional<plat::cd::ObjectID> managedObjectID;
};

class LKEbayItemProxy : public LKProxyObject {
public:
    /// initWithProxiedObject:
    static std::shared_ptr<LKEbayItemProxy> initWithProxiedObject(std::shared_ptr<plat::cd::ManagedObject> object) {
        auto p = std::make_shared<LKEbayItemProxy>();
        p->managedObjectID = object ? std::optional(object->objectID()) : std::nullopt;
        p->proxiedObject = std::move(object);
        return p;
    }
    std::string className() const override { return "LKEbayItemProxy"; }
    plat::Value valueForKey(std::string_view key) const override;
    /// The smart group the proxy belongs to (held weakly: the group holds its members).
    std::weak_ptr<LKSmartGroup> smartGroup;
    std::optional<uint64_t> transactionIndex;
};
