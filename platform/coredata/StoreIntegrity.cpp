// The damage check of an old store: SQLite's own check, then the layout's tables and entity numbers.
#include "platform/coredata/StoreIntegrity.h"

#include <set>
#include <string>

namespace plat::cd {

namespace {

QFError damaged(const std::string& what) {
    return QFError("NSCocoaErrorDomain", 259, "The old store is damaged: " + what + ".");
}

// SQLite's integrity check; its first few findings make the error's text.
bool sqliteIntegrity(SQLiteDatabase& db, QFError* error) {
    QFError prepareError;
    auto s = db.prepare("PRAGMA integrity_check(5)", &prepareError);
    if (!s.valid()) {
        QFSetError(error, damaged(prepareError.description));
        return false;
    }
    std::string findings;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        std::string line = s.columnText(0);
        if (line == "ok") continue;
        findings += (findings.empty() ? "" : "; ") + line;
    }
    if (rc != SQLITE_DONE) findings += (findings.empty() ? "" : "; ") + std::string(sqlite3_errmsg(db.handle()));
    if (findings.empty()) return true;
    QFSetError(error, damaged(findings));
    return false;
}

}  // namespace

bool checkStoreIntegrity(SQLiteDatabase& db, const StoreLayout& layout, QFError* error) {
    if (!sqliteIntegrity(db, error)) return false;
    // An entity the store names has its table: a store of an older model lacks the entity, never just its table.
    std::set<std::string> tables;
    for (const auto& [entity, number] : layout.entityNumbers()) {
        const EntityMapping& m = layout.mapping(*entity);
        if (!m.tableExists) {
            QFSetError(error, damaged("the table " + m.table + " of the entity " + entity->name + " is missing"));
            return false;
        }
        tables.insert(m.table);
    }
    // Both sides known to the store: their many-to-many relationship has its join table.
    for (const auto& [entity, number] : layout.entityNumbers()) {
        for (const RelationshipDescription& r : entity->relationships) {
            if (!r.isManyToMany() || !r.destination || !layout.entityNumbers().count(r.destination)) continue;
            if (!layout.join(r)) {
                QFSetError(error, damaged("the join table of " + entity->name + "." + r.name + " is missing"));
                return false;
            }
        }
    }
    // Every row says which entity it is: rows without one would be read by no fetch.
    for (const std::string& table : tables) {
        const std::string sql = "SELECT count(*) FROM " + SQLiteDatabase::quote(table) +
                                " WHERE Z_ENT IS NULL OR Z_ENT NOT IN (SELECT Z_ENT FROM Z_PRIMARYKEY)";
        QFError e;
        auto s = db.prepare(sql, &e);
        int rc = s.valid() ? s.step() : SQLITE_ERROR;
        if (rc != SQLITE_ROW) {
            QFSetError(error, damaged("the table " + table + " cannot be read (" +
                                      (e.isSet() ? e.description : std::string(sqlite3_errmsg(db.handle()))) + ")"));
            return false;
        }
        if (int64_t bad = s.columnInt64(0); bad > 0) {
            QFSetError(error, damaged(std::to_string(bad) + " rows of the table " + table + " belong to no entity"));
            return false;
        }
    }
    return true;
}

}  // namespace plat::cd
