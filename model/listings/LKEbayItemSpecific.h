// LKEbayItemSpecific: one item specific of a listing or variation: a name and its values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// An item specific (a name such as a brand or size and its values); a sync child of the listing.
class LKEbayItemSpecific : public sdb::Record<LKEbayItemSpecific, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> v) { assign<&LKEbayItemSpecific::setName>(name_, std::move(v)); }
    /// Strings, in order; one in the usual case.
    std::optional<plat::Array> values() const { return values_; }
    void setValues(std::optional<plat::Array> v) { assign<&LKEbayItemSpecific::setValues>(values_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayItemSpecific::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    using Record::create;
    /// A specific with one value (no values for a nil value). initWithContext:name:value:
    static std::shared_ptr<LKEbayItemSpecific> create(const std::shared_ptr<SDBContext>& context,
                                                      std::optional<std::string> name,
                                                      const std::optional<std::string>& value);
    /// The first value; nil without one. value
    std::optional<std::string> value() const;
    /// Makes the value the only one (nil: no values). setValue:
    void setValue(const std::optional<std::string>& value);
    /// REQUIRES: a value ("nil != inValue"). addValue:
    void addValue(const std::optional<std::string>& inValue);
    /// Same names, then same value lists, in order. itemSpecificsArray:isEqualToArray:
    static bool itemSpecificsArrayIsEqualToArray(const plat::Array& a, const plat::Array& b);

private:
    std::optional<std::string> name_;
    std::optional<plat::Array> values_;
    std::optional<std::string> synchContainerStorageKey_;
};
