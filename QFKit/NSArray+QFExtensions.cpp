// Array helpers.
#include "QFKit/NSArray+QFExtensions.h"

#include <algorithm>

#include "QFKit/NSObject+QFExtensions.h"
#include "QFKit/NSString+QFAppKitExtensions.h"
#include "platform/Bundle.h"

namespace {

/// A present value equal to the wanted one; a missing value never matches.
bool matches(const plat::Value& element, std::string_view key, const plat::Value& wanted, bool isPath) {
    // One helper serves both kinds of search: `isPath` selects a key path, otherwise `key` is read
    // as a single key.
    plat::Value v = isPath ? qf::valueForKeyPath(element, key) : qf::valueForKey(element, key);
    // The nil test comes before the comparison so that a search for nil finds nothing; without it,
    // elements lacking the key could count as matches.
    return !v.isNil() && v == wanted;
}

int64_t limitedCount(const plat::Array& array, int64_t count) {
    // A negative count becomes a huge unsigned number, so the minimum turns it into the array
    // size: -1 on five elements gives 5. A count of 0 stays 0, and callers must handle it before
    // dividing.
    auto n = static_cast<uint64_t>(count);
    return static_cast<int64_t>(std::min<uint64_t>(n, array.size()));
}

}  // namespace

plat::Array sortedArrayByLocalizedStringValue(const plat::Array& array) {
    plat::Array out = array;
    // A stable sort keeps strings that compare equal in their input order. The comparison must
    // stay strictly "less than 0", because the sort requires a strict ordering.
    std::stable_sort(out.begin(), out.end(), [](const plat::Value& a, const plat::Value& b) {
        return compareByLocalizedStringValue(a.stringValue(), b.stringValue()) < 0;
    });
    return out;
}

std::string localizedComponentsFromTable(const plat::Array& array, const std::string& table,
                                         std::string_view separator) {
    const auto& bundle = plat::Bundle::mainBundle();
    std::string out;
    for (size_t i = 0; i < array.size(); ++i) {
        // The separator precedes every element but the first, so none leads or trails, and an
        // empty array gives an empty string.
        if (i) out += separator;
        out += bundle.localizedStringForKey(array[i].description(), "", table);
    }
    return out;
}

std::string localizedComponentsJoinedByString(const plat::Array& array, std::string_view separator) {
    return localizedComponentsFromTable(array, "", separator);
}

plat::Array sortedArrayByIntValue(const plat::Array& array) {
    plat::Array out = array;
    // Elements with the same integer value keep their input order.
    std::stable_sort(out.begin(), out.end(),
                     [](const plat::Value& a, const plat::Value& b) { return a.int64Value() < b.int64Value(); });
    return out;
}

plat::Array objectsWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value) {
    plat::Array out;
    for (const auto& e : array)
        if (matches(e, key, value, false)) out.push_back(e);
    return out;
}

plat::Value firstObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value) {
    // Delegating to the index search keeps both functions agreed on which match is first.
    int64_t i = indexOfFirstObjectWithValueForKey(array, key, value);
    // The not-found marker is the largest int64, so it must be tested before it is used as an
    // index.
    return i == kQFNotFound ? plat::Value() : array[static_cast<size_t>(i)];
}

plat::Value firstObjectWithValueForKeyPath(const plat::Array& array, std::string_view keyPath,
                                           const plat::Value& value) {
    // The index search reads plain keys, so the key path variant needs its own loop.
    for (const auto& e : array)
        if (matches(e, keyPath, value, true)) return e;
    return plat::Value();
}

int64_t indexOfFirstObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value) {
    for (size_t i = 0; i < array.size(); ++i)
        if (matches(array[i], key, value, false)) return static_cast<int64_t>(i);
    return kQFNotFound;
}

plat::Value lastObjectWithValueForKey(const plat::Array& array, std::string_view key, const plat::Value& value) {
    // Walking from the end makes the first hit the last match, and the search can stop there.
    for (auto it = array.rbegin(); it != array.rend(); ++it)
        if (matches(*it, key, value, false)) return *it;
    return plat::Value();
}

plat::Array arrayByMergingObjectValuesForKey(const plat::Array& array, std::string_view key) {
    plat::Array out;
    // Skipped nils make the result shorter, so its indices need not line up with those of the
    // input.
    for (const auto& e : array)
        if (plat::Value v = qf::valueForKey(e, key); !v.isNil()) out.push_back(std::move(v));
    return out;
}

bool containsAllObjectsFromArray(const plat::Array& array, const plat::Array& other) {
    // Membership is tested by equality and duplicates are not counted: [a] contains all of [a, a].
    // An empty `other` gives true.
    return std::all_of(other.begin(), other.end(),
                       [&](const plat::Value& v) { return std::find(array.begin(), array.end(), v) != array.end(); });
}

void setObjectValuesForKeysWithDictionary(plat::Array& array, const plat::Dictionary& values) {
    // Elements that yield no dictionary are passed over; keys already present are overwritten.
    for (auto& e : array)
        if (auto d = e.dictionary())
            for (const auto& [k, v] : values) (*d)[k] = v;
}

bool allObjectsHaveEqualValuesForKeys(const plat::Array& array, const std::vector<std::string>& keyPaths) {
    // This return must come before `front()`, which is undefined on an empty array.
    if (array.empty()) return true;
    for (const auto& path : keyPaths) {
        // The first element is the reference for the whole path, so one pass per path is enough.
        // An empty list of paths gives true.
        plat::Value reference = qf::valueForKeyPath(array.front(), path);
        for (const auto& e : array) {
            plat::Value v = qf::valueForKeyPath(e, path);
            if (v.isNil() != reference.isNil() || !(v == reference)) return false;
        }
    }
    return true;
}

plat::Array vqMakeMutableArrayDeep(const plat::Array& array) {
    // Values copy their nested arrays and dictionaries; objects inside stay shared, as the copy requires.
    return array;
}

std::vector<plat::Array> splitIntoSubarrays(const plat::Array& array, int64_t count) {
    int64_t n = limitedCount(array, count);
    std::vector<plat::Array> out(static_cast<size_t>(n));
    // Elements are dealt out in turn: indices 0 to 6 over three arrays give 0 3 6, 1 4 and 2 5.
    // The `n > 0` test guards the modulo.
    for (size_t i = 0; n > 0 && i < array.size(); ++i) out[i % static_cast<size_t>(n)].push_back(array[i]);
    return out;
}

std::vector<plat::Array> splitIntoContinousSubarrays(const plat::Array& array, int64_t count) {
    int64_t n = limitedCount(array, count);
    std::vector<plat::Array> out(static_cast<size_t>(n));
    // Leaving here for zero protects the division by `n` below.
    if (n == 0) return out;
    // `n` is at most the array size, so `per` is at least 1 and can be a divisor in the loop.
    size_t per = array.size() / static_cast<size_t>(n);
    // The minimum sends the remainder to the last array. Seven elements in three arrays give `per`
    // 2; index 6 would land in array 3 and is held at 2, so the sizes are 2, 2 and 3.
    for (size_t i = 0; i < array.size(); ++i) out[std::min(i / per, static_cast<size_t>(n - 1))].push_back(array[i]);
    return out;
}
