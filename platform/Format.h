// printf-style formatting that also understands "%@" (an object's description), so log and error texts keep their
// format strings verbatim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// One argument of a format: an integer, an unsigned integer, a floating value, a C string, a pointer or a Value.
class FormatArg {
public:
    template <class T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    FormatArg(T v) : v_(static_cast<int64_t>(v)) {}
    template <class T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) : v_(static_cast<uint64_t>(v)) {}
    FormatArg(bool v) : v_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : v_(v) {}
    FormatArg(float v) : v_(static_cast<double>(v)) {}
    FormatArg(const char* s) : v_(Value(s ? s : "(null)")) {}
    FormatArg(const std::string& s) : v_(Value(s)) {}
    FormatArg(std::string_view s) : v_(Value(s)) {}
    FormatArg(const void* p) : v_(p) {}
    FormatArg(const Value& v) : v_(v) {}
    FormatArg(const QFError& e) : v_(Value(e.text())) {}
    template <class T>
        requires std::is_base_of_v<Object, T>
    FormatArg(const std::shared_ptr<T>& o) : v_(Value(o)) {}

    int64_t asInt() const;
    uint64_t asUInt() const;
    double asDouble() const;
    std::string asText() const;
    const void* asPointer() const;

private:
    std::variant<int64_t, uint64_t, double, const void*, Value> v_;
};

/// Formats with the printf conversions (flags, width, precision and length modifiers accepted) plus "%@".
std::string formatv(std::string_view format, const FormatArg* args, size_t count);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatv(fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return formatv(fmt, list, sizeof...(Args));
    }
}

}  // namespace plat
