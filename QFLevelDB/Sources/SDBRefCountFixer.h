// SDBRefCountFixer: gives every stored record without a reference count the count 1.
#pragma once

#include <functional>
#include <string>

class SDBContext;

class SDBRefCountFixer {
public:
    /// For every stored record ("/obj/" keys, in key order) that has no count in this opening of the store (none
    /// stored under "/refCount/" + uuid and none set in the count cache): logs "fixed refCount for storage key %@"
    /// and sets its count to 1. Records with a count keep it. `customFixBlock`, when given, is called with every
    /// record's storage key after that. fixRefCountsInContext:customFixBlock:
    static void fixRefCountsInContext(SDBContext& context,
                                      const std::function<void(const std::string& storageKey)>& customFixBlock);
};
