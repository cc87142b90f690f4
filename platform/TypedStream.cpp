// Typed streams. Layout: a header (streamer version 4, the signature "streamtyped", system version 1000) that is
// no part of any table, then typed value groups: a type string (shared), then the values it names. Integers take one
// byte when they fit and are no tag, else the tag 0x81 and 16 bits or 0x82 and 32 bits (little-endian); 0x83 starts
// a floating-point value, 0x84 a new item, 0x85 nil, 0x86 the end of an object. Values of the types "c" and "C" are
// always one raw byte. A reference to the n-th item of a table is the integer n - 110, so the first one is the byte
// 0x92. There are two tables: shared strings (type strings, class names, the characters of C strings), and objects,
// which numbers classes, objects and C strings in the order they first appear; an object takes its number before
// its class chain is written. A C string (type "*") is nil, a reference into the object table, or the new-item tag
// followed by a shared string.
#include "platform/TypedStream.h"

#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

constexpr uint8_t kTagInt16 = 0x81, kTagInt32 = 0x82, kTagReal = 0x83, kTagNew = 0x84, kTagNil = 0x85,
                  kTagEnd = 0x86;
constexpr int64_t kReferenceBase = -110;
constexpr int kMaxDepth = 100;

QFError malformed(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 4864, "The data couldn't be read because it isn't in the correct format. (" +
                                                   why + ")");
}

class Reader {
public:
    explicit Reader(const Data& d) : d_(d) {}
    std::optional<QFError> error;

    bool fail(const std::string& why) {
        if (!error) error = malformed(why);
        return false;
    }
    bool peek(uint8_t& b) {
        if (pos_ >= d_.size()) return fail("truncated");
        b = d_[pos_];
        return true;
    }
    bool bytes(size_t n, std::string& out) {
        if (n > d_.size() - pos_) return fail("truncated");
        out.assign(reinterpret_cast<const char*>(d_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    // An integer with its tag byte already known not to be one of the item tags.
    bool integer(int64_t& v) {
        uint8_t b;
        if (!peek(b)) return false;
        ++pos_;
        if (b == kTagInt16 || b == kTagInt32) {
            std::string raw;
            if (!bytes(b == kTagInt16 ? 2 : 4, raw)) return false;
            if (b == kTagInt16) {
                int16_t x;
                std::memcpy(&x, raw.data(), 2);
                v = x;
            } else {
                int32_t x;
                std::memcpy(&x, raw.data(), 4);
                v = x;
            }
            return true;
        }
        if (b >= 0x80 && b <= 0x91) return fail("unexpected tag where an integer belongs");
        v = static_cast<int8_t>(b);
        return true;
    }
    bool real(char type, double& v) {
        uint8_t b;
        if (!peek(b)) return false;
        if (b != kTagReal) {
            int64_t i;
            if (!integer(i)) return false;
            v = static_cast<double>(i);
            return true;
        }
        ++pos_;
        std::string raw;
        if (!bytes(type == 'f' ? 4 : 8, raw)) return false;
        if (type == 'f') {
            float f;
            std::memcpy(&f, raw.data(), 4);
            v = f;
        } else {
            std::memcpy(&v, raw.data(), 8);
        }
        return true;
    }
    // An unshared string: length, then bytes.
    bool unsharedString(std::string& s) {
        int64_t n;
        if (!integer(n)) return false;
        if (n < 0) return fail("negative length");
        return bytes(static_cast<size_t>(n), s);
    }
    // A shared string: nil, new (added to the string table) or a reference.
    bool sharedString(std::optional<std::string>& s) {
        uint8_t b;
        if (!peek(b)) return false;
        if (b == kTagNil) {
            ++pos_;
            s.reset();
            return true;
        }
        if (b == kTagNew) {
            ++pos_;
            std::string v;
            if (!unsharedString(v)) return false;
            strings_.push_back(v);
            s = v;
            return true;
        }
        int64_t ref;
        if (!integer(ref)) return false;
        int64_t index = ref - kReferenceBase;
        if (index < 0 || index >= static_cast<int64_t>(strings_.size())) return fail("dangling string reference");
        s = strings_[static_cast<size_t>(index)];
        return true;
    }
    bool header() {
        int64_t version;
        std::optional<std::string> signature;
        int64_t system;
        if (!integer(version) || !unsharedString(*(signature = std::string()))) return false;
        if (version != 4 || signature != "streamtyped") return fail("no typed stream");
        return integer(system);
    }
    // A reference to a class or a C string in the object table; answers its name or characters.
    bool namedReference(int kind, std::string& name) {
        int64_t ref;
        if (!integer(ref)) return false;
        int64_t index = ref - kReferenceBase;
        if (index < 0 || index >= static_cast<int64_t>(objects_.size()) || objects_[index].kind != kind) {
            return fail(kind == Entry::Class ? "dangling class reference" : "dangling C string reference");
        }
        name = *objects_[index].value.string();
        return true;
    }
    // A class chain: the class name (shared), its version, then its superclass; answers the first name.
    bool classChain(std::string& name, int depth) {
        uint8_t b;
        if (!peek(b)) return false;
        if (depth > kMaxDepth) return fail("class chain too long");
        if (b == kTagNil) {
            ++pos_;
            return true;
        }
        if (b != kTagNew) return namedReference(Entry::Class, name);
        ++pos_;
        std::optional<std::string> className;
        int64_t version;
        if (!sharedString(className) || !className || !integer(version)) return error ? false : fail("bad class");
        objects_.push_back({Entry::Class, Value(*className)});  // classes share the object table
        name = *className;
        std::string super;
        return classChain(super, depth + 1);
    }
    // One group of typed values whose type string must be `expected`.
    bool group(const char* expected) {
        std::optional<std::string> type;
        if (!sharedString(type)) return false;
        if (!type || *type != expected) return fail("expected values of type " + std::string(expected));
        return true;
    }
    // One raw byte (values of the types "c" and "C").
    bool rawByte(int64_t& v, bool isSigned) {
        uint8_t b;
        if (!peek(b)) return false;
        ++pos_;
        v = isSigned ? static_cast<int64_t>(static_cast<int8_t>(b)) : static_cast<int64_t>(b);
        return true;
    }
    // A C string: new (its characters a shared string, numbered in the object table) or a reference into the
    // object table. Nil is no type a number can have, so it is refused here.
    bool cString(std::string& s) {
        uint8_t b;
        if (!peek(b)) return false;
        if (b == kTagNil) return fail("a nil C string");
        if (b == kTagNew) {
            ++pos_;
            std::optional<std::string> characters;
            if (!sharedString(characters)) return false;
            if (!characters) return fail("a nil C string");
            objects_.push_back({Entry::CString, Value(*characters)});
            s = *characters;
            return true;
        }
        return namedReference(Entry::CString, s);
    }
    bool object(Value& out, int depth);
    bool objectGroup(Value& out, int depth) { return group("@") && object(out, depth); }

private:
    const Data& d_;
    size_t pos_ = 0;
    std::vector<std::string> strings_;
    // The object table: classes and objects in the order they appear.
    struct Entry {
        enum Kind { Class, Object, BeingRead, CString } kind;
        Value value;
    };
    std::vector<Entry> objects_;
    friend bool readContents(Reader&, const std::string&, Value&, int);
};

bool readContents(Reader& r, const std::string& cls, Value& out, int depth) {
    if (cls == "NSString" || cls == "NSMutableString") {
        std::optional<std::string> type;
        if (!r.sharedString(type)) return false;
        if (!type || *type != "+") return r.fail("a string without characters");
        std::string s;
        if (!r.unsharedString(s)) return false;
        out = Value(std::move(s));
        return true;
    }
    if (cls == "NSData" || cls == "NSMutableData") {
        int64_t n;
        if (!r.group("i") || !r.integer(n)) return false;
        if (n < 0) return r.fail("negative length");
        std::string bytes;
        if (!r.group(("[" + std::to_string(n) + "c]").c_str()) || !r.bytes(static_cast<size_t>(n), bytes)) return false;
        out = Value(Data(bytes.begin(), bytes.end()));
        return true;
    }
    if (cls == "NSArray" || cls == "NSMutableArray" || cls == "NSDictionary" || cls == "NSMutableDictionary") {
        const bool dictionary = cls.find("Dictionary") != std::string::npos;
        int64_t n;
        if (!r.group("i") || !r.integer(n)) return false;
        if (n < 0 || n > 10'000'000) return r.fail("bad element count");
        Array list;
        Dictionary dict;
        for (int64_t i = 0; i < n; ++i) {
            Value key, value;
            if (dictionary && !r.objectGroup(key, depth + 1)) return false;
            if (!r.objectGroup(value, depth + 1)) return false;
            if (!dictionary) {
                list.push_back(value.isNil() ? Value::null() : std::move(value));
            } else if (!key.isString()) {
                return r.fail("dictionary key is not a string");
            } else {
                dict[*key.string()] = std::move(value);
            }
        }
        out = dictionary ? Value(std::move(dict)) : Value(std::move(list));
        return true;
    }
    if (cls == "NSNumber") {
        std::string objcType;
        if (!r.group("*") || !r.cString(objcType)) return false;
        if (objcType.size() != 1) return r.fail("bad number type");
        char t = objcType[0];
        if (!r.group(objcType.c_str())) return false;
        if (t == 'f' || t == 'd') {
            double v;
            if (!r.real(t, v)) return false;
            out = Value(t == 'f' ? Number::fromFloat(static_cast<float>(v)) : Number::fromDouble(v));
            return true;
        }
        if (std::string("cCsSiIlLqQB").find(t) == std::string::npos) return r.fail("bad number type");
        int64_t v;
        if (t == 'c' || t == 'C' ? !r.rawByte(v, t == 'c') : !r.integer(v)) return false;
        if (t == 'S' || t == 'I' || t == 'L' || t == 'Q') v &= t == 'S' ? 0xFFFF : 0xFFFFFFFF;  // unsigned on the disk
        out = Value(Number::withTypeCode(t == 'l' ? 'i' : t == 'L' ? 'I' : t, v));
        return true;
    }
    return r.fail("the stream contains an object of class \"" + cls + "\", which is not allowed");
}

bool Reader::object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    uint8_t b;
    if (!peek(b)) return false;
    if (b == kTagNil) {
        ++pos_;
        out = Value();
        return true;
    }
    if (b != kTagNew) {
        int64_t ref;
        if (!integer(ref)) return false;
        int64_t index = ref - kReferenceBase;
        if (index < 0 || index >= static_cast<int64_t>(objects_.size()) || objects_[index].kind == Entry::Class ||
            objects_[index].kind == Entry::CString) {
            return fail("dangling object reference");
        }
        if (objects_[index].kind == Entry::BeingRead) return fail("the object graph refers back to an object being read");
        out = objects_[index].value;
        return true;
    }
    ++pos_;
    size_t slot = objects_.size();
    objects_.push_back({Entry::BeingRead, Value()});
    std::string cls;
    if (!classChain(cls, 0)) return false;
    if (cls.empty()) return fail("an object without a class");
    if (!readContents(*this, cls, out, depth)) return false;
    uint8_t end;
    if (!peek(end)) return false;
    if (end != kTagEnd) return fail("an object does not end where expected");
    ++pos_;
    objects_[slot] = {Entry::Object, out};
    return true;
}

class Writer {
public:
    enum class Kind { Class, Object, CString };
    Data out;
    std::optional<QFError> error;

    void byte(uint8_t b) { out.push_back(b); }
    void integer(int64_t v) {
        if (v >= -110 && v <= 127) {
            byte(static_cast<uint8_t>(static_cast<int8_t>(v)));
        } else if (v >= INT16_MIN && v <= INT16_MAX) {
            byte(kTagInt16);
            int16_t x = static_cast<int16_t>(v);
            out.insert(out.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 2);
        } else {
            byte(kTagInt32);
            int32_t x = static_cast<int32_t>(v);
            out.insert(out.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 4);
        }
    }
    void unshared(const std::string& s) {
        integer(static_cast<int64_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void shared(const std::string& s) {
        for (size_t i = 0; i < strings_.size(); ++i) {
            if (strings_[i] == s) return integer(static_cast<int64_t>(i) + kReferenceBase);
        }
        byte(kTagNew);
        unshared(s);
        strings_.push_back(s);
    }
    // A class or C string already in the object table is written as a reference, else as new and numbered.
    bool reference(Kind kind, const std::string& name) {
        for (size_t i = 0; i < objects_.size(); ++i) {
            if (objects_[i].first == kind && objects_[i].second == name) {
                integer(static_cast<int64_t>(i) + kReferenceBase);
                return true;
            }
        }
        return false;
    }
    void cString(const std::string& s) {
        if (reference(Kind::CString, s)) return;
        byte(kTagNew);
        shared(s);
        objects_.emplace_back(Kind::CString, s);
    }
    void classChain(const std::vector<std::pair<std::string, int>>& chain, size_t i = 0) {
        if (i == chain.size()) return byte(kTagNil);
        if (reference(Kind::Class, chain[i].first)) return;
        byte(kTagNew);
        shared(chain[i].first);
        integer(chain[i].second);
        objects_.emplace_back(Kind::Class, chain[i].first);
        classChain(chain, i + 1);
    }
    void object(const Value& v, int depth) {
        if (error) return;
        if (depth > kMaxDepth) {
            error = QFError("NSCocoaErrorDomain", 4866, "The object graph is nested too deeply.");
            return;
        }
        if (v.isNilOrNull()) return byte(kTagNil);
        if (v.isNumber() && !v.number()->isFloatingPoint() &&
            (v.number()->int64Value() < INT32_MIN || v.number()->int64Value() > INT32_MAX ||
             (v.number()->isUnsigned() && v.number()->uint64Value() > INT32_MAX))) {
            // Integers in a typed stream have at most 32 bits.
            error = QFError("NSCocoaErrorDomain", 4866, "A number is too large for a typed stream.");
            return;
        }
        byte(kTagNew);
        objects_.emplace_back(Kind::Object, std::string());  // the object's own number comes before its class
        switch (v.type()) {
            case ValueType::String:
                classChain({{"NSString", 1}, {"NSObject", 0}});
                shared("+");
                unshared(*v.string());
                break;
            case ValueType::Data:
                classChain({{"NSData", 0}, {"NSObject", 0}});
                shared("i");
                integer(static_cast<int64_t>(v.data()->size()));
                shared("[" + std::to_string(v.data()->size()) + "c]");
                out.insert(out.end(), v.data()->begin(), v.data()->end());
                break;
            case ValueType::Array:
                classChain({{"NSArray", 0}, {"NSObject", 0}});
                shared("i");
                integer(static_cast<int64_t>(v.array()->size()));
                for (const auto& e : *v.array()) {
                    shared("@");
                    object(e, depth + 1);
                }
                break;
            case ValueType::Dictionary:
                classChain({{"NSDictionary", 0}, {"NSObject", 0}});
                shared("i");
                integer(static_cast<int64_t>(v.dictionary()->size()));
                for (const auto& [k, e] : *v.dictionary()) {
                    shared("@");
                    object(Value(k), depth + 1);
                    shared("@");
                    object(e, depth + 1);
                }
                break;
            case ValueType::Number: {
                classChain({{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}});
                const Number& n = *v.number();
                // Booleans travel as "c", as the old platform archived them; "c" is one raw byte.
                const std::string t(1, n.isFloatingPoint() ? 'd' : n.isBool() ? 'c' : 'q');
                shared("*");
                cString(t);
                shared(t);
                if (n.isFloatingPoint()) {
                    byte(kTagReal);
                    double d = n.doubleValue();
                    out.insert(out.end(), reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 8);
                } else if (n.isBool()) {
                    byte(n.boolValue() ? 1 : 0);
                } else {
                    integer(n.int64Value());
                }
                break;
            }
            default:
                error = QFError("NSCocoaErrorDomain", 4866, "A value of this type cannot be written to a typed stream.");
                return;
        }
        byte(kTagEnd);
    }

private:
    std::vector<std::string> strings_;
    // The object table: classes, objects and C strings in the order they were written (objects by no name, as
    // the writer shares none).
    std::vector<std::pair<Kind, std::string>> objects_;
};

}  // namespace

std::optional<Value> TypedStreamReader::readRootObject(const Data& bytes, QFError* error) {
    Reader r(bytes);
    Value root;
    if (!r.header() || !r.objectGroup(root, 0)) {
        QFSetError(error, r.error.value_or(malformed("no typed stream")));
        return std::nullopt;
    }
    return root;
}

std::optional<Data> TypedStreamWriter::dataWithRootObject(const Value& root, QFError* error) {
    Writer w;
    w.byte(4);
    w.unshared("streamtyped");
    w.integer(1000);
    w.shared("@");
    w.object(root, 0);
    if (w.error) {
        QFSetError(error, *w.error);
        return std::nullopt;
    }
    return w.out;
}

}  // namespace plat
