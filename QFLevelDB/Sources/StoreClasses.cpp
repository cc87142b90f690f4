// The store's own record classes, registered once at start-up.
#include "QFLevelDB/Sources/ClassRegistry.h"

namespace sdb {

void registerStoreClasses() {
    // SDBObject itself is abstract: records are always of a concrete subclass. Smart groups register here once
    // they exist.
}

}  // namespace sdb
