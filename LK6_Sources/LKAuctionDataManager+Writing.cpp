// The write side of the legacy data manager, kept from the previous version's application: inserting and deleting
// items and messages, batched saving, deleted auction IDs, trees written back into group rows and the recovery of
// rows no group holds. The import never calls these; they keep the store consistent when they are used.
#include <algorithm>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKRows.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

using plat::Value;
namespace cd = plat::cd;
using Op = cd::FetchCondition::Op;
using RowPtr = LKAuctionDataManager::ObjectPtr;

namespace {
// These two identifiers mark the roots that the loader looks up by title instead of by identifier.
// copyValuesFromGroup therefore swaps in the special title for them when a tree is written back.
constexpr const char* kTemplatesTreeCategoryGroupIdentifier = "TemplatesTreeCategoryGroup";
constexpr const char* kAuctionsTreeCategoryGroupIdentifier = "AuctionsTreeCategoryGroup";

// True for the two roots stored as plain TreeItemGroup rows even when the group in memory is a
// category. createSavingGroupObjectForGroup and copyValuesFromGroup both ask here, so the entity
// chosen and the values written to it agree. A group without an identifier is never such a root.
bool isTemplatesOrAuctionsRoot(const std::optional<std::string>& identifier) {
    return identifier && (*identifier == kTemplatesTreeCategoryGroupIdentifier ||
                          *identifier == kAuctionsTreeCategoryGroupIdentifier);
}
}  // namespace

// MARK: inserting

RowPtr LKAuctionDataManager::insertNewItem() {
    // The date is stamped only once a context exists, so a failed insert does not look like a
    // change to the items. The row comes back without a uniqueID or any other value set here, and
    // it reaches the store with the next save.
    auto context = managedObjectContext();
    if (!context) return nullptr;
    touchItemDatabase();
    return context->insertNewObjectForEntityForName("EbayItem");
}

// A message gets its uniqueID at once, unlike an item from insertNewItem, and it leaves the item
// database's change date alone.
RowPtr LKAuctionDataManager::insertNewEbayMessageIsAlert(bool isAlert) {
    auto context = managedObjectContext();
    if (!context) return nullptr;
    auto message = context->insertNewObjectForEntityForName("EbayMessage");
    message->setValue("isAlert", Value(isAlert));
    message->setValue("uniqueID", Value(plat::newUUIDString()));
    return message;
}

void LKAuctionDataManager::touchItemDatabase() {
    // The date is read under the same mutex in lastItemDatabaseChangeDate, so a reader on another
    // thread never sees it half written.
    std::lock_guard lock(pathMutex_);
    lastItemDatabaseChangeDate_ = plat::Date::now();
}

// MARK: saving changed items

void LKAuctionDataManager::postSavedTemplateNotificationForItem(const Value& itemOrProxy) {
    // Observers are given the row itself, never a proxy, so whichever form the caller holds, the
    // notification carries the same object. A value that does not resolve to a row is passed over
    // silently.
    auto item = resolvePossibleProxyItem(itemOrProxy).objectAs<cd::ManagedObject>();
    if (item) plat::NotificationCenter::defaultCenter().post(kLKDataManagerSavedTemplateNotification, item.get(), {}, Value(item));
}

// The save covers every pending change in the context, not just the listed items. The list only
// decides which items leave the queue and are announced after the save call.
void LKAuctionDataManager::saveContextForChangedItems(const Objects& items) {
    saveManagedObjectContext();
    for (const auto& item : items) {
        std::erase(itemsQueuedForSaving_, item);
        postSavedTemplateNotificationForItem(Value(item));
    }
}

void LKAuctionDataManager::saveContextForChangedItem(const ObjectPtr& item) { saveContextForChangedItems({item}); }

// Collects changed items so that a run of edits costs one save instead of many. An item already
// waiting is not added again: nine distinct items wait, a repeat of one of them still leaves nine,
// and the tenth distinct item triggers the save.
void LKAuctionDataManager::queueSaveContextForChangedItem(const ObjectPtr& item) {
    if (!item) return;
    if (std::find(itemsQueuedForSaving_.begin(), itemsQueuedForSaving_.end(), item) == itemsQueuedForSaving_.end()) {
        itemsQueuedForSaving_.push_back(item);
    }
    // The queue is passed as a copy because saveContextForChangedItems erases from
    // itemsQueuedForSaving_ while it walks its argument. Passing the member itself would change
    // the list under that loop.
    if (itemsQueuedForSaving_.size() >= 10) saveContextForChangedItems(Objects(itemsQueuedForSaving_));
}

// MARK: deleting

bool LKAuctionDataManager::deleteEbayItem(const Value& itemOrProxy) {
    // The IDs are read and the cache entries dropped before the row is deleted, while its values
    // can still be relied on. The deletion itself stays pending in the context until the next
    // save.
    auto item = resolvePossibleProxyItem(itemOrProxy).objectAs<cd::ManagedObject>();
    auto context = managedObjectContext();
    if (!item || !context) return false;
    // Only auctions leave a DeletedAuctionItemID row behind; for any other item just the uniqueID
    // entry is dropped from the caches. An auction without an itemID string has nothing to record.
    if (auto old = std::dynamic_pointer_cast<LKEbayItem>(item); old && old->isAuction()) {
        auto itemID = item->valueForKey("itemID");
        if (itemID.string()) {
            addDeletedAuctionItemID(*itemID.string());
            itemIDCache_.erase(*itemID.string());
        }
    }
    if (auto uniqueID = item->valueForKey("uniqueID"); uniqueID.string()) uniqueIDCache_.erase(*uniqueID.string());
    context->deleteObject(item);
    touchItemDatabase();
    return true;
}

void LKAuctionDataManager::addDeletedAuctionItemID(const std::string& itemID) {
    auto context = managedObjectContext();
    // The check keeps each ID to one row, so deleting the same auction ID twice records it once.
    // It reads all recorded rows, so the cost of a call grows with their number.
    if (!context || isAuctionItemIDDeleted(itemID)) return;
    auto row = context->insertNewObjectForEntityForName("DeletedAuctionItemID");
    row->setValue("itemID", Value(itemID));
}

cd::FetchRequest LKAuctionDataManager::newDeletedAuctionItemIDFetchRequest() const {
    return cd::FetchRequest("DeletedAuctionItemID");
}

LKAuctionDataManager::Objects LKAuctionDataManager::deletedAuctionItemIDRows() {
    // The context's fetch counts rows inserted since the last save as well, so that an ID is never recorded twice.
    return executeFetchRequest(newDeletedAuctionItemIDFetchRequest()).value_or(Objects{});
}

bool LKAuctionDataManager::isAuctionItemIDDeleted(const std::string& itemID) {
    auto rows = deletedAuctionItemIDRows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const ObjectPtr& o) { return o->valueForKey("itemID").stringValue() == itemID; });
}

// Failure is reported as kLKNotFound rather than 0, so a caller can tell an unreadable store from
// an empty list.
int64_t LKAuctionDataManager::deletedAuctionItemIDsCount() {
    auto context = managedObjectContext();
    if (!context) return kLKNotFound;
    QFError error;
    auto count = context->countForFetchRequest(newDeletedAuctionItemIDFetchRequest(), &error);
    // The context's count serves only as a test that the request works. The number returned is
    // taken from the fetched rows, which include IDs recorded since the last save.
    if (!count) return kLKNotFound;
    return static_cast<int64_t>(deletedAuctionItemIDRows().size());
}

void LKAuctionDataManager::removeAllDeletedAuctionItemIDs() {
    auto context = managedObjectContext();
    if (!context) return;
    for (const auto& row : deletedAuctionItemIDRows()) context->deleteObject(row);
}

// Removes just the row. The item caches, the change date and the record of deleted auction IDs are
// not touched, so items should go through deleteEbayItem instead.
void LKAuctionDataManager::deleteManagedObject(const ObjectPtr& object) {
    if (auto context = managedObjectContext(); context && object) context->deleteObject(object);
}

// MARK: other

void LKAuctionDataManager::updateManagedObject(const ObjectPtr& object, const plat::Dictionary& info,
                                               const std::vector<std::string>& ignoringKeys) {
    if (!object) return;
    for (const auto& [key, value] : info) {
        if (std::find(ignoringKeys.begin(), ignoringKeys.end(), key) != ignoringKeys.end()) continue;
        // Each key has its own try block, so a key that fails is logged and the remaining ones are
        // still applied. An unknown property is thrown here as well, to end in the same log line.
        try {
            if (!object->entity().propertyNamed(key)) throw std::runtime_error("the entity has no such property");
            // Items take the value through LKEbayItem's own setter; every other row is set
            // directly.
            if (auto item = std::dynamic_pointer_cast<LKEbayItem>(object)) {
                item->setValueForKey(key, value);
            } else {
                object->setValue(key, value);
            }
        } catch (const std::exception& e) {
            plat::logf("ERROR: could not set value %@ for key %@ in class %@: %@", value, key, object->className(),
                       std::string(e.what()));
        }
    }
}

void LKAuctionDataManager::faultAllEntries() {
    if (auto context = managedObjectContext()) context->refreshAllObjects();
}

// MARK: trees written back

RowPtr LKAuctionDataManager::existingGroupObjectForUniqueID(const std::optional<std::string>& uniqueID) {
    if (!uniqueID) return nullptr;
    auto found = executeFetchRequest(cd::FetchRequest("TreeItemGroup").where("uniqueID", Op::Equal, Value(*uniqueID)));
    if (!found || found->empty()) return nullptr;
    auto context = managedObjectContext();
    // Extra rows are deleted from the back until one is left: with three matches, the third and
    // then the second go and the first is returned. The request sets no order, so which row comes
    // first is up to the fetch.
    while (found->size() > 1) {
        plat::logf("[LKAuctionDataManager groupObjectForUniqueID:%@] found multiple items - deleting one", *uniqueID);
        if (context) context->deleteObject(found->back());
        found->pop_back();
    }
    return found->front();
}

// Makes the row for a group that has none yet. Only the uniqueID is filled in; copyValuesFromGroup
// must follow for the rest.
RowPtr LKAuctionDataManager::createSavingGroupObjectForGroup(LKTreeItemGroup& group) {
    auto context = managedObjectContext();
    if (!context) return nullptr;
    const char* entity = "TreeItemGroup";
    if (dynamic_cast<LKSmartGroup*>(&group)) {
        entity = "SmartGroup";
    } else if (dynamic_cast<LKTreeCategoryGroup*>(&group) && !isTemplatesOrAuctionsRoot(group.identifier)) {
        entity = "CategoryGroup";
    }
    auto row = context->insertNewObjectForEntityForName(entity);
    // The new ID is stored in the group in memory too, so that the next save finds this row
    // through existingGroupObjectForUniqueID instead of inserting a second one.
    if (group.uniqueID.empty()) group.uniqueID = plat::newUUIDString();
    row->setValue("uniqueID", Value(group.uniqueID));
    return row;
}

void LKAuctionDataManager::copyValuesFromGroup(const LKTreeItemGroup& group, const RowPtr& row, int64_t index) {
    std::string title = group.title;
    // rootGroupObjectForSpecialTitle finds these two roots by exact title, so the title shown in
    // memory must not reach the row, or the next load would miss the tree.
    if (group.identifier == std::optional<std::string>(kTemplatesTreeCategoryGroupIdentifier)) {
        title = kLKRootTemplatesTreeItemGroupTitle;
    } else if (group.identifier == std::optional<std::string>(kAuctionsTreeCategoryGroupIdentifier)) {
        title = kLKRootAuctionsTreeItemGroupTitle;
    }
    row->setValue("title", Value(title));
    // A missing value is written as nil rather than skipped, because the row may be an old one
    // whose earlier value would otherwise survive. The same holds for the rule and the sort
    // selector below.
    row->setValue("identifier", group.identifier ? Value(*group.identifier) : Value());
    row->setValue("isExpanded", Value(group.isExpanded));
    row->setValue("shareGroup", Value(group.shareGroup));
    if (const auto* smart = dynamic_cast<const LKSmartGroup*>(&group)) {
        row->setValue("smartRuleData", smart->rule ? Value(smart->rule) : Value());
        row->setValue("sortSelector", smart->sortSelector ? Value(*smart->sortSelector) : Value());
        row->setValue("mode", Value(static_cast<long long>(smart->mode)));
    } else if (const auto* category = dynamic_cast<const LKTreeCategoryGroup*>(&group);
               category && !isTemplatesOrAuctionsRoot(group.identifier)) {
        // Written only for groups stored as CategoryGroup, the one entity from which newGroupNode
        // reads this value back.
        row->setValue("collapsible", Value(category->isCollapsible()));
    }
    // The loader sorts children by "index", so this position is what keeps the order of siblings
    // across a save and a load.
    row->setValue("index", Value(static_cast<long long>(index)));
}

RowPtr LKAuctionDataManager::saveHierarchyRecursiveForGroup(LKTreeItemGroup& group, int64_t index,
                                                           std::unordered_set<RowPtr>* groupsToKeep) {
    // 1.
    RowPtr row = existingGroupObjectForUniqueID(group.uniqueID);
    // An existing row is reused with the entity it already has; the group's type matters only when
    // a row is created.
    if (!row) row = createSavingGroupObjectForGroup(group);
    if (!row) return nullptr;
    copyValuesFromGroup(group, row, index);
    // Recorded before the members are visited, so every group that got a row is in the set when
    // saveHierarchyForTemplatesRootGroup looks for rows to delete.
    if (groupsToKeep) groupsToKeep->insert(row);
    // 2. The members, by kind.
    const bool smart = dynamic_cast<LKSmartGroup*>(&group) != nullptr;
    Objects members;
    // Positions count every child, including ones that are skipped. If the child at 1 is unknown,
    // its neighbours keep 0 and 2; the gap is harmless, since the loader uses only the order.
    const auto& children = group.children();
    for (size_t i = 0; i < children.size(); ++i) {
        const Value& child = children[i];
        if (auto sub = child.objectAs<LKTreeItemGroup>()) {
            if (auto subRow = saveHierarchyRecursiveForGroup(*sub, static_cast<int64_t>(i), groupsToKeep)) {
                members.push_back(subRow);
            }
            continue;
        }
        // Children of a smart group may be proxies, while the "items" relationship takes rows. A
        // child that is no row at all ends up with an empty kind and is logged below.
        auto object = resolvePossibleProxyItem(child).objectAs<cd::ManagedObject>();
        const std::string kind = object ? object->entity().name : std::string();
        if (kind == "EbayItem") {
            // An item row has a single "index", though several groups can hold it. A smart group
            // therefore leaves it alone, so as not to disturb the order in the item's folder. A
            // plain group writes it only when its items have changed; the loader clears that flag,
            // so an untouched folder causes no item writes.
            if (!smart && group.itemsArrayIsDirty) object->setValue("index", Value(static_cast<long long>(i)));
            members.push_back(object);
        } else if (kind == "Event" || kind == "FlexibleReport") {
            object->setValue("index", Value(static_cast<long long>(i)));
            members.push_back(object);
        } else {
            plat::logf("Unknown object in tree item group tree: %@", child.isObject() ? (*child.object())->className() : child.description());
        }
    }
    // 3. The row's members become exactly these.
    for (const auto& old : lk6::rowsOf(row->valueForKey("items"))) {
        if (std::find(members.begin(), members.end(), old) == members.end()) row->removeObject("items", old);
    }
    auto current = lk6::rowsOf(row->valueForKey("items"));
    for (const auto& m : members) {
        if (std::find(current.begin(), current.end(), m) == current.end()) row->addObject("items", m);
    }
    group.itemsArrayIsDirty = false;
    return row;
}

void LKAuctionDataManager::saveHierarchyForRootGroup(LKTreeItemGroup& rootGroup, std::unordered_set<RowPtr>* groupsToKeep) {
    auto id = [&](const char* identifier) { return rootGroup.identifier == std::optional<std::string>(identifier); };
    const char* kLKTemplatesTreeCategoryGroupIdentifier = kTemplatesTreeCategoryGroupIdentifier;
    const char* kLKAuctionsTreeCategoryGroupIdentifier = kAuctionsTreeCategoryGroupIdentifier;
    // Only the four known roots may start a save. Any other group would be written with index 0,
    // whatever its place under its parent.
    QF_ASSERT_MSG(id(kLKTemplatesTreeCategoryGroupIdentifier) || id(kLKAuctionsTreeCategoryGroupIdentifier) ||
                      id(kLKEventsTreeCategoryGroupIdentifier) || id(kLKReportsTreeCategoryGroupIdentifier),
                  "Invalid parameter not satisfying: [kLKTemplatesTreeCategoryGroupIdentifier isEqualToString:[rootGroup "
                  "identifier]] || [kLKAuctionsTreeCategoryGroupIdentifier isEqualToString:[rootGroup identifier]] || "
                  "[kLKEventsTreeCategoryGroupIdentifier isEqualToString:[rootGroup identifier]] || "
                  "[kLKReportsTreeCategoryGroupIdentifier isEqualToString:[rootGroup identifier]]");
    saveHierarchyRecursiveForGroup(rootGroup, 0, groupsToKeep);
}

// Writes the given trees and, when all four are there, deletes the group rows that none of them
// uses and collects items left without a group. The changes stay in the context; saving it is up
// to the caller.
bool LKAuctionDataManager::saveHierarchyForTemplatesRootGroup(const std::shared_ptr<LKTreeItemGroup>& templates,
                                                            const std::shared_ptr<LKTreeItemGroup>& auctions,
                                                            const std::shared_ptr<LKTreeItemGroup>& events,
                                                            const std::shared_ptr<LKTreeItemGroup>& reports,
                                                            QFError* error) {
    std::unordered_set<RowPtr> kept;
    for (const auto& root : {templates, auctions, events, reports}) {
        if (root) saveHierarchyForRootGroup(*root, &kept);
    }
    // Without all four trees the set of kept rows is incomplete. If reports were null, its groups
    // would be missing from the set and the loop below would delete them, so the cleanup is
    // skipped and the call still succeeds.
    if (!templates || !auctions || !events || !reports) return true;
    auto context = managedObjectContext();
    if (!context) return true;
    QFError fetchError;
    // Fetched from the context directly so that the error can be handed to the caller. On failure
    // nothing is deleted, though the trees above have already been written to their rows.
    auto all = context->executeFetchRequest(cd::FetchRequest("TreeItemGroup"), &fetchError);
    if (!all) {
        QFSetError(error, fetchError);
        return false;
    }
    for (const auto& row : *all) {
        if (!kept.count(row)) context->deleteObject(row);
    }
    // This comes after the deletions because they can take away the last group that held an item.
    cleanupDatabaseAndCollectLostItems();
    return true;
}

// MARK: lost and found

void LKAuctionDataManager::cleanupDatabaseAndCollectLostItems() {
    // The search runs only when this preference is on, since it makes one count request for every
    // tree row.
    if (!plat::UserDefaults::standardUserDefaults().boolForKey("importLostDataBaseItems")) return;
    auto context = managedObjectContext();
    if (!context) return;
    auto rows = executeFetchRequest(cd::FetchRequest("TreeItem")).value_or(Objects{});
    for (const auto& row : rows) {
        auto parents = context->countForFetchRequest(
            cd::FetchRequest("TreeItemGroup").where("items", Op::HasMember, Value(row)));
        // A row is lost only if both directions of the relationship agree: no group lists it, and
        // it names no parent. A count that fails yields no value and is taken as not lost, so a
        // read error moves nothing.
        bool lost = parents && *parents == 0 && lk6::rowsOf(row->valueForKey("parentItems")).empty();
        if (!lost) continue;
        const std::string& entity = row->entity().name;
        const std::string title = row->valueForKey("title").stringValue();
        if (entity == "EbayItem") {
            plat::logf("Found lost item '%@'", title);
            // Roots have no parent by nature, so their titles are excluded. Empty groups are
            // passed over, as they hold nothing to recover.
            recoverLostItem(row);
        } else if (entity == "TreeItemGroup" && title != kLKRootTemplatesTreeItemGroupTitle &&
                   title != kLKRootAuctionsTreeItemGroupTitle && !lk6::rowsOf(row->valueForKey("items")).empty()) {
            plat::logf("Found lost TreeItemGroup '%@'", title);
            recoverLostItemGroup(row);
        }
    }
}

// Flattens a lost folder: items at every level below it are filed in the lost and found groups,
// but the folders themselves are not. A folder with two items and a subfolder with three yields
// five recovered items.
void LKAuctionDataManager::recoverLostItemGroup(const RowPtr& group) {
    for (const auto& row : lk6::rowsOf(group->valueForKey("items"))) {
        const std::string& entity = row->entity().name;
        const std::string title = row->valueForKey("title").stringValue();
        if (entity == "EbayItem") {
            recoverLostItem(row);
        } else if (entity == "TreeItemGroup" && title != kLKRootTemplatesTreeItemGroupTitle &&
                   title != kLKRootAuctionsTreeItemGroupTitle && !lk6::rowsOf(row->valueForKey("items")).empty()) {
            recoverLostItemGroup(row);
        }
    }
}

void LKAuctionDataManager::recoverLostItem(const RowPtr& inItem) {
    QF_PARAM_ASSERT(nullptr != inItem);
    auto item = std::dynamic_pointer_cast<LKEbayItem>(inItem);
    // The type decides the destination. A row that is not an LKEbayItem counts as no auction and
    // goes to the templates side.
    auto group = recoveredLostItemsGroupForAuctions(item && item->isAuction());
    if (!group) return;
    // The index is taken before the item is added, so it appends: with members at 0, 1 and 2, the
    // new one gets 3.
    inItem->setValue("index", Value(static_cast<long long>(lk6::rowsOf(group->valueForKey("items")).size())));
    group->addObject("items", inItem);
}

// Returns the group for one side, creating it under the matching root on first use. Null means
// there was no context or no root to file it under.
RowPtr LKAuctionDataManager::recoveredLostItemsGroupForAuctions(bool forAuctions) {
    const char* identifier = forAuctions ? kLKLostAndFoundAuctionsGroupIdentifier : kLKLostAndFoundTemplatesGroupIdentifier;
    RowPtr group = existingGroupObjectForIdentifier(std::string(identifier));
    auto context = managedObjectContext();
    if (!group && context) {
        // The group is made only where it can be filed: a store without the root row (a damaged file) gets none,
        // and no half-made row is left behind.
        RowPtr parent = rootGroupObjectForSpecialTitle(forAuctions ? kLKRootAuctionsTreeItemGroupTitle
                                                                   : kLKRootTemplatesTreeItemGroupTitle);
        if (!parent) {
            plat::logf("Parent for lost & found group must be present");
            return nullptr;
        }
        group = context->insertNewObjectForEntityForName("TreeItemGroup");
        group->setValue("uniqueID", Value(plat::newUUIDString()));
        group->setValue("title", Value("Lost & Found"));
        group->setValue("identifier", Value(identifier));
        auto members = lk6::rowsOf(parent->valueForKey("items"));
        // The new group takes the last place and the trash moves one further. With four members
        // and the trash at 3, the group gets 3 and the trash 4, so the trash stays at the end.
        group->setValue("index", Value(static_cast<long long>(members.size()) - 1));
        for (const auto& m : members) {
            if (m->entity().name == "TreeItemGroup" && m->valueForKey("identifier").stringValue() == kLKTrashGroupIdentifier) {
                m->setValue("index", Value(static_cast<long long>(members.size())));
                break;
            }
        }
        parent->addObject("items", group);
    }
    // Done for an existing group as well, so one the user had collapsed opens again when something
    // is recovered into it.
    if (group) group->setValue("isExpanded", Value(true));
    return group;
}
