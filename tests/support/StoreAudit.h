// StoreAudit: what a closed store database holds, read from its raw keys without the store: its records, their
// stored counts, the references the records hold, and the property index entries per record and property.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lktest {

struct StoreAudit {
    /// Reads the closed database at `path`.
    explicit StoreAudit(const std::string& path);

    std::map<std::string, std::string> records;    // uuid to storage key
    std::map<std::string, int64_t> counts;          // uuid to stored count
    std::map<std::string, int64_t> references;      // uuid to the references stored records hold to it
    std::map<std::string, int64_t> indexEntries;    // "/<family>index/<class>/<property>/<uuid>" to its entries

    /// The references stored records hold to `uuid`.
    int64_t referencesTo(const std::string& uuid) const;
    /// One line per fault: a record without a stored count, a count that differs from the references to its record
    /// (a record no record refers to may keep the count 1 its owner gave it), a reference or a count to a missing
    /// record, a property with more than one index entry for one record.
    std::vector<std::string> faults() const;
};

}  // namespace lktest
