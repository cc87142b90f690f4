// SDBPredicate and its two kinds of nodes, SDBComparisonPredicate and SDBCompoundPredicate: the search conditions of
// fetch requests, smart groups and the old store's fetches, with a format-string parser, an in-memory evaluator over
// plat::Value, a printer for log lines, a deterministic archive form and the tree walks smart groups use.
// They know nothing of a store context, so the old store's reader uses them too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBExpression.h"
#include "platform/QFError.h"
#include "platform/Value.h"

/// Comparison operators, with the codes of stored archives and of the fetch request's index table.
enum class SDBPredicateOperatorType : int64_t {
    LessThan = 0,
    LessThanOrEqualTo = 1,
    GreaterThan = 2,
    GreaterThanOrEqualTo = 3,
    EqualTo = 4,
    NotEqualTo = 5,
    Matches = 7,
    BeginsWith = 8,
    EndsWith = 9,
    In = 10,
    Contains = 99,
    Between = 100,
};

/// How a comparison treats a collection on its left side.
enum class SDBComparisonPredicateModifier : int64_t {
    Direct = 0,
    All = 1,
    Any = 2,
};

/// Option bits of string comparisons: [c] and [d].
enum SDBComparisonPredicateOptions : uint64_t {
    SDBCaseInsensitivePredicateOption = 1,
    SDBDiacriticInsensitivePredicateOption = 2,
};

enum class SDBCompoundPredicateType : int64_t {
    Not = 0,
    And = 1,
    Or = 2,
};

enum class SDBPredicateKind { Comparison, Compound, Constant };

class SDBPredicate;
class SDBComparisonPredicate;
class SDBCompoundPredicate;
using SDBPredicatePtr = std::shared_ptr<SDBPredicate>;

/// An immutable predicate tree. Predicates are plat::Objects so that they travel inside values (a smart group's
/// stored predicate); every node is shared, never changed after it is made, and may be used from any thread.
class SDBPredicate : public plat::Object {
public:
    /// Parses a predicate format ("status == %@ AND paid == NO", "%K CONTAINS[cd] %@", "ANY items.itemID == %@").
    /// Arguments are bound as values, never spliced into the text: "%@" takes any value, "%K" a key path string,
    /// "%d"/"%ld"/"%u"… an integer and "%f" a floating value. The grammar: comparisons with == = != <> < <= > >=
    /// CONTAINS BEGINSWITH ENDSWITH MATCHES IN BETWEEN, options [c] [d] [cd], modifiers ANY SOME ALL NONE, compounds
    /// AND && OR || NOT !, parentheses, constants on either side (numbers, 'text' or "text", YES NO TRUE FALSE, nil
    /// NULL, {a, b}, CAST(seconds, "NSDate")), key paths with "@count", SELF, TRUEPREDICATE and FALSEPREDICATE.
    /// Reserved words ignore letter case.
    /// Answers nil with an error (domain "NSCocoaErrorDomain", code 2048) naming the position for a format that does
    /// not parse or whose arguments do not fit.
    static SDBPredicatePtr predicateWithFormatArguments(std::string_view format,
                                                        const std::vector<plat::Value>& arguments,
                                                        QFError* error = nullptr);

    /// The same for formats written in code: a format that does not parse is a programming error and throws
    /// qf::InternalInconsistency with "Unable to parse the format string \"<format>\"". `predicateWithFormat:`
    template <class... Args>
    static SDBPredicatePtr predicateWithFormat(std::string_view format, const Args&... args) {
        return predicateWithFormatList(format, std::vector<plat::Value>{plat::Value(args)...});
    }
    static SDBPredicatePtr predicateWithFormatList(std::string_view format, const std::vector<plat::Value>& arguments);

    /// TRUEPREDICATE or FALSEPREDICATE. `predicateWithValue:`
    static SDBPredicatePtr predicateWithValue(bool value);

    virtual SDBPredicateKind kind() const = 0;
    const SDBComparisonPredicate* asComparison() const;
    const SDBCompoundPredicate* asCompound() const;

    /// Evaluates in memory against a dictionary, a KeyValueCoding object, or any other value (for SELF).
    /// `evaluateWithObject:`
    virtual bool evaluateWithObject(const plat::Value& object) const = 0;

    /// The predicate in format syntax, for log lines: title == "abc" AND (quantity > 5 OR NOT sku BEGINSWITH[c] "x").
    /// Constants print as the parser reads them back, except objects, which print their description.
    /// `predicateFormat`
    virtual std::string predicateFormat() const = 0;
    std::string description() const override { return predicateFormat(); }
    std::string className() const override;
    /// Structural equality: same kinds, operators, options, modifiers, expressions and constants.
    bool isEqualTo(const plat::Object& other) const override;
    size_t hash() const override;

    // Tree walks used by smart groups; each accepts comparison and compound predicates only. Any other kind (a
    // constant predicate) is a programming error: it is logged as "unhandled predicate type" and the walk answers
    // the empty set or nil.

    /// The left key path of every comparison inside the predicate (a comparison whose left side is not a key path
    /// adds its right key path, if any). `evaluatedKeyPaths`
    std::set<std::string> evaluatedKeyPaths() const;
    /// The same tree with every comparison both case- and diacritic-insensitive; nil for a compound of another
    /// type. `caseInsenstivePredicate`
    SDBPredicatePtr caseInsenstivePredicate() const;
    /// The same tree with every comparison replaced by the block's answer for it. A nil answer makes the whole
    /// result nil. `predicateByReplacingComparisionPredicatesWith:`
    SDBPredicatePtr predicateByReplacingComparisionPredicatesWith(
        const std::function<SDBPredicatePtr(const std::shared_ptr<const SDBComparisonPredicate>&)>& block) const;

    /// The deterministic archive form: a property-list value of dictionaries, arrays, strings and numbers (dates
    /// and data as such). Nil with an error when a constant cannot be archived (a record or other object).
    std::optional<plat::Value> archivedValue(QFError* error = nullptr) const;
    /// Rebuilds a predicate from its archive form, with bounded depth and size; nil with an error (domain
    /// "NSCocoaErrorDomain", code 4864) for anything malformed.
    static SDBPredicatePtr predicateWithArchivedValue(const plat::Value& archive, QFError* error = nullptr);
    /// The archive form as binary property-list bytes (the same predicate always gives the same bytes), and back.
    std::optional<plat::Data> archivedData(QFError* error = nullptr) const;
    static SDBPredicatePtr predicateWithArchivedData(const plat::Data& data, QFError* error = nullptr);

protected:
    virtual bool isEqualToPredicate(const SDBPredicate& other) const = 0;
};

/// A comparison of two expressions: `left operator right`, with a modifier for collections on the left and string
/// options. Semantics of evaluation:
/// - nil and null are the same; == and != compare any two values (numbers by value, strings under the options,
///   objects by their equality); an ordering (< <= > >= BETWEEN) holds only between two numbers, two strings or
///   two dates; BETWEEN takes an array whose first and last elements are the bounds, both included;
/// - CONTAINS, BEGINSWITH, ENDSWITH and MATCHES compare strings (MATCHES: the whole string against an ICU regular
///   expression); CONTAINS with an array on the left asks whether some element equals the right side;
/// - IN asks whether the left side equals an element of the right array (or, for strings, is a substring of it);
/// - ANY holds when some element of the left collection satisfies the comparison, ALL when every element does (an
///   empty collection satisfies ALL); a single value counts as a collection of one, nil as an empty one.
class SDBComparisonPredicate : public SDBPredicate {
public:
    /// `predicateWithLeftExpression:rightExpression:modifier:type:options:`
    static std::shared_ptr<SDBComparisonPredicate> predicateWithLeftExpression(SDBExpressionPtr left,
                                                                               SDBExpressionPtr right,
                                                                               SDBComparisonPredicateModifier modifier,
                                                                               SDBPredicateOperatorType type,
                                                                               uint64_t options);

    SDBPredicateKind kind() const override { return SDBPredicateKind::Comparison; }
    const SDBExpressionPtr& leftExpression() const { return left_; }
    const SDBExpressionPtr& rightExpression() const { return right_; }
    SDBComparisonPredicateModifier comparisonPredicateModifier() const { return modifier_; }
    SDBPredicateOperatorType predicateOperatorType() const { return operator_; }
    uint64_t options() const { return options_; }

    bool evaluateWithObject(const plat::Value& object) const override;
    /// The answer evaluateWithObject gives for an object whose left key path reads `left`, without the object.
    /// REQUIRES: a constant right side.
    bool evaluateWithLeftValue(const plat::Value& left) const;
    /// The same for a text on the left, compared in place where the right side is a text too.
    bool evaluateWithLeftText(std::string_view left) const;
    std::string predicateFormat() const override;

    SDBComparisonPredicate(SDBExpressionPtr left, SDBExpressionPtr right, SDBComparisonPredicateModifier modifier,
                           SDBPredicateOperatorType type, uint64_t options)
        : left_(std::move(left)), right_(std::move(right)), modifier_(modifier), operator_(type), options_(options) {}

protected:
    bool isEqualToPredicate(const SDBPredicate& other) const override;

private:
    bool evaluateWithValues(const plat::Value& left, const plat::Value& right) const;
    bool compare(const plat::Value& left, const plat::Value& right) const;
    /// compare() for two texts; nil when the right side is not a text.
    std::optional<bool> compareText(std::string_view left, const plat::Value& right) const;

    SDBExpressionPtr left_;
    SDBExpressionPtr right_;
    SDBComparisonPredicateModifier modifier_;
    SDBPredicateOperatorType operator_;
    uint64_t options_;
};

/// AND, OR or NOT over subpredicates. AND of none holds, OR of none does not; NOT negates its first subpredicate.
class SDBCompoundPredicate : public SDBPredicate {
public:
    /// `initWithType:subpredicates:`
    static std::shared_ptr<SDBCompoundPredicate> predicateWithType(SDBCompoundPredicateType type,
                                                                   std::vector<SDBPredicatePtr> subpredicates);
    /// `andPredicateWithSubpredicates:`
    static std::shared_ptr<SDBCompoundPredicate> andPredicateWithSubpredicates(
        std::vector<SDBPredicatePtr> subpredicates);
    /// `orPredicateWithSubpredicates:`
    static std::shared_ptr<SDBCompoundPredicate> orPredicateWithSubpredicates(
        std::vector<SDBPredicatePtr> subpredicates);
    /// `notPredicateWithSubpredicate:`
    static std::shared_ptr<SDBCompoundPredicate> notPredicateWithSubpredicate(SDBPredicatePtr subpredicate);

    SDBPredicateKind kind() const override { return SDBPredicateKind::Compound; }
    SDBCompoundPredicateType compoundPredicateType() const { return type_; }
    const std::vector<SDBPredicatePtr>& subpredicates() const { return subpredicates_; }

    bool evaluateWithObject(const plat::Value& object) const override;
    std::string predicateFormat() const override;

    SDBCompoundPredicate(SDBCompoundPredicateType type, std::vector<SDBPredicatePtr> subpredicates)
        : type_(type), subpredicates_(std::move(subpredicates)) {}

protected:
    bool isEqualToPredicate(const SDBPredicate& other) const override;

private:
    SDBCompoundPredicateType type_;
    std::vector<SDBPredicatePtr> subpredicates_;
};
