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

/// One step of a key path: a dictionary's entry, a KeyValueCoding object's property, or for an array the values of
/// every element (nested arrays are flattened, so a path through two to-many steps yields one list; elements without
/// a value are left out). "@count" answers
/// the number of elements of an array or dictionary (0 for nil); "self" answers the object itself. Anything else
/// answers nil.
plat::Value valueForKey(const plat::Value& object, std::string_view key);

/// Follows a dotted key path ("listing.images.@count") step by step with valueForKey(); nil as soon as a step is nil.
plat::Value valueForKeyPath(const plat::Value& object, std::string_view keyPath);

}  // namespace sdb
