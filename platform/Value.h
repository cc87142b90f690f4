// plat::Value: the dynamic value of the system (nil, null, numbers with their type code, strings, data, dates,
// arrays, dictionaries and objects), the common currency of property lists, archives, records and messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Date.h"

namespace plat {

class Value;

/// Base of reference objects that can travel inside a Value (records, proxies, archived objects).
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    /// Identity by default; value classes compare their contents.
    virtual bool isEqualTo(const Object& other) const { return this == &other; }
    virtual size_t hash() const { return std::hash<const void*>()(this); }
    /// The text "%@" prints for the object.
    virtual std::string description() const;
    /// The property's value by name, for key-value reads of objects inside values (collection helpers, key
    /// paths); nil for an unknown key. Record classes answer through their property tables.
    virtual Value valueForKey(std::string_view key) const;
};

/// A number that remembers the type code of the value it was made from:
/// 'B' bool, 'c' char, 's' short, 'i' int, 'q' long long, 'C' 'S' 'I' 'Q' their unsigned forms, 'f' float,
/// 'd' double.
class Number {
public:
    constexpr Number() = default;
    static Number fromBool(bool v) { return Number('B', static_cast<int64_t>(v)); }
    static Number fromChar(int8_t v) { return Number('c', static_cast<int64_t>(v)); }
    static Number fromShort(int16_t v) { return Number('s', static_cast<int64_t>(v)); }
    static Number fromInt(int32_t v) { return Number('i', static_cast<int64_t>(v)); }
    static Number fromInt64(int64_t v) { return Number('q', v); }
    static Number fromUInt64(uint64_t v);
    static Number fromFloat(float v) { return Number('f', static_cast<double>(v)); }
    static Number fromDouble(double v) { return Number('d', v); }
    /// Makes a number of the given type code from an integer or a floating value.
    static Number withTypeCode(char typeCode, int64_t v);
    static Number withTypeCode(char typeCode, double v);

    char typeCode() const { return type_; }
    bool isFloatingPoint() const { return type_ == 'f' || type_ == 'd'; }
    bool isBool() const { return type_ == 'B'; }
    bool isUnsigned() const { return type_ == 'C' || type_ == 'S' || type_ == 'I' || type_ == 'Q'; }

    bool boolValue() const;
    int64_t int64Value() const;
    uint64_t uint64Value() const;
    int32_t intValue() const { return static_cast<int32_t>(int64Value()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }

    /// -1, 0, 1 by numeric value; integers compare exactly, mixed kinds as doubles.
    int compare(const Number& other) const;
    bool operator==(const Number& other) const { return compare(other) == 0; }
    size_t hash() const;
    /// "1", "-3", "1.5", "0" for NO, as a number prints itself.
    std::string description() const;

private:
    constexpr Number(char type, int64_t v) : type_(type), i_(v) {}
    constexpr Number(char type, double v) : type_(type), d_(v) {}
    char type_ = 'i';
    union {
        int64_t i_ = 0;
        uint64_t u_;
        double d_;
    };
};

class Value;
using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using ObjectPtr = std::shared_ptr<Object>;

/// The null object of collections, apart from nil.
struct Null {
    bool operator==(const Null&) const { return true; }
};

enum class ValueType { Nil, Null, Number, String, Data, Date, Array, Dictionary, Object };

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(Null) : v_(Null{}) {}
    Value(Number n) : v_(n) {}
    Value(bool b) : v_(Number::fromBool(b)) {}
    Value(int v) : v_(Number::fromInt(v)) {}
    Value(long v) : v_(Number::fromInt64(v)) {}
    Value(long long v) : v_(Number::fromInt64(v)) {}
    Value(unsigned v) : v_(Number::fromUInt64(v)) {}
    Value(unsigned long v) : v_(Number::fromUInt64(v)) {}
    Value(unsigned long long v) : v_(Number::fromUInt64(v)) {}
    Value(float v) : v_(Number::fromFloat(v)) {}
    Value(double v) : v_(Number::fromDouble(v)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(ObjectPtr o) : v_(std::move(o)) {
        if (!std::get<ObjectPtr>(v_)) v_ = std::monostate{};
    }
    template <class T>
        requires std::is_base_of_v<Object, T>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

    static Value null() { return Value(Null{}); }

    ValueType type() const { return static_cast<ValueType>(v_.index()); }
    bool isNil() const { return type() == ValueType::Nil; }
    bool isNull() const { return type() == ValueType::Null; }
    /// Nil or the null object.
    bool isNilOrNull() const { return isNil() || isNull(); }
    bool isNumber() const { return type() == ValueType::Number; }
    bool isString() const { return type() == ValueType::String; }
    bool isData() const { return type() == ValueType::Data; }
    bool isDate() const { return type() == ValueType::Date; }
    bool isArray() const { return type() == ValueType::Array; }
    bool isDictionary() const { return type() == ValueType::Dictionary; }
    bool isObject() const { return type() == ValueType::Object; }
    explicit operator bool() const { return !isNil(); }

    // Checked access: nullptr when the value is of another type.
    const Number* number() const { return std::get_if<Number>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }
    const Date* date() const { return std::get_if<Date>(&v_); }
    const Array* array() const { return std::get_if<Array>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
    const ObjectPtr* object() const { return std::get_if<ObjectPtr>(&v_); }
    template <class T>
    std::shared_ptr<T> objectAs() const {
        auto o = object();
        return o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
    }

    // Lenient conversions in the manner of key-value coding: numbers and numeric strings convert, nil gives 0.
    bool boolValue() const;
    int64_t int64Value() const;
    double doubleValue() const;
    /// The string, or `fallback` when the value is not a string.
    std::string stringValue(std::string_view fallback = {}) const;

    /// Dictionary lookup; nil when this is not a dictionary or the key is missing.
    const Value& operator[](std::string_view key) const;

    /// Deep equality: numbers by value (1 equals 1.0 and YES), objects through isEqualTo.
    bool operator==(const Value& other) const;
    size_t hash() const;
    /// The text "%@" prints: strings as they are, "(null)" for nil, property-list style for collections.
    std::string description() const;

    static const Value& nil();

private:
    std::variant<std::monostate, Null, Number, std::string, Data, Date, Array, Dictionary, ObjectPtr> v_;
};

struct ValueHash {
    size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace plat
