// Searches, member changes, walks and the archive of the old outline tree's groups.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "LK6_Sources/LKTreeItemGroup.h"
#include "platform/Format.h"
#include "platform/Text.h"

using plat::Value;

namespace {

// Gives null for a value that is not a group, which is how the walks below tell subgroups from
// plain members.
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
    // Both titles are folded before comparing, so titles that differ only in what folding removes
    // count as equal and give 0.
    std::string a = plat::foldedString(title), b = plat::foldedString(other.title);
    return a < b ? -1 : a > b ? 1 : 0;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::groupWithIdentifier(const std::string& wanted) const {
    std::shared_ptr<LKTreeItemGroup> found;
    // The walk starts below this group, so its own identifier is never tested. Groups without an
    // identifier cannot match, and returning false at the first hit ends the whole walk.
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        if (group->identifier == std::optional<std::string>(wanted)) found = group;
        return !found;
    });
    return found;
}

std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::groupWithUniqueID(const std::string& wanted) const {
    std::shared_ptr<LKTreeItemGroup> found;
    // As with identifiers, the first match in pre-order wins and this group itself is not a
    // candidate.
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        if (group->uniqueID == wanted) found = group;
        return !found;
    });
    return found;
}

// The first group in pre-order (this one included) holding the very object is the one a depth-first search that
// tests a group's own members before its subgroups finds.
std::shared_ptr<LKTreeItemGroup> LKTreeItemGroup::parentGroupForItem(const Value& item) {
    auto holds = [&](const LKTreeItemGroup& g) {
        return std::any_of(g.items_.begin(), g.items_.end(), [&](const Value& member) { return same(member, item); });
    };
    // shared_from_this needs the group to be owned by a shared_ptr already, so this must not be
    // called on a group built on the stack.
    if (holds(*this)) return std::static_pointer_cast<LKTreeItemGroup>(shared_from_this());
    std::shared_ptr<LKTreeItemGroup> found;
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        if (holds(*group)) found = group;
        return !found;
    });
    return found;
}

bool LKTreeItemGroup::hasSubitemDeep(const Value& item) const {
    auto holds = [&](const LKTreeItemGroup& g) {
        return std::any_of(g.items_.begin(), g.items_.end(), [&](const Value& member) { return same(member, item); });
    };
    if (holds(*this)) return true;
    bool found = false;
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        // Overwriting found at each step is harmless because the walk stops as soon as it turns
        // true.
        found = holds(*group);
        return !found;
    });
    return found;
}

// Returns the direct member whose subtree holds the item, not the group that holds it. If this
// group contains A, A contains B and B contains x, the answer for x is A. An item held only by
// this group itself gives nullptr.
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
    // An index at or past the end appends instead of failing: index 7 in a group of 3 members puts
    // the item at position 3.
    if (index < items_.size()) {
        items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), item);
    } else {
        items_.push_back(item);
    }
    filterItemsIfNeeded();
}

void LKTreeItemGroup::insertItems(const plat::Array& items, uint64_t index) {
    // The index moves on with each item, which keeps their order: inserting a and b at 1 into [x,
    // y] gives [x, a, b, y]. With a fixed index they would come out reversed.
    for (const auto& item : items) insertItem(item, index++);
}

void LKTreeItemGroup::removeItem(const Value& item) {
    QF_ASSERT_MSG(containsItem(item), "cannot remove item that is not contained in group");
    // Erases every occurrence of the very object, not just the first one.
    std::erase_if(items_, [&](const Value& member) { return same(member, item); });
    filterItemsIfNeeded();
}

void LKTreeItemGroup::removeItems(const plat::Array& items) {
    // Members are compared with the values' own equality here, whereas removeItem compares with
    // same().
    std::erase_if(items_, [&](const Value& member) { return std::find(items.begin(), items.end(), member) != items.end(); });
}

void LKTreeItemGroup::deleteItemsDeep(const plat::Array& items) {
    if (items.empty()) return;
    // Groups in the list are dropped from the deletion, so only plain members disappear and the
    // tree of groups stays intact. The walk below relies on this: it keeps pointers into the
    // groups it is reading, which removing a group could leave dangling.
    plat::Array plain;
    for (const auto& item : items) {
        if (!groupOf(item)) plain.push_back(item);
    }
    // Each group loses the elements before the walk reads its members.
    removeItems(plain);
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        group->removeItems(plain);
        return true;
    });
}

bool LKTreeItemGroup::containsItem(const Value& item) const {
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

uint64_t LKTreeItemGroup::indexOfItem(const Value& item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    // UINT64_MAX stands for "not found", and of several equal members the first index is given.
    // Passed on to insertItem, that value appends.
    return it == items_.end() ? UINT64_MAX : static_cast<uint64_t>(it - items_.begin());
}

// Flattens the tree in reading order: [a, G[b, c], d] gives a, b, c, d, and an empty group adds
// nothing. membersOf must return a reference to an array the group owns, because the stack keeps
// its address after the call.
plat::Array LKTreeItemGroup::plainItemsDeep(const plat::Array& (*membersOf)(const LKTreeItemGroup&)) const {
    // In order, each group's members in place of the group: an explicit stack of the member lists being read.
    plat::Array out;
    std::vector<std::pair<const plat::Array*, size_t>> stack{{&membersOf(*this), 0}};
    while (!stack.empty()) {
        auto& [members, next] = stack.back();
        if (next == members->size()) {
            stack.pop_back();
            continue;
        }
        // The position is advanced before a subgroup is pushed, since growing the stack may move
        // its entries and invalidate next. The member reference points into the group's array, not
        // the stack, and stays valid.
        const Value& member = (*members)[next++];
        if (auto group = groupOf(member)) {
            stack.emplace_back(&membersOf(*group), 0);
        } else {
            out.push_back(member);
        }
    }
    return out;
}

plat::Array LKTreeItemGroup::allPlainItemsDeep() const {
    // The explicit return type is needed: a deduced one would be a copy of the array and would not
    // fit the function pointer.
    return plainItemsDeep([](const LKTreeItemGroup& g) -> const plat::Array& { return g.items_; });
}

plat::Array LKTreeItemGroup::allFilteredPlainItemsDeep() const {
    // The walk descends through the filtered lists alone, so a group missing from its parent's
    // filteredItems hides everything beneath it, whatever its own list holds.
    return plainItemsDeep([](const LKTreeItemGroup& g) -> const plat::Array& { return g.filteredItems; });
}

std::vector<std::shared_ptr<LKTreeItemGroup>> LKTreeItemGroup::allGroupsDeep() {
    // This group comes first, then the groups below in pre-order, so a parent precedes its
    // subgroups in the result.
    std::vector<std::shared_ptr<LKTreeItemGroup>> out{std::static_pointer_cast<LKTreeItemGroup>(shared_from_this())};
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        out.push_back(group);
        return true;
    });
    return out;
}

std::vector<std::shared_ptr<LKTreeItemGroup>> LKTreeItemGroup::allGroupsDeepWithIndentationLevel(int64_t level) {
    pathIndentationLevel = level;
    std::vector<std::shared_ptr<LKTreeItemGroup>> out{std::static_pointer_cast<LKTreeItemGroup>(shared_from_this())};
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t depth) {
        // Besides listing the groups, the walk stores each one's level. Called with level 2, this
        // group gets 2, its direct subgroups 3 and theirs 4.
        group->pathIndentationLevel = level + depth;
        out.push_back(group);
        return true;
    });
    return out;
}

void LKTreeItemGroup::setItemsArrayIsDirtyDeep(bool dirty) {
    itemsArrayIsDirty = dirty;
    forEachGroupBelow([&](const std::shared_ptr<LKTreeItemGroup>& group, int64_t) {
        group->itemsArrayIsDirty = dirty;
        return true;
    });
}

// Visits the groups below this one in pre-order, with depth 1 for direct members; this group is
// not visited. Returning false ends the entire walk, not just the current branch. A visitor may
// change the members of the group it is given, but must not alter the lists of the groups above
// it, which are still being read. Membership must form no cycle, or the walk would not end.
void LKTreeItemGroup::forEachGroupBelow(
    const std::function<bool(const std::shared_ptr<LKTreeItemGroup>&, int64_t depth)>& visit) const {
    struct Level {
        const plat::Array* members;
        size_t next;
        int64_t depth;
    };
    std::vector<Level> stack{{&items_, 0, 1}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.members->size()) {
            stack.pop_back();
            continue;
        }
        // Depth and group are copied out and the position advanced before the visit and the push,
        // as the push may move the entry top refers to.
        int64_t depth = top.depth;
        auto group = groupOf((*top.members)[top.next++]);
        if (!group) continue;
        if (!visit(group, depth)) return;
        // Read after the visit, which may have changed the group's own members.
        stack.push_back({&group->items_, 0, depth + 1});
    }
}

LKTreeItemGroup::~LKTreeItemGroup() {
    // The member groups are taken out and ended here one after another: a group whose last holder is this walk
    // gives up its own member groups to the walk first, so ending a deep tree never recurses through the levels.
    std::vector<Value> pending;
    auto takeGroups = [&pending](plat::Array& members) {
        for (auto& member : members) {
            // Only groups are moved out; plain members stay behind and end with their array.
            if (groupOf(member)) pending.push_back(std::move(member));
        }
    };
    takeGroups(items_);
    // The filtered list can hold the same groups as items_, so it has to be emptied as well or it
    // would still end them recursively.
    takeGroups(filteredItems);
    while (!pending.empty()) {
        Value last = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means that last is the only holder. A group found in both lists is queued
        // twice: the first time the count is 2 and only that reference is dropped, the second time
        // it is 1 and its subgroups are taken over. A group still held elsewhere keeps its
        // members.
        if (last.object()->use_count() == 1) {
            // The cast needs no check, since takeGroups queues nothing but groups.
            auto* group = static_cast<LKTreeItemGroup*>(last.object()->get());
            takeGroups(group->items_);
            takeGroups(group->filteredItems);
        }
    }
}

void LKTreeItemGroup::decodeGroupKeys(plat::KeyedUnarchiver& coder) {
    Value items = coder.decodeObjectForKey("items");
    // A missing or differently typed entry gives an empty group instead of a failure.
    items_ = items.array() ? *items.array() : plat::Array{};
    Value t = coder.decodeObjectForKey("title");
    title = t.stringValue();
    isExpanded = coder.decodeBoolForKey("isExpanded");
    Value id = coder.decodeObjectForKey("identifier");
    identifier = id.string() ? std::optional(*id.string()) : std::nullopt;
    Value unique = coder.decodeObjectForKey("uniqueID");
    // Without an archived string the group keeps the uniqueID it already has, whereas a missing
    // identifier is cleared.
    if (unique.string()) uniqueID = *unique.string();
    shareGroup = coder.decodeBoolForKey("shareGroup");
    // The filtered list is not part of the archive, so a decoded group starts without one.
    filteredItems.clear();
}

void LKTreeItemGroup::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeArrayAsClass(items_, {"NSMutableArray", "NSArray", "NSObject"}, "items");
    coder.encodeObject(Value(title), "title");
    coder.encodeBool(isExpanded, "isExpanded");
    // An unset identifier is written as nil, which decodeGroupKeys turns back into an unset one.
    coder.encodeObject(identifier ? Value(*identifier) : Value(), "identifier");
    coder.encodeObject(Value(uniqueID), "uniqueID");
    coder.encodeBool(shareGroup, "shareGroup");
}

void LKTreeCategoryGroup::encodeWithCoder(plat::KeyedArchiver& coder) const {
    // The base class writes the shared keys, and the two below are added to them. The names must
    // match those read in initWithCoder, or the values are lost on reading.
    LKTreeItemGroup::encodeWithCoder(coder);
    coder.encodeObject(Value(pasteboardTypes), "pasteboardTypes");
    coder.encodeBool(collapsible_, "isCollapsible");
}

Value LKTreeItemGroup::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto group = std::make_shared<LKTreeItemGroup>();
    group->decodeGroupKeys(coder);
    return Value(group);
}

Value LKTreeCategoryGroup::initWithCoder(plat::KeyedUnarchiver& coder) {
    // The category type is created before the shared keys are decoded, so decodeGroupKeys fills
    // the object that is returned.
    auto group = std::make_shared<LKTreeCategoryGroup>();
    group->decodeGroupKeys(coder);
    Value types = coder.decodeObjectForKey("pasteboardTypes");
    group->pasteboardTypes = types.array() ? *types.array() : plat::Array{};
    group->collapsible_ = coder.decodeBoolForKey("isCollapsible");
    return Value(group);
}
