// A thin owner of one SQLite connection and its prepared statements: every value is bound as a parameter.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat::cd {

/// One prepared statement. Not thread-safe; used on the thread of its connection.
class SQLiteStatement {
public:
    SQLiteStatement() = default;
    SQLiteStatement(sqlite3* db, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    bool valid() const { return stmt_ != nullptr; }
    /// Binds by 1-based index: nil and null as NULL, numbers as INTEGER or REAL, strings as TEXT, data as BLOB,
    /// dates as REAL seconds since 2001-01-01. Other values bind as NULL.
    void bind(int index, const Value& value);
    void bindInt64(int index, int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int columnType(int i) const { return sqlite3_column_type(stmt_, i); }
    int64_t columnInt64(int i) const { return sqlite3_column_int64(stmt_, i); }
    double columnDouble(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string columnText(int i) const;
    Data columnBlob(int i) const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

/// One connection. Not thread-safe: one thread at a time.
class SQLiteDatabase {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };
    /// Opens the file; answers nil with an error (domain "NSCocoaErrorDomain", 260 for a missing file, 256 otherwise).
    static std::unique_ptr<SQLiteDatabase> open(const std::string& path, Mode mode, QFError* error = nullptr);
    ~SQLiteDatabase();

    /// Runs statements without results; false with an error on failure.
    bool exec(std::string_view sql, QFError* error = nullptr);
    SQLiteStatement prepare(std::string_view sql, QFError* error = nullptr);
    QFError lastError(std::string_view context) const;
    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    /// A name quoted for use as a table or column name.
    static std::string quote(std::string_view name);

private:
    SQLiteDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::string path_;
};

}  // namespace plat::cd
