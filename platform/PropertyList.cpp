// Property-list conversion on libplist, and whole-file reads and atomic writes.
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace plat {

namespace {

constexpr const char* kUIDKey = "CF$UID";
constexpr int kMaxDepth = 512;

QFError parseError(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 3840, "The data couldn't be read because it isn't in the correct format. (" +
                                                   why + ")");
}

/// Whether a binary list holds a UTF-16 string with a U+0000 character. libplist (2.2) aborts the process when it
/// hands out such a string, as a value or as a dictionary key, so these lists are refused before it sees them.
/// Objects are found through the offset table; every read is checked against the buffer.
bool binaryListHoldsNulInUTF16String(const uint8_t* p, size_t n) {
    constexpr size_t kTrailer = 32;
    if (n < 8 + kTrailer) return false;
    const uint8_t* trailer = p + n - kTrailer;
    auto bigEndian = [](const uint8_t* q, size_t width) {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | q[i];
        return v;
    };
    const size_t offsetWidth = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || table >= n - kTrailer || objects > (n - kTrailer - table) / offsetWidth)
        return false;  // not readable: libplist refuses it on its own
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(p + table + i * offsetWidth, offsetWidth);
        if (at >= n || (p[at] >> 4) != 0x6) continue;
        uint64_t count = p[at] & 0x0F;
        uint64_t start = at + 1;
        if (count == 0x0F) {  // the count follows as an integer object of 2^k bytes
            if (start >= n || (p[start] >> 4) != 0x1) continue;
            const size_t width = size_t(1) << (p[start] & 0x0F);
            if (width > 8 || start + 1 + width > n) continue;
            count = bigEndian(p + start + 1, width);
            start += 1 + width;
        }
        if (count > (n - start) / 2) continue;
        for (uint64_t u = 0; u < count; ++u) {
            if (p[start + 2 * u] == 0 && p[start + 2 * u + 1] == 0) return true;
        }
    }
    return false;
}

struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool toValue(plist_t node, Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = Value(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Binary property lists store signed 64-bit integers; read the bits back as such.
            out = Value(Number::fromInt64(static_cast<int64_t>(u)));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = Value(d);
            return true;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            out = Value(std::string(s ? s : ""));
            free(s);
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            out = Value(Data(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + len));
            free(d);
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            out = Value(Date(static_cast<double>(sec) + usec / 1e6));
            return true;
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            out = makePropertyListUID(u);
            return true;
        }
        case PLIST_ARRAY: {
            Array a;
            uint32_t n = plist_array_get_size(node);
            a.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                Value v;
                if (!toValue(plist_array_get_item(node, i), v, depth + 1)) return false;
                a.push_back(std::move(v));
            }
            out = Value(std::move(a));
            return true;
        }
        case PLIST_DICT: {
            Dictionary d;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    free(key);
                    break;
                }
                Value v;
                bool ok = toValue(val, v, depth + 1);
                if (ok) d[key ? key : ""] = std::move(v);
                free(key);
                if (!ok) {
                    free(it);
                    return false;
                }
            }
            free(it);
            out = Value(std::move(d));
            return true;
        }
        default:
            return false;
    }
}

plist_t fromValue(const Value& v, std::string& bad, int depth) {
    if (depth > kMaxDepth) {
        bad = "nesting too deep";
        return nullptr;
    }
    switch (v.type()) {
        case ValueType::Number: {
            const Number& n = *v.number();
            if (n.isBool()) return plist_new_bool(n.boolValue());
            if (n.isFloatingPoint()) return plist_new_real(n.doubleValue());
            return plist_new_uint(n.isUnsigned() ? n.uint64Value() : static_cast<uint64_t>(n.int64Value()));
        }
        case ValueType::String:
            return plist_new_string(v.string()->c_str());
        case ValueType::Data:
            return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
        case ValueType::Date: {
            double s = v.date()->timeIntervalSinceReferenceDate();
            double whole = std::floor(s);
            return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(std::lround((s - whole) * 1e6)));
        }
        case ValueType::Array: {
            plist_t a = plist_new_array();
            for (const auto& e : *v.array()) {
                plist_t item = fromValue(e, bad, depth + 1);
                if (!item) {
                    plist_free(a);
                    return nullptr;
                }
                plist_array_append_item(a, item);
            }
            return a;
        }
        case ValueType::Dictionary: {
            if (auto uid = propertyListUID(v)) return plist_new_uid(*uid);
            plist_t d = plist_new_dict();
            for (const auto& [k, e] : *v.dictionary()) {
                plist_t item = fromValue(e, bad, depth + 1);
                if (!item) {
                    plist_free(d);
                    return nullptr;
                }
                plist_dict_set_item(d, k.c_str(), item);
            }
            return d;
        }
        case ValueType::Nil:
            bad = "nil";
            return nullptr;
        case ValueType::Null:
            bad = "null";
            return nullptr;
        case ValueType::Object:
            bad = "object " + (*v.object())->className();
            return nullptr;
    }
    return nullptr;
}

}  // namespace

std::optional<uint64_t> propertyListUID(const Value& value) {
    auto d = value.dictionary();
    if (!d || d->size() != 1) return std::nullopt;
    auto it = d->find(kUIDKey);
    if (it == d->end() || !it->second.isNumber()) return std::nullopt;
    return it->second.number()->uint64Value();
}

Value makePropertyListUID(uint64_t uid) { return Value(Dictionary{{kUIDKey, Value(Number::fromUInt64(uid))}}); }

std::optional<Value> propertyListFromData(const Data& bytes, QFError* error) {
    if (bytes.empty()) {
        QFSetError(error, parseError("empty"));
        return std::nullopt;
    }
    if (bytes.size() > kMaxPropertyListBytes) {
        QFSetError(error, parseError("too large"));
        return std::nullopt;
    }
    const char* p = reinterpret_cast<const char*>(bytes.data());
    uint32_t n = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(p, n)) {
        if (binaryListHoldsNulInUTF16String(bytes.data(), bytes.size())) {
            QFSetError(error, parseError("a string holds a NUL character"));
            return std::nullopt;
        }
        plist_from_bin(p, n, &root);
    } else {
        // Only XML is accepted besides the binary form: look for the start of markup.
        size_t i = 0;
        while (i < bytes.size() && isspace(bytes[i])) ++i;
        if (i + 3 < bytes.size() && (bytes[i] == 0xEF && bytes[i + 1] == 0xBB && bytes[i + 2] == 0xBF)) i += 3;
        if (i < bytes.size() && bytes[i] == '<') plist_from_xml(p, n, &root);
    }
    if (!root) {
        QFSetError(error, parseError("not a property list"));
        return std::nullopt;
    }
    PlistPtr holder(root);
    Value out;
    if (!toValue(root, out, 0)) {
        QFSetError(error, parseError("unsupported or too deeply nested value"));
        return std::nullopt;
    }
    return out;
}

std::optional<Value> propertyListFromFile(const std::string& path, QFError* error) {
    auto bytes = readFile(path, kMaxPropertyListBytes, error);
    if (!bytes) return std::nullopt;
    return propertyListFromData(*bytes, error);
}

std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, QFError* error) {
    std::string bad;
    plist_t root = fromValue(value, bad, 0);
    if (!root) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 3851, "Property list invalid for format (" + bad + ")"));
        return std::nullopt;
    }
    PlistPtr holder(root);
    char* out = nullptr;
    uint32_t len = 0;
    if (format == PropertyListFormat::Binary) {
        plist_to_bin(root, &out, &len);
    } else {
        plist_to_xml(root, &out, &len);
    }
    if (!out) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 3851, "Property list could not be serialised"));
        return std::nullopt;
    }
    Data d(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    free(out);
    return d;
}

bool writePropertyListToFile(const Value& value, const std::string& path, PropertyListFormat format, QFError* error) {
    auto data = dataFromPropertyList(value, format, error);
    return data && writeFileAtomically(path, data->data(), data->size(), error);
}

std::optional<Data> readFile(const std::string& path, size_t maxBytes, QFError* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot read " + path + ": " + strerror(e)));
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        QFSetError(error, QFError("NSPOSIXErrorDomain", EFBIG, "Not a readable file of acceptable size: " + path));
        return std::nullopt;
    }
    Data d(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < d.size()) {
        ssize_t r = ::read(fd, d.data() + got, d.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    d.resize(got);
    return d;
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t length, QFError* error, unsigned mode,
                         bool durable) {
    std::string tmp = path + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    auto fail = [&](int e) {
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot write " + path + ": " + strerror(e)));
        return false;
    };
    if (fd < 0) return fail(errno);
    const char* p = static_cast<const char*>(bytes);
    size_t left = length;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = errno ? errno : EIO;
            close(fd);
            unlink(name.data());
            return fail(e);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    fchmod(fd, mode);
    if ((durable && fsync(fd) != 0) || close(fd) != 0) {
        int e = errno;
        unlink(name.data());
        return fail(e);
    }
    if (rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        unlink(name.data());
        return fail(e);
    }
    return true;
}

}  // namespace plat
