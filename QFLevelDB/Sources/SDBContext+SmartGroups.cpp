// Smart groups registered with the context: registration, full and incremental evaluation, removal of deleted
// records, and the batches that turn many membership changes into one notification per group.
#include <algorithm>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

namespace {

/// Closes the batch it opened, also when an evaluation throws.
class SmartGroupBatch {
public:
    explicit SmartGroupBatch(SDBContext& context) : context_(context) { context_.setCumulateSmartGroupChanges(true); }
    ~SmartGroupBatch() { context_.setCumulateSmartGroupChanges(false); }
    SmartGroupBatch(const SmartGroupBatch&) = delete;
    SmartGroupBatch& operator=(const SmartGroupBatch&) = delete;

private:
    SDBContext& context_;
};

/// Whether a predicate reading `keyPaths` depends on the changed key: a path equal to it or continuing through it
/// ("seller.name" depends on "seller", "items.@count" on "items").
bool readsKey(const std::set<std::string>& keyPaths, std::string_view key) {
    for (const std::string& path : keyPaths) {
        if (path.size() < key.size() || path.compare(0, key.size(), key) != 0) continue;
        if (path.size() == key.size() || path[key.size()] == '.') return true;
    }
    return false;
}

}  // namespace

void SDBContext::registerSmartGroup(const std::shared_ptr<SDBSmartGroup>& group, bool evaluateImmediately) {
    if (!group) qf::raiseInconsistency("Invalid parameter not satisfying: inSmartGroup");
    if (std::find(smartGroups_.begin(), smartGroups_.end(), group) == smartGroups_.end()) {
        smartGroups_.push_back(group);
    }
    if (evaluateImmediately) updateSmartGroup(*group);
}

void SDBContext::unregisterSmartGroup(const std::shared_ptr<SDBSmartGroup>& group) {
    if (!group) qf::raiseInconsistency("Invalid parameter not satisfying: inSmartGroup");
    auto it = std::find(smartGroups_.begin(), smartGroups_.end(), group);
    QF_ASSERT_MSG(it != smartGroups_.end(), "can only remove smart groups previously registered");
    smartGroups_.erase(it);
}

std::shared_ptr<SDBPredicate> SDBContext::predicateForSmartGroup(SDBSmartGroup& group) {
    if (auto delegate = smartGroupDelegate_.lock()) {
        if (std::optional<SDBPredicatePtr> predicate = delegate->predicateForSmartGroup(group)) {
            return *predicate ? (*predicate)->caseInsenstivePredicate() : nullptr;
        }
    }
    return group.caseInsensitivePredicate();
}

std::set<std::string> SDBContext::evaluatedKeyPathsForSmartGroup(SDBSmartGroup& group) {
    if (auto delegate = smartGroupDelegate_.lock()) {
        if (auto paths = delegate->evaluatedKeyPathsForSmartGroup(group)) return std::move(*paths);
    }
    return group.evaluatedKeyPaths();
}

void SDBContext::updateSmartGroup(SDBSmartGroup& group) {
    const sdb::ClassInfo* target =
        group.targetClassName() ? sdb::ClassRegistry::shared().classInfoNamed(*group.targetClassName()) : nullptr;
    const SDBPredicatePtr predicate = target ? predicateForSmartGroup(group) : nullptr;
    sdb::UUIDList uuids;
    if (predicate) {
        auto request = fetchRequestForClass(*target);
        request->setPredicate(predicate);
        request->setRequireExactMatch(true);
        request->setAllowDeadProxies(allowReferenceToNonExistantObjects_);
        // A comparison the indexes or the stored values answer gives the uuids straight away: they name records
        // of exactly the target class.
        if (std::optional<sdb::UUIDList> found = request->fetchedUUIDs()) {
            uuids = std::move(*found);
        } else {
            for (const auto& proxy : request->fetchedObjects()) {
                // Members are records of exactly the target class (a proxy knows its class when it is registered).
                const sdb::ClassInfo* recordClass = proxy->targetClass();
                if (recordClass ? recordClass == target : proxy->className() == target->name()) {
                    uuids.push_back(uuidViewOfStorageKey(proxy->storageKeyView()));
                }
            }
        }
    }
    // One change of the stored members, none when they stay the same. A group that lost every member says so
    // too, or its observers would go on showing the old ones.
    group.replaceObjectUUIDs(uuids.views(), false);
}

void SDBContext::updateSmartGroupsRequiringTimedUpdates() {
    auto delegate = smartGroupDelegate_.lock();
    if (!delegate) return;
    SmartGroupBatch batch(*this);
    const auto groups = smartGroups_;
    for (const auto& group : groups) {
        if (delegate->smartGroupRequiresTimedUpdates(*group).value_or(false)) updateSmartGroup(*group);
    }
}

void SDBContext::updateRegisteredSmartGroupsAfterObjectChange(const std::shared_ptr<SDBObject>& object,
                                                              std::string_view keyPath) {
    if (!object || smartGroups_.empty()) return;
    const std::string& className = object->objectClassInfo().name();
    // A filter or an observer may register or unregister groups while one is tested: the groups of the record's
    // class are taken first (none for most records).
    std::vector<std::shared_ptr<SDBSmartGroup>> groups;
    for (const auto& group : smartGroups_) {
        if (group->targetClassName() && *group->targetClassName() == className) groups.push_back(group);
    }
    if (groups.empty()) return;
    SmartGroupBatch batch(*this);
    const std::string uuid = object->uuid();
    const plat::Value record(object);
    for (const auto& group : groups) {
        if (!keyPath.empty() && !readsKey(evaluatedKeyPathsForSmartGroup(*group), keyPath)) continue;
        const SDBPredicatePtr predicate = predicateForSmartGroup(*group);
        const bool matches = predicate && predicate->evaluateWithObject(record);
        const bool member = group->hasObjectWithUUID(uuid);
        if (matches && !member) {
            group->addObjectUUID(uuid);
        } else if (member && !matches) {
            group->removeObjectUUID(uuid);
        }
    }
}

bool SDBContext::smartGroupTargetsClassOf(const SDBObject& object) const {
    const std::string& className = object.objectClassInfo().name();
    return std::any_of(smartGroups_.begin(), smartGroups_.end(), [&](const auto& group) {
        const std::optional<std::string>& target = group->targetClassName();
        return target && *target == className;
    });
}

void SDBContext::removeObjectUUIDFromSmartGroups(std::string_view uuid, std::string_view className) {
    const std::string id(uuid);
    const auto groups = smartGroups_;
    for (const auto& group : groups) {
        if (group->targetClassName() && *group->targetClassName() == className && group->hasObjectWithUUID(id)) {
            group->removeObjectUUID(id);
        }
    }
}

// ---------------------------------------------------------------------------------------------------- batches

void SDBContext::queueSmartGroupChangedNotification(SDBSmartGroup& group) {
    for (const auto& pending : smartGroupsWithPendingChangedNotifications_) {
        if (pending.lock().get() == &group) return;
    }
    smartGroupsWithPendingChangedNotifications_.push_back(
        std::static_pointer_cast<SDBSmartGroup>(group.shared_from_this()));
}

void SDBContext::setCumulateSmartGroupChanges(bool cumulate) {
    if (cumulate) {
        ++cumulateSmartGroupChangesCounter_;
        return;
    }
    cumulateSmartGroupChangesCounter_ = std::max<int64_t>(cumulateSmartGroupChangesCounter_ - 1, 0);
    if (cumulateSmartGroupChangesCounter_ > 0 || smartGroupsWithPendingChangedNotifications_.empty()) return;
    auto pending = std::move(smartGroupsWithPendingChangedNotifications_);
    smartGroupsWithPendingChangedNotifications_.clear();
    // A task already waiting announces this batch too, after those before it, each batch on its own.
    if (waitingSmartGroupBatches_) {
        WaitingSmartGroupBatch& last = waitingSmartGroupBatches_->back();
        auto same = [](const std::weak_ptr<SDBSmartGroup>& a, const std::weak_ptr<SDBSmartGroup>& b) {
            return !a.owner_before(b) && !b.owner_before(a);
        };
        if (std::equal(last.groups.begin(), last.groups.end(), pending.begin(), pending.end(), same)) {
            ++last.repeats;
        } else {
            waitingSmartGroupBatches_->push_back({std::move(pending)});
        }
        return;
    }
    waitingSmartGroupBatches_ = std::make_shared<SmartGroupBatches>();
    waitingSmartGroupBatches_->push_back({std::move(pending)});
    // Waiting batches keep neither the context nor the groups alive.
    std::weak_ptr<SDBContext> weakContext = weak_from_this();
    plat::RunLoop::current().postDelayed(0.01, [weakContext, batches = waitingSmartGroupBatches_] {
        auto context = weakContext.lock();
        if (!context) return;
        // Batches closed while these are announced wait for a task of their own.
        if (context->waitingSmartGroupBatches_ == batches) context->waitingSmartGroupBatches_.reset();
        for (const auto& batch : *batches) {
            for (size_t repeat = 0; repeat < batch.repeats; ++repeat) {
                std::vector<std::shared_ptr<SDBSmartGroup>> groups;
                for (const auto& weak : batch.groups) {
                    if (auto group = weak.lock()) groups.push_back(std::move(group));
                }
                context->postChangeNotificationsForGroups(groups);
            }
        }
    });
}

void SDBContext::postChangeNotificationsForGroups(const std::vector<std::shared_ptr<SDBSmartGroup>>& groups) {
    auto& center = plat::NotificationCenter::defaultCenter();
    center.post(kSDBUpdateSmartGoupBatchStarted, this);
    for (const auto& group : groups) group->postOrQueueSmartGroupChangedNotificationDelayed(false);
    center.post(kSDBUpdateSmartGoupBatchFinished, this);
}
