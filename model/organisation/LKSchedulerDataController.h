// LKSchedulerDataController: the section data controller of the scheduler events, with the queries of the host's
// scheduling and upload machinery over the event actions' indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/organisation/LKSectionDataController.h"

class LKSchedulerEvent;
class LKSchedulerEventAction;

/// The scheduler section: identifier "schedulerEvents". No state of its own; names no class for searching.
class LKSchedulerDataController : public LKSectionDataController {
public:
    using Actions = std::vector<std::shared_ptr<LKSchedulerEventAction>>;

    /// initWithDataManager:
    static std::shared_ptr<LKSchedulerDataController> create(const std::shared_ptr<LKDataManager>& dataManager) {
        return make<LKSchedulerDataController>(dataManager);
    }

    std::string className() const override { return "LKSchedulerDataController"; }
    /// "schedulerEvents". rootGroupIdentifier
    std::string rootGroupIdentifier() const override { return "schedulerEvents"; }
    /// The localized "Events", upper-cased. rootGroupTitle
    std::string rootGroupTitle() const override;
    /// The localized "Deleted Events". trashGroupTitle
    std::string trashGroupTitle() const override;

    /// A new saved event filed into the group. REQUIRES: a group ("inGroup"). insertNewSchedulerEventIntoGroup:
    std::shared_ptr<LKSchedulerEvent> insertNewSchedulerEventIntoGroup(const Group& inGroup);
    /// The leaves below the root group. allEventsContainedInRootGroupDeep
    plat::Array allEventsContainedInRootGroupDeep();

    /// The actions of the state, by date ascending. sortedEventActionsWithState:
    Actions sortedEventActionsWithState(int64_t state) const;
    /// Whether some indexed state value begins with the state's decimal text. hasEventActionsWithState:
    bool hasEventActionsWithState(int64_t state) const;
    /// The number of state index keys that begin with the state's decimal text. countOfEventActionsWithState:
    uint64_t countOfEventActionsWithState(int64_t state) const;
    /// The action of the state with the earliest date, read from the first index entry of "state-date"; null when
    /// there is none. oldestEventActionWithState:
    std::shared_ptr<LKSchedulerEventAction> oldestEventActionWithState(int64_t state) const;
    /// hasScheduledOrProcessingEventActionsForListingUUID:
    bool hasScheduledOrProcessingEventActionsForListingUUID(const std::string& listingUUID) const;
    /// The listing's actions that are scheduled (2) or processing (3), in no particular order.
    /// scheduledOrProcessingEventActionsForListingUUID:
    Actions scheduledOrProcessingEventActionsForListingUUID(const std::string& listingUUID) const;
    /// The scheduled actions by date. eventActionsFromScheduledEvents
    Actions eventActionsFromScheduledEvents() const { return sortedEventActionsWithState(2); }
    /// eventActionWithUUID:
    std::shared_ptr<LKSchedulerEventAction> eventActionWithUUID(const std::string& uuid) const;
    /// eventWithUUID:
    std::shared_ptr<LKSchedulerEvent> eventWithUUID(const std::string& uuid) const;
    /// The action's event; null (with a log line) for an action without event UUID. eventForEventAction:
    std::shared_ptr<LKSchedulerEvent> eventForEventAction(const LKSchedulerEventAction& action) const;
    /// Scheduled actions not uploaded whose date has passed, by date. scheduledEventActionsAwaitingUpload
    Actions scheduledEventActionsAwaitingUpload() const;
    /// Scheduled actions not uploaded, by date. scheduledEventActionsNotUploaded
    Actions scheduledEventActionsNotUploaded() const;
    /// The actions being processed, in fetch order. eventActionsProcessing
    Actions eventActionsProcessing() const;
    /// hasScheduledEventActionsNotUploaded
    bool hasScheduledEventActionsNotUploaded() const { return !scheduledEventActionsNotUploaded().empty(); }
    /// Marks unreferenced (count 0) every event not below the root group (also those only in the trash) and every
    /// action without a stored event. deleteOrphanedEventsAndEventActions
    void deleteOrphanedEventsAndEventActions();

protected:
    friend class LKSectionDataController;
    LKSchedulerDataController() = default;

private:
    Actions fetchActions(const std::string& format, const std::vector<plat::Value>& arguments, bool sortedByDate) const;
};
