// LKOrder: the base record of orders shown in the orders section's outline tree.
#pragma once

#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "platform/Date.h"

/// An order of some marketplace; LKEbayOrder is the one the system creates. Used on the thread of its context.
class LKOrder : public sdb::Record<LKOrder, SDBObject>, public LKOutlineItemProtocol {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> orderID() const { return orderID_; }
    void setOrderID(std::optional<std::string> v) { assign<&LKOrder::setOrderID>(orderID_, std::move(v)); }
    std::optional<plat::Date> createdTime() const { return createdTime_; }
    void setCreatedTime(std::optional<plat::Date> v) { assign<&LKOrder::setCreatedTime>(createdTime_, v); }
    bool isRead() const { return isRead_; }
    void setIsRead(bool v) { assign<&LKOrder::setIsRead>(isRead_, v); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKOrder::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    /// The creation time as a short localised date; nil without one. title
    std::optional<std::string> title() const override;
    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    /// "OV_Order-readTemplate" or "OV_Order-unreadTemplate". outlineViewImage
    plat::Value outlineViewImage() const override;
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

protected:
    /// Unread. initWithContext:
    bool initWithContext(const std::shared_ptr<SDBContext>& context) override;

private:
    std::optional<std::string> orderID_, parentGroupUUID_;
    std::optional<plat::Date> createdTime_;
    bool isRead_ = false;
};
