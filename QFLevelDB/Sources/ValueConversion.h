// Conversions between the C++ types of record accessors and plat::Value, used by the property descriptors for
// by-name reads and writes (numbers keep their type code).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "QFLevelDB/Sources/Ref.h"
#include "platform/Value.h"

namespace sdb {

/// The kind of value a property's getter returns.
enum class ValueKind { Number, String, Date, Data, Array, Dictionary, Reference, Object, Any };

// These traits match bare types only: a const or reference type falls to the primary template and
// answers false, so qualifiers must be stripped before asking.
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct Unoptional {
    using type = T;
};
template <class T>
struct Unoptional<std::optional<T>> {
    using type = T;
};
template <class T>
struct IsSharedObject : std::false_type {};
// is_base_of needs T to be a complete class where the trait is used. A shared_ptr to a class
// outside plat::Object answers false and is then treated as ValueKind::Any.
template <class T>
struct IsSharedObject<std::shared_ptr<T>> : std::is_base_of<plat::Object, T> {};

// The test order matters: an enum is replaced by its underlying type first, and bool is caught
// before the integer branches, where it would count as unsigned and get 'C'. Letter case separates
// signed from unsigned integers and size picks the letter, so int16_t gives 's' and uint32_t gives
// 'I'.
template <class T>
constexpr char numberTypeCode() {
    if constexpr (std::is_enum_v<T>) {
        return numberTypeCode<std::underlying_type_t<T>>();
    } else if constexpr (std::is_same_v<T, bool>) {
        return 'B';
    } else if constexpr (std::is_floating_point_v<T>) {
        return sizeof(T) == 4 ? 'f' : 'd';
    } else if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 1 ? 'c' : sizeof(T) == 2 ? 's' : sizeof(T) == 4 ? 'i' : 'q';
    } else {
        return sizeof(T) == 1 ? 'C' : sizeof(T) == 2 ? 'S' : sizeof(T) == 4 ? 'I' : 'Q';
    }
}

template <class T>
struct ValueTraits {
    static constexpr bool kScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;
    // An optional number is not a scalar here: std::optional<int> gets '@' and, since its inner
    // type matches none of the tests below, the kind Any. An optional text, date or array takes
    // the kind of its content.
    static constexpr char typeCode = kScalar ? numberTypeCode<T>() : '@';
    static constexpr ValueKind kind = [] {
        using U = typename Unoptional<T>::type;
        if constexpr (kScalar) return ValueKind::Number;
        else if constexpr (std::is_same_v<U, std::string>) return ValueKind::String;
        else if constexpr (std::is_same_v<U, plat::Date>) return ValueKind::Date;
        else if constexpr (std::is_same_v<U, plat::Data>) return ValueKind::Data;
        else if constexpr (std::is_same_v<U, plat::Array>) return ValueKind::Array;
        else if constexpr (std::is_same_v<U, plat::Dictionary>) return ValueKind::Dictionary;
        else if constexpr (IsRef<U>::value) return ValueKind::Reference;
        else if constexpr (IsSharedObject<U>::value) return ValueKind::Object;
        else return ValueKind::Any;
    }();
};

/// The number of a scalar accessor result (T arithmetic or an enum), with the type code of T.
template <class T>
plat::Number toNumber(T v) {
    if constexpr (std::is_enum_v<T>) {
        return toNumber(static_cast<std::underlying_type_t<T>>(v));
    } else {
        constexpr char code = numberTypeCode<T>();
        // Unsigned 64-bit values have their own branch because the int64_t cast in the last one
        // would turn anything above 2^63 - 1 negative. The smaller unsigned types fit int64_t
        // unchanged.
        if constexpr (code == 'B') return plat::Number::fromBool(v);
        else if constexpr (code == 'f' || code == 'd') return plat::Number::withTypeCode(code, static_cast<double>(v));
        else if constexpr (code == 'Q') return plat::Number::fromUInt64(v);
        else return plat::Number::withTypeCode(code, static_cast<int64_t>(v));
    }
}

/// The value of an accessor result.
template <class T>
plat::Value toValue(const T& v) {
    if constexpr (ValueTraits<T>::kScalar) {
        return plat::Value(toNumber(v));
    } else if constexpr (IsOptional<T>::value) {
        // An empty optional becomes the nil value; a filled one is converted by its content's own
        // rule.
        return v ? toValue(*v) : plat::Value();
    } else if constexpr (IsRef<T>::value) {
        return v.toValue();
    } else if constexpr (IsSharedObject<T>::value) {
        return plat::Value(std::static_pointer_cast<plat::Object>(v));
    } else {
        return plat::Value(v);
    }
}

/// The value of an accessor result returned by value: a text, bytes, an array or a map (plain or optional) is moved
/// into the value rather than copied a second time.
template <class T>
    requires(!std::is_reference_v<T>)
plat::Value toValue(T&& v) {
    using U = typename Unoptional<std::remove_cv_t<T>>::type;
    // A const temporary cannot be moved from, and types outside the four listed are not moved
    // here, so both go to the const overload. The argument passed on is an lvalue, which the
    // requires clause keeps out of this overload, so the call does not come back here.
    if constexpr (std::is_const_v<T> || !(std::is_same_v<U, std::string> || std::is_same_v<U, plat::Data> ||
                                          std::is_same_v<U, plat::Array> || std::is_same_v<U, plat::Dictionary>)) {
        return toValue(static_cast<const T&>(v));
    } else if constexpr (IsOptional<T>::value) {
        return v ? plat::Value(std::move(*v)) : plat::Value();
    } else {
        return plat::Value(std::move(v));
    }
}

/// The accessor argument for a number (T arithmetic or an enum), converted as fromValue converts it.
template <class T>
T fromNumber(const plat::Number& n) {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(fromNumber<std::underlying_type_t<T>>(n));
    } else if constexpr (std::is_same_v<T, bool>) {
        return n.boolValue();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(n.doubleValue());
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        // Unsigned types read through uint64Value so that values above the signed 64-bit maximum
        // survive. Narrower types keep only the low bits: 300 becomes 44 for uint8_t.
        return static_cast<T>(n.uint64Value());
    } else {
        static_assert(std::is_integral_v<T>, "fromNumber needs an arithmetic or enum type");
        return static_cast<T>(n.int64Value());
    }
}

/// The accessor argument for a value; nil and values of another kind give the type's empty value (0 for numbers).
template <class T>
T fromValue(const plat::Value& v);

/// The same, moving the contents of a string, data, array or dictionary out of `v`.
template <class T>
T fromValue(plat::Value&& v) {
    using U = typename Unoptional<T>::type;
    if constexpr (std::is_same_v<T, plat::Value>) {
        return std::move(v);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, plat::Data> ||
                         std::is_same_v<U, plat::Array> || std::is_same_v<U, plat::Dictionary>) {
        if constexpr (IsOptional<T>::value) {
            // Only nil or null gives an empty optional. A value of another kind, such as a number
            // for std::optional<std::string>, falls through and gives an optional holding an empty
            // text.
            if (v.isNilOrNull()) return std::nullopt;
        }
        U* contents = nullptr;
        // string() and data() hand out const pointers, hence the casts; the caller has given v up,
        // so its contents may be taken. Afterwards v must not be read for its old contents.
        if constexpr (std::is_same_v<U, std::string>) contents = const_cast<std::string*>(v.string());
        else if constexpr (std::is_same_v<U, plat::Data>) contents = const_cast<plat::Data*>(v.data());
        else if constexpr (std::is_same_v<U, plat::Array>) contents = v.array();
        else contents = v.dictionary();
        return contents ? U(std::move(*contents)) : U();
    } else {
        return fromValue<T>(static_cast<const plat::Value&>(v));
    }
}

template <class T>
T fromValue(const plat::Value& v) {
    if constexpr (std::is_same_v<T, plat::Value>) {
        return v;
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(fromValue<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_arithmetic_v<T>) {
        const plat::Number* n = v.number();
        return n ? fromNumber<T>(*n) : T(0);
    } else if constexpr (IsOptional<T>::value) {
        // The recursion strips one layer: for std::optional<int>, nil gives nullopt, while a value
        // whose number() is null gives a filled optional holding 0.
        if (v.isNilOrNull()) return std::nullopt;
        return fromValue<typename T::value_type>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const std::string* s = v.string();
        return s ? *s : std::string();
    } else if constexpr (std::is_same_v<T, plat::Date>) {
        const plat::Date* d = v.date();
        return d ? *d : plat::Date();
    } else if constexpr (std::is_same_v<T, plat::Data>) {
        const plat::Data* d = v.data();
        return d ? *d : plat::Data();
    } else if constexpr (std::is_same_v<T, plat::Array>) {
        const plat::Array* a = v.array();
        return a ? *a : plat::Array();
    } else if constexpr (std::is_same_v<T, plat::Dictionary>) {
        const plat::Dictionary* d = v.dictionary();
        return d ? *d : plat::Dictionary();
    } else if constexpr (IsRef<T>::value) {
        return T::fromValue(v);
    } else if constexpr (IsSharedObject<T>::value) {
        return v.template objectAs<typename T::element_type>();
    } else {
        // sizeof(T) == 0 depends on T, so the assertion is judged only when an unsupported type
        // reaches this branch; a plain false could fail the build for every type.
        static_assert(sizeof(T) == 0, "no conversion from plat::Value for this accessor type");
    }
}

}  // namespace sdb
