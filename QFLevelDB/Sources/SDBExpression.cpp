// Expressions: evaluation against an object and the format-syntax printer.
#include "QFLevelDB/Sources/SDBExpression.h"

#include <cstdio>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"

// Builds immutable expression nodes, evaluates them against an object, prints them and compares
// them. Each factory fills the field its kind needs and leaves the other empty, and evaluation,
// printing and equality switch on that kind to pick the field to use. Printing a constant recurses
// through nested arrays, while a key path is resolved by the key-value coding helper.
SDBExpressionPtr SDBExpression::expressionForConstantValue(plat::Value value) {
    return std::make_shared<const SDBExpression>(SDBExpressionType::ConstantValue, std::move(value), std::string());
}

SDBExpressionPtr SDBExpression::expressionForKeyPath(std::string keyPath) {
    return std::make_shared<const SDBExpression>(SDBExpressionType::KeyPath, plat::Value(), std::move(keyPath));
}

SDBExpressionPtr SDBExpression::expressionForEvaluatedObject() {
    // The node carries no data of its own, so one shared instance, created on the first call,
    // serves every caller.
    static const SDBExpressionPtr kSelf =
        std::make_shared<const SDBExpression>(SDBExpressionType::EvaluatedObject, plat::Value(), std::string());
    return kSelf;
}

plat::Value SDBExpression::expressionValueWithObject(const plat::Value& object) const {
    switch (type_) {
        case SDBExpressionType::ConstantValue:
            return constant_;
        case SDBExpressionType::EvaluatedObject:
            return object;
        case SDBExpressionType::KeyPath:
            return sdb::valueForKeyPath(object, keyPath_);
    }
    // Reached when type_ holds a code outside the three enumerators, such as 2 cast from an
    // integer; the answer is then nil.
    return {};
}

namespace {

// Escapes quotes, backslashes, newlines and tabs, so the text stays one quoted token: a"b is
// written as "a\"b". Other bytes, including UTF-8 sequences, pass through unchanged.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void appendConstant(std::string& out, const plat::Value& value) {
    switch (value.type()) {
        case plat::ValueType::Nil:
            out += "nil";
            return;
        case plat::ValueType::Null:
            out += "<null>";
            return;
        case plat::ValueType::Number:
            // Booleans are numbers too, so they are picked out first to print as YES or NO.
            if (value.number()->isBool()) {
                out += value.number()->boolValue() ? "YES" : "NO";
            } else {
                out += value.number()->description();
            }
            return;
        case plat::ValueType::String:
            appendQuoted(out, *value.string());
            return;
        case plat::ValueType::Date: {
            char buffer[64];
            // A date half a second after the reference date prints as CAST(0.500000, "NSDate").
            // The buffer size bounds the write, so an extreme value is cut off, not written past
            // the end.
            std::snprintf(buffer, sizeof buffer, "CAST(%.6f, \"NSDate\")",
                          value.date()->timeIntervalSinceReferenceDate());
            out += buffer;
            return;
        }
        case plat::ValueType::Array: {
            out += '{';
            bool first = true;
            // Elements go through this same function, so an array inside an array nests its
            // braces, as in {1, {"a", "b"}}; an empty array prints as {}.
            for (const auto& element : *value.array()) {
                if (!first) out += ", ";
                first = false;
                appendConstant(out, element);
            }
            out += '}';
            return;
        }
        default:
            out += value.description();
            return;
    }
}

}  // namespace

std::string SDBExpression::description() const {
    switch (type_) {
        case SDBExpressionType::ConstantValue: {
            std::string out;
            appendConstant(out, constant_);
            return out;
        }
        case SDBExpressionType::EvaluatedObject:
            return "SELF";
        case SDBExpressionType::KeyPath:
            return keyPath_;
    }
    return {};
}

bool SDBExpression::isEqual(const SDBExpression& other) const {
    if (type_ != other.type_) return false;
    switch (type_) {
        case SDBExpressionType::ConstantValue:
            // Value equality treats 1, 1.0 and YES alike; an archive must keep them apart, so the type codes of
            // numbers count here too.
            if (constant_.isNumber() && other.constant_.isNumber() &&
                constant_.number()->isBool() != other.constant_.number()->isBool()) {
                return false;
            }
            return constant_ == other.constant_;
        case SDBExpressionType::EvaluatedObject:
            return true;
        case SDBExpressionType::KeyPath:
            return keyPath_ == other.keyPath_;
    }
    return false;
}
