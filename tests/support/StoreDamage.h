// Damage done to old stores on purpose, with plain sqlite3 and file writes, the way a failing disk or another
// program could leave them: a page SQLite cannot read, a dropped table, entity numbers nulled.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lktest {

/// Runs SQL on the store file; throws std::runtime_error when SQLite refuses it.
inline void execOnStore(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string why = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + why);
}

/// Makes the first page of a table unreadable: its b-tree page type becomes one SQLite does not know.
inline void damageFirstPageOf(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int64_t page = 0, pageSize = 0;
    if (sqlite3_step(s) == SQLITE_ROW) {
        page = sqlite3_column_int64(s, 0);
        pageSize = sqlite3_column_int64(s, 1);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (page < 2) throw std::runtime_error("no table page to damage: " + table);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * pageSize);
    f.put(static_cast<char>(0xFF));
}

/// The name of the first join table of the store ("Z_<n><NAME>"), empty when it has none.
inline std::string firstJoinTableOf(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'Z!_%' ESCAPE '!' AND name "
                       "NOT IN ('Z_PRIMARYKEY', 'Z_METADATA', 'Z_MODELCACHE') ORDER BY name",
                       -1, &s, nullptr);
    std::string name = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return name;
}

}  // namespace lktest
