// Searches, member changes, walks and the archive of the old outline tree's groups.
#include <algorithm>
#include <cstdint>

#include "LK6_Sources/LKTreeItemGroup.h"
#include "platform/Format.h"
#include "platform/Text.h"

using plat::Value;

namespace {

std::shared_ptr<LKTreeItemGroup> groupOf(const Value& v) { return v.objectAs<LKTreeItemGroup>(); }

/// The very object: the same object for objects, equal values otherwise.
bool same(const Value& a, const Value& b) {
    if (a.isObject() || b.isObject()) return a.isObject() && b.isObject() && a.object()->get() == b.object()->get();
    return a == b;
}

}  // namespace

std::string LKTreeItemGroup::description() const {
    return plat::format("<%@: %#lx, title: %@, identifier: %@, items: %ld>", className(),
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), title,
                        identifier ? Value(*identifier) : Value(), static_cast<long>(items_.size()));
}

int LKTreeItemGroup::compareByName(const LKTreeItemGroup& other) const {
    std::string a = plat::foldedString(title), b = plat::foldedString(other.title);
    return a < b ? -1 : a > b ? 1 : 0;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::groupWithIdentifier(const std::string& wanted) const {
    for (const auto& member : items_) {
        auto group = groupOf(member);
        if (!group) continue;
        if (group->identifier == std::optional<std::string>(wanted)) return group;
        if (auto below = group->groupWithIdentifier(wanted)) return below;
    }
    return nullptr;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::groupWithUniqueID(const std::string& wanted) const {
    for (const auto& member : items_) {
        auto group = groupOf(member);
        if (!group) continue;
        if (group->uniqueID == wanted) return group;
        if (auto below = group->groupWithUniqueID(wanted)) return below;
    }
    return nullptr;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::parentGroupForItem(const Value& item) {
    for (const auto& member : items_) {
        if (same(member, item)) return std::static_pointer_cast<LKTreeItemGroup>(shared_from_this());
    }
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) {
            if (auto found = group->parentGroupForItem(item)) return found;
        }
    }
    return nullptr;
}

bool LKTreeItemGroup::hasSubitemDeep(const Value& item) const {
    for (const auto& member : items_) {
        if (same(member, item)) return true;
        if (auto group = groupOf(member); group && group->hasSubitemDeep(item)) return true;
    }
    return false;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::immediateSubgroupContainingItem(const Value& item) const {
    for (const auto& member : items_) {
        if (auto group = groupOf(member); group && group->hasSubitemDeep(item)) return group;
    }
    return nullptr;
}

void LKTreeItemGroup::addItem(const Value& item) {
    items_.push_back(item);
    filterItemsIfNeeded();
}

void LKTreeItemGroup::addItems(const plat::Array& items) {
    items_.insert(items_.end(), items.begin(), items.end());
    filterItemsIfNeeded();
}

void LKTreeItemGroup::insertItem(const Value& item, uint64_t index) {
    if (index < items_.size()) {
        items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), item);
    } else {
        items_.push_back(item);
    }
    filterItemsIfNeeded();
}

void LKTreeItemGroup::insertItems(const plat::Array& items, uint64_t index) {
    for (const auto& item : items) insertItem(item, index++);
}

void LKTreeItemGroup::removeItem(const Value& item) {
    QF_ASSERT_MSG(containsItem(item), "cannot remove item that is not contained in group");
    std::erase_if(items_, [&](const Value& member) { return same(member, item); });
    filterItemsIfNeeded();
}

void LKTreeItemGroup::removeItems(const plat::Array& items) {
    std::erase_if(items_, [&](const Value& member) { return std::find(items.begin(), items.end(), member) != items.end(); });
}

void LKTreeItemGroup::deleteItemsDeep(const plat::Array& items) {
    if (items.empty()) return;
    plat::Array plain;
    for (const auto& item : items) {
        if (!groupOf(item)) plain.push_back(item);
    }
    removeItems(plain);
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) group->deleteItemsDeep(items);
    }
}

bool LKTreeItemGroup::containsItem(const Value& item) const {
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

uint64_t LKTreeItemGroup::indexOfItem(const Value& item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? UINT64_MAX : static_cast<uint64_t>(it - items_.begin());
}

plat::Array LKTreeItemGroup::allPlainItemsDeep() const {
    plat::Array out;
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) {
            auto below = group->allPlainItemsDeep();
            out.insert(out.end(), below.begin(), below.end());
        } else {
            out.push_back(member);
        }
    }
    return out;
}

plat::Array LKTreeItemGroup::allFilteredPlainItemsDeep() const {
    plat::Array out;
    for (const auto& member : filteredItems) {
        if (auto group = groupOf(member)) {
            auto below = group->allFilteredPlainItemsDeep();
            out.insert(out.end(), below.begin(), below.end());
        } else {
            out.push_back(member);
        }
    }
    return out;
}

std::vector<std::shared_ptr<LKTreeItemGroup>> LKTreeItemGroup::allGroupsDeep() {
    std::vector<std::shared_ptr<LKTreeItemGroup>> out{std::static_pointer_cast<LKTreeItemGroup>(shared_from_this())};
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) {
            auto below = group->allGroupsDeep();
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    return out;
}

std::vector<std::shared_ptr<LKTreeItemGroup>> LKTreeItemGroup::allGroupsDeepWithIndentationLevel(int64_t level) {
    pathIndentationLevel = level;
    std::vector<std::shared_ptr<LKTreeItemGroup>> out{std::static_pointer_cast<LKTreeItemGroup>(shared_from_this())};
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) {
            auto below = group->allGroupsDeepWithIndentationLevel(level + 1);
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    return out;
}

void LKTreeItemGroup::setItemsArrayIsDirtyDeep(bool dirty) {
    itemsArrayIsDirty = dirty;
    for (const auto& member : items_) {
        if (auto group = groupOf(member)) group->setItemsArrayIsDirtyDeep(dirty);
    }
}

void LKTreeItemGroup::decodeGroupKeys(plat::KeyedUnarchiver& coder) {
    Value items = coder.decodeObjectForKey("items");
    items_ = items.array() ? *items.array() : plat::Array{};
    Value t = coder.decodeObjectForKey("title");
    title = t.stringValue();
    isExpanded = coder.decodeBoolForKey("isExpanded");
    Value id = coder.decodeObjectForKey("identifier");
    identifier = id.string() ? std::optional(*id.string()) : std::nullopt;
    Value unique = coder.decodeObjectForKey("uniqueID");
    if (unique.string()) uniqueID = *unique.string();
    shareGroup = coder.decodeBoolForKey("shareGroup");
    filteredItems.clear();
}

Value LKTreeItemGroup::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto group = std::make_shared<LKTreeItemGroup>();
    group->decodeGroupKeys(coder);
    return Value(group);
}

Value LKTreeCategoryGroup::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto group = std::make_shared<LKTreeCategoryGroup>();
    group->decodeGroupKeys(coder);
    Value types = coder.decodeObjectForKey("pasteboardTypes");
    group->pasteboardTypes = types.array() ? *types.array() : plat::Array{};
    group->collapsible_ = coder.decodeBoolForKey("isCollapsible");
    return Value(group);
}
