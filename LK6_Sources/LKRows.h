// Small helpers over rows of the old store held in values (to-many relationships read as arrays of objects).
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Value.h"
#include "platform/coredata/ManagedObject.h"

namespace lk6 {

using Rows = std::vector<std::shared_ptr<plat::cd::ManagedObject>>;

/// The managed objects of an array value (other members and non-arrays are skipped).
inline Rows rowsOf(const plat::Value& value) {
    Rows rows;
    if (const auto* a = value.array()) {
        for (const auto& v : *a) {
            if (auto row = v.objectAs<plat::cd::ManagedObject>()) rows.push_back(std::move(row));
        }
    }
    return rows;
}

/// Orders rows by their "index" attribute, keeping the order of equal ones.
inline void sortRowsByIndex(Rows& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a->valueForKey("index").int64Value() < b->valueForKey("index").int64Value();
    });
}

}  // namespace lk6
