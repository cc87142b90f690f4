// Sorting by key.
#include "QFKit/NSManagedObject+LKExtensions.h"

#include <algorithm>

#include "QFKit/NSObject+QFExtensions.h"

namespace qf {
int compareValues(const plat::Value& a, const plat::Value& b) {
    // Settling different kinds first is what allows the lines below to dereference b's value after
    // testing only a's.
    if (a.type() != b.type()) return a.type() < b.type() ? -1 : 1;
    if (auto n = a.number()) return n->compare(*b.number());
    if (auto s = a.string()) return s->compare(*b.string()) < 0 ? -1 : *s == *b.string() ? 0 : 1;
    if (auto d = a.date()) return *d < *b.date() ? -1 : *d == *b.date() ? 0 : 1;
    // Other kinds count as equal, so the stable sort leaves them in their given order.
    return 0;
}
}  // namespace qf

plat::Array sortObjects(const plat::Array& objects, std::string_view key) {
    plat::Array out = objects;
    std::stable_sort(out.begin(), out.end(), [key](const plat::Value& a, const plat::Value& b) {
        // Both keys are looked up again at every comparison, so their values must not change
        // during the sort.
        return qf::compareValues(qf::valueForKey(a, key), qf::valueForKey(b, key)) < 0;
    });
    return out;
}

plat::Array sortObjects(const plat::Value& objects, std::string_view key) {
    if (auto set = objects.objectAs<qf::ValueSet>()) return sortObjects(*set, key);
    if (auto array = objects.array()) return sortObjects(*array, key);
    return {};
}
