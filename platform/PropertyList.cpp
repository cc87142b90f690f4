// Property-list conversion on libplist, and whole-file reads and atomic writes.
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/BinaryPropertyListReader.h"
#include "platform/Text.h"
#include "platform/XmlPropertyListReader.h"

namespace plat {

namespace {

// Converts values to and from binary and XML property lists, and reads and writes whole files.
// Reading checks the size, looks at the first bytes to choose a form and hands them to the
// matching reader. Writing builds a libplist tree recursively, serialises it, and replaces the
// target file by a rename. Failures return an empty result, false or -1, and the reason goes to
// the optional error argument.
constexpr const char* kUIDKey = "CF$UID";

QFError parseError(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 3840, "The data couldn't be read because it isn't in the correct format. (" +
                                                   why + ")");
}

struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Whether XML 1.0 can carry the text: well-formed UTF-8 of characters XML allows (no control characters but tab,
// line feed and carriage return; no U+FFFE or U+FFFF). libplist writes any bytes, which would make a file that no
// XML reader reads back.
bool isXMLText(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Checking single bytes is enough here: in UTF-8 each byte of a multi-byte character is
        // 0x80 or above, so none can look like a control character.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            static_cast<unsigned char>(s[i + 2]) >= 0xBE) {
            return false;
        }
    }
    return isValidUTF8(s);
}

// Returns a new node that the caller owns, or null with the reason in bad. A null from any level
// makes each enclosing level free its partly built container and return null too, so the reason
// for the first failure is the one reported. The root has depth 0, and a value nested deeper than
// kMaxPropertyListDepth is refused, which bounds the recursion.
plist_t fromValue(const Value& v, std::string& bad, int depth, bool xml) {
    if (depth > kMaxPropertyListDepth) {
        bad = "nesting too deep";
        return nullptr;
    }
    switch (v.type()) {
        case ValueType::Number: {
            const Number& n = *v.number();
            // Booleans are split off first so that they keep their own property-list type and are
            // not written as the numbers 0 and 1.
            if (n.isBool()) return plist_new_bool(n.boolValue());
            if (n.isFloatingPoint()) return plist_new_real(n.doubleValue());
            return plist_new_uint(n.isUnsigned() ? n.uint64Value() : static_cast<uint64_t>(n.int64Value()));
        }
        case ValueType::String:
            // Only XML needs this check; the binary form has no such limit on characters.
            if (xml && !isXMLText(*v.string())) {
                bad = "a string XML cannot hold";
                return nullptr;
            }
            return plist_new_string(v.string()->c_str());
        case ValueType::Data:
            return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
        case ValueType::Date: {
            // The library keeps a date's seconds in 32 bits: a date outside about 1933 to 2069 has no form here.
            double s = v.date()->timeIntervalSinceReferenceDate();
            // Rounding down keeps the microseconds from going negative: -1.25 becomes -2 seconds
            // plus 750000 microseconds.
            double whole = std::floor(s);
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused as well.
            if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
                bad = "a date out of range";
                return nullptr;
            }
            return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(std::lround((s - whole) * 1e6)));
        }
        case ValueType::Array: {
            plist_t a = plist_new_array();
            for (const auto& e : *v.array()) {
                plist_t item = fromValue(e, bad, depth + 1, xml);
                if (!item) {
                    // Appended items belong to the array, so this frees them too.
                    plist_free(a);
                    return nullptr;
                }
                plist_array_append_item(a, item);
            }
            return a;
        }
        case ValueType::Dictionary: {
            // Must come before the general case, or a UID would be written as an ordinary one-key
            // dictionary.
            if (auto uid = propertyListUID(v)) return plist_new_uid(*uid);
            plist_t d = plist_new_dict();
            for (const auto& [k, e] : *v.dictionary()) {
                if (xml && !isXMLText(k)) {
                    bad = "a key XML cannot hold";
                    plist_free(d);
                    return nullptr;
                }
                plist_t item = fromValue(e, bad, depth + 1, xml);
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
    // The key must stand alone: a dictionary with "CF$UID" and a second key stays an ordinary
    // dictionary.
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
    // The size check above allows at most 268435456 bytes, so the narrowing loses nothing.
    uint32_t n = static_cast<uint32_t>(bytes.size());
    // This text stands when neither reader runs, as for input that starts with "{".
    std::string why = "not a property list";
    std::optional<Value> out;
    if (plist_is_binary(p, n)) {
        out = readBinaryPropertyList(bytes.data(), bytes.size(), &why);
    } else {
        // Only XML is accepted besides the binary form: look for the start of markup.
        size_t i = 0;
        while (i < bytes.size() && isspace(bytes[i])) ++i;
        // Steps over a UTF-8 byte order mark. The index serves only this test; the XML reader is
        // given the bytes from the very start.
        if (i + 3 < bytes.size() && (bytes[i] == 0xEF && bytes[i + 1] == 0xBB && bytes[i + 2] == 0xBF)) i += 3;
        if (i < bytes.size() && bytes[i] == '<') out = readXMLPropertyList(p, n, &why);
    }
    if (!out) QFSetError(error, parseError(why));
    return out;
}

std::optional<Value> propertyListFromFile(const std::string& path, QFError* error) {
    auto bytes = readFile(path, kMaxPropertyListBytes, error);
    if (!bytes) return std::nullopt;
    return propertyListFromData(*bytes, error);
}

std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, QFError* error) {
    std::string bad;
    plist_t root = fromValue(value, bad, 0, format == PropertyListFormat::XML);
    if (!root) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 3851, "Property list invalid for format (" + bad + ")"));
        return std::nullopt;
    }
    // Frees the whole tree on each return below; the serialised buffer is separate and is freed by
    // hand.
    PlistPtr holder(root);
    // Starts null because the check after the conversion relies on this pointer, not on a status
    // code.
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
    // Copied into a Data first, because libplist allocated the buffer and it is released just
    // below.
    Data d(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    free(out);
    return d;
}

bool writePropertyListToFile(const Value& value, const std::string& path, PropertyListFormat format, QFError* error) {
    auto data = dataFromPropertyList(value, format, error);
    // When serialising fails nothing is written, so a file already at the path stays as it was.
    return data && writeFileAtomically(path, data->data(), data->size(), error);
}

int openRegularFile(const std::string& path, QFError* error) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the flag is dropped again once the file is known to be
    // a regular one, on which it changes nothing.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        QFSetError(error, QFError("NSPOSIXErrorDomain", e, "Cannot read " + path + ": " + strerror(e)));
        return -1;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one that will be
    // read even if the path is replaced meanwhile. Symbolic links are followed, so a link to a
    // regular file passes.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        QFSetError(error, QFError("NSPOSIXErrorDomain", EINVAL, "Not a regular file: " + path));
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<Data> readFile(const std::string& path, size_t maxBytes, QFError* error) {
    int fd = openRegularFile(path, error);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        QFSetError(error, QFError("NSPOSIXErrorDomain", EFBIG, "Not a readable file of acceptable size: " + path));
        return std::nullopt;
    }
    Data d(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // One read may return less than asked for, so the loop goes on until the buffer is full. A
    // file that shrank since fstat ends it early and the resize below trims the rest; bytes added
    // since then are not read.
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
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    std::string tmp = path + ".tmp-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer;
    // afterwards name holds the real temporary path.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    // Takes the error number as an argument because close and unlink can change errno; callers
    // save it before cleaning up.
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
            // A write that returns 0 need not set errno, so EIO stands in when it is zero.
            int e = errno ? errno : EIO;
            close(fd);
            unlink(name.data());
            return fail(e);
        }
        // After a partial write the rest follows: if 4 of 10 bytes went out, the next call starts
        // at byte 4 with 6 left.
        p += w;
        left -= static_cast<size_t>(w);
    }
    // mkstemp creates the file with mode 0600. Unlike a mode given to open, this one is not
    // reduced by the umask, and setting it before the rename means the file appears at its path
    // with its final permissions.
    fchmod(fd, mode);
    // The flush has to precede the rename, or a power loss could leave the new name on incomplete
    // contents. The result of close counts too, since some file systems report a delayed write
    // error only there.
    if ((durable && fsync(fd) != 0) || close(fd) != 0) {
        int e = errno;
        unlink(name.data());
        return fail(e);
    }
    // Replaces an existing file in one step: a reader that has the old one open keeps its
    // contents, and if the rename fails the old file is untouched.
    if (rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        unlink(name.data());
        return fail(e);
    }
    return true;
}

}  // namespace plat
