// Section data controllers: the section's smart groups, registered with the store and kept free of trashed records.
#include "model/organisation/LKSectionDataController.h"

#include <algorithm>

#include "QFKit/QFLog.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/QFError.h"

// Finds the section's smart groups and handles their trash filter, evaluation, registration and
// removal. The list is built anew on each call by resolving the root group's children and keeping
// those that are smart groups, so it is empty without a root. Preparing installs the filter before
// evaluating, and registering hands the groups to the database context. loadedSmartGroups_ holds
// strong references, so that a group and its in-memory filter survive between calls. Without a
// context, registration and evaluation do nothing.
std::vector<std::shared_ptr<SDBSmartGroup>> LKSectionDataController::smartGroups() {
    std::vector<std::shared_ptr<SDBSmartGroup>> groups;
    Group root = smartGroupsRootGroup();
    if (!root) return groups;
    for (const plat::Value& member : root->childrenArray()) {
        auto node = member.objectAs<sdb::Referable>();
        if (auto group = node ? std::dynamic_pointer_cast<SDBSmartGroup>(node->targetObject()) : nullptr) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

void LKSectionDataController::prepareSmartGroupsOfRoot() {
    for (const auto& group : smartGroups()) {
        // The filter has to be in place before the evaluation below, or trashed records would
        // enter the results.
        addObjectIDFilterToSmartGroup(group);
        // Only groups without any results yet are evaluated; those that have some keep them.
        if (!group->foundObjectIDs()) {
            QFLogWithLevel(3, "Updating smart group %@", group->title().value_or("(null)"));
            reevaluateSmartGroup(group);
        }
        keepLoaded(group);
    }
}

void LKSectionDataController::registerSmartGroupsOfRoot() {
    auto context = databaseContext();
    if (!context) return;
    for (const auto& group : smartGroups()) {
        fixBrokenSmartGroup(group);
        // False means that registering does not evaluate the group at once.
        context->registerSmartGroup(group, false);
    }
}

// Groups are compared by pointer, so calling this again for the same object adds nothing.
// removeSmartGroup() takes the reference out again.
void LKSectionDataController::keepLoaded(const std::shared_ptr<SDBSmartGroup>& group) {
    // The trash filter lives only in memory, on the loaded group: the group stays loaded while the section runs.
    if (std::none_of(loadedSmartGroups_.begin(), loadedSmartGroups_.end(),
                     [&](const auto& g) { return g.get() == group.get(); })) {
        loadedSmartGroups_.push_back(group);
    }
}

void LKSectionDataController::reevaluateAllSmartGroups() {
    for (const auto& group : smartGroups()) reevaluateSmartGroup(group);
}

void LKSectionDataController::removeItemWithUUIDFromSmartGroups(const std::string& uuid) {
    for (const auto& group : smartGroups()) {
        // Only groups that hold the record are touched.
        if (group->hasObjectWithUUID(uuid)) group->removeObjectUUID(uuid);
    }
}

void LKSectionDataController::addObjectIDFilterToSmartGroup(const std::shared_ptr<SDBSmartGroup>& group) {
    // A filter that is already set stays, so this can be called repeatedly for one group.
    if (!group || group->additionalObjectIDFilter()) return;
    // The controller holds the group in loadedSmartGroups_ and the group holds the filter. A
    // strong reference to the controller in the filter would close a cycle and keep both alive.
    std::weak_ptr<LKSectionDataController> weakSelf = weak_from_this();
    group->setAdditionalObjectIDFilter([weakSelf](const SDBSmartGroup::ProxyList& records) {
        auto self = weakSelf.lock();
        Group trash = self ? self->trashGroup() : nullptr;
        std::vector<std::string> kept;
        for (const auto& record : records) {
            if (!record) continue;
            // Once the controller is gone there is no trash group to ask, and all records that are
            // not null pass.
            if (!self || !self->groupIsParent(trash, record)) kept.push_back(record->uuid());
        }
        return kept;
    });
}

// The new group is neither part of the root group nor registered yet; addNewSmartGroup() does
// both.
std::shared_ptr<SDBSmartGroup> LKSectionDataController::newSmartGroup() {
    auto group = SDBSmartGroup::create(databaseContext());
    if (!group) return nullptr;
    group->setTitle(lk::localizedString("Untitled Smart Group"));
    addObjectIDFilterToSmartGroup(group);
    return group;
}

std::shared_ptr<SDBSmartGroup> LKSectionDataController::newSmartGroupSearching(
    const std::string& className, const char* format, const std::optional<std::string>& argument) {
    // The qualified name selects this class's own newSmartGroup(), whatever a subclass defines.
    auto group = LKSectionDataController::newSmartGroup();
    if (!group) return nullptr;
    group->setTargetClassName(className);
    // The argument is handed over separately instead of being pasted into the format, so the
    // format needs a placeholder exactly when an argument is given.
    auto condition = argument ? SDBPredicate::predicateWithFormat(format, *argument)
                              : SDBPredicate::predicateWithFormat(format);
    // Even a single condition is wrapped in an AND compound, so the predicate has the form of a
    // list of conditions.
    group->setPredicate(SDBCompoundPredicate::andPredicateWithSubpredicates({condition}));
    return group;
}

// The group is put under the root and the root saved before the context learns of it. The
// reference kept by keepLoaded() preserves the trash filter set by newSmartGroup().
void LKSectionDataController::addNewSmartGroup(const std::shared_ptr<SDBSmartGroup>& inNewSmartGroup,
                                               bool evaluateImmediately) {
    QF_PARAM_ASSERT(inNewSmartGroup);
    Group root = smartGroupsRootGroup();
    addItem(inNewSmartGroup, root, true);
    root->save();
    keepLoaded(inNewSmartGroup);
    if (auto context = databaseContext()) context->registerSmartGroup(inNewSmartGroup, evaluateImmediately);
}

void LKSectionDataController::removeSmartGroup(const std::shared_ptr<SDBSmartGroup>& inSmartGroup) {
    QF_PARAM_ASSERT(inSmartGroup);
    auto context = databaseContext();
    Group root = smartGroupsRootGroup();
    // Unregistering comes first, so the context no longer tracks the group while it is detached
    // and deleted. Without a context the group is only detached from the root and released.
    if (context) context->unregisterSmartGroup(inSmartGroup);
    if (root && root->containsChild(*inSmartGroup)) root->removeChild(inSmartGroup, true);
    if (context) context->deleteObjectFromDatabase(*inSmartGroup);
    if (root) root->save();
    // The strong reference goes last; the caller's pointer keeps the group alive during the call.
    std::erase_if(loadedSmartGroups_, [&](const auto& g) { return g.get() == inSmartGroup.get(); });
}

void LKSectionDataController::reevaluateSmartGroup(const std::shared_ptr<SDBSmartGroup>& group) {
    auto context = databaseContext();
    if (context && group) context->updateSmartGroup(*group);
}

void LKSectionDataController::fixBrokenSmartGroup(const std::shared_ptr<SDBSmartGroup>&) {}

void LKSectionDataController::cumulateSmartGroupChanges(bool cumulate) {
    if (auto context = databaseContext()) context->setCumulateSmartGroupChanges(cumulate);
}
