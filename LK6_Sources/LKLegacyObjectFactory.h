// Gives the old store's entities their classes in this program.
#pragma once

#include "platform/coredata/ManagedObjectModel.h"

namespace lk6 {

/// Makes the object of an entity by its class name: the legacy classes that carry behaviour get their own type,
/// every other entity an LKManagedObject.
plat::cd::ObjectFactory legacyObjectFactory();

}  // namespace lk6
