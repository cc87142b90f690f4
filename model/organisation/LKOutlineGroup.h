// LKOutlineGroup: the stored folder of every outline tree (section roots, smart-group roots, trash groups, user
// folders, the text-block and mail-template trees).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "model/organisation/LKOutlineGroupProtocol.h"

/// A folder of an outline tree. The tree is stored twice over: the group holds its members in order in `children`
/// (plain proxies), each member holds the group's UUID in `parentGroupUUID`; the insert and remove operations update
/// both sides and the members' persistent reference counts (one count per membership). Never deleted
/// automatically. Used on the thread of its context.
class LKOutlineGroup : public sdb::Record<LKOutlineGroup, SDBObject>,
                       public LKOutlineItemProtocol,
                       public LKOutlineGroupProtocol {
public:
    using Node = std::shared_ptr<sdb::Referable>;

    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// A new group (written once at creation, the title stored by the next save). initWithContext:title:
    static std::shared_ptr<LKOutlineGroup> create(const std::shared_ptr<SDBContext>& context,
                                                  std::optional<std::string> title);

    // ------------------------------------------------------------------------------------------- properties
    // Setters store the value and neither save nor touch members.

    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKOutlineGroup::setTitle>(title_, std::move(v)); }
    bool isExpanded() const override { return isExpanded_; }
    void setIsExpanded(bool v) override { assign<&LKOutlineGroup::setIsExpanded>(isExpanded_, v); }
    std::optional<std::string> identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> v) { assign<&LKOutlineGroup::setIdentifier>(identifier_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKOutlineGroup::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }
    /// nil and empty both mean no members. children
    std::optional<plat::Array> children() const { return children_; }
    void setChildren(std::optional<plat::Array> v) {
        memberKeysValid_ = false;
        assign<&LKOutlineGroup::setChildren>(children_, std::move(v));
    }
    /// Not stored. skipSaveOnChildInserts
    bool skipSaveOnChildInserts() const { return skipSaveOnChildInserts_; }
    void setSkipSaveOnChildInserts(bool v) { skipSaveOnChildInserts_ = v; }

    // ------------------------------------------------------------------------------------------- members

    plat::Array childrenArray() const override { return children_.value_or(plat::Array()); }
    /// childCount
    uint64_t childCount() const override { return children_ ? children_->size() : 0; }
    /// The member at the index. REQUIRES: index < childCount(). childAtIndex:
    Node childAtIndex(uint64_t index) const;
    /// Answered from the members' storage keys without searching the list. containsChild:
    bool containsChild(const sdb::Referable& node) const;
    /// The first position of the node; NSNotFound at once for a node that is no member. indexOfChild:
    uint64_t indexOfChild(const sdb::Referable& node) const override;

    /// Appends one member; returns its plain proxy. REQUIRES: a node, not a copied proxy, not yet a member.
    /// addChild:saveImmediately:
    Node addChild(const Node& inChildObject, bool saveImmediately = true);
    /// REQUIRES: the node is a member. removeChild:saveImmediately:
    void removeChild(const Node& node, bool saveImmediately = true);
    /// Inserts at the index (appends when the index is not below the count); no duplicate test.
    /// REQUIRES: not a copied proxy. insertChild:atIndex:saveImmediately:
    Node insertChild(const Node& inChild, uint64_t index, bool saveImmediately = true);
    /// Inserts several members in order at the index, saving them and the group. insertChildren:atIndex:
    std::vector<Node> insertChildren(const std::vector<Node>& inChildren, uint64_t index);
    /// Inserts `item` after `after` in after's group, saving. insertItem:inSameGroupAfterItem:
    void insertItemInSameGroupAfterItem(const Node& item, const sdb::Referable& after);
    /// Replaces `children` by the sorted array; does not save. sortChildrenUsingComparator:
    void sortChildrenUsingComparator(const std::function<bool(const Node&, const Node&)>& lessThan);

    // ------------------------------------------------------------------------------------------- the tree

    /// By walking stored parent UUIDs upwards (one keyed read per level). hasChildDeep:
    bool hasChildDeep(const sdb::Referable& node) const;
    /// By searching the subtree. hasChildDeep_slow:
    bool hasChildDeep_slow(const sdb::Referable& node) const;
    /// Some group among `items` holds the item deep. isParentOfItem:containedInItems:
    static bool isParentOfItemContainedInItems(const sdb::Referable& item, const std::vector<Node>& items);
    /// Member UUID -> holder UUID over the whole subtree. childUUIDToParentUUIDDictionaryFromGroup:
    static plat::Dictionary childUUIDToParentUUIDDictionaryFromGroup(const LKOutlineGroup& group);
    /// childUUIDToParentUUIDDictionaryForNodes:
    static plat::Dictionary childUUIDToParentUUIDDictionaryForNodes(const std::vector<Node>& nodes);
    /// The nodes that lie inside no other given group, in order. smallestSetForNodes:
    static std::vector<Node> smallestSetForNodes(const std::vector<Node>& nodes);
    plat::Array allPlainItemsDeep() override;
    plat::Array allItemsDeep() override;
    /// The member of the node's parent group with the node's UUID; null without a parent. itemEqualToItemDeep:
    Node itemEqualToItemDeep(const sdb::Referable& node);
    /// The path from this group down to the node's parent; nil when the node is not below. REQUIRES: a node.
    /// parentGroupsForItem:
    std::optional<std::vector<std::shared_ptr<LKOutlineGroup>>> parentGroupsForItem(const sdb::Referable* inItem);
    /// The group named by the node's parentGroupUUID. parentGroupForItem:
    std::shared_ptr<LKOutlineGroup> parentGroupForItem(const sdb::Referable& node) const;
    std::shared_ptr<SDBObject> parentGroupForNode(const sdb::Referable& node) override {
        return parentGroupForItem(node);
    }
    /// By searching the subtree. parentGroupForItem_slow:
    std::shared_ptr<LKOutlineGroup> parentGroupForItem_slow(const sdb::Referable& node);
    /// Empties the subtree and deletes its records from the database at once (the group itself stays).
    /// deleteAllChildrenDeep
    void deleteAllChildrenDeep();
    /// A saved deep copy of the group and its subtree, every copied member pointing to its copied parent and
    /// finished as its own class finishes a copy (a listing's variations lead to the copied listing, an inventory
    /// item takes a SKU of its own). copyWithZone:
    std::shared_ptr<LKOutlineGroup> copyGroup() const;

    /// The parent UUID of a record or proxy, read without loading a proxy's record; nil when it keeps none.
    static std::optional<std::string> parentUUIDOfNode(sdb::Referable& node);

    // ------------------------------------------------------------------------------------------- outline answers

    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    /// Some member exists. displayItemCount
    bool displayItemCount() const override { return childCount() > 0; }
    /// itemCountString
    std::optional<std::string> itemCountString() const override { return std::to_string(childCount()); }
    /// Full or empty trash, or a folder. outlineViewImage
    plat::Value outlineViewImage() const override;
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    /// Trash titles cannot be edited. titleLabelEditable
    bool titleLabelEditable() const override;
    /// "<LKOutlineGroup: address, title: title>". description
    std::string description() const override;

private:
    bool isTrash() const;
    void replaceChildren(plat::Array children);
    /// The member list changed in place, as replaceChildren changes it (no change notification, the group dirty).
    void didChangeChildrenInPlace();
    /// The storage keys of the members with how often each is a member; made from the list on first use and again
    /// after `children` was replaced.
    const std::unordered_map<std::string, uint32_t>& memberKeys() const;
    void noteMembersAdded(const std::vector<Node>& nodes);
    void fixUpCopiedMembers(LKOutlineGroup& copy) const;

    std::optional<std::string> title_, identifier_, parentGroupUUID_;
    bool isExpanded_ = false;
    bool skipSaveOnChildInserts_ = false;
    std::optional<plat::Array> children_;
    // Kept beside the ordered list so that filing many members into one group does not search or copy the list
    // for each; never stored.
    mutable std::unordered_map<std::string, uint32_t> memberKeys_;
    mutable size_t memberKeysCount_ = 0;
    mutable bool memberKeysValid_ = false;
};
