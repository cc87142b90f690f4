// Key-value reads and changes.
#include "QFKit/NSObject+QFExtensions.h"

namespace qf {

// Looks values up by key or dotted path and changes dictionary entries. Path reads and both list
// functions come down to valueForKey, which calls itself for arrays. An array receiver gives an
// array even when no element has the key, and since nil results are dropped, its positions need
// not match the receiver's.
plat::Value valueForKey(const plat::Value& receiver, std::string_view key) {
    if (auto d = receiver.dictionary()) {
        auto it = d->find(std::string(key));
        return it == d->end() ? plat::Value() : it->second;
    }
    if (auto o = receiver.object()) return (*o)->valueForKey(key);
    if (auto a = receiver.array()) {
        plat::Array values;
        for (const auto& element : *a)
            if (plat::Value v = valueForKey(element, key); !v.isNil()) values.push_back(std::move(v));
        return plat::Value(std::move(values));
    }
    return plat::Value();
}

plat::Value valueForKeyPath(const plat::Value& receiver, std::string_view keyPath) {
    plat::Value current = receiver;
    size_t start = 0;
    for (;;) {
        size_t dot = keyPath.find('.', start);
        // substr accepts npos as "to the end", so the last step needs no case of its own. For
        // "a.b" the steps read "a", then "b" from that result; an array in between passes the next
        // key to its elements.
        current = valueForKey(current, keyPath.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos || current.isNil()) return current;
        start = dot + 1;
    }
}

}  // namespace qf

void changeValue(plat::Dictionary& receiver, const plat::Value& newValue, std::string_view key, bool* wasChanged) {
    std::string k(key);
    auto it = receiver.find(k);
    const plat::Value& current = it == receiver.end() ? plat::Value::nil() : it->second;
    if (current == newValue) return;
    // Nil against a missing entry has already returned as equal, so the iterator points at a real
    // entry when erase is reached.
    if (newValue.isNil())
        receiver.erase(it);
    else
        receiver[k] = newValue;
    if (wasChanged) *wasChanged = true;
}

plat::Array valuesForKeysInArray(const plat::Value& receiver, const std::vector<std::string>& keys,
                                 const plat::Value& undefinedMarker) {
    plat::Array out;
    for (const auto& key : keys) {
        plat::Value v = qf::valueForKey(receiver, key);
        // Putting the marker in place of nil keeps the result aligned with the keys, index by
        // index.
        out.push_back(v.isNil() ? undefinedMarker : v);
    }
    return out;
}

plat::Array valuesForKeyPathsInArray(const plat::Value& receiver, const std::vector<std::string>& keyPaths,
                                     const plat::Value& undefinedMarker) {
    plat::Array out;
    for (const auto& path : keyPaths) {
        plat::Value v = qf::valueForKeyPath(receiver, path);
        out.push_back(v.isNil() ? undefinedMarker : v);
    }
    return out;
}
