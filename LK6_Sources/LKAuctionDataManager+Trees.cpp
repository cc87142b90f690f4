// The legacy data manager's loading of the old outline trees from their group rows.
#include <unordered_set>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

using namespace plat;
using Op = cd::FetchCondition::Op;
using RowPtr = LKAuctionDataManager::ObjectPtr;

namespace {

// Deeper folder trees are refused: no one nests folders this deep, and the walks that read a tree recurse.
constexpr size_t kMaxGroupNesting = 1000;

}  // namespace

RowPtr LKAuctionDataManager::uniqueGroup(const char* key, const std::string& value, const char* multipleMessage) {
    auto found = executeFetchRequest(cd::FetchRequest("TreeItemGroup").where(key, Op::Equal, Value(value)));
    if (!found || found->empty()) return nullptr;
    if (found->size() > 1) {
        logf(multipleMessage, value);
        return nullptr;
    }
    return found->front();
}

RowPtr LKAuctionDataManager::existingGroupObjectForIdentifier(const std::optional<std::string>& identifier) {
    if (!identifier) return nullptr;
    return uniqueGroup("identifier", *identifier, "Multiple groups with identifier %@ in database");
}

RowPtr LKAuctionDataManager::rootGroupObjectForSpecialTitle(const std::string& inString) {
    QF_PARAM_ASSERT(std::string(kLKRootTemplatesTreeItemGroupTitle) == inString ||
                    std::string(kLKRootAuctionsTreeItemGroupTitle) == inString);
    return uniqueGroup("title", inString, "Multiple groups with title %@ in database");
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadGroupHierarchyFromRootGroupObject(
    const ObjectPtr& inGroupObject) {
    QF_PARAM_ASSERT(inGroupObject);
    // Old trees may be deep (folders in folders, thousands of levels) and wide: each group being loaded is a frame
    // on an explicit stack instead of a call, and the groups on the current path are a set, so a tree of any shape
    // loads without recursion and in time linear in its size.
    struct Frame {
        ObjectPtr row;
        std::shared_ptr<LKTreeItemGroup> node;
        std::shared_ptr<LKSmartGroup> smart;
        Objects children;
        size_t next = 0;
        Array items;
        uint64_t transactionIndex = 0;
    };
    std::vector<Frame> stack;
    std::unordered_set<const cd::ManagedObject*> onPath;
    auto open = [&](const ObjectPtr& row) {
        Frame f;
        f.row = row;
        f.node = newGroupNode(*row, f.smart);
        // A smart group evaluates its rule in the store it was loaded from.
        if (f.smart) f.smart->dataManager = std::static_pointer_cast<LKAuctionDataManager>(shared_from_this());
        // 4. The children in "index" order, as faults: a tree holds every item of its walk until the walk ends,
        // and each item's values are read when the walk comes to it (and let go after it), not all at once here.
        f.children = executeFetchRequest(cd::FetchRequest("TreeItem")
                                             .where("parentItems", Op::HasMember, Value(row))
                                             .sortedBy("index")
                                             .fetching({}))
                         .value_or(Objects{});
        onPath.insert(row.get());
        stack.push_back(std::move(f));
    };
    open(inGroupObject);
    bool tooDeep = false;
    std::shared_ptr<LKTreeItemGroup> root;
    while (!stack.empty() && !tooDeep) {
        Frame& f = stack.back();
        if (f.next < f.children.size()) {
            // 5. Each child by its entity; a subgroup opens a frame of its own.
            ObjectPtr child = f.children[f.next++];
            const std::string& kind = child->entity().name;
            if (kind == "EbayItem") {
                if (f.smart) {
                    auto proxy = LKEbayItemProxy::initWithProxiedObject(child);
                    if (f.smart->mode == kLKSmartGroupMode_transactions) {
                        proxy->smartGroup = f.smart;
                        proxy->transactionIndex = f.transactionIndex++;
                    }
                    f.items.emplace_back(proxy);
                } else {
                    f.items.emplace_back(child);
                }
            } else if (kind == "Event" || kind == "FlexibleReport") {
                f.items.emplace_back(child);
            } else if ((kind == "SmartGroup" || kind == "TreeItemGroup") && !f.smart) {
                if (onPath.count(child.get())) {
                    logf("WARNING: the Lotkeeper DB contains a circular reference to object: %@", Value(child));
                    continue;
                }
                if (stack.size() >= kMaxGroupNesting) {
                    tooDeep = true;
                    break;
                }
                open(child);  // `f` is not used after this
            } else {
                logf("Found unknown object-type in hierarchy: %@", kind);
            }
            continue;
        }
        // 6. The group is complete and joins its parent's items.
        f.node->setChildren(std::move(f.items));
        f.node->itemsArrayIsDirty = false;
        std::shared_ptr<LKTreeItemGroup> node = std::move(f.node);
        onPath.erase(f.row.get());
        stack.pop_back();
        if (stack.empty()) {
            root = std::move(node);
        } else {
            stack.back().items.emplace_back(std::move(node));
        }
    }
    if (tooDeep) {
        // What reads the tree walks it recursively: a tree this deep is refused whole, with an error, instead.
        postErrorOccurredNotificationForError(
            QFError("NSCocoaErrorDomain", 259,
                    format("The folder \"%@\" holds folders nested more than %@ levels deep; such a tree is not read.",
                           inGroupObject->valueForKey("title").stringValue(), static_cast<int64_t>(kMaxGroupNesting))));
        return nullptr;
    }
    return root;
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::newGroupNode(const cd::ManagedObject& row,
                                                                    std::shared_ptr<LKSmartGroup>& smart) {
    // 1-3. The node of the row's entity with the row's values.
    const std::string& entity = row.entity().name;
    const std::string title = row.valueForKey("title").stringValue();
    std::shared_ptr<LKTreeItemGroup> node;
    if (entity == "SmartGroup") {
        smart = LKSmartGroup::initWithTitle(title);
        Value rule = row.valueForKey("smartRuleData");
        if (auto r = rule.objectAs<LKRule>()) smart->rule = r;
        Value sort = row.valueForKey("sortSelector");
        if (sort.isString()) smart->sortSelector = *sort.string();
        smart->mode = static_cast<int32_t>(row.valueForKey("mode").int64Value());
        node = smart;
    } else if (entity == "CategoryGroup") {
        auto category = LKTreeCategoryGroup::initWithTitle(title);
        category->setCollapsible(row.valueForKey("collapsible").boolValue());
        node = category;
    } else {
        node = LKTreeItemGroup::initWithTitle(title);
    }
    Value uniqueID = row.valueForKey("uniqueID");
    if (uniqueID.isString()) node->uniqueID = *uniqueID.string();
    Value identifier = row.valueForKey("identifier");
    if (identifier.isString()) node->identifier = *identifier.string();
    node->isExpanded = row.valueForKey("isExpanded").boolValue();
    node->shareGroup = row.valueForKey("shareGroup").boolValue();
    return node;
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadTemplatesRootGroup() {
    auto row = rootGroupObjectForSpecialTitle(kLKRootTemplatesTreeItemGroupTitle);
    return row ? loadGroupHierarchyFromRootGroupObject(row) : nullptr;
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadAuctionsRootGroup() {
    auto row = rootGroupObjectForSpecialTitle(kLKRootAuctionsTreeItemGroupTitle);
    return row ? loadGroupHierarchyFromRootGroupObject(row) : nullptr;
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadEventsRootGroup() {
    auto row = existingGroupObjectForIdentifier(std::string(kLKEventsTreeCategoryGroupIdentifier));
    return row ? loadGroupHierarchyFromRootGroupObject(row) : nullptr;
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadReportsRootGroup() {
    auto row = existingGroupObjectForIdentifier(std::string(kLKReportsTreeCategoryGroupIdentifier));
    return row ? loadGroupHierarchyFromRootGroupObject(row) : nullptr;
}
