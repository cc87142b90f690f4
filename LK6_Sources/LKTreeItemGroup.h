// A folder of the old version's outline trees: its members (old items or their proxies, events, reports and further
// groups) in display order, with its title, identifier and flags.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Uuid.h"
#include "platform/Value.h"

// Shared with the other layer that names the trash groups; whichever header comes first defines it.
#ifndef LK_TRASH_GROUP_IDENTIFIER_DEFINED
#define LK_TRASH_GROUP_IDENTIFIER_DEFINED
inline constexpr const char* kLKTrashGroupIdentifier = "Trash";
#endif

/// Made by the legacy data manager's tree loaders; used on one thread at a time.
class LKTreeItemGroup : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// Takes apart the groups only this one holds without recursing, however deep the tree.
    ~LKTreeItemGroup() override;
    /// initWithTitle: a new group with a new UUID string and no members.
    static std::shared_ptr<LKTreeItemGroup> initWithTitle(const std::string& title) {
        auto g = std::make_shared<LKTreeItemGroup>();
        g->title = title;
        return g;
    }
    /// treeItemGroupWithTitle:
    static std::shared_ptr<LKTreeItemGroup> treeItemGroupWithTitle(const std::string& title) { return initWithTitle(title); }
    std::string className() const override { return "LKTreeItemGroup"; }
    /// "<%@: %#lx, title: %@, identifier: %@, items: %ld>"
    std::string description() const override;
    plat::Value valueForKey(std::string_view key) const override;
    /// Whether the folder is shown open (a category group that cannot collapse always is).
    virtual bool expanded() const { return isExpanded; }
    /// The titles compared without regard to letter case (-1, 0, 1). compareByName:
    int compareByName(const LKTreeItemGroup& other) const;

    // Searches below the group (depth first, a member group before the next member; the group itself is not
    // tested). Identity: parentGroupForItem, hasSubitemDeep, removeItem; equality: containsItem, indexOfItem,
    // removeItems.
    /// groupWithIdentifier:
    std::shared_ptr<LKTreeItemGroup> groupWithIdentifier(const std::string& identifier) const;
    /// groupWithUniqueID:
    std::shared_ptr<LKTreeItemGroup> groupWithUniqueID(const std::string& uniqueID) const;
    /// The group (this one or one below) that holds the very object. parentGroupForItem:
    std::shared_ptr<LKTreeItemGroup> parentGroupForItem(const plat::Value& item);
    /// hasSubitemDeep:
    bool hasSubitemDeep(const plat::Value& item) const;
    /// The first member group that holds the item, directly or below. immediateSubgroupContainingItem:
    std::shared_ptr<LKTreeItemGroup> immediateSubgroupContainingItem(const plat::Value& item) const;

    // Members.
    void addItem(const plat::Value& item);
    void addItems(const plat::Array& items);
    /// Appends when the index is not below the member count. insertItem:atIndex:
    void insertItem(const plat::Value& item, uint64_t index);
    /// insertItems:atIndex:
    void insertItems(const plat::Array& items, uint64_t index);
    /// REQUIRES: a member equal to it ("cannot remove item that is not contained in group"); removes the very
    /// object. removeItem:
    void removeItem(const plat::Value& item);
    /// Removes every member equal to an element. removeItems:
    void removeItems(const plat::Array& items);
    /// Removes the elements that are no groups here and in every group below. deleteItemsDeep:
    void deleteItemsDeep(const plat::Array& items);
    plat::Value itemAtIndex(uint64_t index) const { return index < items_.size() ? items_[index] : plat::Value(); }
    plat::Value lastItem() const { return items_.empty() ? plat::Value() : items_.back(); }
    bool containsItem(const plat::Value& item) const;
    /// The position of the first equal member; UINT64_MAX (not found) otherwise. indexOfItem:
    uint64_t indexOfItem(const plat::Value& item) const;
    void filterItemsIfNeeded() {}

    // Walks.
    /// The members that are no groups, each group replaced by its own plain members, in order.
    plat::Array allPlainItemsDeep() const;
    plat::Array allFilteredPlainItemsDeep() const;
    /// This group, then every group below (pre-order).
    std::vector<std::shared_ptr<LKTreeItemGroup>> allGroupsDeep();
    /// The same, setting each group's pathIndentationLevel to its depth plus the level.
    /// allGroupsDeepWithIndentationLevel:
    std::vector<std::shared_ptr<LKTreeItemGroup>> allGroupsDeepWithIndentationLevel(int64_t level);
    /// setItemsArrayIsDirtyDeep:
    void setItemsArrayIsDirtyDeep(bool dirty);

    /// The group of an archive ("LKTreeItemGroup"): "items", "title", "isExpanded", "identifier", "uniqueID" (a
    /// new one when missing), "shareGroup".
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);
    /// Those keys ("items" as a mutable array). Members that cannot be archived (old items, proxies) make the
    /// archiver fail with its error. encodeWithCoder:
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    std::vector<std::string> archivedClassNames() const override { return {"LKTreeItemGroup", "NSObject"}; }

    const plat::Array& items() const { return items_; }
    const plat::Array& children() const { return items_; }
    /// Replaces the members and marks the list dirty.
    void setItems(plat::Array items) {
        items_ = std::move(items);
        itemsArrayIsDirty = true;
    }
    void setChildren(plat::Array items) { setItems(std::move(items)); }
    uint64_t itemCount() const { return items_.size(); }

    std::string title;
    bool isExpanded = false;
    std::optional<std::string> identifier;
    std::string uniqueID = plat::newUUIDString();
    bool shareGroup = false;
    plat::Array filteredItems;
    int64_t pathIndentationLevel = 0;
    bool itemsArrayIsDirty = false;

protected:
    /// Visits the groups below this one (not itself) depth first, a member group before the next member, with
    /// their depth below it (1 for its own member groups); the visit answers false to stop. Iterative: the tree's
    /// depth costs heap, never stack. The visit may change the visited group's members, no others.
    void forEachGroupBelow(
        const std::function<bool(const std::shared_ptr<LKTreeItemGroup>&, int64_t depth)>& visit) const;
    /// Reads the group keys of an archive into the group.
    void decodeGroupKeys(plat::KeyedUnarchiver& coder);

private:
    plat::Array plainItemsDeep(const plat::Array& (*membersOf)(const LKTreeItemGroup&)) const;
    plat::Array items_;
};

/// A category group of the old trees (the roots of the event and report trees): a group that may be collapsible.
class LKTreeCategoryGroup : public LKTreeItemGroup {
public:
    static std::shared_ptr<LKTreeCategoryGroup> initWithTitle(const std::string& title) {
        auto g = std::make_shared<LKTreeCategoryGroup>();
        g->title = title;
        return g;
    }
    std::string className() const override { return "LKTreeCategoryGroup"; }
    plat::Value valueForKey(std::string_view key) const override;
    bool expanded() const override { return !collapsible_ || isExpanded; }
    /// The group keys, then "pasteboardTypes" and "isCollapsible".
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);
    /// The group keys, then "pasteboardTypes" and "isCollapsible". encodeWithCoder:
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    std::vector<std::string> archivedClassNames() const override {
        return {"LKTreeCategoryGroup", "LKTreeItemGroup", "NSObject"};
    }
    bool isCollapsible() const { return collapsible_; }
    void setCollapsible(bool v) { collapsible_ = v; }
    plat::Array pasteboardTypes;

private:
    bool collapsible_ = false;
};
