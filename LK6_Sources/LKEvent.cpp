// Scheduler events and actions of the previous version.
#include "LK6_Sources/LKEvent.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;
using Op = plat::cd::FetchCondition::Op;

// Runs the old scheduler's events: an event owns ordered actions, each pointing at an item, and
// keeps its interval, colour, flags and upload records on a linked load row. Reads by key go
// through the valueForKey overrides, which serve computed names and pass the others to the base
// class, while stored() skips the overrides to reach the raw attribute. Scheduling an event writes
// its flag to the load row and then pushes a state into each action, which posts a notification
// per action. Colour and upload records are cached in the event until a setter or a fault drops
// them.
void LKEventAction::setState(int64_t state) {
    setValue("xState", Value(static_cast<long long>(state)));
    plat::NotificationCenter::defaultCenter().post(kLKEventActionStateChangedNotification, this);
}

Value LKEventAction::title() const {
    auto item = stored("item").objectAs<plat::cd::ManagedObject>();
    return item ? item->valueForKey("title") : Value();
}

void LKEventAction::awakeFromFetch() {
    // Writes the attribute directly instead of through setState(), so loading an interrupted
    // action posts no state notification.
    if (state() == 3) setValue("xState", Value(0LL));
}

int LKEventAction::compareDates(const LKEventAction& other) const {
    Value mine = stored("date"), theirs = other.stored("date");
    const auto* a = mine.date();
    const auto* b = theirs.date();
    // A missing date counts as 0 seconds from the reference date, so an undated action sorts
    // before one dated later than that and ties with another undated one.
    double x = a ? a->timeIntervalSinceReferenceDate() : 0, y = b ? b->timeIntervalSinceReferenceDate() : 0;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Copies raw attributes, so a changed xState posts no notification. The item is shared with the
// other action, and the event link and the doNotDelete flag stay as they were here.
void LKEventAction::takeValuesFromEventAction(const LKEventAction& other) {
    for (const char* key : {"date", "xDuration", "accountID", "actionID", "item", "index", "xState", "errorString"}) {
        setValue(key, other.stored(key));
    }
}

std::optional<std::string> LKEventAction::imageNameForCurrentState() const {
    static const char* const names[] = {"Event_Unknown",   "Event_NotScheduled", "Event_Scheduled",
                                        "Event_Processing", "Event_Succeeded",   "Event_Failed"};
    int64_t s = state();
    // The table is indexed by the state number, 0 to 5, so state 3 gives "Event_Processing". A new
    // state needs both a table entry and a wider bound; without this check an unexpected stored
    // number would read outside the array.
    if (s < 0 || s > 5) {
        plat::logf("image name missing for event action state");
        return std::nullopt;
    }
    return names[s];
}

// Maps the public names onto the stored "x" attributes and the item's title. LKEvent::name() reads
// "title" through this override, since it handles its actions as plain managed objects.
Value LKEventAction::valueForKey(std::string_view key) const {
    if (key == "state") return Value(static_cast<long long>(state()));
    if (key == "duration") return Value(static_cast<long long>(duration()));
    if (key == "title") return title();
    if (key == "doNotDelete") return Value(doNotDelete_);
    return LKManagedObject::valueForKey(key);
}

Value LKEvent::loadValue(const char* key) const {
    auto load = stored("load").objectAs<plat::cd::ManagedObject>();
    return load ? load->valueForKey(key) : Value();
}

void LKEvent::setLoadValue(const char* key, const Value& v) {
    // Without a load row the value is dropped silently, and the matching getter goes on answering
    // nil, 0 or NO.
    if (auto load = stored("load").objectAs<plat::cd::ManagedObject>()) load->setValue(key, v);
}

void LKEvent::setInterval(int64_t v) {
    setLoadValue("interval", Value(static_cast<long long>(v)));
    // The default is remembered even when the event has no load row to take the interval.
    plat::UserDefaults::standardUserDefaults().setObject(Value(static_cast<long long>(v)), "LKEventDefaultInterval");
}

void LKEvent::setScheduled(bool v) {
    setLoadValue("scheduled", Value(v));
    // Actions that already succeeded or failed are reset too, whatever their state was. If the
    // fetch fails, the flag on the load row has changed but no action has.
    for (const auto& action : eventActions().value_or(Objects{})) {
        if (auto a = std::dynamic_pointer_cast<LKEventAction>(action)) a->setState(v ? 2 : 1);
    }
}

Value LKEvent::color() {
    // The optional tells "not read yet" from "read and nil", so an event without a colour does not
    // ask the load row again on each call.
    if (!color_) color_ = loadValue("color");
    return *color_;
}

void LKEvent::setColor(const Value& color) {
    setLoadValue("color", color);
    // Dropping the cache rather than filling it makes the next color() return what the load row
    // really holds.
    color_.reset();
}

Value LKEvent::uploadedEventInfos() {
    if (!uploadedEventInfos_) uploadedEventInfos_ = loadValue("uploadedEventInfos");
    return *uploadedEventInfos_;
}

void LKEvent::setUploadedEventInfos(const Value& infos) {
    setLoadValue("uploadedEventInfos", infos);
    uploadedEventInfos_.reset();
}

void LKEvent::addUploadedEventInfos(const plat::Dictionary& info) {
    Value current = uploadedEventInfos();
    // Works on a copy of the list and starts an empty one when nothing is stored. A record equal
    // to an existing one returns before the setter, so nothing is written for a duplicate.
    plat::Array list = current.array() ? *current.array() : plat::Array{};
    if (std::find(list.begin(), list.end(), Value(info)) != list.end()) return;
    list.emplace_back(info);
    setUploadedEventInfos(Value(std::move(list)));
}

std::optional<LKEvent::Objects> LKEvent::fetchEventActions() {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    QFError error;
    auto rows = context->executeFetchRequest(
        plat::cd::FetchRequest("EventAction").where("event", Op::Equal, Value(self)).sortedBy("index"), &error);
    // The error is posted here, so callers only need to handle nullopt and can tell a failed fetch
    // from an event with no actions.
    if (!rows) postErrorOccurredNotificationForError(error);
    return rows;
}

void LKEvent::sortByIndex(Objects& actions) {
    // Stable, so actions with equal indexes keep the order they arrived in. A missing index reads
    // as 0.
    std::stable_sort(actions.begin(), actions.end(), [](const auto& x, const auto& y) {
        return x->valueForKey("index").int64Value() < y->valueForKey("index").int64Value();
    });
}

std::optional<LKEvent::Objects> LKEvent::eventActions() {
    auto rows = fetchEventActions();
    if (!rows) return std::nullopt;
    // Actions of this context not saved yet belong to the event as well.
    auto pending = stored("eventActionRefs");
    if (const auto* all = pending.array()) {
        for (const auto& v : *all) {
            auto a = v.objectAs<plat::cd::ManagedObject>();
            // Membership is tested by object identity, so a row found by the fetch and also listed
            // in the relationship appears once. Fetched A(0), B(1) with related B, C(2) gives A,
            // B, C after sorting.
            if (a && std::find(rows->begin(), rows->end(), a) == rows->end()) rows->push_back(a);
        }
        sortByIndex(*rows);
    }
    return rows;
}

std::optional<LKEvent::Objects> LKEvent::storedEventActions() {
    auto rows = fetchEventActions();
    // The same order as eventActions(): the store sorts a nil index first, the index's number sorts it as 0.
    if (rows) sortByIndex(*rows);
    return rows;
}

uint64_t LKEvent::eventActionsCount() const {
    // Counts the relationship without a fetch, so the number can differ from the size of
    // storedEventActions().
    Value actions = stored("eventActionRefs");
    return actions.array() ? actions.array()->size() : 0;
}

void LKEvent::addEventAction(const std::shared_ptr<plat::cd::ManagedObject>& action) {
    if (!action) return;
    // The count must be read before the action joins the relationship, otherwise the action would
    // count itself. The first action gets index 0, and one added to three others gets 3.
    action->setValue("index", Value(static_cast<long long>(eventActionsCount())));
    addObject("eventActionRefs", action);
}

LKEvent::Objects LKEvent::templates() {
    Objects out;
    for (const auto& action : eventActions().value_or(Objects{})) {
        // Actions without an item are skipped, so a position in this list need not match the
        // action's index.
        if (auto item = action->valueForKey("item").objectAs<plat::cd::ManagedObject>()) out.push_back(item);
    }
    return out;
}

std::vector<std::string> LKEvent::templateIDs() {
    std::vector<std::string> out;
    for (const auto& item : templates()) {
        if (auto id = item->valueForKey("uniqueID"); id.string()) out.push_back(*id.string());
    }
    return out;
}

std::shared_ptr<plat::cd::ManagedObject> LKEvent::eventActionForTemplateID(const std::string& uniqueID) {
    auto context = managedObjectContext();
    if (!context) return nullptr;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    QFError error;
    // Matches through the key path to the item's ID. The request has no sort order, so when
    // several actions share the item it is not defined which one comes first.
    auto rows = context->executeFetchRequest(plat::cd::FetchRequest("EventAction")
                                                 .where("event", Op::Equal, Value(self))
                                                 .where("item.uniqueID", Op::Equal, Value(uniqueID)),
                                             &error);
    if (!rows) {
        postErrorOccurredNotificationForError(error);
        return nullptr;
    }
    return rows->empty() ? nullptr : rows->front();
}

std::string LKEvent::name() {
    std::vector<std::string> titles;
    for (const auto& action : eventActions().value_or(Objects{})) {
        std::string t = action->valueForKey("title").stringValue();
        if (!t.empty()) titles.push_back(t);
    }
    const auto& bundle = plat::Bundle::mainBundle();
    if (titles.empty()) return bundle.localizedStringForKey("Empty Event");
    if (titles.size() == 1) return titles[0];
    // The markers are numbered and replaced by text search, so a translation may put them in
    // either order. Titles "Lamp", "" and "Chair" leave two non-empty ones and give "Lamp (and 1
    // others)" in the untranslated text.
    std::string text = bundle.localizedStringForKey("%1$@ (and %2$lu others)");
    auto replace = [&](const std::string& marker, const std::string& by) {
        if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), by);
    };
    replace("%1$@", titles[0]);
    replace("%2$lu", std::to_string(titles.size() - 1));
    return text;
}

void LKEvent::awakeFromInsert() {
    // The start lies 60 seconds after the moment of insertion.
    setValue("date", Value(plat::Date(plat::Date::now().timeIntervalSinceReferenceDate() + 60)));
    setValue("uniqueID", Value(plat::newUUIDString()));
    setValue("accountID", Value(kLKEventsDefaultAccountID));
    // The load row is inserted into the event's own context so that the two can be linked. Without
    // a context the event has none, and the values kept there read as 0, NO or nil.
    if (auto context = managedObjectContext()) {
        auto load = context->insertNewObjectForEntityForName("EventLoad");
        load->setValue("interval",
                       Value(static_cast<long long>(plat::UserDefaults::standardUserDefaults().integerForKey(
                           "LKEventDefaultInterval"))));
        setValue("load", Value(load));
    }
}

void LKEvent::didTurnIntoFault() {
    color_.reset();
    uploadedEventInfos_.reset();
}

Value LKEvent::valueForKey(std::string_view key) const {
    // The cached getters fill members and the action getters are not const, so this const override
    // needs a mutable pointer to call them.
    auto* self = const_cast<LKEvent*>(this);
    if (key == "interval") return Value(static_cast<long long>(interval()));
    if (key == "reoccursInterval") return Value(static_cast<long long>(reoccursInterval()));
    if (key == "scheduled") return Value(scheduled());
    if (key == "reoccurs") return Value(reoccurs());
    if (key == "color") return self->color();
    if (key == "uploadedEventInfos") return self->uploadedEventInfos();
    if (key == "eventActionsCount") return Value(static_cast<unsigned long long>(eventActionsCount()));
    if (key == "name") return Value(self->name());
    if (key == "eventActions") {
        auto actions = self->eventActions();
        // A failed fetch answers nil, while an event without actions answers an empty array.
        if (!actions) return {};
        plat::Array out;
        for (auto& a : *actions) out.emplace_back(a);
        return Value(std::move(out));
    }
    return LKManagedObject::valueForKey(key);
}
