// The descriptor of one record property: its name, flags, type code and the by-name access thunks over the class's
// ordinary accessors. Record classes list them as constant tables (see ClassInfo.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "QFLevelDB/Sources/ValueConversion.h"
#include "platform/Value.h"

class SDBObject;

namespace sdb {

/// Property flags.
enum PropertyFlag : uint32_t {
    kNoFlags = 0,
    /// Gets secondary index keys; observed even when not persisted.
    kIndexed = 1u << 0,
    /// A text fed to the full-text index.
    kFullText = 1u << 1,
    /// Left at the copy's initial value by copying.
    kSkipCopy = 1u << 2,
    /// Given to a copy as the same value (the same record) instead of a copy of it.
    kAssignCopy = 1u << 3,
    /// Part of the class's model but never stored, copied or observed.
    kTransient = 1u << 4,
};

/// Takes a property's value by its kind, as a record is written: numbers, texts, dates, bytes and arrays straight from
/// the getter's result (a getter that lends its member is read without a copy), other kinds as the plat::Value the
/// getter thunk gives. A nil value (an empty optional) is not handed over at all.
class PropertyValueSink {
public:
    /// A number of an integer or boolean getter, and one of a double getter: what number() would be handed for them,
    /// without making the plat::Number.
    virtual void integer(int64_t value) = 0;
    virtual void float64(double value) = 0;
    virtual void number(const plat::Number& number) = 0;
    virtual void text(std::string_view text) = 0;
    virtual void date(const plat::Date& date) = 0;
    virtual void bytes(const plat::Data& data) = 0;
    virtual void array(const plat::Array& array) = 0;
    virtual void value(const plat::Value& value) = 0;

protected:
    ~PropertyValueSink() = default;
};

/// One row of a class's property table. Constant data: build with sdb::prop<getter, setter>(name, flags).
struct PropertyInfo {
    std::string_view name;
    uint32_t flags = kNoFlags;
    /// The number type code of a scalar getter ('B', 'c', 's', 'i', 'q', 'S', 'I', 'Q', 'f', 'd'; 'C' for an
    /// unsigned 8-bit value), or '@' for every object kind.
    char typeCode = '@';
    ValueKind kind = ValueKind::Any;
    plat::Value (*getter)(const SDBObject&) = nullptr;
    /// The getter's value handed to a sink by kind, without the plat::Value for the kinds the sink takes directly.
    void (*write)(const SDBObject&, PropertyValueSink&) = nullptr;
    /// Null for a read-only (derived) property. Takes the value by value so decoders can move theirs in.
    void (*setter)(SDBObject&, plat::Value) = nullptr;
    /// Identifies the setter for assign<&C::setX>(): the address of kSetterTag<&C::setX>.
    const void* setterTag = nullptr;
    /// Shortcuts for decoders, past plat::Value: each calls the setter with the value converted exactly as `setter`
    /// converts it, and is null unless the setter takes that kind (a number or enum; a text; a date; bytes; an
    /// array).
    void (*setNumber)(SDBObject&, const plat::Number&) = nullptr;
    void (*setText)(SDBObject&, std::string_view) = nullptr;
    void (*setDate)(SDBObject&, const plat::Date&) = nullptr;
    void (*setData)(SDBObject&, plat::Data&&) = nullptr;
    void (*setArray)(SDBObject&, plat::Array&&) = nullptr;

    bool isReadOnly() const { return setter == nullptr; }
    bool has(uint32_t flag) const { return (flags & flag) != 0; }
};

/// The unique address that names a setter (inline variables have one address program-wide).
template <auto Setter>
inline constexpr char kSetterTag = 0;

namespace detail {

template <class M>
struct GetterTraits;
template <class C, class R>
struct GetterTraits<R (C::*)() const> {
    using Class = C;
    using Result = std::remove_cvref_t<R>;
};
template <class C, class R>
struct GetterTraits<R (C::*)() const noexcept> : GetterTraits<R (C::*)() const> {};

template <class M>
struct SetterTraits;
template <class C, class P>
struct SetterTraits<void (C::*)(P)> {
    using Class = C;
    using Param = std::remove_cvref_t<P>;
};
template <class C, class P>
struct SetterTraits<void (C::*)(P) noexcept> : SetterTraits<void (C::*)(P)> {};

template <auto Getter>
plat::Value getThunk(const SDBObject& object) {
    using C = typename GetterTraits<decltype(Getter)>::Class;
    return toValue((static_cast<const C&>(object).*Getter)());
}

template <auto Getter>
void writeThunk(const SDBObject& object, PropertyValueSink& sink) {
    using C = typename GetterTraits<decltype(Getter)>::Class;
    decltype(auto) v = (static_cast<const C&>(object).*Getter)();
    using T = std::remove_cvref_t<decltype(v)>;
    using U = typename Unoptional<T>::type;
    if constexpr (ValueTraits<T>::kScalar) {
        constexpr char code = ValueTraits<T>::typeCode;
        if constexpr (code == 'd') sink.float64(static_cast<double>(v));
        else if constexpr (code == 'f' || code == 'C') sink.number(toNumber(v));
        else sink.integer(static_cast<int64_t>(v));  // bool, enum, signed or unsigned: the number's int64Value()
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, plat::Date> ||
                         std::is_same_v<U, plat::Data> || std::is_same_v<U, plat::Array>) {
        const U* present = nullptr;
        if constexpr (IsOptional<T>::value) {
            if (!v) return;
            present = &*v;
        } else {
            present = &v;
        }
        if constexpr (std::is_same_v<U, std::string>) sink.text(*present);
        else if constexpr (std::is_same_v<U, plat::Date>) sink.date(*present);
        else if constexpr (std::is_same_v<U, plat::Data>) sink.bytes(*present);
        else sink.array(*present);
    } else {
        sink.value(toValue(std::forward<decltype(v)>(v)));
    }
}

template <auto Setter>
void setThunk(SDBObject& object, plat::Value value) {
    using Traits = SetterTraits<decltype(Setter)>;
    using C = typename Traits::Class;
    (static_cast<C&>(object).*Setter)(fromValue<typename Traits::Param>(std::move(value)));
}

template <auto Setter>
void setNumberThunk(SDBObject& object, const plat::Number& n) {
    using Traits = SetterTraits<decltype(Setter)>;
    using C = typename Traits::Class;
    (static_cast<C&>(object).*Setter)(fromNumber<typename Traits::Param>(n));
}

// For setters taking a text, a date or bytes, plain or optional: the value converted to the parameter (a text is
// made once, in the parameter itself).
template <auto Setter, class V>
void setKindThunk(SDBObject& object, V value) {
    using Traits = SetterTraits<decltype(Setter)>;
    using C = typename Traits::Class;
    (static_cast<C&>(object).*Setter)(typename Traits::Param(std::move(value)));
}

}  // namespace detail

/// A property row over a getter and an optional setter. The type code is deduced from the getter; a setter whose
/// parameter type differs from the getter's result does not compile.
template <auto Getter, auto Setter = nullptr>
constexpr PropertyInfo prop(std::string_view name, uint32_t flags = kNoFlags) {
    using G = detail::GetterTraits<decltype(Getter)>;
    PropertyInfo info{name, flags, ValueTraits<typename G::Result>::typeCode, ValueTraits<typename G::Result>::kind,
                      &detail::getThunk<Getter>, &detail::writeThunk<Getter>, nullptr, nullptr};
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>) {
        using S = detail::SetterTraits<decltype(Setter)>;
        static_assert(std::is_same_v<typename S::Param, typename G::Result>,
                      "a property's setter must take the type its getter returns");
        info.setter = &detail::setThunk<Setter>;
        info.setterTag = &kSetterTag<Setter>;
        using P = typename S::Param;
        using U = typename Unoptional<P>::type;
        if constexpr (ValueTraits<P>::kScalar) {
            info.setNumber = &detail::setNumberThunk<Setter>;
        } else if constexpr (std::is_same_v<U, std::string>) {
            info.setText = &detail::setKindThunk<Setter, std::string_view>;
        } else if constexpr (std::is_same_v<U, plat::Date>) {
            info.setDate = &detail::setKindThunk<Setter, const plat::Date&>;
        } else if constexpr (std::is_same_v<U, plat::Data>) {
            info.setData = &detail::setKindThunk<Setter, plat::Data&&>;
        } else if constexpr (std::is_same_v<U, plat::Array>) {
            info.setArray = &detail::setKindThunk<Setter, plat::Array&&>;
        }
    }
    return info;
}

}  // namespace sdb
