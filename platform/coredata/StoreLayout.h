// Where each entity, property and many-to-many relationship of a model lives in a store of the old version's SQLite
// layout: found by inspecting an existing store's schema, or worked out for a store about to be created.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/SQLiteDatabase.h"

namespace plat::cd {

struct EntityMapping {
    const EntityDescription* entity = nullptr;
    /// Z_ENT of the entity in this store; 0 when the store does not know the entity.
    int64_t number = 0;
    /// The root entity's table ("Z" + upper-cased root name); `tableExists` false when the store lacks it.
    std::string table;
    bool tableExists = false;
    /// Per value slot: the column holding it, empty when the store has none (the value then reads as nil).
    std::vector<std::string> slotColumns;
    /// Z_ENT numbers of this entity and its sub-entities that the store knows, as SQL list text ("3,4,5").
    std::string entityNumberList;
};

struct JoinMapping {
    std::string table;
    std::string selfColumn;   // holds the primary key of the relationship's own side
    std::string otherColumn;  // holds the primary key of the destination side
};

class StoreLayout {
public:
    /// The layout a new store of this model gets.
    static StoreLayout forNewStore(const ManagedObjectModel& model);
    /// Reads Z_PRIMARYKEY and the schema of an open store. Answers nil with an error (domain "NSCocoaErrorDomain",
    /// code 259) when the file is no store of this layout.
    static std::optional<StoreLayout> inspect(SQLiteDatabase& db, const ManagedObjectModel& model, QFError* error);

    const EntityMapping& mapping(const EntityDescription& entity) const { return mappings_.at(&entity); }
    /// nullptr when the store has no join table for the relationship (the relationship then reads as empty).
    const JoinMapping* join(const RelationshipDescription& relationship) const;
    /// The entity of a Z_ENT number; nullptr for one the model does not know.
    const EntityDescription* entityForNumber(int64_t number) const;
    /// Z_ENT numbers by entity.
    const std::unordered_map<const EntityDescription*, int64_t>& entityNumbers() const { return numbers_; }

private:
    void assignColumns(const ManagedObjectModel& model, SQLiteDatabase* inspectDb,
                       const std::unordered_map<std::string, std::vector<std::string>>* tableColumns);
    std::unordered_map<const EntityDescription*, EntityMapping> mappings_;
    std::unordered_map<const RelationshipDescription*, JoinMapping> joins_;
    std::unordered_map<const EntityDescription*, int64_t> numbers_;
    std::unordered_map<int64_t, const EntityDescription*> byNumber_;
};

/// "Z" + upper-cased name: the layout's table and column names.
std::string layoutName(std::string_view name);

}  // namespace plat::cd
