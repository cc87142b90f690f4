// Marks of deleted orders.
#include "model/organisation/LKDeletedOrder.h"

// Describes the deleted-order record to the object store, with one indexed property so that a mark
// is found by its order ID.
const sdb::ClassInfo& LKDeletedOrder::classInfo() {
    using C = LKDeletedOrder;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::orderID, &C::setOrderID>("orderID", sdb::kIndexed),
    };
    static const sdb::ClassInfo info{"LKDeletedOrder", &Super::classInfo(), kProperties, {.autoDelete = false}};
    return info;
}
