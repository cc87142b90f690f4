// Sort descriptors: the total value order, the named string comparisons and the archive form.
#include "QFLevelDB/Sources/SDBSortDescriptor.h"

#include <cmath>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBPredicateStringFolding.h"
#include "platform/Format.h"

namespace {

// Orders values for sorting and turns descriptors into a storable form and back. A comparison
// reads the key path from both objects, lets a block decide if there is one, and otherwise ranks
// the values by kind before comparing two of the same kind. The direction is applied last, so the
// value order itself never depends on it. This list is the gate for restored selectors and must
// stay in step with the branches of compareStringsWithSelector.
const char* const kStringSelectors[] = {"compare:", "caseInsensitiveCompare:", "localizedCompare:",
                                        "localizedCaseInsensitiveCompare:", "localizedStandardCompare:"};

// Reduces any int to -1, 0 or 1, so that negating a result for descending order cannot overflow,
// as it would with INT_MIN.
int sign(int v) { return (v > 0) - (v < 0); }

// Rank of a value's kind in the total order; nil and null share the first rank.
int kindRank(const plat::Value& v) {
    switch (v.type()) {
        case plat::ValueType::Nil:
        case plat::ValueType::Null:
            return 0;
        case plat::ValueType::Number:
            return 1;
        case plat::ValueType::String:
            return 2;
        case plat::ValueType::Date:
            return 3;
        case plat::ValueType::Data:
            return 4;
        case plat::ValueType::Array:
            return 5;
        case plat::ValueType::Dictionary:
            return 6;
        case plat::ValueType::Object:
            return 7;
    }
    // Reached only by a type not listed above, which then sorts after all the others.
    return 8;
}

int compareNumbers(const plat::Number& a, const plat::Number& b) {
    // Number::compare is not an order once NaN takes part: put NaN first and keep it equal to itself.
    const bool nanA = a.isFloatingPoint() && std::isnan(a.doubleValue());
    const bool nanB = b.isFloatingPoint() && std::isnan(b.doubleValue());
    // Two NaNs tie; otherwise the NaN side is smaller: NaN against 5 gives -1, and 5 against NaN
    // gives 1.
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? -1 : 1);
    return sign(a.compare(b));
}

int compareStringsWithSelector(std::string_view a, std::string_view b, std::string_view selector) {
    if (selector == "caseInsensitiveCompare:") return sdb::compareStrings(a, b, SDBCaseInsensitivePredicateOption);
    if (selector == "localizedCompare:") return sdb::localizedCompareStrings(a, b, false);
    if (selector == "localizedCaseInsensitiveCompare:" || selector == "localizedStandardCompare:") {
        return sdb::localizedCompareStrings(a, b, true);
    }
    // "compare:" ends here, and so does any name not matched above, since the factory methods
    // accept a selector unchecked.
    return sdb::compareStrings(a, b, 0);
}

// Requires two values of equal kindRank: only a's type is examined, and b is then dereferenced as
// that same type.
int compareSameKind(const plat::Value& a, const plat::Value& b, std::string_view selector) {
    switch (a.type()) {
        case plat::ValueType::Number:
            return compareNumbers(*a.number(), *b.number());
        case plat::ValueType::String:
            return compareStringsWithSelector(*a.string(), *b.string(), selector);
        case plat::ValueType::Date:
            return *a.date() < *b.date() ? -1 : (*b.date() < *a.date() ? 1 : 0);
        case plat::ValueType::Data: {
            const auto& x = *a.data();
            const auto& y = *b.data();
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        default:
            // Nil against null, and two arrays, dictionaries or objects, count as ties.
            return 0;
    }
}

}  // namespace

SDBSortDescriptorPtr SDBSortDescriptor::sortDescriptorWithKey(std::string key, bool ascending, std::string selector) {
    return std::make_shared<SDBSortDescriptor>(std::move(key), ascending, std::move(selector), nullptr);
}

SDBSortDescriptorPtr SDBSortDescriptor::sortDescriptorWithKey(std::string key, bool ascending, Comparator comparator) {
    return std::make_shared<SDBSortDescriptor>(std::move(key), ascending, std::string(), std::move(comparator));
}

SDBSortDescriptorPtr SDBSortDescriptor::reversedSortDescriptor() const {
    return std::make_shared<SDBSortDescriptor>(key_, !ascending_, selector_, comparator_);
}

bool SDBSortDescriptor::stringsAnswerSelector(std::string_view selector) {
    for (const char* s : kStringSelectors) {
        if (selector == s) return true;
    }
    return false;
}

int SDBSortDescriptor::compareValues(const plat::Value& a, const plat::Value& b) const {
    // A block sees the raw values, nil included, and replaces the kind ranking entirely.
    if (comparator_) return sign(comparator_(a, b));
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    // Differing kinds never reach the selector: a number (rank 1) against a string (rank 2) gives
    // -1 whatever they contain.
    if (ra != rb) return ra < rb ? -1 : 1;
    return compareSameKind(a, b, selector_);
}

int SDBSortDescriptor::compareObject(const plat::Value& a, const plat::Value& b) const {
    int order = compareValues(sdb::valueForKeyPath(a, key_), sdb::valueForKeyPath(b, key_));
    // Negation reverses the kind ranking too, so without a block nil values come first when
    // ascending and last when descending.
    return ascending_ ? order : -order;
}

std::string SDBSortDescriptor::description() const {
    return plat::format("(%@, %@, %@)", key_, std::string(ascending_ ? "ascending" : "descending"),
                        comparator_ ? std::string("comparator block") : selector_);
}

bool SDBSortDescriptor::isEqualTo(const plat::Object& other) const {
    auto o = dynamic_cast<const SDBSortDescriptor*>(&other);
    if (!o) return false;
    // Two std::function targets cannot be compared, so a descriptor with a block equals only
    // itself.
    if (comparator_ || o->comparator_) return this == o;
    return key_ == o->key_ && ascending_ == o->ascending_ && selector_ == o->selector_;
}

// The selector is left out, which keeps equal descriptors on equal hashes; those differing only in
// selector collide and isEqualTo tells them apart.
size_t SDBSortDescriptor::hash() const { return std::hash<std::string>()(key_) ^ (ascending_ ? 1 : 0); }

std::optional<plat::Value> SDBSortDescriptor::archivedValue(QFError* error) const {
    if (comparator_) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4866,
                                  "The sort descriptor cannot be archived: it compares with a block"));
        return std::nullopt;
    }
    plat::Dictionary d{
        {"key", plat::Value(key_)}, {"ascending", plat::Value(ascending_)}, {"selector", plat::Value(selector_)}};
    return plat::Value(std::move(d));
}

SDBSortDescriptorPtr SDBSortDescriptor::sortDescriptorWithArchivedValue(const plat::Value& archive, QFError* error) {
    const plat::Value& key = archive["key"];
    const plat::Value& ascending = archive["ascending"];
    const plat::Value& selector = archive["selector"];
    // The type checks must come before the selector is dereferenced. An unknown selector is
    // refused here because compareStringsWithSelector would silently treat it as "compare:".
    if (!key.isString() || !ascending.isNumber() || !selector.isString() ||
        !stringsAnswerSelector(*selector.string())) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4864, "The sort descriptor archive is not valid"));
        return nullptr;
    }
    return sortDescriptorWithKey(*key.string(), ascending.boolValue(), *selector.string());
}
