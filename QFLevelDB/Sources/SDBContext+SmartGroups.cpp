// Smart groups registered with the context. Minimal definitions until smart groups are built.
#include "QFLevelDB/Sources/SDBContext.h"

void SDBContext::updateRegisteredSmartGroupsAfterObjectChange(const std::shared_ptr<SDBObject>&, std::string_view) {}

void SDBContext::removeObjectUUIDFromSmartGroups(std::string_view, std::string_view) {}
