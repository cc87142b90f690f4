// The uuids of the records the database holds, per class, kept by a context beside its database.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "QFLevelDB/Sources/SDBContext.h"

namespace sdb {

/// For the classes whose record keys were walked once, the uuids of their stored records, kept in step with every
/// write that reaches the database: whether many records of such a class exist is answered by a look-up each
/// instead of another walk over the class's records. It mirrors the database alone: writes still pending in a
/// batch, and records alive in memory, are for the caller to weigh. The database's lock file makes its context the
/// only writer, so nothing changes the records behind it.
/// Owned by one context and used on its thread.
class StoredRecordKeys {
public:
    using UUIDSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

    /// The uuids of the class's stored records; null when they are not known.
    const UUIDSet* recordsOfClass(std::string_view className) const;
    /// Keeps the uuids a complete walk over the class's record keys found.
    void keep(std::string_view className, UUIDSet uuids);
    /// A put (`stored`) or a delete of `key` reached the database. Keys other than a known class's record keys are
    /// passed over at the cost of a comparison or two.
    void written(std::string_view key, bool stored);
    /// Forgets every class: after a write whose outcome is not known, and when the database closes.
    void clear() { classes_.clear(); }

private:
    StringMap<UUIDSet> classes_;
};

}  // namespace sdb
