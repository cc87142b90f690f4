// SDBContextRepair: rebuilds the reference counts held by one record's tree of referenced records.
#pragma once

class SDBObject;

class SDBContextRepair {
public:
    /// Adds one to the count of every record referenced by a persisted property of `record` (directly or as an
    /// array element) and repairs those records the same way: every path from `record` to a record adds one, so a
    /// record reached twice gains two. A reference back into the path being walked is counted but not followed, so
    /// reference cycles end. Dictionaries are not entered; a reference to a missing record gains its count but is
    /// not followed. Logs "increased ref count for %@ to %ld" per reference. fixRefCountsInObject:
    static void fixRefCountsInObject(SDBObject& record);
};
