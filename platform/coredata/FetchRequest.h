// The small query language of the old-store layer: conditions joined by AND over an entity's rows, one sort key and
// a limit. Key paths may cross one relationship ("itemLoad.itemDescriptionAsString", "startedAuctionItemIDRefs.itemID":
// across a to-many relationship a condition holds when any related row matches).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace plat::cd {

struct FetchCondition {
    enum class Op {
        Equal,           // key == value (nil: the value is nil; an object: the to-one relationship names it)
        NotEqual,        // key != value (nil counts as different from every non-nil value)
        Less,            // key < value
        GreaterOrEqual,  // key >= value
        IsNilOrZero,     // key == nil OR key == 0
        BeginsWith,      // strings, case- and diacritic-insensitive
        Contains,        // strings, case- and diacritic-insensitive
        HasMember,       // the to-many relationship `key` holds the object `value`
    };
    std::string keyPath;
    Op op = Op::Equal;
    Value value;
};

struct FetchRequest {
    std::string entityName;
    bool includesSubentities = true;
    std::vector<FetchCondition> conditions;  // all must hold
    std::string sortKey;                     // empty: store order (by primary key)
    bool ascending = true;
    uint64_t fetchLimit = 0;  // 0: no limit
    /// The values a fetch reads with the rows: nil, those readers of the entity have used so far; else only these
    /// (none: the objects come as faults, their identity only). Whatever is left out is read on first use.
    std::optional<std::vector<std::string>> propertiesToFetch;

    FetchRequest() = default;
    explicit FetchRequest(std::string entity) : entityName(std::move(entity)) {}
    FetchRequest& where(std::string keyPath, FetchCondition::Op op, Value value = {}) {
        conditions.push_back({std::move(keyPath), op, std::move(value)});
        return *this;
    }
    FetchRequest& sortedBy(std::string key, bool asc = true) {
        sortKey = std::move(key);
        ascending = asc;
        return *this;
    }
    FetchRequest& fetching(std::vector<std::string> properties) {
        propertiesToFetch = std::move(properties);
        return *this;
    }
    FetchRequest& limit(uint64_t n) {
        fetchLimit = n;
        return *this;
    }
};

}  // namespace plat::cd
