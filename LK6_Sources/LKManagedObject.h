// The base of the old store's objects in this program: a managed object whose values predicates and key paths can
// read by name.
#pragma once

#include <memory>
#include <string_view>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/QFError.h"
#include "platform/coredata/ManagedObject.h"

/// Made by the old store's context for every row (the class name of its entity says which legacy class it stands
/// for). Used on the thread of its context.
class LKManagedObject : public plat::cd::ManagedObject, public sdb::KeyValueCoding {
public:
    using plat::cd::ManagedObject::ManagedObject;
    plat::Value valueForKey(std::string_view key) const override { return plat::cd::ManagedObject::valueForKey(key); }
    /// Posts "DatabaseErrorOccured" with the error as object and no user information.
    /// postErrorOccurredNotificationForError:
    void postErrorOccurredNotificationForError(const QFError& error) const;
};

using LKManagedObjectPtr = std::shared_ptr<LKManagedObject>;
