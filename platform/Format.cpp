// The "%@"-aware formatter.
#include "platform/Format.h"

#include <cstdio>
#include <cstring>

namespace plat {

// Expands a printf-like format with arguments that carry their own type. formatv() walks the
// format once, rebuilds each conversion's flags, width and precision in a small spec string, and
// lets snprintf do the number formatting. The conversion letter picks an accessor of FormatArg,
// which converts whatever the variant holds, so a mismatched argument gives a converted or zero
// value. Arguments are used up strictly from left to right, and once they run out a conversion
// prints zero, a null pointer or "(null)".
int64_t FormatArg::asInt() const {
    if (auto i = std::get_if<int64_t>(&v_)) return *i;
    if (auto u = std::get_if<uint64_t>(&v_)) return static_cast<int64_t>(*u);
    if (auto d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
    if (auto v = std::get_if<Value>(&v_)) return v->int64Value();
    return 0;
}

uint64_t FormatArg::asUInt() const {
    if (auto u = std::get_if<uint64_t>(&v_)) return *u;
    // Signed values wrap modulo 2^64, so -1 becomes 18446744073709551615; formatv() then narrows
    // it to the width the format names.
    return static_cast<uint64_t>(asInt());
}

double FormatArg::asDouble() const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    if (auto i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto u = std::get_if<uint64_t>(&v_)) return static_cast<double>(*u);
    if (auto v = std::get_if<Value>(&v_)) return v->doubleValue();
    return 0.0;
}

std::string FormatArg::asText() const {
    if (auto v = std::get_if<Value>(&v_)) return v->description();
    if (auto i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
    if (auto u = std::get_if<uint64_t>(&v_)) return std::to_string(*u);
    if (auto d = std::get_if<double>(&v_)) return Number::fromDouble(*d).description();
    char buf[32];
    // The four other alternatives have returned by now, so the variant can only hold the pointer
    // and std::get cannot throw.
    snprintf(buf, sizeof buf, "%p", std::get<const void*>(v_));
    return buf;
}

const void* FormatArg::asPointer() const {
    // C strings are stored as a Value, not as a pointer, so they answer null here.
    if (auto p = std::get_if<const void*>(&v_)) return *p;
    return nullptr;
}

std::string formatv(std::string_view fmt, const FormatArg* args, size_t count) {
    std::string out;
    out.reserve(fmt.size() + 16 * count);
    size_t next = 0;
    // The one cursor over the arguments, shared by '*' and the conversions: "%*d" with 5 and 42
    // takes 5 as the width, then 42 as the number.
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // start keeps the position of the '%', so that text which turns out to be no complete
        // conversion can be copied unchanged.
        size_t start = i++;
        if (i >= fmt.size()) {
            out += '%';
            break;
        }
        if (fmt[i] == '%') {
            out += '%';
            continue;
        }
        // Flags, width and precision; '*' takes an argument.
        std::string spec = "%";
        while (i < fmt.size() && strchr("-+ #0'", fmt[i])) spec += fmt[i++];
        auto readNumber = [&]() {
            if (i < fmt.size() && fmt[i] == '*') {
                const FormatArg* a = take();
                // The number is written into spec as digits, so snprintf never sees a '*'. A width
                // of -6 gives "%-6", which aligns to the left.
                spec += std::to_string(a ? a->asInt() : 0);
                ++i;
                return;
            }
            while (i < fmt.size() && isdigit(static_cast<unsigned char>(fmt[i]))) spec += fmt[i++];
        };
        readNumber();
        if (i < fmt.size() && fmt[i] == '.') {
            spec += fmt[i++];
            readNumber();
        }
        // Length modifiers are read and dropped: every argument is passed at full width.
        std::string length;
        while (i < fmt.size() && strchr("hlqLzjt", fmt[i])) length += fmt[i++];
        if (i >= fmt.size()) {
            // The format ended inside a conversion: "abc %5" prints its "%5" as it stands.
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i];
        const FormatArg* a = nullptr;
        char buf[512];
        switch (conv) {
            case '@': {
                a = take();
                std::string text = a ? a->asText() : "(null)";
                // Without flags or width the text skips the fixed buffer, so its length does not
                // matter. Otherwise it is formatted as a string: "%-4@" with "ab" becomes "%-4s"
                // and prints "ab" and two spaces.
                if (spec == "%") {
                    out += text;
                } else {
                    spec += 's';
                    snprintf(buf, sizeof buf, spec.c_str(), text.c_str());
                    out += buf;
                }
                break;
            }
            case 's': {
                a = take();
                std::string text = a ? a->asText() : "(null)";
                spec += 's';
                if (spec == "%s") {
                    out += text;
                } else {
                    snprintf(buf, sizeof buf, spec.c_str(), text.c_str());
                    out += buf;
                }
                break;
            }
            case 'd':
            case 'i':
            case 'c': {
                a = take();
                long long v = a ? a->asInt() : 0;
                if (length == "hh" && conv != 'c') v = static_cast<signed char>(v);
                if (length == "h") v = static_cast<short>(v);
                // With no length modifier the value is cut to int, as C would pass it: 4294967297
                // prints as 1. The "lld" added below then fits the long long that is passed.
                if (length.empty() && conv != 'c') v = static_cast<int>(v);
                spec += conv == 'c' ? "c" : "lld";
                if (conv == 'c')
                    snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(v));
                else
                    snprintf(buf, sizeof buf, spec.c_str(), v);
                out += buf;
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                a = take();
                unsigned long long v = a ? a->asUInt() : 0;
                if (length == "hh") v = static_cast<unsigned char>(v);
                if (length == "h") v = static_cast<unsigned short>(v);
                // The same narrowing without a sign: -1 arrives as 2^64 - 1 and "%u" prints
                // 4294967295, while "%hhx" prints ff.
                if (length.empty()) v = static_cast<unsigned int>(v);
                spec += "ll";
                spec += conv;
                snprintf(buf, sizeof buf, spec.c_str(), v);
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                a = take();
                spec += conv;
                snprintf(buf, sizeof buf, spec.c_str(), a ? a->asDouble() : 0.0);
                out += buf;
                break;
            }
            case 'p': {
                a = take();
                snprintf(buf, sizeof buf, "%p", a ? a->asPointer() : nullptr);
                out += buf;
                break;
            }
            default:
                // An unknown letter is copied with everything since the '%': "%5y" has start at 0
                // and i at 2, so 3 characters go out.
                out.append(fmt.substr(start, i - start + 1));
                break;
        }
    }
    return out;
}

}  // namespace plat
