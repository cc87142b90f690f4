// Finding records of one class by the value of an indexed property.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBProxy.h"

namespace lk {

/// The records of class T in the context whose property equals the value, loaded, in no promised order. Answered
/// from the property's index when the class indexes it (without loading records that do not match); nothing on a
/// closed context. Runs on the context's thread.
template <class T>
std::vector<std::shared_ptr<T>> recordsWithValue(SDBContext& context, std::string_view property,
                                                 const plat::Value& value) {
    std::vector<std::shared_ptr<T>> records;
    if (context.databaseClosed()) return records;
    auto predicate = SDBPredicate::predicateWithFormat("%K == %@", std::string(property), value);
    for (const auto& proxy : context.fetchObjectsOfClass(T::classInfo(), predicate)) {
        if (auto record = std::dynamic_pointer_cast<T>(proxy->targetObject())) records.push_back(std::move(record));
    }
    return records;
}

/// Any one of them, or null.
template <class T>
std::shared_ptr<T> anyRecordWithValue(SDBContext& context, std::string_view property, const plat::Value& value) {
    auto records = recordsWithValue<T>(context, property, value);
    return records.empty() ? nullptr : records.front();
}

}  // namespace lk
