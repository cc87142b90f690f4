// SDBExpression: one side of a comparison predicate: a constant value, a key path, or the evaluated object itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Value.h"

/// Expression kinds, with the codes the stored predicate archives use.
enum class SDBExpressionType : int64_t {
    ConstantValue = 0,
    EvaluatedObject = 1,
    KeyPath = 3,
};

class SDBExpression;
using SDBExpressionPtr = std::shared_ptr<const SDBExpression>;

/// An immutable expression; shared freely between predicates and threads.
class SDBExpression {
public:
    /// A constant (nil and null allowed). `expressionForConstantValue:`
    static SDBExpressionPtr expressionForConstantValue(plat::Value value);
    /// A dotted key path ("items.itemID", "children.@count"). `expressionForKeyPath:`
    static SDBExpressionPtr expressionForKeyPath(std::string keyPath);
    /// The object the predicate is evaluated with (SELF). `expressionForEvaluatedObject`
    static SDBExpressionPtr expressionForEvaluatedObject();

    SDBExpressionType expressionType() const { return type_; }
    /// The constant of a constant expression; nil for the other kinds.
    const plat::Value& constantValue() const { return constant_; }
    /// The key path of a key-path expression; empty for the other kinds.
    const std::string& keyPath() const { return keyPath_; }

    /// The constant, the object itself, or the value of the key path read from the object.
    /// `expressionValueWithObject:context:`
    plat::Value expressionValueWithObject(const plat::Value& object) const;

    /// The expression as it reads inside a predicate format: title, SELF, "abc", 5, nil, {1, 2}.
    std::string description() const;

    bool isEqual(const SDBExpression& other) const;

    /// Constructors only set fields; use the factories above.
    SDBExpression(SDBExpressionType type, plat::Value constant, std::string keyPath)
        : type_(type), constant_(std::move(constant)), keyPath_(std::move(keyPath)) {}

private:
    SDBExpressionType type_;
    plat::Value constant_;
    std::string keyPath_;
};
