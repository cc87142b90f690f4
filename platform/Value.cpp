// Equality, hashing, conversions and descriptions of plat::Value.
#include "platform/Value.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace plat {

// Implements the comparisons, hashes, conversions and printed text of dynamic values. Value
// dispatches on the type it holds and leaves the work to Number for numbers and to the virtual
// methods of Object for objects; collections recurse into their elements for equality and
// description. Equality and hashing belong together: values that compare equal must hash alike, or
// a hash table keyed on them would miss entries. The conversions report no failure: a value of an
// unsuitable type gives zero, false or the fallback.
Value Object::valueForKey(std::string_view) const { return Value(); }

std::string Object::description() const {
    char buf[64];
    snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buf;
}

Number Number::fromUInt64(uint64_t v) {
    Number n;
    n.type_ = 'Q';
    n.u_ = v;
    return n;
}

Number Number::withTypeCode(char typeCode, int64_t v) {
    switch (typeCode) {
        // Floating codes must store d_, as the readers pick the union member by type code: a 'd'
        // holding an integer would be read as the bit pattern of a double.
        case 'f':
        case 'd':
            return Number(typeCode, static_cast<double>(v));
        case 'Q':
            return fromUInt64(static_cast<uint64_t>(v));
        default:
            return Number(typeCode, v);
    }
}

Number Number::withTypeCode(char typeCode, double v) {
    switch (typeCode) {
        case 'f':
            return fromFloat(static_cast<float>(v));
        case 'd':
            return Number('d', v);
        case 'Q':
            return fromUInt64(static_cast<uint64_t>(v));
        case 'B':
            return fromBool(v != 0.0);
        default:
            return Number(typeCode, static_cast<int64_t>(v));
    }
}

bool Number::boolValue() const { return isFloatingPoint() ? d_ != 0.0 : i_ != 0; }

int64_t Number::int64Value() const {
    if (isFloatingPoint()) {
        if (std::isnan(d_)) return 0;
        // The bound is 2^63, the first double above INT64_MAX, and casting it or anything larger
        // to int64_t would be undefined. So 1e19 gives INT64_MAX; values within range are cut
        // towards zero, -3.9 to -3.
        if (d_ >= 9.2233720368547758e18) return INT64_MAX;
        if (d_ <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<int64_t>(d_);
    }
    return i_;
}

uint64_t Number::uint64Value() const {
    if (isFloatingPoint()) return d_ <= 0 ? 0 : static_cast<uint64_t>(d_);
    return u_;
}

double Number::doubleValue() const {
    if (isFloatingPoint()) return d_;
    if (type_ == 'Q') return static_cast<double>(u_);
    return static_cast<double>(i_);
}

int Number::compare(const Number& other) const {
    if (!isFloatingPoint() && !other.isFloatingPoint()) {
        // An unsigned value above INT64_MAX would read as negative through i_. Comparing 2^63 with
        // -1 therefore sets aBig and answers 1 before the signed comparison is reached.
        bool aBig = type_ == 'Q' && u_ > static_cast<uint64_t>(INT64_MAX);
        bool bBig = other.type_ == 'Q' && other.u_ > static_cast<uint64_t>(INT64_MAX);
        if (aBig || bBig) {
            if (aBig && bBig) return u_ < other.u_ ? -1 : (u_ > other.u_ ? 1 : 0);
            return aBig ? 1 : -1;
        }
        return i_ < other.i_ ? -1 : (i_ > other.i_ ? 1 : 0);
    }
    double a = doubleValue(), b = other.doubleValue();
    return a < b ? -1 : (a > b ? 1 : 0);
}

size_t Number::hash() const {
    double d = doubleValue();
    // Since 1, 1.0 and YES compare equal, whole numbers hash through int64_t whatever their type
    // code; 1.5 hashes as a double. The bound of 9e18 keeps the cast within range.
    if (d == std::floor(d) && std::fabs(d) < 9e18) return std::hash<int64_t>()(static_cast<int64_t>(d));
    return std::hash<double>()(d);
}

std::string Number::description() const {
    char buf[64];
    if (isFloatingPoint()) {
        // Seven digits hide the error of widening a float: 0.1f is held as about 0.100000001490116
        // and prints as "0.1".
        snprintf(buf, sizeof buf, "%.*g", type_ == 'f' ? 7 : 15, d_);
        // A round value that %g prints in exponent form still reads as a number; keep it.
    } else if (type_ == 'Q') {
        snprintf(buf, sizeof buf, "%" PRIu64, u_);
    } else {
        snprintf(buf, sizeof buf, "%" PRId64, i_);
    }
    return buf;
}

bool Value::boolValue() const {
    if (auto n = number()) return n->boolValue();
    if (auto s = string()) {
        // As a string's boolValue: skips leading whitespace, YES for Y, y, T, t or a non-zero digit.
        size_t i = s->find_first_not_of(" \t\n");
        if (i == std::string::npos) return false;
        char c = (*s)[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        // After the sign and the leading zeros, the next character decides: "-007" is true, but
        // "0.5" is false, because the scan stops at the dot.
        if (c == '+' || c == '-') ++i;
        while (i < s->size() && (*s)[i] == '0') ++i;
        return i < s->size() && (*s)[i] >= '1' && (*s)[i] <= '9';
    }
    return false;
}

int64_t Value::int64Value() const {
    if (auto n = number()) return n->int64Value();
    // strtoll stops at the first character that doesn't fit: "7 items" gives 7, "abc" gives 0, and
    // a number too large gives the limit of the type.
    if (auto s = string()) return strtoll(s->c_str(), nullptr, 10);
    return 0;
}

double Value::doubleValue() const {
    if (auto n = number()) return n->doubleValue();
    if (auto s = string()) return strtod(s->c_str(), nullptr);
    return 0.0;
}

std::string Value::stringValue(std::string_view fallback) const {
    if (auto s = string()) return *s;
    return std::string(fallback);
}

// One static object backs every missing lookup, so operator[] can return a reference, and a chain
// such as v["a"]["b"] gives nil when "a" is missing.
const Value& Value::nil() {
    static const Value kNil;
    return kNil;
}

const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionary()) {
        auto it = d->find(std::string(key));
        if (it != d->end()) return it->second;
    }
    return nil();
}

bool Value::operator==(const Value& other) const {
    if (type() != other.type()) return false;
    switch (type()) {
        case ValueType::Nil:
        case ValueType::Null:
            return true;
        case ValueType::Number:
            return *number() == *other.number();
        case ValueType::String:
            return *string() == *other.string();
        case ValueType::Data:
            return *data() == *other.data();
        case ValueType::Date:
            return *date() == *other.date();
        case ValueType::Array:
            return *array() == *other.array();
        case ValueType::Dictionary:
            return *dictionary() == *other.dictionary();
        case ValueType::Object: {
            const auto& a = *object();
            const auto& b = *other.object();
            // Pointer identity is tried first and spares the virtual call. The pointers are
            // dereferenced without a test because a Value built from an empty one becomes nil.
            return a == b || a->isEqualTo(*b);
        }
    }
    return false;
}

size_t Value::hash() const {
    switch (type()) {
        case ValueType::Nil:
            return 0;
        case ValueType::Null:
            return 1;
        case ValueType::Number:
            return number()->hash();
        case ValueType::String:
            return std::hash<std::string>()(*string());
        case ValueType::Data:
            return std::hash<std::string_view>()(
                std::string_view(reinterpret_cast<const char*>(data()->data()), data()->size()));
        case ValueType::Date:
            return std::hash<double>()(date()->timeIntervalSinceReferenceDate());
        case ValueType::Array:
            // Only the count is hashed, which equal arrays share; different arrays of the same
            // length collide and are told apart by operator==.
            return array()->size() * 31 + 7;
        case ValueType::Dictionary:
            return dictionary()->size() * 37 + 11;
        case ValueType::Object:
            return (*object())->hash();
    }
    return 0;
}

namespace {

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// Strings inside collections are quoted when they hold anything but letters, digits and '_'.
std::string quotedIfNeeded(const std::string& s) {
    // An empty string is quoted, as it would otherwise print as nothing. Dots and bytes from 0x80
    // up, as in UTF-8 letters, don't force quotes.
    bool plain = !s.empty();
    for (unsigned char c : s) {
        if (!(isalnum(c) || c == '_' || c == '.' || c >= 0x80)) {
            plain = false;
            break;
        }
    }
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Appends to one shared string instead of building one per element. `nested` is false only for the
// outermost value, so a string prints raw by itself and quoted, where needed, inside a collection.
void describe(const Value& v, std::string& out, int level, bool nested) {
    switch (v.type()) {
        case ValueType::Nil:
            out += "(null)";
            return;
        case ValueType::Null:
            out += "<null>";
            return;
        case ValueType::Number:
            out += v.number()->description();
            return;
        case ValueType::String:
            out += nested ? quotedIfNeeded(*v.string()) : *v.string();
            return;
        case ValueType::Data: {
            static const char* hex = "0123456789abcdef";
            out += "<";
            const auto& d = *v.data();
            for (size_t i = 0; i < d.size(); ++i) {
                // A space separates groups of four bytes: the bytes 1 to 5 print as "<01020304
                // 05>".
                if (i && i % 4 == 0) out += ' ';
                out += hex[d[i] >> 4];
                out += hex[d[i] & 15];
            }
            out += ">";
            return;
        }
        case ValueType::Date:
            out += v.date()->description();
            return;
        case ValueType::Array: {
            out += "(\n";
            const auto& a = *v.array();
            for (size_t i = 0; i < a.size(); ++i) {
                indent(out, level + 1);
                describe(a[i], out, level + 1, true);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out += ")";
            return;
        }
        case ValueType::Dictionary: {
            out += "{\n";
            // Keys come in the sorted order of std::map, so the order of insertion doesn't affect
            // the text.
            for (const auto& [k, val] : *v.dictionary()) {
                indent(out, level + 1);
                out += quotedIfNeeded(k);
                out += " = ";
                describe(val, out, level + 1, true);
                out += ";\n";
            }
            indent(out, level);
            out += "}";
            return;
        }
        case ValueType::Object:
            out += (*v.object())->description();
            return;
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out, 0, false);
    return out;
}

}  // namespace plat
