// Predicate nodes: in-memory evaluation, the printer, equality and the tree walks.
#include "QFLevelDB/Sources/SDBPredicate.h"

#include "QFLevelDB/Sources/SDBPredicateStringFolding.h"
#include "platform/SystemLog.h"

namespace {

/// TRUEPREDICATE and FALSEPREDICATE.
class ConstantPredicate : public SDBPredicate {
public:
    explicit ConstantPredicate(bool value) : value_(value) {}
    SDBPredicateKind kind() const override { return SDBPredicateKind::Constant; }
    bool evaluateWithObject(const plat::Value&) const override { return value_; }
    std::string predicateFormat() const override { return value_ ? "TRUEPREDICATE" : "FALSEPREDICATE"; }
    bool value() const { return value_; }

protected:
    // isEqualTo has compared the kinds before it calls this, which is what the unchecked downcast
    // rests on. The overrides of the other node classes rest on the same step.
    bool isEqualToPredicate(const SDBPredicate& other) const override {
        return static_cast<const ConstantPredicate&>(other).value_ == value_;
    }

private:
    bool value_;
};

// Makes null and nil count as one value in valuesEqual. The result is a reference, to the argument
// itself unless that is null, so it must not outlive the argument.
const plat::Value& nilForNull(const plat::Value& v) { return v.isNull() ? plat::Value::nil() : v; }

// The one equality behind ==, !=, IN and array CONTAINS. The options matter only when both sides
// are strings; any other pair goes to the equality of plat::Value, whatever the options say.
bool valuesEqual(const plat::Value& a, const plat::Value& b, uint64_t options) {
    const plat::Value& l = nilForNull(a);
    const plat::Value& r = nilForNull(b);
    if (l.isString() && r.isString()) return sdb::compareStrings(*l.string(), *r.string(), options) == 0;
    return l == r;
}

/// Orders two values of one comparable kind; false when they cannot be ordered.
bool orderValues(const plat::Value& l, const plat::Value& r, uint64_t options, int* result) {
    // The result is written only on the paths that return true. Callers therefore test the return
    // value first and read the order after &&. Numbers, strings and dates are ordered only within
    // their own kind.
    if (l.isNumber() && r.isNumber()) {
        *result = l.number()->compare(*r.number());
        return true;
    }
    if (l.isString() && r.isString()) {
        *result = sdb::compareStrings(*l.string(), *r.string(), options);
        return true;
    }
    if (l.isDate() && r.isDate()) {
        *result = *l.date() < *r.date() ? -1 : (*r.date() < *l.date() ? 1 : 0);
        return true;
    }
    return false;
}

// Looks for r inside l. Every type other than BeginsWith and EndsWith means anywhere in the text,
// so callers pass Contains for a plain substring test.
bool textTest(std::string_view l, std::string_view r, uint64_t options, SDBPredicateOperatorType type) {
    const sdb::TextPlace place = type == SDBPredicateOperatorType::BeginsWith ? sdb::TextPlace::Start
                                 : type == SDBPredicateOperatorType::EndsWith ? sdb::TextPlace::End
                                                                              : sdb::TextPlace::Anywhere;
    return sdb::foldedTextHas(l, r, options, place);
}

// Nothing is converted to text: when either side is not a string the answer is false, so the
// number 12 does not contain "1".
bool stringTest(const plat::Value& l, const plat::Value& r, uint64_t options, SDBPredicateOperatorType type) {
    return l.isString() && r.isString() && textTest(*l.string(), *r.string(), options, type);
}

// These spellings go into predicateFormat and from there into hash(), so changing one changes the
// hash of the predicates that use it. The switch has no default; the "?" is left for a value
// outside the listed operators.
const char* operatorText(SDBPredicateOperatorType type) {
    switch (type) {
        case SDBPredicateOperatorType::LessThan:
            return "<";
        case SDBPredicateOperatorType::LessThanOrEqualTo:
            return "<=";
        case SDBPredicateOperatorType::GreaterThan:
            return ">";
        case SDBPredicateOperatorType::GreaterThanOrEqualTo:
            return ">=";
        case SDBPredicateOperatorType::EqualTo:
            return "==";
        case SDBPredicateOperatorType::NotEqualTo:
            return "!=";
        case SDBPredicateOperatorType::Matches:
            return "MATCHES";
        case SDBPredicateOperatorType::BeginsWith:
            return "BEGINSWITH";
        case SDBPredicateOperatorType::EndsWith:
            return "ENDSWITH";
        case SDBPredicateOperatorType::In:
            return "IN";
        case SDBPredicateOperatorType::Contains:
            return "CONTAINS";
        case SDBPredicateOperatorType::Between:
            return "BETWEEN";
    }
    return "?";
}

// Called by the tree walks below for a node that is neither a comparison nor a compound, such as a
// constant.
void logUnhandled() { plat::systemLog("unhandled predicate type"); }

}  // namespace

// MARK: - SDBPredicate

SDBPredicatePtr SDBPredicate::predicateWithValue(bool value) {
    // Both constants are made once, on the first call, and shared from then on. Two requests for
    // the same value give the same pointer, so isEqualTo settles them by identity.
    static const SDBPredicatePtr kTrue = std::make_shared<ConstantPredicate>(true);
    static const SDBPredicatePtr kFalse = std::make_shared<ConstantPredicate>(false);
    return value ? kTrue : kFalse;
}

// The cast trusts kind(): a class that answers Comparison must be an SDBComparisonPredicate. The
// null for other kinds lets a caller test and use the result in one condition. asCompound works
// the same way.
const SDBComparisonPredicate* SDBPredicate::asComparison() const {
    return kind() == SDBPredicateKind::Comparison ? static_cast<const SDBComparisonPredicate*>(this) : nullptr;
}

const SDBCompoundPredicate* SDBPredicate::asCompound() const {
    return kind() == SDBPredicateKind::Compound ? static_cast<const SDBCompoundPredicate*>(this) : nullptr;
}

std::string SDBPredicate::className() const {
    switch (kind()) {
        case SDBPredicateKind::Comparison:
            return "SDBComparisonPredicate";
        case SDBPredicateKind::Compound:
            return "SDBCompoundPredicate";
        // The constant's class is local to this file, so it goes by the name of the base class.
        case SDBPredicateKind::Constant:
            break;
    }
    return "SDBPredicate";
}

// The order matters: identity is the cheap exit, the dynamic_cast turns away objects that are no
// predicates, and the kind check must come before isEqualToPredicate because the overrides
// downcast without checking.
bool SDBPredicate::isEqualTo(const plat::Object& other) const {
    if (this == &other) return true;
    auto p = dynamic_cast<const SDBPredicate*>(&other);
    return p && p->kind() == kind() && isEqualToPredicate(*p);
}

// The whole tree is printed again on each call; nothing is cached. Predicates that print alike
// hash alike even if they are unequal, for instance when they differ in an option bit that
// predicateFormat does not print.
size_t SDBPredicate::hash() const { return std::hash<std::string>()(predicateFormat()); }

namespace {

// Adds the key paths of the tree to `out`. On false, `out` may already hold the paths found before
// the unhandled node, so the caller has to discard it.
bool collectKeyPaths(const SDBPredicate& predicate, std::set<std::string>& out) {
    if (auto c = predicate.asComparison()) {
        // The right side is looked at only when the left one is no key path: 5 < age adds "age"
        // from the right. A comparison with no key path on either side adds nothing and still
        // succeeds.
        if (c->leftExpression()->expressionType() == SDBExpressionType::KeyPath) {
            out.insert(c->leftExpression()->keyPath());
        } else if (c->rightExpression()->expressionType() == SDBExpressionType::KeyPath) {
            out.insert(c->rightExpression()->keyPath());
        }
        return true;
    }
    if (auto compound = predicate.asCompound()) {
        for (const auto& sub : compound->subpredicates()) {
            // One unhandled node anywhere below ends the whole walk.
            if (!collectKeyPaths(*sub, out)) return false;
        }
        return true;
    }
    logUnhandled();
    return false;
}

using ComparisonBlock = std::function<SDBPredicatePtr(const std::shared_ptr<const SDBComparisonPredicate>&)>;

// Builds a new tree from the bottom up and leaves this one unchanged. A null from the block, or
// from any node below, makes the whole result null.
SDBPredicatePtr replacingComparisons(const SDBPredicate& predicate, const ComparisonBlock& block) {
    if (predicate.asComparison()) {
        // shared_from_this needs the node to be owned by a shared_ptr, as nodes made by the
        // factories are. The block gets a share, so it may keep the comparison beyond the call.
        auto self = std::static_pointer_cast<const SDBComparisonPredicate>(predicate.shared_from_this());
        return block(self);
    }
    if (auto compound = predicate.asCompound()) {
        std::vector<SDBPredicatePtr> subs;
        switch (compound->compoundPredicateType()) {
            case SDBCompoundPredicateType::Not:
                if (compound->subpredicates().empty()) return nullptr;
                subs.push_back(replacingComparisons(*compound->subpredicates().front(), block));
                // The null has to be caught here and in the loop below, since predicateWithType
                // asserts that no subpredicate is null.
                if (!subs.back()) return nullptr;
                break;
            case SDBCompoundPredicateType::And:
            case SDBCompoundPredicateType::Or:
                for (const auto& sub : compound->subpredicates()) {
                    subs.push_back(replacingComparisons(*sub, block));
                    if (!subs.back()) return nullptr;
                }
                break;
            default:
                return nullptr;
        }
        // The subpredicates keep their order. An And or Or without any becomes an empty compound
        // of the same type, not null.
        return SDBCompoundPredicate::predicateWithType(compound->compoundPredicateType(), std::move(subs));
    }
    // Constants end up here, so a tree with a constant in it gives null as a whole.
    logUnhandled();
    return nullptr;
}

}  // namespace

std::set<std::string> SDBPredicate::evaluatedKeyPaths() const {
    std::set<std::string> keyPaths;
    // The partial set is dropped. An empty result can thus mean that no key path is used or that
    // the tree holds a node the walk does not handle, such as a constant.
    if (!collectKeyPaths(*this, keyPaths)) return {};
    return keyPaths;
}

// The two flags are added to the options already set, and the new comparisons share the
// expressions of the old ones. A comparison printed with == comes back printed with ==[cd]. The
// result is null where replacingComparisons gives null, so callers have to check it.
SDBPredicatePtr SDBPredicate::caseInsenstivePredicate() const {
    return replacingComparisons(*this, [](const std::shared_ptr<const SDBComparisonPredicate>& c) -> SDBPredicatePtr {
        return SDBComparisonPredicate::predicateWithLeftExpression(
            c->leftExpression(), c->rightExpression(), c->comparisonPredicateModifier(), c->predicateOperatorType(),
            c->options() | SDBCaseInsensitivePredicateOption | SDBDiacriticInsensitivePredicateOption);
    });
}

SDBPredicatePtr SDBPredicate::predicateByReplacingComparisionPredicatesWith(const ComparisonBlock& block) const {
    return replacingComparisons(*this, block);
}

// MARK: - SDBComparisonPredicate

std::shared_ptr<SDBComparisonPredicate> SDBComparisonPredicate::predicateWithLeftExpression(
    SDBExpressionPtr left, SDBExpressionPtr right, SDBComparisonPredicateModifier modifier,
    SDBPredicateOperatorType type, uint64_t options) {
    // Both expressions are dereferenced without a check when the comparison is evaluated, printed
    // or compared, so null is refused here.
    QF_PARAM_ASSERT(left != nullptr);
    QF_PARAM_ASSERT(right != nullptr);
    return std::make_shared<SDBComparisonPredicate>(std::move(left), std::move(right), modifier, type, options);
}

// Tests one pair of values. The modifier plays no part here; evaluateWithValues applies it by
// calling this once per element. compareText repeats these cases for two texts, so a change to one
// has to be made in the other.
bool SDBComparisonPredicate::compare(const plat::Value& l, const plat::Value& r) const {
    int order = 0;
    switch (operator_) {
        case SDBPredicateOperatorType::EqualTo:
            return valuesEqual(l, r, options_);
        case SDBPredicateOperatorType::NotEqualTo:
            // The exact opposite of EqualTo, so one of the two holds for every pair. The ordering
            // operators differ: for a text and a number both < and >= are false, because
            // orderValues fails.
            return !valuesEqual(l, r, options_);
        case SDBPredicateOperatorType::LessThan:
            return orderValues(l, r, options_, &order) && order < 0;
        case SDBPredicateOperatorType::LessThanOrEqualTo:
            return orderValues(l, r, options_, &order) && order <= 0;
        case SDBPredicateOperatorType::GreaterThan:
            return orderValues(l, r, options_, &order) && order > 0;
        case SDBPredicateOperatorType::GreaterThanOrEqualTo:
            return orderValues(l, r, options_, &order) && order >= 0;
        case SDBPredicateOperatorType::Between: {
            // The first and last elements are the bounds, both inclusive, and elements between
            // them are ignored. With {1, 10}, 10 gives low > 0 and high == 0 and matches; 11 gives
            // high > 0 and fails. A single element serves as both bounds. The bounds are not
            // sorted: 5 against {10, 1} already fails at low.
            auto bounds = r.array();
            if (!bounds || bounds->empty()) return false;
            int low = 0;
            int high = 0;
            return orderValues(l, bounds->front(), options_, &low) && low >= 0 &&
                   orderValues(l, bounds->back(), options_, &high) && high <= 0;
        }
        case SDBPredicateOperatorType::Contains:
            // For an array this is membership by whole equality, not a substring test: {"apple"}
            // does not contain "app", while the text "apple" does. An array never reaches the text
            // test below.
            if (auto elements = l.array()) {
                for (const auto& e : *elements) {
                    if (valuesEqual(e, r, options_)) return true;
                }
                return false;
            }
            return stringTest(l, r, options_, operator_);
        case SDBPredicateOperatorType::BeginsWith:
        case SDBPredicateOperatorType::EndsWith:
            return stringTest(l, r, options_, operator_);
        case SDBPredicateOperatorType::Matches:
            return l.isString() && r.isString() && sdb::stringMatchesPattern(*l.string(), *r.string(), options_);
        case SDBPredicateOperatorType::In:
            // The right side decides the meaning: membership in an array, membership among the
            // values of a dictionary (its keys are not tested), or else a substring test.
            if (auto elements = r.array()) {
                for (const auto& e : *elements) {
                    if (valuesEqual(l, e, options_)) return true;
                }
                return false;
            }
            if (auto entries = r.dictionary()) {
                for (const auto& [key, e] : *entries) {
                    if (valuesEqual(l, e, options_)) return true;
                }
                return false;
            }
            // The operands are swapped, since the right side is the text searched: "bc" IN "abcd"
            // asks whether "abcd" contains "bc".
            return stringTest(r, l, options_, SDBPredicateOperatorType::Contains);
    }
    return false;
}

// Answers without wrapping the left text in a plat::Value. No value means that the right side is
// not a text and the caller has to go through compare() instead.
std::optional<bool> SDBComparisonPredicate::compareText(std::string_view left, const plat::Value& right) const {
    // The cases of compare() for a text on the left and a text on the right.
    const std::string* text = right.string();
    if (!text) return std::nullopt;
    switch (operator_) {
        case SDBPredicateOperatorType::EqualTo:
            return sdb::compareStrings(left, *text, options_) == 0;
        case SDBPredicateOperatorType::NotEqualTo:
            return sdb::compareStrings(left, *text, options_) != 0;
        case SDBPredicateOperatorType::LessThan:
            return sdb::compareStrings(left, *text, options_) < 0;
        case SDBPredicateOperatorType::LessThanOrEqualTo:
            return sdb::compareStrings(left, *text, options_) <= 0;
        case SDBPredicateOperatorType::GreaterThan:
            return sdb::compareStrings(left, *text, options_) > 0;
        case SDBPredicateOperatorType::GreaterThanOrEqualTo:
            return sdb::compareStrings(left, *text, options_) >= 0;
        case SDBPredicateOperatorType::Contains:
        case SDBPredicateOperatorType::BeginsWith:
        case SDBPredicateOperatorType::EndsWith:
            return textTest(left, *text, options_, operator_);
        case SDBPredicateOperatorType::Matches:
            return sdb::stringMatchesPattern(left, *text, options_);
        case SDBPredicateOperatorType::In:
            // Swapped as in compare(): the left text is sought inside the right one.
            return textTest(*text, left, options_, SDBPredicateOperatorType::Contains);
        case SDBPredicateOperatorType::Between:
            // A text is no array of bounds, so this is false, as in compare().
            return false;
    }
    return std::nullopt;
}

// For a caller that already has the left value: the left expression is not evaluated. There is no
// object to evaluate the right side with either, hence the demand for a constant.
bool SDBComparisonPredicate::evaluateWithLeftValue(const plat::Value& left) const {
    QF_ASSERT_MSG(right_->expressionType() == SDBExpressionType::ConstantValue, "a constant right side is required");
    return evaluateWithValues(left, right_->constantValue());
}

bool SDBComparisonPredicate::evaluateWithLeftText(std::string_view left) const {
    QF_ASSERT_MSG(right_->expressionType() == SDBExpressionType::ConstantValue, "a constant right side is required");
    // A text is a collection of one for ANY and ALL, so every modifier compares it directly.
    if (std::optional<bool> result = compareText(left, right_->constantValue())) return *result;
    // Reached when the constant is not a text, for example an array after IN. Only then is the
    // text copied into a value.
    return evaluateWithValues(plat::Value(std::string(left)), right_->constantValue());
}

bool SDBComparisonPredicate::evaluateWithObject(const plat::Value& object) const {
    // Both sides are evaluated against the same object, so unlike in the two methods above the
    // right side need not be a constant.
    return evaluateWithValues(left_->expressionValueWithObject(object), right_->expressionValueWithObject(object));
}

// Direct compares the left value whole, even if it is an array or nil. ANY and ALL spread only the
// left side; the right value stays whole for each element.
bool SDBComparisonPredicate::evaluateWithValues(const plat::Value& left, const plat::Value& right) const {
    if (modifier_ == SDBComparisonPredicateModifier::Direct) return compare(left, right);
    const bool any = modifier_ == SDBComparisonPredicateModifier::Any;
    auto test = [&](const plat::Value& element) { return compare(element, right); };
    // A missing collection counts as an empty one: ANY is false and ALL is true.
    if (left.isNilOrNull()) return !any;
    if (auto elements = left.array()) {
        for (const auto& element : *elements) {
            // One loop serves both modifiers: ANY stops at the first element that passes, ALL at
            // the first that fails. For {3, 7} > 5, ANY passes over 3 and returns true at 7, while
            // ALL returns false at 3. An array that runs out, or is empty, gives the opposite
            // answer.
            if (test(element) == any) return any;
        }
        return !any;
    }
    // A single value that is no array counts as a collection of one.
    return test(left);
}

std::string SDBComparisonPredicate::predicateFormat() const {
    std::string out;
    if (modifier_ == SDBComparisonPredicateModifier::Any) out += "ANY ";
    if (modifier_ == SDBComparisonPredicateModifier::All) out += "ALL ";
    out += left_->description();
    out += ' ';
    out += operatorText(operator_);
    // Only these two options are printed, always in the order c, d; without either there are no
    // brackets at all.
    if (options_ & (SDBCaseInsensitivePredicateOption | SDBDiacriticInsensitivePredicateOption)) {
        out += '[';
        if (options_ & SDBCaseInsensitivePredicateOption) out += 'c';
        if (options_ & SDBDiacriticInsensitivePredicateOption) out += 'd';
        out += ']';
    }
    out += ' ';
    out += right_->description();
    return out;
}

// Compares structure, not meaning: a == 1 and 1 == a are unequal. All option bits count, including
// those predicateFormat leaves out.
bool SDBComparisonPredicate::isEqualToPredicate(const SDBPredicate& other) const {
    const auto& o = static_cast<const SDBComparisonPredicate&>(other);
    return operator_ == o.operator_ && modifier_ == o.modifier_ && options_ == o.options_ && left_->isEqual(*o.left_) &&
           right_->isEqual(*o.right_);
}

// MARK: - SDBCompoundPredicate

std::shared_ptr<SDBCompoundPredicate> SDBCompoundPredicate::predicateWithType(
    SDBCompoundPredicateType type, std::vector<SDBPredicatePtr> subpredicates) {
    // Evaluation, printing and the tree walks dereference subpredicates without a check, so a null
    // one is refused before the list is moved into the node.
    for (const auto& sub : subpredicates) QF_PARAM_ASSERT(sub != nullptr);
    return std::make_shared<SDBCompoundPredicate>(type, std::move(subpredicates));
}

std::shared_ptr<SDBCompoundPredicate> SDBCompoundPredicate::andPredicateWithSubpredicates(
    std::vector<SDBPredicatePtr> subpredicates) {
    return predicateWithType(SDBCompoundPredicateType::And, std::move(subpredicates));
}

std::shared_ptr<SDBCompoundPredicate> SDBCompoundPredicate::orPredicateWithSubpredicates(
    std::vector<SDBPredicatePtr> subpredicates) {
    return predicateWithType(SDBCompoundPredicateType::Or, std::move(subpredicates));
}

std::shared_ptr<SDBCompoundPredicate> SDBCompoundPredicate::notPredicateWithSubpredicate(SDBPredicatePtr subpredicate) {
    // Gives Not exactly one subpredicate. predicateWithType does not enforce that number, which is
    // why the other methods test for an empty Not and read only the front.
    return predicateWithType(SDBCompoundPredicateType::Not, {std::move(subpredicate)});
}

bool SDBCompoundPredicate::evaluateWithObject(const plat::Value& object) const {
    switch (type_) {
        case SDBCompoundPredicateType::Not:
            // A Not without a subpredicate is false, in line with the NOT TRUEPREDICATE it prints
            // as.
            return !subpredicates_.empty() && !subpredicates_.front()->evaluateWithObject(object);
        case SDBCompoundPredicateType::And:
            // Evaluated in order up to the first false, so later subpredicates may not run. With
            // none the result is true; Or below mirrors this, stopping at the first true and
            // giving false when empty. predicateFormat prints the empty cases to match.
            for (const auto& sub : subpredicates_) {
                if (!sub->evaluateWithObject(object)) return false;
            }
            return true;
        case SDBCompoundPredicateType::Or:
            for (const auto& sub : subpredicates_) {
                if (sub->evaluateWithObject(object)) return true;
            }
            return false;
    }
    return false;
}

std::string SDBCompoundPredicate::predicateFormat() const {
    // NOT binds tighter than AND and OR, so only AND and OR groups need parentheses.
    auto part = [](const SDBPredicatePtr& sub) {
        auto compound = sub->asCompound();
        const bool group = compound && compound->compoundPredicateType() != SDBCompoundPredicateType::Not;
        // Nested groups get parentheses even under the same operator, so A AND (B AND C) keeps its
        // nesting in the text. A NOT inside a group stays bare, as in A OR NOT B, while NOT over a
        // group prints NOT (A AND B).
        return group ? "(" + sub->predicateFormat() + ")" : sub->predicateFormat();
    };
    if (type_ == SDBCompoundPredicateType::Not) {
        return subpredicates_.empty() ? "NOT TRUEPREDICATE" : "NOT " + part(subpredicates_.front());
    }
    // An empty group prints as the constant it evaluates to.
    if (subpredicates_.empty()) return type_ == SDBCompoundPredicateType::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
    const char* joiner = type_ == SDBCompoundPredicateType::And ? " AND " : " OR ";
    std::string out;
    for (size_t i = 0; i < subpredicates_.size(); ++i) {
        if (i) out += joiner;
        out += part(subpredicates_[i]);
    }
    return out;
}

bool SDBCompoundPredicate::isEqualToPredicate(const SDBPredicate& other) const {
    const auto& o = static_cast<const SDBCompoundPredicate&>(other);
    // The size check also keeps the index below within the other list.
    if (type_ != o.type_ || subpredicates_.size() != o.subpredicates_.size()) return false;
    for (size_t i = 0; i < subpredicates_.size(); ++i) {
        // Subpredicates are compared by position, so A AND B does not equal B AND A although both
        // evaluate alike. isEqualTo is used rather than isEqualToPredicate because the kinds of
        // the two children may differ.
        if (!subpredicates_[i]->isEqualTo(*o.subpredicates_[i])) return false;
    }
    return true;
}
