// The legacy data manager's loading of the old outline trees from their group rows.
#include <algorithm>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "platform/SystemLog.h"

using namespace plat;
using Op = cd::FetchCondition::Op;
using RowPtr = LKAuctionDataManager::ObjectPtr;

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
    std::vector<const cd::ManagedObject*> path;
    return loadGroup(inGroupObject, path);
}

std::shared_ptr<LKTreeItemGroup> LKAuctionDataManager::loadGroup(const ObjectPtr& row,
                                                                 std::vector<const cd::ManagedObject*>& path) {
    // 1-3. The node of the row's entity with the row's values.
    const std::string& entity = row->entity().name;
    const std::string title = row->valueForKey("title").stringValue();
    std::shared_ptr<LKTreeItemGroup> node;
    std::shared_ptr<LKSmartGroup> smart;
    if (entity == "SmartGroup") {
        smart = LKSmartGroup::initWithTitle(title);
        Value rule = row->valueForKey("smartRuleData");
        if (auto r = rule.objectAs<LKRule>()) smart->rule = r;
        Value sort = row->valueForKey("sortSelector");
        if (sort.isString()) smart->sortSelector = *sort.string();
        smart->mode = static_cast<int32_t>(row->valueForKey("mode").int64Value());
        node = smart;
    } else if (entity == "CategoryGroup") {
        auto category = LKTreeCategoryGroup::initWithTitle(title);
        category->setCollapsible(row->valueForKey("collapsible").boolValue());
        node = category;
    } else {
        node = LKTreeItemGroup::initWithTitle(title);
    }
    Value uniqueID = row->valueForKey("uniqueID");
    if (uniqueID.isString()) node->uniqueID = *uniqueID.string();
    Value identifier = row->valueForKey("identifier");
    if (identifier.isString()) node->identifier = *identifier.string();
    node->isExpanded = row->valueForKey("isExpanded").boolValue();
    node->shareGroup = row->valueForKey("shareGroup").boolValue();

    // 4. The children in "index" order.
    path.push_back(row.get());
    auto children = executeFetchRequest(
                        cd::FetchRequest("TreeItem").where("parentItems", Op::HasMember, Value(row)).sortedBy("index"))
                        .value_or(Objects{});
    // 5. Each child by its entity.
    Array items;
    uint64_t transactionIndex = 0;
    for (const auto& child : children) {
        const std::string& kind = child->entity().name;
        if (kind == "EbayItem") {
            if (smart) {
                auto proxy = LKEbayItemProxy::initWithProxiedObject(child);
                if (smart->mode == kLKSmartGroupMode_transactions) {
                    proxy->smartGroup = smart;
                    proxy->transactionIndex = transactionIndex++;
                }
                items.emplace_back(proxy);
            } else {
                items.emplace_back(child);
            }
        } else if (kind == "Event" || kind == "FlexibleReport") {
            items.emplace_back(child);
        } else if ((kind == "SmartGroup" || kind == "TreeItemGroup") && !smart) {
            if (std::find(path.begin(), path.end(), child.get()) != path.end()) {
                logf("WARNING: the Lotkeeper DB contains a circular reference to object: %@", Value(child));
                continue;
            }
            if (auto sub = loadGroup(child, path)) items.emplace_back(sub);
        } else {
            logf("Found unknown object-type in hierarchy: %@", kind);
        }
    }
    path.pop_back();
    // 6.
    node->setChildren(std::move(items));
    node->itemsArrayIsDirty = false;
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
