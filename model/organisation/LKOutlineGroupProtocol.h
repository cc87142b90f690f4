// LKOutlineGroupProtocol: what an outline tree asks of the nodes that have children (outline and smart groups).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "QFLevelDB/Sources/Referable.h"
#include "platform/Value.h"

/// The index answered for a node that is not found. NSNotFound
inline constexpr uint64_t NSNotFound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

class LKOutlineGroup;

/// A node with ordered children. Nodes travel as records or proxies (sdb::Referable).
class LKOutlineGroupProtocol {
public:
    virtual ~LKOutlineGroupProtocol() = default;

    /// Every node below, groups included, pre-order. allItemsDeep
    virtual plat::Array allItemsDeep() = 0;
    /// The leaves below, in display order. allPlainItemsDeep
    virtual plat::Array allPlainItemsDeep() = 0;
    /// The members in order (empty when there are none). children
    virtual plat::Array childrenArray() const = 0;
    /// childCount
    virtual uint64_t childCount() const = 0;
    /// The index of the first member equal to the node; NSNotFound when none. indexOfChild:
    virtual uint64_t indexOfChild(const sdb::Referable& node) const = 0;
    /// isExpanded
    virtual bool isExpanded() const = 0;
    /// setIsExpanded:
    virtual void setIsExpanded(bool expanded) = 0;
    /// The group holding the node, or null. parentGroupForItem:
    virtual std::shared_ptr<SDBObject> parentGroupForNode(const sdb::Referable& node) = 0;
};
