// LKSchedulerEventAction: one planned start of a listing within a scheduler event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Date.h"

class SDBProxy;

/// Name (and text) of the notification posted when actions change state. kLKSchedulerEventActionStateChangedNotification
inline constexpr const char* kLKSchedulerEventActionStateChangedNotification = "LKSchedulerEventActionStateChanged";
/// One day in seconds. kLKOneDayTimeInterval
inline constexpr double kLKOneDayTimeInterval = 86400.0;

/// Action states, shared with the previous version's store.
enum class LKSchedulerEventActionState : int64_t {
    Undetermined = 0,
    NotScheduled = 1,
    Scheduled = 2,
    Processing = 3,
    Succeeded = 4,
    Failed = 5,
};

/// The start of one listing at a date. Its derived endDate and stateAndDateString are indexed so the scheduler can
/// list actions of one state in date order. Used on the thread of its context.
class LKSchedulerEventAction : public sdb::Record<LKSchedulerEventAction, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// A new action for the listing, titled after it. initWithContext:eventUUID:listingUUID:
    static std::shared_ptr<LKSchedulerEventAction> create(const std::shared_ptr<SDBContext>& context,
                                                          std::optional<std::string> eventUUID,
                                                          std::optional<std::string> listingUUID);

#define LK_ACTION_FIELD(Type, getter, setter)                                                   \
    Type getter() const { return getter##_; }                                                   \
    void setter(Type v) { assign<&LKSchedulerEventAction::setter>(getter##_, std::move(v)); }
    LK_ACTION_FIELD(std::optional<std::string>, listingUUID, setListingUUID)
    LK_ACTION_FIELD(std::optional<std::string>, eventUUID, setEventUUID)
    LK_ACTION_FIELD(std::optional<std::string>, title, setTitle)
    LK_ACTION_FIELD(std::optional<plat::Date>, date, setDate)
    LK_ACTION_FIELD(int64_t, duration, setDuration)
    LK_ACTION_FIELD(std::optional<std::string>, accountID, setAccountID)
    LK_ACTION_FIELD(int64_t, state, setState)
    LK_ACTION_FIELD(std::optional<std::string>, errorString, setErrorString)
    LK_ACTION_FIELD(std::optional<plat::Date>, uploadDate, setUploadDate)
    LK_ACTION_FIELD(bool, keep, setKeep)
#undef LK_ACTION_FIELD
    /// Whether uploadDate is set; setting it changes nothing that is read. wasUploaded
    bool wasUploaded() const { return uploadDate_.has_value(); }
    void setWasUploaded(bool) {}

    /// date + min(duration, 30) days; nil without a date. endDate
    std::optional<plat::Date> endDate() const;
    /// "%ld-%@" of the state and the store's date text of the date; nil without a date. stateAndDateString
    std::optional<std::string> stateAndDateString() const;

    /// The listing's proxy (dead proxies allowed); null without listingUUID. listing
    std::shared_ptr<SDBProxy> listing() const;
    /// updateTitle
    void updateTitle();
    /// Takes the listing's title when it differs; no listing leaves no title. updateTitleFromListing:
    void updateTitleFromListing(const std::shared_ptr<SDBProxy>& listing);
    /// Stores a new state, saves recursively and optionally posts the state-changed notification; nothing when the
    /// state is unchanged. updateState:postChangedNotification:
    void updateState(int64_t state, bool postChangedNotification = true);
    /// updateStateWithoutPostingNotification:
    void updateStateWithoutPostingNotification(int64_t state) { updateState(state, false); }

private:
    std::optional<std::string> listingUUID_, eventUUID_, title_, accountID_, errorString_;
    std::optional<plat::Date> date_, uploadDate_;
    int64_t duration_ = 0, state_ = 0;
    bool keep_ = false;
};
