// The damage check of an old store before it is read: what a damaged or tampered file looks like, so that missing
// data is never taken for no data.
#pragma once

#include "platform/QFError.h"
#include "platform/coredata/SQLiteDatabase.h"
#include "platform/coredata/StoreLayout.h"

namespace plat::cd {

/// Checks an open store: SQLite's integrity check passes; every entity that Z_PRIMARYKEY names has its table;
/// every many-to-many relationship between two such entities has its join table; no row of an entity table has a
/// Z_ENT that is null or unknown to Z_PRIMARYKEY. Answers NO with an error (domain "NSCocoaErrorDomain", code 259,
/// naming what is damaged) otherwise. Reads only; the time is that of reading the whole file once.
bool checkStoreIntegrity(SQLiteDatabase& db, const StoreLayout& layout, QFError* error);

}  // namespace plat::cd
