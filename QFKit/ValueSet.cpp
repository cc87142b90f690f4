// qf::ValueSet.
#include "QFKit/ValueSet.h"

#include <algorithm>

namespace qf {

// Keeps distinct values in insertion order, with a multimap from hash to position for lookups.
// Positions stay valid because members are appended and not removed.
bool ValueSet::add(const plat::Value& value) {
    if (contains(value)) return false;
    index_.emplace(value.hash(), members_.size());
    members_.push_back(value);
    return true;
}

bool ValueSet::contains(const plat::Value& value) const {
    auto [first, last] = index_.equal_range(value.hash());
    return std::any_of(first, last, [&](const auto& entry) { return members_[entry.second] == value; });
}

bool ValueSet::isEqualTo(const plat::Object& other) const {
    auto* set = dynamic_cast<const ValueSet*>(&other);
    // With equal counts and no duplicates on either side, checking containment one way is enough.
    if (!set || set->count() != count()) return false;
    return std::all_of(members_.begin(), members_.end(), [&](const plat::Value& v) { return set->contains(v); });
}

size_t ValueSet::hash() const {
    size_t h = members_.size();
    for (const auto& v : members_) h ^= v.hash();  // order-independent
    return h;
}

std::string ValueSet::description() const {
    // Members appear in insertion order, so equal sets can print differently.
    return "{(" + plat::Value(members_).description() + ")}";
}

}  // namespace qf
