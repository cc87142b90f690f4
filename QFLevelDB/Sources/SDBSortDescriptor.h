// SDBSortDescriptor: the order of fetched records and smart-group members: a key path, a direction, and either a
// named string comparison or a comparator block.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/QFError.h"
#include "platform/Value.h"

class SDBSortDescriptor;
using SDBSortDescriptorPtr = std::shared_ptr<SDBSortDescriptor>;

/// Immutable; a plat::Object so that it travels inside values (a smart group's stored sort order).
class SDBSortDescriptor : public plat::Object {
public:
    /// -1, 0 or 1 for two values, as a comparator block answers.
    using Comparator = std::function<int(const plat::Value&, const plat::Value&)>;

    /// A descriptor comparing with the named selector: "compare:" (numbers by value, strings in code-point order,
    /// dates in time order), "caseInsensitiveCompare:", "localizedCompare:", "localizedCaseInsensitiveCompare:" or
    /// "localizedStandardCompare:". `sortDescriptorWithKey:ascending:selector:`
    static SDBSortDescriptorPtr sortDescriptorWithKey(std::string key, bool ascending,
                                                      std::string selector = "compare:");
    /// A descriptor comparing with a block. `sortDescriptorWithKey:ascending:comparator:`
    static SDBSortDescriptorPtr sortDescriptorWithKey(std::string key, bool ascending, Comparator comparator);

    const std::string& key() const { return key_; }
    bool ascending() const { return ascending_; }
    const std::string& selector() const { return selector_; }
    const Comparator& comparator() const { return comparator_; }
    /// The same descriptor with the other direction. `reversedSortDescriptor`
    SDBSortDescriptorPtr reversedSortDescriptor() const;

    /// Whether strings answer the selector (one of the string comparisons named above).
    static bool stringsAnswerSelector(std::string_view selector);

    /// Compares two values by the selector or the block, ignoring the direction. The order is strict weak over all
    /// values: nil and null come first, then numbers, strings, dates, data, arrays, dictionaries and objects, each
    /// kind in its own order (NaN before every other number); values the selector cannot compare are equal.
    int compareValues(const plat::Value& a, const plat::Value& b) const;
    /// Compares the values of the key path of two objects, with the direction applied.
    /// `compareObject:toObject:`
    int compareObject(const plat::Value& a, const plat::Value& b) const;

    std::string className() const override { return "SDBSortDescriptor"; }
    /// (key, ascending, selector), as log lines show it.
    std::string description() const override;
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;

    /// The archive form {"key", "ascending", "selector"}; nil with an error for a descriptor with a block, which
    /// cannot be stored.
    std::optional<plat::Value> archivedValue(QFError* error = nullptr) const;
    /// Nil with an error (domain "NSCocoaErrorDomain", code 4864) for a malformed archive or an unknown selector.
    static SDBSortDescriptorPtr sortDescriptorWithArchivedValue(const plat::Value& archive, QFError* error = nullptr);

    SDBSortDescriptor(std::string key, bool ascending, std::string selector, Comparator comparator)
        : key_(std::move(key)),
          ascending_(ascending),
          selector_(std::move(selector)),
          comparator_(std::move(comparator)) {}

private:
    std::string key_;
    bool ascending_;
    std::string selector_;
    Comparator comparator_;
};
