// The old store's managed objects in this program.
#include "LK6_Sources/LKManagedObject.h"

#include "LK6_Sources/LKAuctionDataManager.h"
#include "platform/NotificationCenter.h"
#include "platform/coredata/StoreErrorObject.h"

void LKManagedObject::postErrorOccurredNotificationForError(const QFError& error) const {
    plat::Value object = plat::cd::StoreErrorObject::valueWithError(error);
    plat::NotificationCenter::defaultCenter().post(kLKDatabaseErrorOccuredNotification, object.object()->get(), {},
                                                   object);
}
