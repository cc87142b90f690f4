// Mapping a model onto a store's tables and columns.
#include "platform/coredata/StoreLayout.h"

#include <algorithm>
#include <set>

#include "platform/SystemLog.h"

namespace plat::cd {

namespace {

// Works out which table, columns and entity number hold each entity of a model in a SQLite store.
// For an existing store, inspect reads the schema and the numbers in Z_PRIMARYKEY; for a new one,
// forNewStore takes the numbers from the model. Both fill numbers_ and byNumber_ before calling
// assignColumns, which depends on the numbers to order entities and build names. That pass maps
// the entities, settles column names shared within a root's table, and then finds the join tables.
// A column or join table that the schema lacks is left out of the layout without an error.
QFError notAStore(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 259,
                   "The file couldn't be opened because it isn't in the correct format. (" + why + ")");
}

std::string upper(std::string_view name) {
    std::string out(name);
    // The cast matters for bytes above 127: std::toupper is undefined for a negative char.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Used for tables and columns alike: "title" becomes "ZTITLE".
std::string layoutName(std::string_view name) { return "Z" + upper(name); }

// Looks up by the description's address, so the argument must be the model's own object; an equal
// copy finds nothing.
const JoinMapping* StoreLayout::join(const RelationshipDescription& relationship) const {
    auto it = joins_.find(&relationship);
    return it == joins_.end() ? nullptr : &it->second;
}

// Gives nullptr for a number whose entity the model lacks, since inspect skips such rows.
const EntityDescription* StoreLayout::entityForNumber(int64_t number) const {
    auto it = byNumber_.find(number);
    return it == byNumber_.end() ? nullptr : it->second;
}

StoreLayout StoreLayout::forNewStore(const ManagedObjectModel& model) {
    StoreLayout layout;
    for (const EntityDescription* e : model.entities()) {
        layout.numbers_[e] = e->modelNumber;
        layout.byNumber_[e->modelNumber] = e;
    }
    // Without a schema to compare with, the names given by the rules are kept as they are.
    layout.assignColumns(model, nullptr, nullptr);
    return layout;
}

std::optional<StoreLayout> StoreLayout::inspect(SQLiteDatabase& db, const ManagedObjectModel& model, QFError* error) {
    // The schema: every table with its columns. A file that is no database fails right here.
    std::unordered_map<std::string, std::vector<std::string>> tables;
    {
        QFError e;
        auto s = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'", &e);
        if (!s.valid()) {
            QFSetError(error, notAStore(e.description));
            return std::nullopt;
        }
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) tables[s.columnText(0)];
        if (rc != SQLITE_DONE) {
            QFSetError(error, notAStore(sqlite3_errmsg(db.handle())));
            return std::nullopt;
        }
    }
    for (auto& [name, columns] : tables) {
        auto s = db.prepare("SELECT name FROM pragma_table_info(?)");
        s.bind(1, Value(name));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) columns.push_back(s.columnText(0));
        if (rc != SQLITE_DONE) {
            QFSetError(error, notAStore("the columns of " + name + " cannot be read: " + sqlite3_errmsg(db.handle())));
            return std::nullopt;
        }
    }
    // Tells a store from other SQLite databases. Z_METADATA is only checked for presence; its rows
    // are not read here.
    if (!tables.count("Z_PRIMARYKEY") || !tables.count("Z_METADATA")) {
        QFSetError(error, notAStore("no Z_PRIMARYKEY or Z_METADATA table"));
        return std::nullopt;
    }
    StoreLayout layout;
    auto s = db.prepare("SELECT Z_ENT, Z_NAME FROM Z_PRIMARYKEY");
    if (!s.valid()) {
        QFSetError(error, notAStore("Z_PRIMARYKEY lacks Z_ENT or Z_NAME"));
        return std::nullopt;
    }
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const EntityDescription* e = model.entityNamed(s.columnText(1));
        if (!e) continue;  // an entity of another model version: ignored
        // The number comes from the store, not from modelNumber, because the rows and the
        // join-table names carry the store's numbering.
        layout.numbers_[e] = s.columnInt64(0);
        layout.byNumber_[s.columnInt64(0)] = e;
    }
    // A read that fails part-way is damage, not the end of the entities: those after it would go unread.
    if (rc != SQLITE_DONE) {
        QFSetError(error, notAStore(std::string("Z_PRIMARYKEY cannot be read: ") + sqlite3_errmsg(db.handle())));
        return std::nullopt;
    }
    layout.assignColumns(model, &db, &tables);
    return layout;
}

// Needs numbers_ to be complete. Null pointers mean a new store, where names follow from the rules
// alone; with a schema, names are checked against it and, where several declarations compete for
// one, against the rows.
void StoreLayout::assignColumns(const ManagedObjectModel& model, SQLiteDatabase* db,
                                const std::unordered_map<std::string, std::vector<std::string>>* tableColumns) {
    // Zero stands for an entity that the store does not number.
    auto numberOf = [&](const EntityDescription* e) -> int64_t {
        auto it = numbers_.find(e);
        return it == numbers_.end() ? 0 : it->second;
    };
    // Entities in store order (those the store lacks last, in model order).
    std::vector<const EntityDescription*> order = model.entities();
    // The order decides which declaration gets the plain column name and which get a numbered one.
    // Numbers 3, 0, 1 sort as 1, 3, 0, and the stable sort keeps unnumbered entities in model
    // order.
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) {
        int64_t na = numberOf(a), nb = numberOf(b);
        if (na == 0 || nb == 0) return na != 0 && nb == 0;
        return na < nb;
    });

    // One property waiting for its column, with the base name before a number is appended.
    struct Declaration {
        const EntityDescription* entity;
        int slot;
        std::string base;
        int k;  // the k-th declaration of the base name in its table
    };
    // Grouped by root because a whole entity tree shares the root's table, so equal names in
    // different branches collide there.
    std::unordered_map<const EntityDescription*, std::vector<Declaration>> byRoot;
    std::unordered_map<const EntityDescription*, std::unordered_map<std::string, int>> counts;
    for (const EntityDescription* e : order) {
        EntityMapping m;
        m.entity = e;
        m.number = numberOf(e);
        m.table = layoutName(e->root()->name);
        m.tableExists = !tableColumns || tableColumns->count(m.table);
        m.slotColumns.assign(e->slotCount(), std::string());
        std::string list;
        for (const EntityDescription* sub : e->selfAndSubentities()) {
            // Builds text such as "2,3,5" for an IN clause. Entities without a number are left
            // out, so the list can be empty.
            if (int64_t n = numberOf(sub)) list += (list.empty() ? "" : ",") + std::to_string(n);
        }
        m.entityNumberList = list;
        mappings_[e] = std::move(m);
        const EntityDescription* root = e->root();
        auto declare = [&](int slot, std::string_view name, const std::string& override) {
            // If two sub-entities of one root both declare "title", they get k 0 and 1, and so the
            // columns ZTITLE and ZTITLE1.
            std::string base = override.empty() ? layoutName(name) : override;
            int k = counts[root][base]++;
            byRoot[root].push_back({e, slot, base, k});
        };
        for (const PropertySlot& p : e->slots()) {
            // Only the properties declared by this entity; inherited ones were declared by the parent.
            if (p.attribute && p.attribute->entity == e) declare(p.slot, p.attribute->name, p.attribute->column);
            if (p.relationship && p.relationship->entity == e) declare(p.slot, p.relationship->name, {});
        }
    }
    for (auto& [root, declarations] : byRoot) {
        const std::string table = layoutName(root->name);
        // Stays empty when the store lacks the table, and then each of its columns is cleared
        // below.
        std::set<std::string> present;
        if (tableColumns) {
            auto it = tableColumns->find(table);
            if (it != tableColumns->end()) present.insert(it->second.begin(), it->second.end());
        }
        for (const Declaration& d : declarations) {
            std::string column = d.k == 0 ? d.base : d.base + std::to_string(d.k);
            // The total is known only once all entities have declared their properties, hence this
            // second pass.
            int total = counts[root][d.base];
            if (tableColumns && total > 1 && db) {
                // Several declarations share the name: prefer the column the rule gives when rows of this entity
                // hold values there, else the candidate that holds most of them.
                // Rows of the declaring entity itself tell best; an abstract one has only its sub-entities' rows.
                const int64_t own = numberOf(d.entity);
                const std::string ents = own && !d.entity->abstract ? std::to_string(own)
                                                                     : mappings_[d.entity].entityNumberList;
                // Counts non-null values only. The presence test comes first because SQLite can
                // read an unknown double-quoted name as a string literal, and COUNT would then
                // count each row.
                auto filled = [&](const std::string& c) -> int64_t {
                    if (!present.count(c) || ents.empty()) return 0;
                    auto s = db->prepare("SELECT COUNT(" + SQLiteDatabase::quote(c) + ") FROM " +
                                         SQLiteDatabase::quote(table) + " WHERE Z_ENT IN (" + ents + ")");
                    return s.valid() && s.step() == SQLITE_ROW ? s.columnInt64(0) : 0;
                };
                // Stops at the first value found, so the usual case avoids a full count.
                auto anyFilled = [&](const std::string& c) {
                    if (!present.count(c) || ents.empty()) return false;
                    auto s = db->prepare("SELECT EXISTS (SELECT 1 FROM " + SQLiteDatabase::quote(table) +
                                         " WHERE Z_ENT IN (" + ents + ") AND " + SQLiteDatabase::quote(c) +
                                         " IS NOT NULL)");
                    return s.valid() && s.step() == SQLITE_ROW && s.columnInt64(0) != 0;
                };
                // One value in the expected column is enough to keep it, even if another candidate
                // holds more.
                if (!anyFilled(column)) {
                    std::string best;
                    int64_t bestCount = 0;
                    // Tries two numbers beyond those the rule gives: for a total of 2, ZTITLE,
                    // ZTITLE1, ZTITLE2 and ZTITLE3.
                    for (int k = 0; k < total + 2; ++k) {
                        std::string c = k == 0 ? d.base : d.base + std::to_string(k);
                        int64_t n = filled(c);
                        // The strict comparison keeps the lower number on a tie and never picks a
                        // column without values; if all are empty, the expected column stands.
                        if (n > bestCount) best = c, bestCount = n;
                    }
                    if (!best.empty() && best != column) {
                        logf("Old store: %@.%@ is read from column %@ of %@, found by inspection", d.entity->name,
                             d.entity->slots()[d.slot].attribute ? d.entity->slots()[d.slot].attribute->name
                                                                 : d.entity->slots()[d.slot].relationship->name,
                             best, table);
                        column = best;
                    }
                }
            }
            // An empty name marks a property that has no column in this store.
            if (tableColumns && !present.count(column)) column.clear();
            // The slot belongs to the declaring entity and every entity below it.
            for (const EntityDescription* sub : d.entity->selfAndSubentities()) mappings_[sub].slotColumns[d.slot] = column;
        }
    }
    // Many-to-many join tables, found by their two column names.
    for (const EntityDescription* e : order) {
        for (const auto& r : e->relationships) {
            if (!r.isManyToMany()) continue;
            int64_t a = numberOf(r.entity), b = numberOf(r.inverse->entity);
            JoinMapping j;
            // Example: entity 2 declares "tags", whose inverse "notes" is declared by entity 5.
            // The columns are Z_2NOTES and Z_5TAGS, and the table is Z_2TAGS or Z_5NOTES.
            j.selfColumn = "Z_" + std::to_string(a) + upper(r.inverse->name);
            j.otherColumn = "Z_" + std::to_string(b) + upper(r.name);
            std::string mine = "Z_" + std::to_string(a) + upper(r.name);
            std::string theirs = "Z_" + std::to_string(b) + upper(r.inverse->name);
            if (!tableColumns) {
                // Both directions must arrive at one table: the lower entity number names it, or
                // the smaller relationship name within one entity. In the example both sides
                // choose Z_2TAGS.
                bool mineNames = a < b || (a == b && r.name < r.inverse->name);
                j.table = !r.joinTable.empty() ? r.joinTable : !r.inverse->joinTable.empty() ? r.inverse->joinTable
                          : mineNames                                                        ? mine
                                                                                             : theirs;
                joins_[&r] = j;
                continue;
            }
            // Without both numbers the column names cannot be formed, so no join is recorded.
            if (a == 0 || b == 0) continue;
            // A matching table name is not enough; the table must also have both expected columns.
            auto hasBoth = [&](const std::string& name) {
                auto it = tableColumns->find(name);
                if (it == tableColumns->end()) return false;
                const auto& cols = it->second;
                return std::count(cols.begin(), cols.end(), j.selfColumn) &&
                       std::count(cols.begin(), cols.end(), j.otherColumn);
            };
            // In order of preference: names set in the model first, then the two that the rule can
            // give.
            std::vector<std::string> candidates;
            if (!r.joinTable.empty()) candidates.push_back(r.joinTable);
            if (!r.inverse->joinTable.empty()) candidates.push_back(r.inverse->joinTable);
            candidates.push_back(mine);
            candidates.push_back(theirs);
            for (const auto& c : candidates) {
                if (hasBoth(c)) {
                    j.table = c;
                    break;
                }
            }
            // The table may be named after other numbers or names, so as a last resort any Z_
            // table with both columns is accepted.
            if (j.table.empty()) {
                for (const auto& [name, cols] : *tableColumns) {
                    if (name.rfind("Z_", 0) == 0 && hasBoth(name)) {
                        j.table = name;
                        break;
                    }
                }
            }
            // When nothing matched there is no entry, and join answers nullptr for this
            // relationship.
            if (!j.table.empty()) joins_[&r] = j;
        }
    }
}

}  // namespace plat::cd
