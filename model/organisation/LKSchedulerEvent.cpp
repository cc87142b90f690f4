// Scheduler events.
#include "model/organisation/LKSchedulerEvent.h"

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKLocalizedString.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace {

// Keeps an event's list of actions and the values derived from it in step. The list holds stored
// values, and actionRecords() turns them into loaded actions for the methods that push the event's
// dates, account or state down to them. Edits to the list go through setEventActions(), and the
// editing methods end by saving recursively. Adding actions also dates them anew, while replacing,
// removing and inserting leave the dates alone until updateEventActionDates() or
// synchronizeEventActions() runs. State changes are written to the actions silently and then
// announced by one notification for the whole event.
constexpr double kFirstStartDelay = 60.0;

// Membership is decided by isEqualTo() on the records, not by comparing the values themselves. An
// element that is no Referable counts as not contained, and such entries in the list are passed
// over.
bool containsRecord(const plat::Array& list, const plat::Value& element) {
    auto handle = element.objectAs<sdb::Referable>();
    if (!handle) return false;
    return std::any_of(list.begin(), list.end(), [&](const plat::Value& v) {
        auto other = v.objectAs<sdb::Referable>();
        return other && other->isEqualTo(*handle);
    });
}

}  // namespace

const sdb::ClassInfo& LKSchedulerEvent::classInfo() {
    using C = LKSchedulerEvent;
    // The stored "color" property goes through the StoredColor pair; color() and setColor() only
    // unwrap and wrap an NSColor around the same field.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::eventActions, &C::setEventActions>("eventActions"),
        sdb::prop<&C::storedColor, &C::setStoredColor>("color"),
        sdb::prop<&C::date, &C::setDate>("date"),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID"),
        sdb::prop<&C::scheduled, &C::setScheduled>("scheduled"),
        sdb::prop<&C::interval, &C::setInterval>("interval"),
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
    };
    static const sdb::ClassInfo info{"LKSchedulerEvent", &Super::classInfo(), kProperties,
                                     {.protocols = {"LKOutlineItemProtocol"}}};
    return info;
}

// The defaults are set only after the base class has accepted the context. Each new event uses up
// one palette colour, because randomColor() advances the shared index. The event starts
// unscheduled with interval 0, from the field initialisers.
bool LKSchedulerEvent::initWithContext(const std::shared_ptr<SDBContext>& context) {
    if (!SDBObject::initWithContext(context)) return false;
    setColor(randomColor());
    setDate(plat::Date::now().dateByAddingTimeInterval(kFirstStartDelay));
    setAccountID(std::string(kLKSchedulerEventDefaultAccountID));
    setTitle(lk::localizedString("Empty Event"));
    return true;
}

std::shared_ptr<NSColor> LKSchedulerEvent::randomColor() {
    // Shadow level s blends a colour s of the way towards black.
    static const std::shared_ptr<NSColor> kPalette[] = {
        NSColor::colorWithDeviceRed(0, 0, 1, 1),     NSColor::colorWithDeviceRed(0, 0.5, 0, 1),
        NSColor::colorWithDeviceRed(1, 0, 0, 1),     NSColor::colorWithDeviceRed(1, 0.5, 0, 1),
        NSColor::colorWithDeviceRed(0.5, 0, 0.5, 1), NSColor::colorWithDeviceRed(0.6, 0.4, 0.2, 1),
        NSColor::colorWithDeviceRed(0.9, 0.9, 0, 1)};
    plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
    // The cast turns a negative stored value into a huge unsigned one, so the single test against
    // 7 catches both ends: -1 and 7 both give index 0.
    const uint64_t stored = static_cast<uint64_t>(defaults.integerForKey("nextEventColorIndex"));
    const uint64_t index = stored < 7 ? stored : 0;
    // This may store 7, one past the palette. With 6 stored, the last colour is returned and 7 is
    // written; the next call reads 7, falls back to index 0 and writes 1.
    defaults.setInteger(static_cast<int64_t>(index + 1), "nextEventColorIndex");
    return kPalette[index];
}

bool LKSchedulerEvent::displayItemCount() const { return eventActions_ && !eventActions_->empty(); }

// Gives a text even without a list, namely "0". It counts the raw elements, so it can exceed the
// number of actions that actionRecords() returns.
std::optional<std::string> LKSchedulerEvent::itemCountString() const {
    return std::to_string(eventActions_ ? eventActions_->size() : 0);
}

plat::Value LKSchedulerEvent::outlineViewImage() const {
    return plat::Value(
        std::string(scheduled_ ? "OV_ScheduledEvent-activeTemplate" : "OV_ScheduledEvent-inactiveTemplate"));
}

// Elements that do not resolve to an action are skipped, so positions in the result need not match
// positions in eventActions_. The shared pointers keep the actions alive while callers change
// them.
std::vector<std::shared_ptr<LKSchedulerEventAction>> LKSchedulerEvent::actionRecords() const {
    std::vector<std::shared_ptr<LKSchedulerEventAction>> records;
    if (!eventActions_) return records;
    for (const plat::Value& element : *eventActions_) {
        if (auto action = sdb::Ref<LKSchedulerEventAction>::fromValue(element).get()) records.push_back(action);
    }
    return records;
}

// Only actions with a non-empty title take part, in the count of others as well. Three actions
// titled "Lamp", nothing and "Chair" give two titles, and the untranslated format yields "Lamp
// (and 1 others)".
void LKSchedulerEvent::updateTitle() {
    std::vector<std::string> titles;
    for (const auto& action : actionRecords()) {
        auto t = action->title();
        if (t && !t->empty()) titles.push_back(*t);
    }
    if (titles.empty()) {
        setTitle(lk::localizedString("Empty Event"));
    } else if (titles.size() == 1) {
        setTitle(titles.front());
    } else {
        // The translated format keeps its positional arguments; fill them in order.
        std::string format = lk::localizedString("%1$@ (and %2$lu others)");
        const std::string others = std::to_string(titles.size() - 1);
        // Each marker is looked up by its text, so a translation may put them in either order or
        // leave one out; a missing marker is passed over.
        for (auto [marker, text] : {std::pair<std::string, std::string>{"%1$@", titles.front()}, {"%2$lu", others}}) {
            const size_t at = format.find(marker);
            if (at != std::string::npos) format.replace(at, marker.size(), text);
        }
        setTitle(format);
    }
}

void LKSchedulerEvent::updateEventActionDates() {
    const auto actions = actionRecords();
    // An event without a date is first taken out of scheduling: its flag is cleared and its loaded
    // actions go to NotScheduled. Then it gets a date 60 seconds ahead, which the dereference of
    // date_ below relies on.
    if (!date_) {
        plat::logf("Found event without date with %lu listings: %@", static_cast<unsigned long>(actions.size()),
                   title_.value_or("(null)"));
        setScheduled(false);
        for (const auto& action : actions) action->updateStateWithoutPostingNotification(1);
        setDate(plat::Date::now().dateByAddingTimeInterval(kFirstStartDelay));
    }
    // An interval of 5 gives a step of 300 seconds, so three actions start at the event date, 300
    // and 600 seconds later. An interval below 1 gives a millisecond, which still lets the dates
    // rise in list order instead of being equal.
    const double step = interval_ >= 1 ? static_cast<double>(interval_) * 60.0 : 0.001;
    plat::Date running = *date_;
    for (const auto& action : actions) {
        action->setDate(running);
        running = running.dateByAddingTimeInterval(step);
    }
    saveRecursively();
}

// The event's account is copied as it is, so an event without one also clears the account of its
// actions.
void LKSchedulerEvent::updateEventActionAccountIDs() {
    for (const auto& action : actionRecords()) action->setAccountID(accountID_);
    saveRecursively();
}

void LKSchedulerEvent::synchronizeEventActions() {
    updateEventActionDates();
    updateEventActionAccountIDs();
}

void LKSchedulerEvent::synchronizeEventActionStates() {
    const int64_t target = scheduled_ ? 2 : 1;
    const auto actions = actionRecords();
    plat::Array listingUUIDs;
    for (const auto& action : actions) {
        // Succeeded actions keep their state and all others are reset, failed ones included. In a
        // scheduled event the states 4, 5 and 1 become 4, 2 and 2.
        if (action->state() != static_cast<int64_t>(LKSchedulerEventActionState::Succeeded)) {
            action->updateStateWithoutPostingNotification(target);
        }
        // A null stands in for a missing listing UUID, so the array stays parallel to the actions.
        listingUUIDs.push_back(action->listingUUID() ? plat::Value(*action->listingUUID()) : plat::Value::null());
    }
    plat::Dictionary userInfo;
    userInfo["listingUUIDs"] = plat::Value(std::move(listingUUIDs));
    // The notification is posted even when there are no actions, with a null sender and an empty
    // value.
    plat::Value first = actions.empty() ? plat::Value() : plat::Value(std::static_pointer_cast<plat::Object>(actions.front()));
    plat::NotificationCenter::defaultCenter().post(kLKSchedulerEventActionStateChangedNotification,
                                                   actions.empty() ? nullptr : actions.front().get(),
                                                   std::move(userInfo), std::move(first));
    saveRecursively();
}

// Takes the new list as given and derives the title from it; the actions keep the dates and states
// they have.
void LKSchedulerEvent::updateEventActionsTo(const plat::Array& actions) {
    setEventActions(actions);
    updateTitle();
    saveRecursively();
}

void LKSchedulerEvent::addEventActions(const std::optional<plat::Array>& inActions) {
    QF_PARAM_ASSERT(inActions);
    plat::Array list = eventActions_.value_or(plat::Array());
    // The whole input is checked before the event's own list is touched; until then only a local
    // copy exists.
    for (const plat::Value& action : *inActions) {
        QF_ASSERT_MSG(!containsRecord(list, action), "action is already part of the event");
    }
    list.insert(list.end(), inActions->begin(), inActions->end());
    setEventActions(std::move(list));
    updateTitle();
    // All actions are dated again from the event date, not just the new ones. With interval 10, a
    // third action lands 20 minutes after the event date.
    updateEventActionDates();
    saveRecursively();
}

void LKSchedulerEvent::removeEventAction(const std::shared_ptr<LKSchedulerEventAction>& action) {
    if (!action || !eventActions_) return;
    plat::Array kept;
    bool found = false;
    for (const plat::Value& element : *eventActions_) {
        auto handle = element.objectAs<sdb::Referable>();
        // Every matching element is left out, not only the first. Only the list entry goes; the
        // action's record is not deleted here.
        if (handle && handle->isEqualTo(*action)) {
            found = true;
            continue;
        }
        kept.push_back(element);
    }
    // Without a match the event is neither changed nor saved.
    if (!found) return;
    setEventActions(std::move(kept));
    updateTitle();
    saveRecursively();
}

void LKSchedulerEvent::insertEventActions(const plat::Array& actions, uint64_t index) {
    plat::Array list;
    for (const plat::Value& element : eventActions_.value_or(plat::Array())) {
        // Actions that are already listed are taken out first, so inserting them again moves them.
        // The index therefore counts positions in the remaining list: moving A in A, B, C, D to
        // index 2 gives B, C, A, D. An index at or past the end appends.
        if (!containsRecord(actions, element)) list.push_back(element);
    }
    if (index < list.size()) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), actions.begin(), actions.end());
    } else {
        list.insert(list.end(), actions.begin(), actions.end());
    }
    setEventActions(list);
    const auto records = actionRecords();
    // Every loaded action of the event goes to NotScheduled, not only the inserted ones. The
    // updates are silent, and the single notification below covers them.
    for (const auto& action : records) action->updateStateWithoutPostingNotification(1);
    plat::Value first = records.empty() ? plat::Value() : plat::Value(std::static_pointer_cast<plat::Object>(records.front()));
    plat::NotificationCenter::defaultCenter().post(kLKSchedulerEventActionStateChangedNotification,
                                                   records.empty() ? nullptr : records.front().get(), {},
                                                   std::move(first));
    saveRecursively();
}

// Searches in list order and returns the first match. An action without a listing UUID never
// matches, not even an empty text.
std::shared_ptr<LKSchedulerEventAction> LKSchedulerEvent::eventActionForListingUUID(
    const std::string& listingUUID) const {
    for (const auto& action : actionRecords()) {
        if (action->listingUUID() == listingUUID) return action;
    }
    return nullptr;
}
