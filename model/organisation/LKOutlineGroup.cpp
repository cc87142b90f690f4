// Outline groups: membership on both sides of the tree, deep walks, parents and deep copies.
#include "model/organisation/LKOutlineGroup.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKInventoryItem.h"
#include "model/organisation/LKSmartGroupNode.h"
#include "platform/QFError.h"

namespace {

using Node = LKOutlineGroup::Node;

// Implements a tree whose membership is kept on two sides: the ordered list of proxies in each
// group, and the parentGroupUUID link in members whose class has one. Adding, inserting and
// removing change the list, the member's persistent reference count and its parent link together.
// Upward walks follow the links and downward walks follow the lists, so they agree only while both
// sides are in step. A table of member keys speeds up membership tests and is rebuilt when it no
// longer fits the list. Copying a group first copies the records, then repairs links and lists
// from the top down.
Node nodeOf(const plat::Value& value) { return value.objectAs<sdb::Referable>(); }

/// The member as a loaded group, or null for any other kind of member.
std::shared_ptr<LKOutlineGroup> groupOf(const Node& node) {
    // The class is tested first, so that targetObject is called only for members that are groups.
    if (!node || !node->isKindOfClass(LKOutlineGroup::classInfo())) return nullptr;
    return std::dynamic_pointer_cast<LKOutlineGroup>(node->targetObject());
}

/// Whether the node's class keeps a parent link (answers setParentGroupUUID:), asked without loading.
bool keepsParentLink(const sdb::Referable& node) {
    const sdb::ClassInfo* info = node.recordClassInfo();
    // No class info, no such property and a read-only property all count as keeping no link. Such
    // members can be found from their group but do not lead back to it.
    const sdb::ClassProperty* property = info ? info->property("parentGroupUUID") : nullptr;
    return property && !property->info->isReadOnly();
}

void setParentLink(const std::shared_ptr<SDBObject>& record, const std::optional<std::string>& uuid) {
    // Written by key, so one function serves all record classes; callers first make sure with
    // keepsParentLink that the class has the property. A nil UUID stores an empty value, which
    // clears the link.
    if (record) record->setValueForKey(uuid ? plat::Value(*uuid) : plat::Value(), "parentGroupUUID");
}

void runIgnoringChanges(const std::shared_ptr<SDBContext>& context, const std::function<void()>& block) {
    if (context) {
        context->executeBlockIgnoringKVONotifications(block);
    } else {
        // A group without a context has no notifications to hold back, but the change itself must
        // still be made.
        block();
    }
}

bool isCopiedProxyNode(const sdb::Referable& node) { return node.isProxy() && node.isCopiedProxy(); }

}  // namespace

const sdb::ClassInfo& LKOutlineGroup::classInfo() {
    using C = LKOutlineGroup;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::isExpanded, &C::setIsExpanded>("isExpanded"),
        sdb::prop<&C::identifier, &C::setIdentifier>("identifier", sdb::kIndexed),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
        sdb::prop<&C::children, &C::setChildren>("children"),
        sdb::prop<&C::skipSaveOnChildInserts, &C::setSkipSaveOnChildInserts>("skipSaveOnChildInserts",
                                                                             sdb::kTransient),
    };
    // With autoDelete off, a group does not vanish just because its reference count falls to zero.
    // The insert switch is left out of storage, so it has to be set again on a freshly loaded
    // group.
    static const sdb::ClassInfo info{
        "LKOutlineGroup", &Super::classInfo(), kProperties,
        {.autoDelete = false,
         .notPersisted = {"skipSaveOnChildInserts"},
         .protocols = {"LKOutlineItemProtocol", "LKOutlineGroupProtocol", "SDBSynchContainer"}}};
    return info;
}

std::shared_ptr<LKOutlineGroup> LKOutlineGroup::create(const std::shared_ptr<SDBContext>& context,
                                                       std::optional<std::string> title) {
    auto group = create(context);
    if (!group) return nullptr;
    group->setTitle(std::move(title));
    return group;
}

// ----------------------------------------------------------------------------------------------- members

Node LKOutlineGroup::childAtIndex(uint64_t index) const {
    QF_PARAM_ASSERT(index < childCount());
    return nodeOf((*children_)[index]);
}

bool LKOutlineGroup::containsChild(const sdb::Referable& node) const {
    // Goes by storage key through the table, which avoids a scan of the whole list for each test.
    return memberKeys().count(node.storageKey()) != 0;
}

uint64_t LKOutlineGroup::indexOfChild(const sdb::Referable& node) const {
    // The table settles the case of a missing member, so the scan below runs only when there is
    // something to find.
    if (!children_ || !containsChild(node)) return NSNotFound;
    for (size_t i = 0; i < children_->size(); ++i) {
        // The index counts all list positions, including elements that are not nodes, so it can be
        // used directly with insertChild.
        Node member = nodeOf((*children_)[i]);
        if (member && member->isEqualTo(node)) return i;
    }
    return NSNotFound;
}

const std::unordered_map<std::string, uint32_t>& LKOutlineGroup::memberKeys() const {
    // Rebuilt when `children` was replaced, or changed by a path that did not keep the table in step.
    const size_t count = children_ ? children_->size() : 0;
    // Comparing the counts catches a list that grew or shrank elsewhere, but not an exchange of
    // equal size: with three members before and after, the old table would be used. Code that
    // swaps members must clear memberKeysValid_.
    if (memberKeysValid_ && memberKeysCount_ == count) return memberKeys_;
    memberKeys_.clear();
    memberKeys_.reserve(count);
    if (children_) {
        for (const plat::Value& element : *children_) {
            // Keys are counted and not just noted, because a list can hold the same member twice.
            if (Node member = nodeOf(element)) ++memberKeys_[member->storageKey()];
        }
    }
    memberKeysCount_ = count;
    memberKeysValid_ = true;
    return memberKeys_;
}

void LKOutlineGroup::noteMembersAdded(const std::vector<Node>& nodes) {
    // An invalid table is rebuilt from the list on its next use, and the list already holds the
    // new nodes by then. Otherwise call this once, after the insertion, with exactly the nodes
    // inserted: a table of three plus two nodes gives five, matching the list. Nodes must not be
    // null.
    if (!memberKeysValid_) return;
    for (const Node& node : nodes) ++memberKeys_[node->storageKey()];
    memberKeysCount_ += nodes.size();
}

void LKOutlineGroup::replaceChildren(plat::Array children) {
    runIgnoringChanges(context(), [&] { setChildren(std::move(children)); });
    // The assignment ran with change notifications ignored, so the group is marked dirty
    // explicitly.
    setIsDirty(true);
}

// Growing the list in place bypasses setChildren, so the group has to be marked as changed here.
void LKOutlineGroup::didChangeChildrenInPlace() { setIsDirty(true); }

Node LKOutlineGroup::addChild(const Node& inChildObject, bool saveImmediately) {
    QF_PARAM_ASSERT(inChildObject);
    QF_ASSERT_MSG(!isCopiedProxyNode(*inChildObject),
                  "Invalid parameter not satisfying: NO == ([inChildObject isProxy] && [(id) inChildObject "
                  "isCopiedProxy])");
    // Only addChild refuses a node that is already there; insertChild and insertChildren leave
    // that check to the caller.
    QF_ASSERT_MSG(!containsChild(*inChildObject), "trying to insert an object into outline group that's already there");
    Node proxy = inChildObject->proxy();
    // The list grows in place: copying it for every new member would make filing cost the square of its size.
    if (!children_) children_.emplace();
    // The list holds proxies and not records, whatever form the node was passed in.
    children_->emplace_back(std::static_pointer_cast<plat::Object>(proxy));
    noteMembersAdded({proxy});
    didChangeChildrenInPlace();
    // Membership counts as a persistent reference to the member, which removeChild gives back.
    proxy->incrementPersistentReferenceCount();
    if (keepsParentLink(*proxy)) {
        auto member = proxy->targetObject();
        setParentLink(member, uuid());
        // The link is stored with the member and the list with the group, so both need saving.
        // With saveImmediately false, the caller has to save both.
        if (saveImmediately && member) member->save();
    }
    if (saveImmediately) save();
    return proxy;
}

void LKOutlineGroup::removeChild(const Node& node, bool saveImmediately) {
    QF_ASSERT_MSG(node && containsChild(*node), "trying to remove an object from outline group that's not there");
    plat::Array kept;
    for (const plat::Value& element : childrenArray()) {
        Node member = nodeOf(element);
        // Elements that are not nodes are kept, and every entry equal to the node goes.
        if (!member || !member->isEqualTo(*node)) kept.push_back(element);
    }
    replaceChildren(std::move(kept));
    if (keepsParentLink(*node)) {
        // The member is saved before its count drops: reaching zero may delete an auto-deleting record.
        auto member = node->targetObject();
        setParentLink(member, std::nullopt);
        if (saveImmediately && member) member->save();
        node->decrementPersistentReferenceCount();
        if (saveImmediately) save();
    } else {
        node->decrementPersistentReferenceCount();
        if (saveImmediately) save();
    }
}

Node LKOutlineGroup::insertChild(const Node& inChild, uint64_t index, bool saveImmediately) {
    QF_PARAM_ASSERT(inChild);
    QF_ASSERT_MSG(!isCopiedProxyNode(*inChild),
                  "Invalid parameter not satisfying: NO == ([inChild isProxy] && [(id) inChild isCopiedProxy])");
    Node proxy = inChild->proxy();
    if (!children_) children_.emplace();
    plat::Value element(std::static_pointer_cast<plat::Object>(proxy));
    // An index at or past the end appends, so NSNotFound can stand for "last". In a list of three,
    // index 1 makes the child the second member, while 3 or NSNotFound makes it the fourth.
    if (index < children_->size()) {
        children_->insert(children_->begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
    } else {
        children_->push_back(std::move(element));
    }
    noteMembersAdded({proxy});
    didChangeChildrenInPlace();
    proxy->incrementPersistentReferenceCount();
    // The record is fetched only if there is a link to write; for a null member setParentLink does
    // nothing.
    auto member = keepsParentLink(*proxy) ? proxy->targetObject() : nullptr;
    setParentLink(member, uuid());
    if (saveImmediately) {
        if (member) member->save();
        // The switch holds back the group's save alone, and only in this method: the member is
        // saved regardless, and the caller saves the group once after a run of inserts.
        if (!skipSaveOnChildInserts_) save();
    }
    return proxy;
}

std::vector<Node> LKOutlineGroup::insertChildren(const std::vector<Node>& inChildren, uint64_t index) {
    QF_ASSERT_MSG(std::none_of(inChildren.begin(), inChildren.end(),
                               [](const Node& n) { return n && isCopiedProxyNode(*n); }),
                  "Invalid parameter not satisfying: nil == MATCH(inChildren, [obj isProxy] && [(id) obj "
                  "isCopiedProxy])");
    std::vector<Node> proxies;
    for (const Node& child : inChildren) {
        // Null entries are dropped, so the result can be shorter than the input.
        if (child) proxies.push_back(child->proxy());
    }
    if (!children_) children_.emplace();
    plat::Array& list = *children_;
    // Same rule as in insertChild: an index past the end appends. The iterator is valid only until
    // the list changes, so nothing may touch the list before the insertion below.
    auto position = index < list.size() ? list.begin() + static_cast<std::ptrdiff_t>(index) : list.end();
    std::vector<plat::Value> elements;
    for (const Node& proxy : proxies) elements.emplace_back(std::static_pointer_cast<plat::Object>(proxy));
    // The whole batch goes in at once and keeps its order; members behind it are shifted a single
    // time.
    list.insert(position, elements.begin(), elements.end());
    noteMembersAdded(proxies);
    didChangeChildrenInPlace();
    for (const Node& proxy : proxies) proxy->incrementPersistentReferenceCount();
    std::vector<std::shared_ptr<SDBObject>> members;
    for (const Node& proxy : proxies) {
        auto member = proxy->targetObject();
        // All links are written before the first save. Members whose class keeps no link are still
        // loaded and saved with the others.
        if (keepsParentLink(*proxy)) setParentLink(member, uuid());
        members.push_back(member);
    }
    for (const auto& member : members) {
        if (member) member->save();
    }
    // A batch costs one save of the group, and skipSaveOnChildInserts_ has no influence on it.
    save();
    return proxies;
}

void LKOutlineGroup::insertItemInSameGroupAfterItem(const Node& item, const sdb::Referable& after) {
    // The target group comes from the parent link of `after` and need not be this group or lie
    // below it.
    auto group = parentGroupForItem(after);
    if (!group) return;
    const uint64_t index = group->indexOfChild(after);
    // With `after` at index 2 the item goes to index 3. If the group's list lacks `after` despite
    // the link, the item is appended. The item is not taken out of a group it was in before; that
    // is up to the caller.
    group->insertChild(item, index == NSNotFound ? NSNotFound : index + 1, true);
}

void LKOutlineGroup::sortChildrenUsingComparator(const std::function<bool(const Node&, const Node&)>& lessThan) {
    plat::Array list = childrenArray();
    // Stable, so members the comparator treats as equal keep their order. The comparator receives
    // null for an element that is not a node.
    std::stable_sort(list.begin(), list.end(),
                     [&](const plat::Value& a, const plat::Value& b) { return lessThan(nodeOf(a), nodeOf(b)); });
    // The new order is only assigned here, not saved.
    setChildren(std::move(list));
}

// ----------------------------------------------------------------------------------------------- the tree

std::optional<std::string> LKOutlineGroup::parentUUIDOfNode(sdb::Referable& node) {
    plat::Value value;
    if (auto* proxy = dynamic_cast<SDBProxy*>(&node)) {
        // A proxy can give the link without loading its record, which keeps upward walks cheap for
        // members not yet in memory.
        value = proxy->valueForKeyWithoutLoadingObject("parentGroupUUID");
    } else {
        value = static_cast<const sdb::KeyValueCoding&>(node).valueForKey("parentGroupUUID");
    }
    const std::string* text = value.string();
    // A value that is not text, such as the empty one of a top-level item, means there is no
    // parent.
    if (!text) return std::nullopt;
    return *text;
}

std::shared_ptr<LKOutlineGroup> LKOutlineGroup::parentGroupForItem(const sdb::Referable& node) const {
    auto parentUUID = parentUUIDOfNode(const_cast<sdb::Referable&>(node));
    if (!parentUUID || !context()) return nullptr;
    // A UUID that leads to no group gives null, just as a missing link or context does.
    return std::dynamic_pointer_cast<LKOutlineGroup>(context()->objectWithUUID(*parentUUID, objectClassInfo()));
}

bool LKOutlineGroup::hasChildDeep(const sdb::Referable& node) const {
    if (!context()) return false;
    // Damaged data could link parents in a circle; a UUID seen twice ends the walk.
    std::unordered_set<std::string> seen;
    std::optional<std::string> parentUUID = parentUUIDOfNode(const_cast<sdb::Referable&>(node));
    // The walk starts at the node's parent, so a group is not its own deep child. For a node in B,
    // with B in A, asking A tries B first and then matches A. The cost depends on the depth of the
    // tree and not on its size.
    while (parentUUID && seen.insert(*parentUUID).second) {
        auto group = std::dynamic_pointer_cast<LKOutlineGroup>(
            context()->objectWithUUID(*parentUUID, LKOutlineGroup::classInfo()));
        if (!group) return false;
        if (group->isEqualTo(*this)) return true;
        parentUUID = group->parentGroupUUID();
    }
    return false;
}

bool LKOutlineGroup::hasChildDeep_slow(const sdb::Referable& node) const {
    // Searches downwards through the lists and ignores parent links, so it also finds members
    // whose link is missing or wrong. It may load every group below this one, and the lists must
    // not form a circle.
    for (const plat::Value& element : childrenArray()) {
        Node member = nodeOf(element);
        if (!member) continue;
        if (member->isEqualTo(node)) return true;
        if (auto group = groupOf(member); group && group->hasChildDeep_slow(node)) return true;
    }
    return false;
}

bool LKOutlineGroup::isParentOfItemContainedInItems(const sdb::Referable& item, const std::vector<Node>& items) {
    for (const Node& candidate : items) {
        // Only true ancestors count: an item that is itself in the list, with none of its parents
        // there, gives false.
        if (auto group = groupOf(candidate); group && group->hasChildDeep(item)) return true;
    }
    return false;
}

plat::Dictionary LKOutlineGroup::childUUIDToParentUUIDDictionaryFromGroup(const LKOutlineGroup& group) {
    plat::Dictionary map;
    for (const plat::Value& element : group.childrenArray()) {
        Node member = nodeOf(element);
        if (!member) continue;
        map[member->uuid()] = plat::Value(group.uuid());
        if (auto child = groupOf(member)) {
            // Entries from deeper levels join the same map. A group G with a folder F that holds x
            // gives F to G and x to F. Should a UUID occur twice, the later entry wins.
            for (auto& [key, value] : childUUIDToParentUUIDDictionaryFromGroup(*child)) map[key] = value;
        }
    }
    return map;
}

plat::Dictionary LKOutlineGroup::childUUIDToParentUUIDDictionaryForNodes(const std::vector<Node>& nodes) {
    plat::Dictionary map;
    for (const Node& node : nodes) {
        if (auto group = groupOf(node)) {
            // The nodes passed in become keys only if they lie inside another of them, which is
            // what smallestSetForNodes relies on.
            for (auto& [key, value] : childUUIDToParentUUIDDictionaryFromGroup(*group)) map[key] = value;
        }
    }
    return map;
}

std::vector<Node> LKOutlineGroup::smallestSetForNodes(const std::vector<Node>& nodes) {
    const plat::Dictionary inner = childUUIDToParentUUIDDictionaryForNodes(nodes);
    std::vector<Node> result;
    for (const Node& node : nodes) {
        // Drops nodes already covered by a selected group: F, x and y with x inside F leave F and
        // y, so an action on the result does not meet x twice. The order of the selection is kept.
        if (node && inner.find(node->uuid()) == inner.end()) result.push_back(node);
    }
    return result;
}

plat::Array LKOutlineGroup::allPlainItemsDeep() {
    plat::Array items;
    for (const plat::Value& element : childrenArray()) {
        Node member = nodeOf(element);
        if (!member) continue;
        // Any group steps in: a folder gives its leaves, a smart group the records it found.
        if (auto group = LKSmartGroupNode::outlineGroupOfNode(member)) {
            plat::Array below = group->allPlainItemsDeep();
            items.insert(items.end(), below.begin(), below.end());
        } else {
            // Groups themselves do not appear in the result, so an empty folder adds nothing.
            items.push_back(element);
        }
    }
    return items;
}

plat::Array LKOutlineGroup::allItemsDeep() {
    plat::Array items;
    for (const plat::Value& element : childrenArray()) {
        Node member = nodeOf(element);
        if (!member) continue;
        // A group comes directly before its contents: a folder F with x and y gives F, x, y.
        items.push_back(element);
        if (auto group = LKSmartGroupNode::outlineGroupOfNode(member)) {
            plat::Array below = group->allItemsDeep();
            items.insert(items.end(), below.begin(), below.end());
        }
    }
    return items;
}

Node LKOutlineGroup::itemEqualToItemDeep(const sdb::Referable& node) {
    // The search covers just the list of the parent named by the node's link, which need not be
    // below this group.
    auto parent = parentGroupForItem(node);
    if (!parent) return nullptr;
    const std::string wanted = node.uuid();
    for (const plat::Value& element : parent->childrenArray()) {
        Node member = nodeOf(element);
        // Returns the list's own member and not the node passed in. If the parent's list does not
        // hold it, the result is null in spite of the link.
        if (member && member->uuid() == wanted) return member;
    }
    return nullptr;
}

std::optional<std::vector<std::shared_ptr<LKOutlineGroup>>> LKOutlineGroup::parentGroupsForItem(
    const sdb::Referable* inItem) {
    QF_PARAM_ASSERT(inItem);
    std::vector<std::shared_ptr<LKOutlineGroup>> path;
    std::unordered_set<std::string> seen;
    auto parent = parentGroupForItem(*inItem);
    while (parent && seen.insert(parent->uuid()).second) {
        // Inserting at the front turns the upward walk into a path from the top down. For x in B,
        // with B in A, asking A gives A, B: this group is included and the item is not.
        path.insert(path.begin(), parent);
        if (parent->isEqualTo(*this)) return path;
        parent = parentGroupForItem(*parent);
    }
    // The walk ended or went in a circle without meeting this group, so the partial path is
    // dropped.
    return std::nullopt;
}

std::shared_ptr<LKOutlineGroup> LKOutlineGroup::parentGroupForItem_slow(const sdb::Referable& node) {
    const std::string wanted = node.uuid();
    for (const plat::Value& element : childrenArray()) {
        Node member = nodeOf(element);
        if (!member) continue;
        // Gives the group whose list really holds the item, without trusting the parent link.
        // shared_from_this requires that this group is already owned by a shared pointer.
        if (member->uuid() == wanted) return std::static_pointer_cast<LKOutlineGroup>(shared_from_this());
        if (auto group = groupOf(member)) {
            if (auto found = group->parentGroupForItem_slow(node)) return found;
        }
    }
    return nullptr;
}

void LKOutlineGroup::deleteAllChildrenDeep() {
    for (const plat::Value& element : childrenArray()) {
        // Subgroups are emptied first, so the tree is taken down from the bottom up. The group on
        // which the call was made remains, without children.
        if (auto group = groupOf(nodeOf(element))) group->deleteAllChildrenDeep();
    }
    // The list is copied because replaceChildren empties it, and the members are still needed for
    // deletion.
    const plat::Array former = childrenArray();
    replaceChildren(plat::Array());
    // The empty list is saved before any record is deleted, so an interruption cannot leave a
    // stored group naming deleted members.
    save();
    for (const plat::Value& element : former) {
        Node member = nodeOf(element);
        auto record = member ? member->targetObject() : nullptr;
        if (record && context()) context()->deleteObjectFromDatabase(*record);
    }
}

void LKOutlineGroup::fixUpCopiedMembers(LKOutlineGroup& copy) const {
    // The record copy copied the members in order, each by the plain record copy; what their own classes do after
    // copying is done here, with the original member at the same place.
    const plat::Array originals = childrenArray();
    const plat::Array copies = copy.childrenArray();
    plat::Array proxies;
    for (size_t i = 0; i < copies.size(); ++i) {
        Node member = nodeOf(copies[i]);
        if (!member) continue;
        auto record = member->targetObject();
        // A member whose record cannot be had is left out of the copy's new list.
        if (!record) continue;
        // Pairing by position holds only while both lists have the same order; a position beyond
        // the originals gets no original, and steps that need one are skipped.
        Node originalNode = i < originals.size() ? nodeOf(originals[i]) : nullptr;
        auto original = originalNode ? originalNode->targetObject() : nullptr;
        // The copied member must name the copied group, otherwise upward walks from it would not
        // arrive there.
        if (keepsParentLink(*record)) setParentLink(record, copy.uuid());
        if (auto group = std::dynamic_pointer_cast<LKOutlineGroup>(record)) {
            if (auto originalGroup = std::dynamic_pointer_cast<LKOutlineGroup>(original)) {
                // Called on the original subgroup with its copy as argument, so that each level
                // again has both lists to pair up.
                originalGroup->fixUpCopiedMembers(*group);
            }
        } else if (auto listing = std::dynamic_pointer_cast<LKEbayListing>(record)) {
            listing->updateVariationListingUUIDs();  // the copied variations lead back to the copy
        } else if (auto item = std::dynamic_pointer_cast<LKInventoryItem>(record)) {
            if (auto originalItem = std::dynamic_pointer_cast<LKInventoryItem>(original)) {
                item->takeUniqueSKUAfterCopyOf(*originalItem);
            }
        }
        proxies.push_back(plat::Value(std::static_pointer_cast<plat::Object>(record->proxy())));
    }
    // The repaired records are saved while the copy's list still leads to them; then the list is
    // replaced by proxies of the records, which marks the group dirty, and the last save stores
    // that list.
    copy.saveRecursively();
    copy.replaceChildren(std::move(proxies));
    copy.save();
}

std::shared_ptr<LKOutlineGroup> LKOutlineGroup::copyGroup() const {
    // The record copy alone is not a finished group: links, variations and SKUs are put right by
    // fixUpCopiedMembers, so groups should be copied through this method.
    auto copy = std::dynamic_pointer_cast<LKOutlineGroup>(SDBObject::copy());
    if (!copy) return nullptr;
    fixUpCopiedMembers(*copy);
    return copy;
}

// ----------------------------------------------------------------------------------------------- outline answers

bool LKOutlineGroup::isTrash() const { return identifier_ && identifier_->rfind("Trash", 0) == 0; }

plat::Value LKOutlineGroup::outlineViewImage() const {
    // The trash is recognised by an identifier beginning with "Trash", not by its title, so
    // renaming or translating it has no effect on the image. One member is enough for the full
    // image.
    if (isTrash()) return plat::Value(std::string(childCount() > 0 ? "OV_TrashFullTemplate" : "OV_TrashTemplate"));
    return plat::Value(std::string("OV_GroupTemplate"));
}

bool LKOutlineGroup::titleLabelEditable() const { return !isTrash(); }

std::string LKOutlineGroup::description() const {
    char address[32];
    // The %lx format requires an unsigned long, hence the cast of the pointer. The buffer has room
    // for the 16 hex digits of a 64-bit address and the terminator.
    std::snprintf(address, sizeof address, "%lx", reinterpret_cast<unsigned long>(this));
    return "<" + className() + ": " + address + ", title: " + title_.value_or("(null)") + ">";
}
