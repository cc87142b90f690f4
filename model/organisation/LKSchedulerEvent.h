// LKSchedulerEvent: a scheduled batch of listing starts, shown in the scheduler section's outline tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFKit/NSColor+QFExtensions.h"
#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "model/organisation/LKSchedulerEventAction.h"
#include "model/organisation/StoredColor.h"

/// The account text that stands for the default eBay account. kLKSchedulerEventDefaultAccountID
inline constexpr const char* kLKSchedulerEventDefaultAccountID = "__DEFAULT_ACCOUNT__";

/// An event: its actions start listings one after another from `date`, `interval` minutes apart. Used on the
/// thread of its context.
class LKSchedulerEvent : public sdb::Record<LKSchedulerEvent, SDBObject>, public LKOutlineItemProtocol {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<plat::Array> eventActions() const { return eventActions_; }
    void setEventActions(std::optional<plat::Array> v) { assign<&LKSchedulerEvent::setEventActions>(eventActions_, std::move(v)); }
    std::shared_ptr<NSColor> color() const { return color_ ? color_->color() : nullptr; }
    void setColor(std::shared_ptr<NSColor> v) { setStoredColor(lk::StoredColor::wrap(std::move(v))); }
    std::shared_ptr<lk::StoredColor> storedColor() const { return color_; }
    void setStoredColor(std::shared_ptr<lk::StoredColor> v) { assign<&LKSchedulerEvent::setStoredColor>(color_, std::move(v)); }
    std::optional<plat::Date> date() const { return date_; }
    void setDate(std::optional<plat::Date> v) { assign<&LKSchedulerEvent::setDate>(date_, v); }
    std::optional<std::string> accountID() const { return accountID_; }
    void setAccountID(std::optional<std::string> v) { assign<&LKSchedulerEvent::setAccountID>(accountID_, std::move(v)); }
    bool scheduled() const { return scheduled_; }
    void setScheduled(bool v) { assign<&LKSchedulerEvent::setScheduled>(scheduled_, v); }
    int64_t interval() const { return interval_; }
    void setInterval(int64_t v) { assign<&LKSchedulerEvent::setInterval>(interval_, v); }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKSchedulerEvent::setTitle>(title_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKSchedulerEvent::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    /// Some action exists. displayItemCount
    bool displayItemCount() const override;
    /// The number of actions. itemCountString
    std::optional<std::string> itemCountString() const override;
    /// Active or inactive event image. outlineViewImage
    plat::Value outlineViewImage() const override;
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

    /// The next colour of the seven-colour palette, advancing the user default "nextEventColorIndex". randomColor
    static std::shared_ptr<NSColor> randomColor();

    /// The actions, loaded, in order (missing ones left out).
    std::vector<std::shared_ptr<LKSchedulerEventAction>> actionRecords() const;
    /// The title from the action titles. updateTitle
    void updateTitle();
    /// Dates the actions from the event date, `interval` minutes (or 1 ms) apart; repairs a missing date.
    /// updateEventActionDates
    void updateEventActionDates();
    /// updateEventActionAccountIDs
    void updateEventActionAccountIDs();
    /// synchronizeEventActions
    void synchronizeEventActions();
    /// Every action not succeeded gets 2 (scheduled event) or 1; one notification. synchronizeEventActionStates
    void synchronizeEventActionStates();
    /// updateEventActionsTo:
    void updateEventActionsTo(const plat::Array& actions);
    /// REQUIRES: actions are given and none is already listed. addEventActions:
    void addEventActions(const std::optional<plat::Array>& inActions);
    /// removeEventAction:
    void removeEventAction(const std::shared_ptr<LKSchedulerEventAction>& action);
    /// insertEventActions:atIndex:
    void insertEventActions(const plat::Array& actions, uint64_t index);
    /// eventActionForListingUUID:
    std::shared_ptr<LKSchedulerEventAction> eventActionForListingUUID(const std::string& listingUUID) const;
    /// containsEventActionForListingUUID:
    bool containsEventActionForListingUUID(const std::string& listingUUID) const {
        return eventActionForListingUUID(listingUUID) != nullptr;
    }

protected:
    /// Next palette colour, now + 60 s, the default account, the "Empty Event" title. initWithContext:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    std::optional<plat::Array> eventActions_;
    std::shared_ptr<lk::StoredColor> color_;
    std::optional<plat::Date> date_;
    std::optional<std::string> accountID_, title_, parentGroupUUID_;
    bool scheduled_ = false;
    int64_t interval_ = 0;
};
