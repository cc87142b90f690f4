// Stand-ins for rows of the old store inside the outline trees: a proxy holds the row (or its ID to fetch it
// again); an item proxy is the member of a smart group, in transactions mode one found sale of the item.
#pragma once

#include <memory>
#include <optional>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/QFError.h"
#include "platform/Value.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

class LKSmartGroup;

class LKProxyObject : public plat::Object, public sdb::KeyValueCoding {
public:
    /// A proxy that fetches its object by ID from the context on every use. REQUIRES: both ("Invalid parameter not
    /// satisfying: inManagedObjectID", "... inContext").
    /// initWithProxiedManagedObjectID:context:
    static std::shared_ptr<LKProxyObject> initWithProxiedManagedObjectID(
        const std::optional<plat::cd::ObjectID>& objectID, std::shared_ptr<plat::cd::ManagedObjectContext> context);
    std::string className() const override { return "LKProxyObject"; }
    /// The proxied object's values; the proxy's own properties under their names.
    plat::Value valueForKey(std::string_view key) const override;
    /// The object held, else the context's object for the kept ID (nullptr when it is gone). proxiedObject
    std::shared_ptr<plat::cd::ManagedObject> object() const;
    bool isProxy() const { return true; }

    std::shared_ptr<plat::cd::ManagedObject> proxiedObject;
    std::optional<plat::cd::ObjectID> managedObjectID;
    std::shared_ptr<plat::cd::ManagedObjectContext> managedObjectContext;
};

class LKEbayItemProxy : public LKProxyObject {
public:
    /// A proxy holding the object. REQUIRES: an object ("Invalid parameter not satisfying: nil != inObject").
    /// initWithProxiedObject:
    static std::shared_ptr<LKEbayItemProxy> initWithProxiedObject(std::shared_ptr<plat::cd::ManagedObject> object) {
        QF_ASSERT_MSG(object != nullptr, "Invalid parameter not satisfying: nil != inObject");
        auto p = std::make_shared<LKEbayItemProxy>();
        p->managedObjectID = object ? std::optional(object->objectID()) : std::nullopt;
        p->proxiedObject = std::move(object);
        return p;
    }
    std::string className() const override { return "LKEbayItemProxy"; }
    plat::Value valueForKey(std::string_view key) const override;
    /// YES for "LKEbayItem" (the proxy stands for an old item) and for the proxy's own classes.
    bool isKindOfClass(std::string_view className) const {
        return className == "LKEbayItem" || className == "LKEbayItemProxy" || className == "LKProxyObject";
    }
    /// The sale the proxy stands for in a smart group's transactions mode (nullptr when the group has not found
    /// both lists). REQUIRES: transactions mode ("Must be in transaction mode if asked for trasnaction").
    std::shared_ptr<plat::cd::ManagedObject> representedTransaction() const;
    /// The sale's "name (user ID)", or the item's title without a sale.
    plat::Value transactionTitle() const;
    /// "transaction-small" in transactions mode, none otherwise (image).
    std::optional<std::string> imageName() const;
    /// The smart group the proxy belongs to (held weakly: the group holds its members).
    std::weak_ptr<LKSmartGroup> smartGroup;
    std::optional<uint64_t> transactionIndex;
};
