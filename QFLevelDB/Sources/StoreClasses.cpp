// The store's own record classes, registered once at start-up.
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"

namespace sdb {

void registerStoreClasses() {
    // SDBObject itself is abstract: records are always of a concrete subclass.
    SDBSmartGroup::registerClass();
}

}  // namespace sdb
