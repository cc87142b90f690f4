// Orders: the outline behaviour shared by every kind of order.
#include "model/organisation/LKOrder.h"

#include "QFKit/NSDate+QFExtensions.h"

// Gives order records their stored-property table and their look as an outline row: the title
// comes from the creation date and the image from the read flag. Of the four properties, isRead
// alone is declared as indexed.
const sdb::ClassInfo& LKOrder::classInfo() {
    using C = LKOrder;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::orderID, &C::setOrderID>("orderID"),
        sdb::prop<&C::createdTime, &C::setCreatedTime>("createdTime"),
        sdb::prop<&C::isRead, &C::setIsRead>("isRead", sdb::kIndexed),
        sdb::prop<&C::parentGroupUUID, &C::setParentGroupUUID>("parentGroupUUID"),
    };
    static const sdb::ClassInfo info{"LKOrder", &Super::classInfo(), kProperties,
                                     {.protocols = {"LKOutlineItemProtocol"}}};
    return info;
}

bool LKOrder::initWithContext(const std::shared_ptr<SDBContext>& context) {
    return SDBObject::initWithContext(context);  // a new order is unread: the flag's initial value
}

std::optional<std::string> LKOrder::title() const {
    if (!createdTime_) return std::nullopt;
    // Passing None as the time style leaves the time of day out, so two orders created on one day
    // show the same title.
    return localizedStringForDateStyle(*createdTime_, plat::DateFormatterStyle::Short, plat::DateFormatterStyle::None);
}

plat::Value LKOrder::outlineViewImage() const {
    return plat::Value(std::string(isRead_ ? "OV_Order-readTemplate" : "OV_Order-unreadTemplate"));
}
