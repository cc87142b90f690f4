// Section data controllers: special groups, filing, proxies and parents, duplication, drag rules and search fields.
#include "model/organisation/LKSectionDataController.h"

#include <algorithm>
#include <unordered_set>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKDataManager.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace {

using Node = LKSectionDataController::Node;

// Two null handles do not match. The drag rules below rely on this: a special group that has not
// been cached yet is null and so matches no item or target.
bool sameNode(const sdb::Referable* a, const sdb::Referable* b) { return a && b && a->isEqualTo(*b); }

/// Whether the node is a smart group of the store, asked by class name so that no record is loaded.
bool isSmartGroup(const Node& node) {
    if (!node) return false;
    // Walks from the record's own class up through its superclasses, so a subclass of
    // SDBSmartGroup counts too. The class is matched by its name as a string, so renaming it means
    // changing this test as well.
    for (const sdb::ClassInfo* info = node->recordClassInfo(); info; info = info->superclass()) {
        if (info->name() == "SDBSmartGroup") return true;
    }
    return false;
}

bool isOutlineGroup(const Node& node) { return node && node->isKindOfClass(LKOutlineGroup::classInfo()); }

/// A new saved-later copy of a record, made the way its own class copies (a group copies its subtree, a listing
/// leaves its live details behind, an inventory item takes a SKU of its own).
std::shared_ptr<SDBObject> copyOfRecord(const SDBObject& record) {
    if (auto group = dynamic_cast<const LKOutlineGroup*>(&record)) return group->copyGroup();
    if (auto listing = dynamic_cast<const LKEbayListing*>(&record)) return listing->copyListing();
    if (auto item = dynamic_cast<const LKInventoryItem*>(&record)) return item->copyItem();
    // A record class with a copy routine of its own needs a branch above; without one it falls
    // through to this general copy.
    return record.copy();
}

}  // namespace

LKSectionDataController::~LKSectionDataController() = default;

// Kept apart from the constructor because className() is pure virtual and the steps below reach
// subclass hooks, which a base constructor cannot call. The data manager must be set first, since
// the group lookups go through it.
void LKSectionDataController::initWithDataManager(const std::shared_ptr<LKDataManager>& inDataManager) {
    QF_PARAM_ASSERT(inDataManager);
    dataManager_ = inDataManager;
    primaryProxyLookupTable_.clear();
    // Called for its effect: it finds or makes the group and caches it in smartGroupsRootGroup_.
    smartGroupsRootGroup();
    registerSmartGroupsOfRoot();
    selectedSearchFields_ = plat::UserDefaults::standardUserDefaults().arrayForKey(selectedSearchFieldsDefaultsKey());
}

// ----------------------------------------------------------------------------------------------- special groups

LKSectionDataController::Group LKSectionDataController::lookUpSpecialGroup(const std::string& identifier,
                                                                           const std::string& title) {
    // Null means that no group is stored under the identifier, which the three callers take as the
    // sign to create one. Any title other than the expected one is replaced and saved, so a
    // hand-made rename lasts only until the next uncached lookup.
    Group group = dataManager_->outlineGroupWithIdentifier(identifier);
    // Titles follow the user's language: a group made under another language is renamed on lookup.
    if (group && group->title() != title) {
        group->setTitle(title);
        group->save();
    }
    return group;
}

LKSectionDataController::Group LKSectionDataController::rootGroup() {
    // A cached group is returned as it is; its title is compared again only after the cache has
    // been emptied.
    if (rootGroup_) return rootGroup_;
    const std::string title = rootGroupTitle();
    if (Group found = lookUpSpecialGroup(rootGroupIdentifier(), title)) {
        rootGroup_ = found;
        return rootGroup_;
    }
    auto context = databaseContext();
    // Nothing is cached on this path, so a later call tries again once a context exists.
    if (!context) return nullptr;
    Group root = LKOutlineGroup::create(context, title);
    root->setIdentifier(rootGroupIdentifier());
    // Cached before the trash is filed: filing into the root asks for the root.
    rootGroup_ = root;
    Group trash = trashGroup();
    // insertItem() calls rootGroup() and trashGroup() again while this runs. Both are cached by
    // now, so neither call starts a second creation. The new root has no members, so no trash
    // position is found and the trash is simply appended.
    if (trash) addItem(trash, root, false);
    root->setIsExpanded(true);
    root->save();
    if (trash) trash->save();
    return rootGroup_;
}

// Finds or makes the trash but does not file it anywhere; rootGroup() puts it into the tree when
// it creates the root.
LKSectionDataController::Group LKSectionDataController::trashGroup() {
    if (trashGroup_) return trashGroup_;
    const std::string title = trashGroupTitle();
    if (Group found = lookUpSpecialGroup(trashGroupIdentifier(), title)) {
        trashGroup_ = found;
        return trashGroup_;
    }
    auto context = databaseContext();
    if (!context) return nullptr;
    Group trash = LKOutlineGroup::create(context, title);
    trash->setIdentifier(trashGroupIdentifier());
    trash->save();
    trashGroup_ = trash;
    return trashGroup_;
}

void LKSectionDataController::releaseLoadedGroups() {
    // A group with unsaved changes is written as it goes (the store writes a dirty record when it is released).
    rootGroup_.reset();
    trashGroup_.reset();
    // Assigning a fresh table, rather than calling clear(), also lets go of the bucket array. With
    // the swept size back at 0, the next sweep is due at 1024 entries again.
    primaryProxyLookupTable_ = ProxyLookupTable();
    lookupTableSweptSize_ = 0;
}

LKSectionDataController::Group LKSectionDataController::smartGroupsRootGroup() {
    if (smartGroupsRootGroup_) return smartGroupsRootGroup_;
    const std::string title = smartGroupsRootGroupTitle();
    Group group = lookUpSpecialGroup(smartGroupsRootGroupIdentifier(), title);
    if (!group) {
        auto context = databaseContext();
        if (!context) return nullptr;
        group = LKOutlineGroup::create(context, title);
        group->setIdentifier(smartGroupsRootGroupIdentifier());
        group->setIsExpanded(true);
        // Cached before the hook runs, so a subclass that asks for smartGroupsRootGroup() while
        // adding its defaults gets this group and does not start a second creation.
        smartGroupsRootGroup_ = group;
        addDefaultSmartGroupsToGroup(group);
        group->save();
    }
    // Sets the cache for a group found in the store; a group made above is already cached. It
    // comes before prepareSmartGroupsOfRoot() so that a nested request for the root returns at the
    // first line.
    smartGroupsRootGroup_ = group;
    prepareSmartGroupsOfRoot();
    return smartGroupsRootGroup_;
}

// The two other identifiers are built from this one: an override returning "Foo" gives
// "SmartGroupsFoo" and "TrashFoo". Stored groups are found by these strings, so changing an
// override makes the lookups miss and new, empty groups get created.
std::string LKSectionDataController::rootGroupIdentifier() const { qf::raiseInconsistency("overwrite in subclass"); }

std::string LKSectionDataController::smartGroupsRootGroupIdentifier() const {
    return "SmartGroups" + rootGroupIdentifier();
}

std::string LKSectionDataController::trashGroupIdentifier() const {
    return std::string(kLKTrashGroupIdentifier) + rootGroupIdentifier();
}

std::string LKSectionDataController::rootGroupTitle() const { qf::raiseInconsistency("overwrite in subclass"); }

std::string LKSectionDataController::smartGroupsRootGroupTitle() const {
    // Upper-casing comes last, so it covers the localized part too: a root title "Orders" with an
    // English "Smart Groups" gives "ORDERS - SMART GROUPS".
    return plat::uppercaseString(rootGroupTitle() + " - " + lk::localizedString("Smart Groups"));
}

std::string LKSectionDataController::trashGroupTitle() const { qf::raiseInconsistency("overwrite in subclass"); }

// ----------------------------------------------------------------------------------------------- filing

void LKSectionDataController::save() { dataManager_->save(); }

std::shared_ptr<SDBContext> LKSectionDataController::databaseContext() const { return dataManager_->databaseContext(); }

LKSectionDataController::Group LKSectionDataController::outlineGroupWithUUID(const std::string& uuid) const {
    return dataManager_->outlineGroupWithUUID(uuid);
}

void LKSectionDataController::moveItem(const Node& item, const Group& group, bool reloadParent,
                                       bool allowTrashAsDestination) {
    // The stored parent link alone is not enough: the item is removed only if that parent really
    // lists it as a member.
    if (Group parent = parentForItem(item, nullptr); parent && parent->containsChild(*item)) {
        parent->removeChild(item, true);
        parent->save();
        if (reloadParent) reloadGroupInOutlineView(parent);
    }
    // Filing after the removal means that a move within one group puts the item at the end: moving
    // A in [A, B, C] gives [B, C, A].
    addItem(item, group, reloadParent, allowTrashAsDestination);
}

void LKSectionDataController::addItem(const Node& item, const Group& group, bool reloadParent,
                                      bool allowTrashAsDestination) {
    // NSNotFound as the index selects the append path of insertItem().
    insertItem(item, NSNotFound, group, reloadParent, allowTrashAsDestination, true);
}

Node LKSectionDataController::insertItem(const Node& inItem, uint64_t index, const Group& inGroup, bool reloadParent,
                                         bool allowTrashAsDestination, bool saveImmediately) {
    QF_PARAM_ASSERT(inItem);
    QF_PARAM_ASSERT(inGroup);
    Node item = inItem;
    // A proxy flagged as copied never becomes a member: its record's plain proxy does.
    if (item->isProxy() && item->isCopiedProxy()) {
        auto record = item->targetObject();
        QF_ASSERT_MSG(record, "Invalid parameter not satisfying: [inItem targetObject]");
        item = record->proxy();
    }

    Group destination = inGroup;
    if (!allowTrashAsDestination) {
        // The deep test also catches a group nested several levels below the trash, not just the
        // trash itself. trashGroup() may create the trash here, which leaves trashGroup_ set for
        // the position check further down.
        Group trash = trashGroup();
        if (trash && (sameNode(inGroup.get(), trash.get()) || trash->hasChildDeep(*inGroup))) destination = rootGroup();
    }

    Node proxy;
    // An index below the member count is used as given. In a root [A, B, Trash], index 2 inserts
    // straight above the trash, while 3 or NSNotFound takes the other branch, which finds the
    // trash at 2 and gives the same [A, B, new, Trash].
    if (index != NSNotFound && index < destination->childCount()) {
        proxy = destination->insertChild(item, index, saveImmediately);
    } else {
        Group root = rootGroup();
        uint64_t trashIndex = NSNotFound;
        if (sameNode(destination.get(), root.get()) && trashGroup_) {
            // The trash is normally the root's last member: checked first, so filing many records into the root
            // does not search the whole member list each time.
            const uint64_t count = destination->childCount();
            Node last = count > 0 ? destination->childAtIndex(count - 1) : nullptr;
            // The full search runs only when the last member is not the trash; if it finds nothing
            // either, the item is appended.
            trashIndex = last && last->isEqualTo(*trashGroup_) ? count - 1 : destination->indexOfChild(*trashGroup_);
        }
        // New members of the root go just above the trash, which stays the root's last member.
        proxy = trashIndex != NSNotFound ? destination->insertChild(item, trashIndex, saveImmediately)
                                         : destination->addChild(item, saveImmediately);
    }
    // Replaces an earlier entry for the same record, so later lookups answer the proxy from the
    // latest filing.
    enterInLookupTable(proxy);
    if (reloadParent) reloadGroupInOutlineView(destination);
    return proxy;
}

Node LKSectionDataController::insertItemInSameGroupAfterItem(const Node& item, const Node& after,
                                                             const Group& parentSearchScope, bool reloadParent,
                                                             bool saveImmediately) {
    Group parent = nonSmartGroupParentForItem(after, parentSearchScope);
    // Without a parent there is no place to insert, so nothing is filed and the caller gets null.
    if (!parent) return nullptr;
    const uint64_t index = parent->indexOfChild(*after);
    // After the last member, index + 1 equals the member count, which insertItem() treats as an
    // append: for index 4 of 5 members it passes 5.
    return insertItem(item, index == NSNotFound ? NSNotFound : index + 1, parent, reloadParent, false,
                      saveImmediately);
}

void LKSectionDataController::reloadGroupInOutlineView(const Group&) {
    // No outline view shows the section here.
}

std::vector<Node> LKSectionDataController::duplicateItems(const std::vector<Node>& items,
                                                          const Group& parentSearchScope, bool reloadParents) {
    auto& center = plat::NotificationCenter::defaultCenter();
    if (reloadParents) center.post(kLKSectionDataControllerWillDuplicateNotification, this);
    auto context = databaseContext();
    // Opens a bracket that is closed after the save below. Items that fail use continue, not
    // return; an early return in between would leave cumulation switched on and the closing
    // notification unsent.
    cumulateSmartGroupChanges(true);
    std::vector<Node> copies;
    std::vector<Group> parentsToReload;
    for (const Node& item : items) {
        auto record = item ? item->targetObject() : nullptr;
        std::shared_ptr<SDBObject> copy = record ? copyOfRecord(*record) : nullptr;
        // Covers a null item, a proxy whose record cannot be had and a copy that failed; the
        // remaining items are still duplicated.
        if (!copy) {
            plat::logf("duplicateItems: [item copy ]returned nil");
            continue;
        }
        copy->saveRecursively();
        if (reloadParents) {
            Group parent = nonSmartGroupParentForItem(item, parentSearchScope);
            // Gathers each parent once, however many of its items are duplicated. The pointer
            // comparison is needed beside sameNode(), which answers false for two nulls, so a
            // missing parent is also entered just once.
            if (std::none_of(parentsToReload.begin(), parentsToReload.end(),
                             [&](const Group& g) { return g == parent || sameNode(g.get(), parent.get()); })) {
                parentsToReload.push_back(parent);
            }
        }
        // Neither reloads nor saves here: the changed member lists wait for saveAllDirtyObjects()
        // after the loop, and the parents are reloaded from the gathered list.
        Node inserted = insertItemInSameGroupAfterItem(copy, item, parentSearchScope, false, false);
        // The caller gets a separate proxy, not the filed one. If it is later passed to
        // insertItem(), that method swaps it for the record's plain proxy.
        Node copiedProxy = inserted ? Node(inserted->proxyCopy()) : nullptr;
        if (!copiedProxy) {
            plat::logf("duplicateItems: [item copy] returned nil");
            continue;
        }
        copies.push_back(copiedProxy);
    }
    // Runs before cumulation ends and before the parents are reloaded, so both follow the stored
    // state.
    if (context) context->saveAllDirtyObjects();
    for (const Group& parent : parentsToReload) reloadGroupInOutlineView(parent);
    cumulateSmartGroupChanges(false);
    if (reloadParents) center.post(kLKSectionDataControllerDidDuplicateNotification, this);
    return copies;
}

// ----------------------------------------------------------------------------------------------- proxies and parents

void LKSectionDataController::enterInLookupTable(const Node& proxy) {
    if (!proxy) return;
    primaryProxyLookupTable_[proxy->uuid()] = proxy;
    // A lapsed entry still holds its proxy's memory (the proxy shares one allocation with what counts its weak
    // references): filing many records would keep every proxy ever filed. Lapsed entries are swept out each time
    // the table has doubled since the last sweep, which keeps it within twice the proxies still alive at a cost
    // per entry that stays constant; a lookup finds a lapsed entry's record by search either way.
    if (primaryProxyLookupTable_.size() < std::max<size_t>(1024, 2 * lookupTableSweptSize_)) return;
    std::erase_if(primaryProxyLookupTable_, [](const auto& entry) { return entry.second.expired(); });
    lookupTableSweptSize_ = primaryProxyLookupTable_.size();
}

Node LKSectionDataController::primaryProxyEqualToItem(const Node& item, const Group& searchScope) {
    if (!item) return nullptr;
    auto found = primaryProxiesEqualToItems({item}, searchScope);
    return found.empty() ? nullptr : found.front();
}

std::vector<Node> LKSectionDataController::primaryProxiesEqualToItems(const std::vector<Node>& items,
                                                                      const Group& searchScope) {
    std::vector<Node> proxies;
    for (const Node& item : items) {
        if (!item) continue;
        // A live entry is answered without looking at the scope, which bounds only the search
        // further down.
        auto entry = primaryProxyLookupTable_.find(item->uuid());
        if (entry != primaryProxyLookupTable_.end()) {
            if (Node proxy = entry->second.lock()) {
                proxies.push_back(proxy);
                continue;
            }
            // The lapsed entry is dropped at once; if the search finds the record, a new entry
            // takes its place.
            primaryProxyLookupTable_.erase(entry);
        }
        Group scope = searchScope ? searchScope : rootGroup();
        Node found = scope ? scope->itemEqualToItemDeep(*item) : nullptr;
        if (found) {
            enterInLookupTable(found);
            proxies.push_back(found);
        }
    }
    // Can be shorter than the input, so positions need not match: three items with the second not
    // found give two proxies, the last one belonging to the third item.
    return proxies;
}

Node LKSectionDataController::primaryProxyChildOfGroup(const Group& group, uint64_t index) {
    Node child = group->childAtIndex(index);
    // Later lookups of this record then answer this proxy without searching the tree; a null child
    // is ignored.
    enterInLookupTable(child);
    return child;
}

LKSectionDataController::Group LKSectionDataController::parentForItem(const Node& item, const Group& parentSearchScope,
                                                                      bool) {
    // Without an outline view the stored parent link is the only answer, and it never names a smart group.
    if (!item) return nullptr;
    Group scope = parentSearchScope ? parentSearchScope : rootGroup();
    // Null also when there was no scope and rootGroup() could neither find nor make a root.
    return scope ? scope->parentGroupForItem(*item) : nullptr;
}

LKSectionDataController::Group LKSectionDataController::nonSmartGroupParentForItem(const Node& item,
                                                                                   const Group& parentSearchScope) {
    // parentForItem() ignores its last argument, so the false changes nothing in the result.
    return parentForItem(item, parentSearchScope, false);
}

bool LKSectionDataController::groupIsParent(const Group& group, const Node& item) const {
    if (!group || !item) return false;
    std::optional<std::string> parentUUID = LKOutlineGroup::parentUUIDOfNode(*item);
    // Damaged data could link parents in a circle; a UUID seen twice ends the walk.
    std::unordered_set<std::string> seen;
    // Climbs one stored link at a time, starting at the item's own parent: for an item in B, with
    // B in A, it compares B and then A. The item itself is not compared, so a group does not count
    // as its own parent. An item without a parent link ends the loop at once.
    while (parentUUID && !parentUUID->empty() && seen.insert(*parentUUID).second) {
        auto parent = dataManager_->outlineGroupProxyWithUUID(*parentUUID);
        // A link to a group that the data manager cannot find ends the climb, and the answer is
        // no.
        if (!parent) return false;
        if (parent->isEqualTo(*group)) return true;
        parentUUID = LKOutlineGroup::parentUUIDOfNode(*parent);
    }
    return false;
}

// ----------------------------------------------------------------------------------------------- drag and drop

bool LKSectionDataController::shouldStartDragForItems(const std::vector<Node>& items, const OutlineView&) {
    // A mixed selection is refused whole: two smart groups and one listing answer false. A null
    // entry counts as not being a smart group, so it also stops a drag of smart groups.
    if (std::any_of(items.begin(), items.end(), isSmartGroup)) return std::all_of(items.begin(), items.end(), isSmartGroup);
    // Without an outline view no item is shown inside a smart group.
    for (const Node& item : items) {
        if (!item) continue;
        // Compares with the cached members rather than calling rootGroup() and its siblings, so
        // asking about a drag creates no groups.
        if (sameNode(item.get(), rootGroup_.get()) || sameNode(item.get(), smartGroupsRootGroup_.get()) ||
            sameNode(item.get(), trashGroup_.get())) {
            return false;
        }
    }
    return true;
}

bool LKSectionDataController::canDropItems(const std::vector<Node>& items, const Node& target, uint64_t index,
                                           const OutlineView&, const plat::Value&) {
    if (!target) return false;
    // Has to come before the general rule at the end, which accepts outline groups: this root is
    // one itself and would otherwise take ordinary records.
    if (sameNode(target.get(), smartGroupsRootGroup_.get())) {
        return std::all_of(items.begin(), items.end(), isSmartGroup);
    }
    if (std::any_of(items.begin(), items.end(), isSmartGroup)) return false;
    if (isSmartGroup(target)) return false;
    // An index equal to the member count means the place below the last member, which is the
    // trash's. With four members and the trash at 3, a drop at 4 is refused and one at 3 lands
    // above the trash.
    if (rootGroup_ && sameNode(target.get(), rootGroup_.get()) && trashGroup_ && index == rootGroup_->childCount()) {
        return false;
    }
    // The trash is an outline group, so dropping records onto it is allowed.
    return isOutlineGroup(target);
}

// ----------------------------------------------------------------------------------------------- search

std::optional<plat::Array> LKSectionDataController::smartGroupProperties() const {
    auto path = plat::Bundle::mainBundle().pathForResource(className() + "-SmartGroupProperties", "xml");
    if (!path) return std::nullopt;
    auto value = plat::propertyListFromFile(*path);
    // A file that cannot be read as a property list, or whose top level is not an array, gives the
    // same nullopt as a missing resource; an empty array is still returned as an array.
    if (!value || !value->array()) return std::nullopt;
    return *value->array();
}

const sdb::ClassInfo* LKSectionDataController::classForSearch() const {
    qf::raiseInconsistency("implement class for search");
}

// Runs when the smart-groups root is first created, not when one is found in the store, so a
// default added to an override later does not reach a section that already has its root.
void LKSectionDataController::addDefaultSmartGroupsToGroup(const Group&) {}

std::optional<std::vector<std::string>> LKSectionDataController::searchableKeysForSearchField() const {
    return std::nullopt;
}

std::optional<std::string> LKSectionDataController::titleForSearchKeyMenuItem(
    const std::optional<std::string>& key) const {
    // A missing key stands for the menu entry that searches all fields; a real key is returned
    // unchanged and not localized.
    if (!key) return lk::localizedString("All fields");
    return key;
}

bool LKSectionDataController::needsToRunFullSearchForSearchString(const std::string&,
                                                                  const std::vector<std::string>&) const {
    return true;
}

std::vector<Node> LKSectionDataController::additionalSearchResultsForSearchString(const std::string&,
                                                                                  const std::vector<std::string>&) {
    return {};
}

void LKSectionDataController::setSelectedSearchFields(const std::optional<plat::Array>& fields) {
    // An unchanged choice causes no write to the defaults. No list and an empty list are different
    // values here: the first removes the key, the second is stored.
    if (fields == selectedSearchFields_) return;
    selectedSearchFields_ = fields;
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    if (fields) {
        defaults.setObject(plat::Value(*fields), selectedSearchFieldsDefaultsKey());
    } else {
        defaults.removeObject(selectedSearchFieldsDefaultsKey());
    }
}

// Depends on className(), as the resource name in smartGroupProperties() does; a changed name no
// longer finds the stored choice.
std::string LKSectionDataController::selectedSearchFieldsDefaultsKey() const { return className() + "-searchKeys"; }

bool LKSectionDataController::searchFieldsAreOnly(const std::vector<std::string>& searchFields, std::string_view key) {
    // The size test comes first because front() on an empty vector is undefined. An empty list
    // answers false here, although searchFieldsInclude() reads it as all fields.
    return searchFields.size() == 1 && searchFields.front() == key;
}

bool LKSectionDataController::searchFieldsInclude(const std::vector<std::string>& searchFields, std::string_view key) {
    // For the key "title", both an empty list and ["sku", "title"] answer true, while ["sku"]
    // answers false.
    return searchFields.empty() || std::find(searchFields.begin(), searchFields.end(), key) != searchFields.end();
}
