// SQLite connection and statement wrappers.
#include "platform/coredata/SQLiteDatabase.h"

#include <sys/stat.h>

namespace plat::cd {

// Owns one SQLite connection and the statements prepared on it, so that destructors release the
// handles. The static open makes the connection; prepare compiles SQL on it into a statement that
// the caller binds, steps and reads column by column. SQL that does not compile leaves the
// statement with a null handle, which prepare detects through valid and reports with the
// connection's last error.
SQLiteStatement::SQLiteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

SQLiteStatement::~SQLiteStatement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// Finalizes the statement held so far before taking the other's. Clearing other.stmt_ leaves one
// owner, so the handle is not finalized twice.
SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        other.stmt_ = nullptr;
    }
    return *this;
}

void SQLiteStatement::bind(int index, const Value& value) {
    switch (value.type()) {
        case ValueType::Number: {
            const Number& n = *value.number();
            if (n.isFloatingPoint()) {
                sqlite3_bind_double(stmt_, index, n.doubleValue());
            } else {
                sqlite3_bind_int64(stmt_, index, n.int64Value());
            }
            break;
        }
        case ValueType::String:
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the value may be
            // gone by the time the statement is stepped.
            sqlite3_bind_text(stmt_, index, value.string()->data(), static_cast<int>(value.string()->size()),
                              SQLITE_TRANSIENT);
            break;
        case ValueType::Data:
            sqlite3_bind_blob(stmt_, index, value.data()->data(), static_cast<int>(value.data()->size()),
                              SQLITE_TRANSIENT);
            break;
        case ValueType::Date:
            sqlite3_bind_double(stmt_, index, value.date()->timeIntervalSinceReferenceDate());
            break;
        default:
            sqlite3_bind_null(stmt_, index);
    }
}

std::string SQLiteStatement::columnText(int i) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // The text is fetched before its length because fetching may convert the column, and the
    // length must be that of the converted text. NULL becomes an empty string.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
}

// SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back empty;
// columnType tells them apart.
Data SQLiteStatement::columnBlob(int i) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? Data(p, p + n) : Data();
}

std::unique_ptr<SQLiteDatabase> SQLiteDatabase::open(const std::string& path, Mode mode, QFError* error) {
    struct stat st{};
    // Checked before SQLite is asked, so that a missing file gets its own code, 260, instead of
    // the general 256. Create mode skips this, as it may make the file.
    if (mode != Mode::Create && ::stat(path.c_str(), &st) != 0) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 260,
                                  "The file \"" + path + "\" couldn't be opened because there is no such file."));
        return nullptr;
    }
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                          : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Before SQLite's first use in the process: a page cache starts empty instead of with a block of 20 pages.
    // Every statement that builds a temporary table (a list of values to look up, as "IN (SELECT ...)" fetches
    // make) has its own cache, and that block, allocated and freed on each run, cost more than the lookup itself.
    static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)configured;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; the text is copied out first.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        if (db) sqlite3_close(db);
        QFSetError(error, QFError("NSCocoaErrorDomain", 256, "The file \"" + path + "\" couldn't be opened: " + why));
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<SQLiteDatabase>(new SQLiteDatabase(db, path));
}

// With sqlite3_close_v2, a statement that outlives this object keeps the connection alive until it
// is finalized.
SQLiteDatabase::~SQLiteDatabase() { sqlite3_close_v2(db_); }

bool SQLiteDatabase::exec(std::string_view sql, QFError* error) {
    // Copied because a string view need not end in the NUL that sqlite3_exec expects.
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    QFSetError(error, lastError(sql));
    return false;
}

SQLiteStatement SQLiteDatabase::prepare(std::string_view sql, QFError* error) {
    SQLiteStatement s(db_, sql);
    if (!s.valid()) QFSetError(error, lastError(sql));
    return s;
}

// Reads the connection's most recent error, so it must be called before another call on the
// connection replaces it.
QFError SQLiteDatabase::lastError(std::string_view context) const {
    return QFError("NSSQLiteErrorDomain", sqlite3_errcode(db_),
                   std::string(sqlite3_errmsg(db_)) + " (" + std::string(context.substr(0, 200)) + ")");
}

std::string SQLiteDatabase::quote(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace plat::cd
