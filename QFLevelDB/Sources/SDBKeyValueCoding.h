// Key-value access by name: how predicates, sort descriptors and key paths read the values of records and of other
// objects without knowing their classes.
#pragma once

#include <string_view>

#include "platform/Value.h"

namespace sdb {

/// An object whose properties can be read by name. Records, proxies, the old store's managed objects and other
/// model objects implement it; a plat::Value holding such an object (or a dictionary) can be traversed by key path.
class KeyValueCoding {
public:
    virtual ~KeyValueCoding() = default;
    /// The property's value; nil for an unknown key (callers that must tell the two apart use the class's
    /// property table).
    virtual plat::Value valueForKey(std::string_view key) const = 0;
};

}  // namespace sdb
