// A folder of the old version's outline trees: its members (old items or their proxies, events, reports and further
// groups) in display order, with its title, identifier and flags.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/Uuid.h"
#include "platform/Value.h"

inline constexpr const char* kLKTrashGroupIdentifier = "Trash";

/// Made by the legacy data manager's tree loaders; used on one thread at a time.
class LKTreeItemGroup : public plat::Object, public sdb::KeyValueCoding {
public:
    /// initWithTitle: a new group with a new UUID string and no members.
    static std::shared_ptr<LKTreeItemGroup> initWithTitle(const std::string& title) {
        auto g = std::make_shared<LKTreeItemGroup>();
        g->title = title;
        return g;
    }
    std::string className() const override { return "LKTreeItemGroup"; }
    plat::Value valueForKey(std::string_view key) const override;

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

private:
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
    bool isCollapsible() const { return collapsible_; }
    void setCollapsible(bool v) { collapsible_ = v; }
    plat::Array pasteboardTypes;

private:
    bool collapsible_ = false;
};
