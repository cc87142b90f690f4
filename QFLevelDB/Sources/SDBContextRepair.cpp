// The repair of the reference counts held by one record's tree.
#include "QFLevelDB/Sources/SDBContextRepair.h"

#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBObject.h"
#include "platform/SystemLog.h"

namespace {

void fixReferencesOf(SDBObject& record, std::vector<std::string>& path);

// One reference: its count gains one, then the record it names is repaired unless it lies on the path walked.
void fixReference(sdb::Referable& reference, std::vector<std::string>& path) {
    reference.setPersistentReferenceCount(reference.persistentReferenceCount() + 1);
    bool onPath = false;
    for (const std::string& key : path) onPath = onPath || key == reference.storageKey();
    if (!onPath) {
        if (auto record = reference.targetObject()) fixReferencesOf(*record, path);
    }
    plat::logf("increased ref count for %@ to %ld", reference.description(), reference.persistentReferenceCount());
}

void fixReferencesOf(SDBObject& record, std::vector<std::string>& path) {
    path.push_back(record.storageKey());
    for (const sdb::ClassProperty* property : record.objectClassInfo().persistedPropertiesSorted()) {
        const plat::Value value = property->info->getter(record);
        if (auto reference = value.objectAs<sdb::Referable>()) {
            fixReference(*reference, path);
        } else if (const plat::Array* array = value.array()) {
            for (const plat::Value& element : *array) {
                if (auto reference = element.objectAs<sdb::Referable>()) fixReference(*reference, path);
            }
        }
    }
    path.pop_back();
}

}  // namespace

void SDBContextRepair::fixRefCountsInObject(SDBObject& record) {
    std::vector<std::string> path;
    fixReferencesOf(record, path);
}
