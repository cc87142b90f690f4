// The archive form of predicates: a tree of property-list dictionaries, written deterministically and read back with
// bounds on depth, size and every code.
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace {

// Converts a predicate tree to nested property-list dictionaries and back. Writing recurses
// through archivePredicate, which hands the two sides of a comparison to archiveExpression, and
// the first constant that cannot be stored ends the walk with nullopt. Reading goes through an
// Unarchiver that checks each node before building it and reports trouble by throwing a QFError,
// which predicateWithArchivedValue catches and turns into a null result. The data variants wrap
// these two in binary property-list bytes. The "kind" strings and integer codes are the contract
// between both directions, so a change on one side needs the same change on the other.
constexpr int kMaxDepth = 64;
// Expressions count as well as predicates, so a comparison costs three nodes: 3333 comparisons
// under one AND come to exactly 10000 and still pass.
constexpr size_t kMaxNodes = 10000;
// Measured in bytes; a path of exactly 1024 is accepted.
constexpr size_t kMaxKeyPathLength = 1024;

// Writing and reading fail with different codes, 4866 here and 4864 in decodeError, so a caller
// can tell the two apart.
QFError encodeError(const std::string& what) {
    return QFError("NSCocoaErrorDomain", 4866, plat::format("The predicate cannot be archived: %@", what));
}

QFError decodeError(const std::string& what) {
    return QFError("NSCocoaErrorDomain", 4864, plat::format("The predicate archive is not valid: %@", what));
}

// Constants must be property-list values all the way down (no nil or null inside collections, no objects).
bool isArchivable(const plat::Value& v) {
    switch (v.type()) {
        case plat::ValueType::Number:
        case plat::ValueType::String:
        case plat::ValueType::Data:
        case plat::ValueType::Date:
            return true;
        case plat::ValueType::Array:
            // One bad element at any depth rejects the whole collection; an empty array passes.
            for (const auto& e : *v.array()) {
                if (!isArchivable(e)) return false;
            }
            return true;
        case plat::ValueType::Dictionary:
            for (const auto& [k, e] : *v.dictionary()) {
                if (!isArchivable(e)) return false;
            }
            return true;
        // Nil, null and objects end here. A constant that is itself nil or null never gets this
        // far, because archiveExpression handles both beforehand.
        default:
            return false;
    }
}

plat::Value integer(int64_t v) { return plat::Value(plat::Number::fromInt64(v)); }

std::optional<plat::Value> archiveExpression(const SDBExpression& e, QFError* error) {
    plat::Dictionary d;
    switch (e.expressionType()) {
        case SDBExpressionType::ConstantValue:
            d["kind"] = "constant";
            // Null gets a kind of its own, while nil stays a "constant" without a "value" entry,
            // so the archive keeps the two apart.
            if (e.constantValue().isNull()) {
                d["kind"] = "null";
            } else if (!e.constantValue().isNil()) {
                if (!isArchivable(e.constantValue())) {
                    QFSetError(error, encodeError(e.constantValue().description()));
                    return std::nullopt;
                }
                d["value"] = e.constantValue();
            }
            break;
        case SDBExpressionType::EvaluatedObject:
            d["kind"] = "self";
            break;
        case SDBExpressionType::KeyPath:
            d["kind"] = "keyPath";
            d["keyPath"] = e.keyPath();
            break;
    }
    return plat::Value(std::move(d));
}

// Children are archived before the node is filled in. When one fails, the error has already been
// set by archiveExpression, so each level only passes nullopt upwards.
std::optional<plat::Value> archivePredicate(const SDBPredicate& p, QFError* error) {
    plat::Dictionary d;
    if (auto c = p.asComparison()) {
        auto left = archiveExpression(*c->leftExpression(), error);
        if (!left) return std::nullopt;
        auto right = archiveExpression(*c->rightExpression(), error);
        if (!right) return std::nullopt;
        d["kind"] = "comparison";
        // The enum's numeric values go into the archive as they are, so renumbering an operator,
        // modifier or compound type would change the meaning of archives already stored.
        d["operator"] = integer(static_cast<int64_t>(c->predicateOperatorType()));
        d["modifier"] = integer(static_cast<int64_t>(c->comparisonPredicateModifier()));
        d["options"] = integer(static_cast<int64_t>(c->options()));
        d["left"] = std::move(*left);
        d["right"] = std::move(*right);
    } else if (auto compound = p.asCompound()) {
        plat::Array subs;
        for (const auto& sub : compound->subpredicates()) {
            auto a = archivePredicate(*sub, error);
            if (!a) return std::nullopt;
            subs.push_back(std::move(*a));
        }
        d["kind"] = "compound";
        d["type"] = integer(static_cast<int64_t>(compound->compoundPredicateType()));
        d["subpredicates"] = plat::Value(std::move(subs));
    } else {
        d["kind"] = "value";
        // What remains is a constant predicate. Its answer does not depend on the object, so
        // evaluating it against an empty value yields the flag to store.
        d["value"] = p.evaluateWithObject(plat::Value());
    }
    return plat::Value(std::move(d));
}

// Rebuilds one archive. The node count runs across the whole tree, so an instance serves a single
// archive; predicateWithArchivedValue makes a fresh one for each call.
class Unarchiver {
public:
    SDBPredicatePtr predicate(const plat::Value& v, int depth) {
        // The root has depth 0, so depth 64 is still read and 65 is refused. The check comes
        // before the recursion below to keep the call stack bounded.
        if (depth > kMaxDepth) throw decodeError("nested too deeply");
        if (++nodes_ > kMaxNodes) throw decodeError("too many nodes");
        if (!v.isDictionary()) throw decodeError("a node is not a dictionary");
        const std::string kind = v["kind"].stringValue();
        if (kind == "comparison") {
            auto op = code(v["operator"], "operator");
            // These ranges mirror SDBPredicateOperatorType, which has no 6 and nothing between 10
            // and 99. They must be checked before the cast below, which would accept any integer.
            const bool known = (op >= 0 && op <= 5) || (op >= 7 && op <= 10) || op == 99 || op == 100;
            if (!known) throw decodeError(plat::format("unknown operator %lld", op));
            auto modifier = code(v["modifier"], "modifier");
            if (modifier < 0 || modifier > 2) throw decodeError("unknown modifier");
            auto options = code(v["options"], "options");
            // The two option bits are 1 and 2, so 3 is the largest combination, meaning both are
            // set.
            if (options < 0 || options > 3) throw decodeError("unknown options");
            return SDBComparisonPredicate::predicateWithLeftExpression(
                expression(v["left"]), expression(v["right"]), static_cast<SDBComparisonPredicateModifier>(modifier),
                static_cast<SDBPredicateOperatorType>(op), static_cast<uint64_t>(options));
        }
        if (kind == "compound") {
            auto type = code(v["type"], "type");
            if (type < 0 || type > 2) throw decodeError("unknown compound type");
            auto subs = v["subpredicates"].array();
            if (!subs) throw decodeError("a compound without subpredicates");
            // NOT negates its first subpredicate, so an empty list would leave it nothing to
            // negate. AND and OR may be empty, since both have a defined answer for that.
            if (type == 0 && subs->size() != 1) throw decodeError("NOT needs exactly one subpredicate");
            std::vector<SDBPredicatePtr> parts;
            parts.reserve(subs->size());
            for (const auto& sub : *subs) parts.push_back(predicate(sub, depth + 1));
            return SDBCompoundPredicate::predicateWithType(static_cast<SDBCompoundPredicateType>(type),
                                                           std::move(parts));
        }
        // A "value" node whose flag is not a number falls through to the error below.
        if (kind == "value" && v["value"].isNumber()) return SDBPredicate::predicateWithValue(v["value"].boolValue());
        throw decodeError(plat::format("unknown node kind \"%@\"", kind));
    }

private:
    static int64_t code(const plat::Value& v, const char* name) {
        // Floating numbers are refused rather than truncated, so an operator stored as 4.5 is an
        // error and not EqualTo.
        if (!v.isNumber() || v.number()->isFloatingPoint()) throw decodeError(plat::format("missing %s", name));
        return v.number()->int64Value();
    }

    SDBExpressionPtr expression(const plat::Value& v) {
        // Expressions do not nest, so they need the shared node count but no depth.
        if (++nodes_ > kMaxNodes) throw decodeError("too many nodes");
        if (!v.isDictionary()) throw decodeError("an expression is not a dictionary");
        const std::string kind = v["kind"].stringValue();
        if (kind == "constant") return SDBExpression::expressionForConstantValue(v["value"]);
        if (kind == "null") return SDBExpression::expressionForConstantValue(plat::Value::null());
        if (kind == "self") return SDBExpression::expressionForEvaluatedObject();
        if (kind == "keyPath") {
            const plat::Value& keyPath = v["keyPath"];
            if (!keyPath.isString() || keyPath.string()->empty() || keyPath.string()->size() > kMaxKeyPathLength) {
                throw decodeError("a bad key path");
            }
            return SDBExpression::expressionForKeyPath(*keyPath.string());
        }
        throw decodeError(plat::format("unknown expression kind \"%@\"", kind));
    }

    size_t nodes_ = 0;
};

}  // namespace

std::optional<plat::Value> SDBPredicate::archivedValue(QFError* error) const { return archivePredicate(*this, error); }

SDBPredicatePtr SDBPredicate::predicateWithArchivedValue(const plat::Value& archive, QFError* error) {
    // Throwing lets a fault deep in the tree leave all levels of the recursion at once; the partly
    // built nodes are released on the way out.
    try {
        return Unarchiver().predicate(archive, 0);
    } catch (const QFError& e) {
        QFSetError(error, e);
        return nullptr;
    }
}

std::optional<plat::Data> SDBPredicate::archivedData(QFError* error) const {
    // Either step can fail: archivedValue on a constant it cannot store, or the serializer below.
    // Both report through the same error pointer.
    auto value = archivedValue(error);
    if (!value) return std::nullopt;
    return plat::dataFromPropertyList(*value, plat::PropertyListFormat::Binary, error);
}

SDBPredicatePtr SDBPredicate::predicateWithArchivedData(const plat::Data& data, QFError* error) {
    QFError plistError;
    auto value = plat::propertyListFromData(data, &plistError);
    if (!value) {
        // The property-list error is rewrapped, so unreadable bytes and a malformed tree reach the
        // caller with the same domain and code.
        QFSetError(error, decodeError(plistError.localizedDescription()));
        return nullptr;
    }
    return predicateWithArchivedValue(*value, error);
}
