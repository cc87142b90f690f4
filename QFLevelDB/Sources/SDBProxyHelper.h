// SDBProxyHelper: the optional per-class helper that answers values from a record's stored bytes without loading
// the record. One helper serves every proxy of its class; each use overwrites its fields, so take answers at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Value.h"

class SDBContext;

class SDBProxyHelper {
public:
    virtual ~SDBProxyHelper() = default;
    /// Whether the helper computes a value named `key` (the helper "implements an operation named exactly the key").
    virtual bool answersKey(std::string_view key) const { return false; }
    /// The value for `key` from loadedData; nil by default.
    virtual plat::Value valueForKey(std::string_view key) const { return {}; }

    std::weak_ptr<SDBContext> context;
    plat::Data loadedData;
    std::string storageKey;
};
