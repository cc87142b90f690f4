// The base of the old store's objects in this program: a managed object whose values predicates and key paths can
// read by name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/QFError.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

/// Made by the old store's context for every row (the class name of its entity says which legacy class it stands
/// for). Used on the thread of its context.
class LKManagedObject : public plat::cd::ManagedObject, public sdb::KeyValueCoding {
public:
    using plat::cd::ManagedObject::ManagedObject;
    plat::Value valueForKey(std::string_view key) const override { return plat::cd::ManagedObject::valueForKey(key); }
    /// Posts "DatabaseErrorOccured" with the error as object and no user information.
    /// postErrorOccurredNotificationForError:
    void postErrorOccurredNotificationForError(const QFError& error) const;
    /// Every object of the entity, in this object's context, whose `inverseKey` relationship points to this object,
    /// sorted by `key` in the given direction. Nil without a context or when the fetch fails (the error is not
    /// reported). objectsSortedByKey:ascending:forEntityName:inverseKey:
    std::optional<std::vector<std::shared_ptr<plat::cd::ManagedObject>>> objectsSortedByKey(
        const std::string& key, bool ascending, const std::string& entityName, const std::string& inverseKey);
};

using LKManagedObjectPtr = std::shared_ptr<LKManagedObject>;

namespace lk6 {

/// The context into which the decoders of old objects insert what they decode (managedObjectContextForCoding): the
/// one set for this thread by a CodingContextScope, else the shared legacy data manager's. nullptr when neither
/// has one.
std::shared_ptr<plat::cd::ManagedObjectContext> managedObjectContextForCoding();

/// Sets the context for coding of the current thread while it lives (and restores the previous one).
class CodingContextScope {
public:
    explicit CodingContextScope(std::shared_ptr<plat::cd::ManagedObjectContext> context);
    ~CodingContextScope();
    CodingContextScope(const CodingContextScope&) = delete;
    CodingContextScope& operator=(const CodingContextScope&) = delete;

private:
    std::shared_ptr<plat::cd::ManagedObjectContext> previous_;
};

/// The old auction with the eBay item ID in the object's store: through the shared legacy data manager (and its
/// cache) when the object lives in that manager's context, else by a fetch of the auctions with that ID (the last
/// one in store order, as the manager's cache keeps it). nullptr when there is none.
std::shared_ptr<plat::cd::ManagedObject> auctionWithEbayItemID(const plat::cd::ManagedObject& object,
                                                               const std::string& itemID);

/// A new row of the entity in the context for coding, made of its legacy class; nullptr without a context (the
/// decoder then fails with `missingContextReason`).
template <class T>
std::shared_ptr<T> insertForCoding(plat::KeyedUnarchiver& coder, const char* entity, const char* missingContextReason);

}  // namespace lk6

template <class T>
std::shared_ptr<T> lk6::insertForCoding(plat::KeyedUnarchiver& coder, const char* entity,
                                        const char* missingContextReason) {
    auto context = managedObjectContextForCoding();
    auto object = context ? std::dynamic_pointer_cast<T>(context->insertNewObjectForEntityForName(entity)) : nullptr;
    if (!object) coder.failWithReason(missingContextReason);
    return object;
}
