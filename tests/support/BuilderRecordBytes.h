// The stored bytes of a record as flexbuffers::Builder writes them, to hold the store's own writer to: every
// persisted value taken through its getter, in the record's order, repeated keys shared.
#pragma once

#include <flatbuffers/flexbuffers.h>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"

namespace lktest {

inline plat::Data builderRecordBytes(const SDBObject& record) {
    flexbuffers::Builder builder(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
    const size_t map = builder.StartMap();
    for (const sdb::ClassProperty* property : record.objectClassInfo().persistedPropertiesSorted()) {
        const plat::Value value = property->info->getter(record);
        if (!value.isNil()) SDBFlexBuffersEncoder::addProperty(value, &property->name, builder);
    }
    builder.EndMap(map);
    builder.Finish();
    return builder.GetBuffer();
}

}  // namespace lktest
