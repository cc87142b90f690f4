// qf::ValueSet: an unordered collection of distinct values (a set), for the formats that have one.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/Value.h"

namespace qf {

/// Holds each value once (by Value equality), in the order first added. Compares equal to a set of the same
/// members in any order.
class ValueSet : public plat::Object {
public:
    ValueSet() = default;
    explicit ValueSet(const plat::Array& values) {
        for (const auto& v : values) add(v);
    }
    static std::shared_ptr<ValueSet> make(const plat::Array& values = {}) {
        return std::make_shared<ValueSet>(values);
    }

    std::string className() const override { return "NSSet"; }
    /// Answers whether the value was new.
    bool add(const plat::Value& value);
    bool contains(const plat::Value& value) const;
    size_t count() const { return members_.size(); }
    const plat::Array& allObjects() const { return members_; }

    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    plat::Array members_;
    /// Member positions by hash, so membership tests stay fast for large sets.
    std::unordered_multimap<size_t, size_t> index_;
};

}  // namespace qf
