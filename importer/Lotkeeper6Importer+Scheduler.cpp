// The scheduler events step: the old event tree becomes the tree of the scheduler section, every old event a
// scheduler event with an action for each old action whose item became a listing. Every event arrives switched off;
// those that were switched on are listed in the journal so that the user can switch them on again.
#include <cctype>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEvent.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "importer/LKAccountIDMappingManager.h"
#include "importer/LKOldTreeWalk.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/SystemLog.h"

using plat::Value;

namespace {

// The unique ID of the old action's item; nil for an action without item.
std::optional<std::string> itemUniqueIDOfAction(const LKEventAction& action) {
    auto item = action.valueForKey("item").objectAs<plat::cd::ManagedObject>();
    return item ? lk::optionalString(item->valueForKey("uniqueID")) : std::nullopt;
}

// The old upload records' time text "yyyy-MM-dd HH:mm", in GMT; nil for any other text.
std::optional<plat::Date> dateFromUploadText(const Value& value) {
    const std::string* text = value.string();
    static constexpr const char* kShape = "dddd-dd-dd dd:dd";
    if (!text || text->size() != 16) return std::nullopt;
    for (size_t i = 0; i < 16; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>((*text)[i])) != 0;
        if (kShape[i] == 'd' ? !digit : (*text)[i] != kShape[i]) return std::nullopt;
    }
    return Lotkeeper6Importer::dateFromEbayDateString(*text + ":00");
}

}  // namespace

std::optional<plat::Date> Lotkeeper6Importer::uploadDateForEventAction(const LKEventAction& action, LKEvent& event) {
    auto templateID = itemUniqueIDOfAction(action);
    auto eventID = lk::optionalString(event.valueForKey("uniqueID"));
    if (!templateID || !eventID) return std::nullopt;
    std::optional<plat::Date> latest;
    Value infos = event.uploadedEventInfos();
    if (!infos.isArray()) return std::nullopt;
    for (const Value& info : *infos.array()) {
        if (info["templateUniqueID"] != Value(*templateID) || info["eventID"] != Value(*eventID)) continue;
        auto date = dateFromUploadText(info["gmtUploadDate"]);
        if (date && (!latest || *latest < *date)) latest = date;
    }
    return latest;
}

std::shared_ptr<LKSchedulerEvent> Lotkeeper6Importer::importSchedulerEventFromEvent(LKEvent& old) {
    auto context = dataManager_->databaseContext();
    auto event = LKSchedulerEvent::create(context);
    event->setColor(old.color().objectAs<NSColor>());
    event->setDate(optionalDate(old.valueForKey("date")));
    event->setInterval(old.interval());
    auto account = lk::optionalString(old.valueForKey("accountID"));
    if (account == kLKEventsDefaultAccountID) {
        event->setAccountID(std::string(kLKSchedulerEventDefaultAccountID));
    } else {
        event->setAccountID(LKAccountIDMappingManager::accountIDForLK6AccountID(account));
    }

    plat::Array actions;
    // The import moves no old action from one event to another: the stored actions are all of them.
    for (const auto& row : old.storedEventActions().value_or(LKEvent::Objects{})) {
        auto oldAction = std::dynamic_pointer_cast<LKEventAction>(row);
        if (!oldAction) continue;
        auto uniqueID = itemUniqueIDOfAction(*oldAction);
        const Value* listingUUID = nullptr;
        if (uniqueID) {
            auto found = itemUniqueIDListingUUIDMapping_.find(*uniqueID);
            if (found != itemUniqueIDListingUUIDMapping_.end() && found->second.isString()) listingUUID = &found->second;
        }
        if (!listingUUID) {
            plat::logf("Could not find listing for imported itemID %@", uniqueID ? Value(*uniqueID) : Value());
            continue;
        }
        auto action = LKSchedulerEventAction::create(context, event->uuid(), *listingUUID->string());
        action->setDate(optionalDate(oldAction->valueForKey("date")));
        action->setDuration(oldAction->duration());
        action->setAccountID(
            LKAccountIDMappingManager::accountIDForLK6AccountID(lk::optionalString(oldAction->valueForKey("accountID"))));
        // The old states are the new ones; an action that was being processed was already read as undetermined.
        action->updateStateWithoutPostingNotification(oldAction->state());
        action->setErrorString(lk::optionalString(oldAction->valueForKey("errorString")));
        action->setUploadDate(uploadDateForEventAction(*oldAction, old));
        action->save();
        actions.emplace_back(action);
    }
    if (!actions.empty()) event->updateEventActionsTo(actions);

    event->setScheduled(false);
    if (old.scheduled()) {
        journal_->addDisabledSchedulerEvent(event->uuid(), event->date().value_or(plat::Date::now()), event->title());
    }
    event->save();
    return event;
}

void Lotkeeper6Importer::importSchedulerEventsFromTreeGroup(const LKTreeItemGroup& group,
                                                            const std::shared_ptr<LKOutlineGroup>& into,
                                                            uint64_t* inOutAllCount, uint64_t* inOutCompletedCount) {
    // The trash is allowed, so that events of the old trash stay in the new one.
    const OldTreeWalk walk{
        .section = *schedulerDataController_,
        .oldTrashIntoSectionTrash = true,
        .kind = "Scheduler Event",
        .treeName = "scheduler",
        .isMember = [](const Value& member) { return member.objectAs<LKEvent>() != nullptr; },
        .titleOf = [](const Value& member) { return std::optional<std::string>(member.objectAs<LKEvent>()->name()); },
        .convert = [this](const Value& member) -> std::shared_ptr<SDBObject> {
            return importSchedulerEventFromEvent(*member.objectAs<LKEvent>());
        },
    };
    importOldTreeGroup(walk, group, into, inOutAllCount, inOutCompletedCount);
}

void Lotkeeper6Importer::importSchedulerEventsWithDataManager(const CallbackProxy& proxy) {
    if (auto oldRoot = auctionDataManager()->loadEventsRootGroup()) {
        uint64_t all = oldRoot->allPlainItemsDeep().size();
        uint64_t completed = 0;
        importSchedulerEventsFromTreeGroup(*oldRoot, schedulerDataController_->rootGroup(), &all, &completed);
    }
    finishStep(7, proxy);
}
