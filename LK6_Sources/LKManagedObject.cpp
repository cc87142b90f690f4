// The old store's managed objects in this program.
#include "LK6_Sources/LKManagedObject.h"

#include "LK6_Sources/LKAuctionDataManager.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/coredata/StoreErrorObject.h"

// Ties rows of the old store to their context: rows report store errors through the notification
// centre, find the rows that point to them, and look up auctions by item ID. It also decides into
// which context decoded objects go: a per-thread override, set and restored by nested scopes,
// comes before the shared data manager's context. Lookups that fail return nothing instead of
// throwing.
void LKManagedObject::postErrorOccurredNotificationForError(const QFError& error) const {
    plat::Value object = plat::cd::StoreErrorObject::valueWithError(error);
    plat::NotificationCenter::defaultCenter().post(kLKDatabaseErrorOccuredNotification, object.object()->get(), {},
                                                   object);
}

namespace lk6 {

namespace {
thread_local std::shared_ptr<plat::cd::ManagedObjectContext> codingContext;
}

std::shared_ptr<plat::cd::ManagedObjectContext> managedObjectContextForCoding() {
    if (codingContext) return codingContext;
    return LKAuctionDataManager::sharedLKAuctionDataManager()->managedObjectContext();
}

// The initialiser must take the old context before the body sets the new one. Scopes have to end
// on the thread that made them, in reverse order, or the wrong context is restored. A null context
// makes the shared manager's context apply inside the scope.
CodingContextScope::CodingContextScope(std::shared_ptr<plat::cd::ManagedObjectContext> context)
    : previous_(std::move(codingContext)) {
    codingContext = std::move(context);
}

CodingContextScope::~CodingContextScope() { codingContext = std::move(previous_); }

std::shared_ptr<plat::cd::ManagedObject> auctionWithEbayItemID(const plat::cd::ManagedObject& object,
                                                               const std::string& itemID) {
    auto context = object.managedObjectContext();
    if (!context) return nullptr;
    auto shared = LKAuctionDataManager::sharedLKAuctionDataManager();
    // The manager's lookup serves only its own context; a row from another context would otherwise
    // get an auction from the wrong store.
    if (shared->hasOpenStore() && shared->managedObjectContext() == context) return shared->auctionWithEbayItemID(itemID);
    plat::cd::FetchRequest request("EbayItem");
    // This assignment replaces the condition list, so it has to come before where() adds the item
    // ID.
    request.conditions = LKAuctionDataManager::itemIsAuctionPredicate();
    request.where("itemID", plat::cd::FetchCondition::Op::Equal, plat::Value(itemID));
    QFError error;
    auto rows = context->executeFetchRequest(request, &error);
    if (!rows) {
        plat::logf("Old store: looking up the auction %@ failed: %@", itemID, error);
        return nullptr;
    }
    return rows->empty() ? nullptr : rows->back();
}

}  // namespace lk6

// The row itself is the value compared with the inverse relationship, so it must be owned by a
// shared_ptr for shared_from_this(). An empty list means that no row points here, while nullopt
// means that the question could not be answered.
std::optional<std::vector<std::shared_ptr<plat::cd::ManagedObject>>> LKManagedObject::objectsSortedByKey(
    const std::string& key, bool ascending, const std::string& entityName, const std::string& inverseKey) {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    QFError error;
    auto rows = context->executeFetchRequest(plat::cd::FetchRequest(entityName)
                                                 .where(inverseKey, plat::cd::FetchCondition::Op::Equal, plat::Value(self))
                                                 .sortedBy(key, ascending),
                                             &error);
    if (!rows) return std::nullopt;
    return std::move(*rows);
}
