// Scheduler events of the previous version: an event (in the old event tree) starts old items one after another,
// each planned start being an event action; the event's less used values sit on a companion "EventLoad" row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LK6_Sources/LKManagedObject.h"

inline constexpr const char* kLKEventActionStateChangedNotification = "LKEventActionStateChangedNotification";
inline constexpr const char* kLKEventsDefaultAccountID = "EventsDefaultAccountID";

/// Entity "EventAction".
class LKEventAction : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;

    int64_t state() const { return stored("xState").int64Value(); }
    /// Stores the state and posts "LKEventActionStateChangedNotification" with the action.
    void setState(int64_t state);
    int64_t duration() const { return stored("xDuration").int64Value(); }
    void setDuration(int64_t days) { setValue("xDuration", plat::Value(static_cast<long long>(days))); }
    /// The title of the action's item.
    plat::Value title() const;
    bool doNotDelete() const { return doNotDelete_; }
    void setDoNotDelete(bool v) { doNotDelete_ = v; }
    void awakeFromInsert() override { doNotDelete_ = true; }
    /// An action loaded while it was being processed (state 3) reads as undetermined (0) from then on.
    void awakeFromFetch() override;
    /// Orders by date, earlier first. compareDates:
    int compareDates(const LKEventAction& other) const;
    /// takeValuesFromEventAction:
    void takeValuesFromEventAction(const LKEventAction& other);
    /// The name of the picture of the current state ("Event_Unknown" ... "Event_Failed"); none for other states.
    std::optional<std::string> imageNameForCurrentState() const;

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    bool doNotDelete_ = false;
};

/// Entity "Event".
class LKEvent : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;
    using Objects = std::vector<std::shared_ptr<plat::cd::ManagedObject>>;

    // Values of the companion row (0 or NO without one).
    int64_t interval() const { return loadValue("interval").int64Value(); }
    /// Also remembers the interval as "LKEventDefaultInterval" for new events.
    void setInterval(int64_t v);
    int64_t reoccursInterval() const { return loadValue("reoccursInterval").int64Value(); }
    void setReoccursInterval(int64_t v) { setLoadValue("reoccursInterval", plat::Value(static_cast<long long>(v))); }
    bool scheduled() const { return loadValue("scheduled").boolValue(); }
    /// Also sets every action to scheduled (2) or not scheduled (1).
    void setScheduled(bool v);
    bool reoccurs() const { return loadValue("reoccurs").boolValue(); }
    void setReoccurs(bool v) { setLoadValue("reoccurs", plat::Value(v)); }
    /// The colour and upload records of the companion row, read once and kept.
    plat::Value color();
    void setColor(const plat::Value& color);
    plat::Value uploadedEventInfos();
    void setUploadedEventInfos(const plat::Value& infos);
    /// Appends a record that is not yet there. addUploadedEventInfos:
    void addUploadedEventInfos(const plat::Dictionary& info);

    /// The actions by "index"; nil (with the error posted) when the store fails.
    std::optional<Objects> eventActions();
    /// The actions eventActions() gives, in its order, but for stored actions that this context moved over to the
    /// event and has not saved (actions it made for the event are there). For readers of a context that moves no
    /// action (an import): eventActions() also reads the event's relationship, which walks every object the
    /// context changed, and those grow through a long read (actions read while processing change their state).
    std::optional<Objects> storedEventActions();
    uint64_t eventActionsCount() const;
    /// Gives the action the next index and adds it. addEventAction:
    void addEventAction(const std::shared_ptr<plat::cd::ManagedObject>& action);
    /// The items of the actions, in action order, and their unique IDs.
    Objects templates();
    std::vector<std::string> templateIDs();
    /// The action of the item with this unique ID; nullptr when none (or the store fails).
    std::shared_ptr<plat::cd::ManagedObject> eventActionForTemplateID(const std::string& uniqueID);
    bool containsEventActionForTemplateID(const std::string& uniqueID) {
        return eventActionForTemplateID(uniqueID) != nullptr;
    }
    /// "Empty Event", the one title, or "%1$@ (and %2$lu others)" over the actions' non-empty titles.
    std::string name();

    /// A new event: in a minute, a new unique ID, the default account and a companion row with the default
    /// interval.
    void awakeFromInsert() override;
    /// Drops the kept colour and upload records. didTurnIntoFault
    void didTurnIntoFault() override;

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    plat::Value loadValue(const char* key) const;
    void setLoadValue(const char* key, const plat::Value& v);
    /// The stored actions of the event by "index" as the store sorts; nil (with the error posted) on failure.
    std::optional<Objects> fetchEventActions();
    static void sortByIndex(Objects& actions);
    std::optional<plat::Value> color_, uploadedEventInfos_;
};
