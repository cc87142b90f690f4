// The scheduler section: new events, event-action queries over the indexes and the removal of orphans.
#include "model/organisation/LKSchedulerDataController.h"

#include <unordered_set>

#include "QFKit/QFLog.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "model/organisation/LKSchedulerEventAction.h"
#include "platform/Date.h"
#include "platform/Format.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace {

// Creates scheduler events, finds their actions and marks orphans by setting their reference count
// to 0. List queries go through fetchActions, which turns a predicate into loaded actions, while
// the state checks and the oldest-action lookup read index keys. Groups hold the events, but an
// action points to its event by UUID, so the cleanup checks events against the group tree and
// actions against the store. The queries keep no results between calls, and without a database
// context they answer empty, false, zero or null.
constexpr int64_t kScheduled = 2;
// Both numbers are compared with stored states, and eventActionsFromScheduledEvents in the header
// passes a literal 2, so neither can be changed here alone.
constexpr int64_t kProcessing = 3;

}  // namespace

std::string LKSchedulerDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Events"));
}

std::string LKSchedulerDataController::trashGroupTitle() const { return lk::localizedString("Deleted Events"); }

// The event is filed before it is saved, so whatever filing changes on it is part of that save. If
// no event can be created, the group is left untouched.
std::shared_ptr<LKSchedulerEvent> LKSchedulerDataController::insertNewSchedulerEventIntoGroup(const Group& inGroup) {
    QF_PARAM_ASSERT(inGroup);
    auto event = LKSchedulerEvent::create(databaseContext());
    if (!event) return nullptr;
    addItem(event, inGroup, true);
    event->save();
    return event;
}

// The trash lies below the root, so its events are included; a caller that wants them left out
// must subtract them, as deleteOrphanedEventsAndEventActions does. Empty without a root group.
plat::Array LKSchedulerDataController::allEventsContainedInRootGroupDeep() {
    Group root = rootGroup();
    return root ? root->allPlainItemsDeep() : plat::Array();
}

// The arguments fill the format's placeholders in order, so their number and types must match it.
// An empty result can mean no match or no context. Without sortedByDate, callers must not rely on
// the order.
LKSchedulerDataController::Actions LKSchedulerDataController::fetchActions(const std::string& format,
                                                                           const std::vector<plat::Value>& arguments,
                                                                           bool sortedByDate) const {
    auto context = databaseContext();
    if (!context) return {};
    auto predicate = SDBPredicate::predicateWithFormatList(format, arguments);
    const auto& actionClass = LKSchedulerEventAction::classInfo();
    auto proxies = sortedByDate
                       ? context->fetchObjectsOfClass(actionClass, predicate,
                                                      SDBSortDescriptor::sortDescriptorWithKey("date", true))
                       : context->fetchObjectsOfClass(actionClass, predicate);
    return lk::loadedRecords<LKSchedulerEventAction>(proxies);
}

// Compares the state as a number, so 2 matches 2 alone; the two index queries below compare
// decimal text, where 20 also begins with 2.
LKSchedulerDataController::Actions LKSchedulerDataController::sortedEventActionsWithState(int64_t state) const {
    return fetchActions("state == %ld", {plat::Value(state)}, true);
}

bool LKSchedulerDataController::hasEventActionsWithState(int64_t state) const {
    auto context = databaseContext();
    if (!context) return false;
    return !context
                ->allIndexedValuesForClass(LKSchedulerEventAction::classInfo(), "state", plat::format("%ld", state))
                .empty();
}

// Counts index keys and loads no action, so it is the cheaper choice when the records themselves
// are not needed.
uint64_t LKSchedulerDataController::countOfEventActionsWithState(int64_t state) const {
    auto context = databaseContext();
    if (!context) return 0;
    const std::string prefix = SDBContext::indexKeyPrefixForClass(LKSchedulerEventAction::classInfo(), "state") +
                               plat::format("%ld", state);
    return context->indexKeysGreaterThan(prefix, prefix, true).size();
}

std::shared_ptr<LKSchedulerEventAction> LKSchedulerDataController::oldestEventActionWithState(int64_t state) const {
    auto context = databaseContext();
    if (!context) return nullptr;
    // The index value is the state, "-" and the store's date text, whose text order is the date order: the first
    // entry under "<state>-" is the earliest action of that state.
    const std::string startKey =
        SDBContext::indexKeyPrefixForClass(LKSchedulerEventAction::classInfo(), "stateAndDateString") +
        plat::format("%ld-", state);
    std::string firstKey;
    // The callback stops at the first entry, so one key at most is visited. The key arrives as a
    // view and is copied to outlast the enumeration.
    context->enumerateDatabaseEntriesWithStartKey(startKey, [&](std::string_view key, std::string_view, bool* stop) {
        firstKey = key;
        *stop = true;
    });
    if (firstKey.empty()) return nullptr;
    // The index key supplies the UUID, and the action is then loaded by it; the result is null if
    // that lookup finds no action.
    return eventActionWithUUID(SDBContext::uuidFromStorageKey(firstKey));
}

LKSchedulerDataController::Actions LKSchedulerDataController::scheduledOrProcessingEventActionsForListingUUID(
    const std::string& listingUUID) const {
    Actions matching;
    // The query selects by listing and the state is tested afterwards in memory: of actions in
    // states 1, 2 and 3, the last two are kept.
    for (auto& action : fetchActions("listingUUID == %@", {plat::Value(listingUUID)}, false)) {
        if (action->state() == kScheduled || action->state() == kProcessing) matching.push_back(std::move(action));
    }
    return matching;
}

// Loads the listing's actions just as the list query does, so a caller that needs the actions too
// should fetch the list once and test it.
bool LKSchedulerDataController::hasScheduledOrProcessingEventActionsForListingUUID(
    const std::string& listingUUID) const {
    return !scheduledOrProcessingEventActionsForListingUUID(listingUUID).empty();
}

// An empty UUID is turned away before the store is asked, and the cast gives null for an object of
// another class. eventWithUUID follows the same rules.
std::shared_ptr<LKSchedulerEventAction> LKSchedulerDataController::eventActionWithUUID(const std::string& uuid) const {
    auto context = databaseContext();
    if (!context || uuid.empty()) return nullptr;
    return std::dynamic_pointer_cast<LKSchedulerEventAction>(
        context->objectWithUUID(uuid, LKSchedulerEventAction::classInfo()));
}

std::shared_ptr<LKSchedulerEvent> LKSchedulerDataController::eventWithUUID(const std::string& uuid) const {
    auto context = databaseContext();
    if (!context || uuid.empty()) return nullptr;
    return std::dynamic_pointer_cast<LKSchedulerEvent>(context->objectWithUUID(uuid, LKSchedulerEvent::classInfo()));
}

std::shared_ptr<LKSchedulerEvent> LKSchedulerDataController::eventForEventAction(
    const LKSchedulerEventAction& action) const {
    // Only an unset UUID is logged. An empty UUID, or one whose event is not found, gives null
    // from eventWithUUID without a log line here.
    if (!action.eventUUID()) {
        plat::logf("%@ event action without event UUID: %@", std::string("eventForEventAction:"),
                   action.title().value_or("(null)"));
        return nullptr;
    }
    return eventWithUUID(*action.eventUUID());
}

// The current time is taken at each call and the comparison is strict: at 12:00:00 an action dated
// 11:59:59 is returned and one dated exactly 12:00:00 is not yet. The earliest date comes first.
LKSchedulerDataController::Actions LKSchedulerDataController::scheduledEventActionsAwaitingUpload() const {
    return fetchActions("wasUploaded == NO AND state == %ld AND date < %@",
                        {plat::Value(kScheduled), plat::Value(plat::Date::now())}, true);
}

// Has no date limit, so it also returns the actions that scheduledEventActionsAwaitingUpload
// leaves out because their date is still to come.
LKSchedulerDataController::Actions LKSchedulerDataController::scheduledEventActionsNotUploaded() const {
    return fetchActions("wasUploaded == NO AND state == %ld", {plat::Value(kScheduled)}, true);
}

LKSchedulerDataController::Actions LKSchedulerDataController::eventActionsProcessing() const {
    return fetchActions("state == %ld", {plat::Value(kProcessing)}, false);
}

void LKSchedulerDataController::deleteOrphanedEventsAndEventActions() {
    plat::logf("deleting orphaned events and event actions");
    auto context = databaseContext();
    if (!context) return;
    {
        // The trash is itself a member of the root; what lies only there counts as orphaned.
        std::unordered_set<std::string> filed, trashed;
        // The trash must be collected first, because the next loop tests each item against it.
        // Storage keys identify the records, so the comparison does not depend on which object in
        // memory represents them.
        if (Group trash = trashGroup()) {
            for (const plat::Value& item : trash->allPlainItemsDeep()) {
                if (auto node = item.objectAs<sdb::Referable>()) trashed.insert(node->storageKey());
            }
        }
        for (const plat::Value& item : allEventsContainedInRootGroupDeep()) {
            auto node = item.objectAs<sdb::Referable>();
            if (node && !trashed.contains(node->storageKey())) filed.insert(node->storageKey());
        }
        // Goes through every stored event, since one that is in no group cannot be reached from
        // the root. With A filed, B only in the trash and C in no group, filed holds A, and B and
        // C are set to 0.
        for (const auto& proxy : context->allObjectsOfClass(LKSchedulerEvent::classInfo())) {
            auto event = proxy->targetObject();
            if (event && !filed.contains(event->storageKey())) event->setPersistentReferenceCount(0);
        }
    }
    {
        for (const auto& proxy : context->allObjectsOfClass(LKSchedulerEventAction::classInfo())) {
            auto action = std::dynamic_pointer_cast<LKSchedulerEventAction>(proxy->targetObject());
            if (!action) continue;
            const auto& eventUUID = action->eventUUID();
            // An unset or empty UUID counts as no event and is settled before a storage key is
            // built from it. The test asks whether the event is stored, not whether it is filed,
            // so an action is kept while its event's record still exists.
            const bool eventStored =
                eventUUID && !eventUUID->empty() &&
                context->validateExistenceOfObjectForStorageKey(
                    SDBContext::storageKeyForClassName(LKSchedulerEvent::classInfo().name(), *eventUUID));
            if (!eventStored) action->setPersistentReferenceCount(0);
        }
    }
}
