// XML property lists read with libxml2's pull parser into values, with an explicit stack of open collections.
#include "platform/XmlPropertyListReader.h"

#include <libxml/xmlreader.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/BinaryPropertyListReader.h"

namespace plat {

namespace {

// The deepest element nesting of XML text, counted without parsing it (comments, processing instructions, CDATA
// and declarations are skipped); stops counting once `limit` is passed.
int xmlNestingDepth(const char* p, size_t n, int limit) {
    // An end mark that is not found gives n, so unterminated markup ends the scan instead of
    // running past the buffer.
    auto skipPast = [&](size_t from, std::string_view end) {
        std::string_view rest(p + from, n - from);
        size_t at = rest.find(end);
        return at == std::string_view::npos ? n : from + at + end.size();
    };
    int depth = 0, deepest = 0;
    size_t i = 0;
    while (i < n && deepest <= limit) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        std::string_view tag(p + i, n - i);
        if (tag.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (tag.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (tag.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (tag.starts_with("<!")) {
            i = skipPast(i + 2, ">");
        } else {
            // end is one past the '>', so p[end - 2] is the character before it. A '/' there means
            // the element closes itself and leaves the depth alone.
            size_t end = skipPast(i + 1, ">");
            bool closing = tag.starts_with("</");
            bool empty = end >= 2 && end <= n && p[end - 2] == '/';
            if (closing) {
                // Clamped at zero, so stray closing tags cannot make later nesting look shallower
                // than it is. Whether tags match is left to Builder::end.
                depth = std::max(0, depth - 1);
            } else if (!empty) {
                deepest = std::max(deepest, ++depth);
            }
            i = end;
        }
    }
    return deepest;
}

// Just the four characters XML counts as white space; std::isspace would also take vertical tabs
// and form feeds.
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isXMLSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXMLSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be used up. Negative numbers go through strtoll and the rest through
// strtoull, so 18446744073709551615 is accepted and comes back as the signed value -1. errno is
// cleared first because the conversions set it on overflow but never reset it.
std::optional<Value> integerValue(std::string_view text) {
    std::string s(trimmed(text));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    if (s[0] == '-') {
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno || *end) return std::nullopt;
        return Value(Number::fromInt64(v));
    }
    // Values above the signed range keep their bits, as in the binary form.
    unsigned long long v = std::strtoull(s.c_str() + (s[0] == '+'), &end, 10);
    // A lone plus sign leaves end at the terminating zero, so only the pointer comparison catches
    // it.
    if (errno || *end || s.c_str() + (s[0] == '+') == end) return std::nullopt;
    return Value(Number::fromInt64(static_cast<int64_t>(v)));
}

std::optional<Value> realValue(std::string_view text) {
    std::string s(trimmed(text));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // This also covers text without a number: s is not empty, so when strtod converts nothing, end
    // stays on the first character.
    if (*end) return std::nullopt;
    return Value(v);
}

// "2011-03-04T05:06:07Z", always in UTC.
std::optional<Value> dateValue(std::string_view text) {
    std::string s(trimmed(text));
    // used starts at 0 because sscanf returns 6 once the seconds are read, whether or not the Z
    // follows. %n is stored only after the Z matched, so a missing Z leaves 0 and trailing
    // characters leave a count below the size; both are refused.
    int year, month, day, hour, minute, second, used = 0;
    if (std::sscanf(s.c_str(), "%d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != static_cast<int>(s.size()) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so March 2011 becomes 111 and 2. timegm
    // reads the fields as UTC, where mktime would apply the local time zone.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Value(Date::fromUnixTime(static_cast<double>(timegm(&tm))));
}

// Base64 with any white space between the characters.
std::optional<Value> dataValue(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isXMLSpace(c)) compact += c;
    }
    if (compact.size() % 4 != 0) return std::nullopt;
    // Four characters decode to three bytes. EVP_DecodeBlock writes full groups even for padded
    // input, so the buffer needs this size until the padding is cut.
    Data out(compact.size() / 4 * 3);
    int n = compact.empty() ? 0
                            : EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                              static_cast<int>(compact.size()));
    if (n < 0) return std::nullopt;
    // The decoded count includes the zero bytes made from padding: "TWE=" gives n = 3 and keeps 2
    // bytes, "TQ==" keeps 1.
    size_t padding = compact.ends_with("==") ? 2 : compact.ends_with("=") ? 1 : 0;
    out.resize(static_cast<size_t>(n) - padding);
    return Value(std::move(out));
}

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// One open element: a collection being filled, or a leaf collecting its text.
struct Open {
    enum Kind { Array, Dictionary, Leaf } kind;
    std::string tag;
    // Qualified because inside this struct the plain names Array and Dictionary mean the
    // enumerators above.
    plat::Array array;
    plat::Dictionary dictionary;
    std::optional<std::string> key;  // a dictionary's key waiting for its value
    std::string text;
};

// Turns the reader's flat run of events into one value. start pushes an Open, text fills the
// innermost leaf, and end pops the finished element and hands its value to the one below it, or
// makes it the root. A method that refuses the input returns false, and the caller then stops
// feeding events. The string behind why must outlive the builder.
class Builder {
public:
    explicit Builder(std::string* why) : why_(why) {}

    bool start(std::string_view tag, bool empty) {
        if (tag == "plist") {
            // plist is never pushed, so its content still sees an empty stack and becomes the
            // root. Nothing demands the element: a bare array or dict is read too.
            if (!stack_.empty() || sawPlist_) return fail("misplaced <plist>");
            sawPlist_ = true;
            return true;
        }
        if (tag == "array" || tag == "dict") {
            // Counts the collections open at this moment, since end lowers it again; siblings do
            // not add up.
            if (++collections_ > kMaxPropertyListDepth) return fail("nested too deeply");
            stack_.push_back({tag == "array" ? Open::Array : Open::Dictionary, std::string(tag), {}, {}, {}, {}});
            // libxml2 sends no end event for a self-closing element, so it is closed here;
            // otherwise it would stay on the stack.
            return empty ? end(tag) : true;
        }
        static constexpr std::string_view kLeaves[] = {"key", "string", "integer", "real", "date", "data", "true",
                                                       "false"};
        if (std::find(std::begin(kLeaves), std::end(kLeaves), tag) == std::end(kLeaves)) {
            return fail("unknown element <" + std::string(tag) + ">");
        }
        // Catches a leaf inside a leaf. A collection inside a leaf is pushed above and refused
        // when it closes, by the parent check in attach.
        if (!stack_.empty() && stack_.back().kind == Open::Leaf) return fail("element inside a value");
        stack_.push_back({Open::Leaf, std::string(tag), {}, {}, {}, {}});
        return empty ? end(tag) : true;
    }

    bool text(std::string_view t) {
        if (!stack_.empty() && stack_.back().kind == Open::Leaf) {
            // Appended, because one element's text can arrive in several nodes, for example around
            // a CDATA section.
            stack_.back().text += t;
            return true;
        }
        return trimmed(t).empty() || fail("text outside a value");
    }

    bool end(std::string_view tag) {
        if (tag == "plist") return stack_.empty() || fail("unclosed element");
        if (stack_.empty() || stack_.back().tag != tag) return fail("mismatched </" + std::string(tag) + ">");
        // Taken off the stack first, so that stack_.back() below is the parent. The move must
        // precede the pop, which destroys the element.
        Open open = std::move(stack_.back());
        stack_.pop_back();
        // A key makes no value: its text waits in the enclosing dictionary. Two keys in a row are
        // refused, as is a key in an array or at the top. An empty key still counts, because the
        // optional then holds an empty string rather than nothing.
        if (open.kind == Open::Leaf && open.tag == "key") {
            if (stack_.empty() || stack_.back().kind != Open::Dictionary || stack_.back().key) {
                return fail("misplaced <key>");
            }
            stack_.back().key = std::move(open.text);
            return true;
        }
        std::optional<Value> value;
        switch (open.kind) {
            case Open::Array:
                --collections_;
                value = Value(std::move(open.array));
                break;
            case Open::Dictionary:
                --collections_;
                if (open.key) return fail("key without a value");
                value = Value(std::move(open.dictionary));
                break;
            case Open::Leaf:
                value = leaf(open.tag, open.text);
                if (!value) return fail("bad <" + open.tag + "> value");
                break;
        }
        return attach(std::move(*value));
    }

    // Call it once, after the last event, because the root is moved out. An empty plist fails
    // here.
    std::optional<Value> finish() {
        if (!stack_.empty()) {
            fail("unclosed element");
            return std::nullopt;
        }
        if (!root_) fail("no value");
        return std::move(root_);
    }

    // Keeps the first reason given, and returns false so that callers can return the call itself.
    bool fail(std::string why) {
        if (!failed_) *why_ = std::move(why);
        failed_ = true;
        return false;
    }

private:
    static std::optional<Value> leaf(const std::string& tag, const std::string& text) {
        if (tag == "string") return Value(text);
        if (tag == "integer") return integerValue(text);
        if (tag == "real") return realValue(text);
        if (tag == "date") return dateValue(text);
        if (tag == "data") return dataValue(text);
        // Only true and false are left here, since start admits no other leaf and end deals with
        // key itself. They may hold nothing but white space.
        if (!trimmed(text).empty()) return std::nullopt;
        return Value(tag == "true");
    }

    bool attach(Value value) {
        if (stack_.empty()) {
            if (root_) return fail("more than one top value");
            root_ = std::move(value);
            return true;
        }
        Open& parent = stack_.back();
        if (parent.kind == Open::Array) {
            parent.array.push_back(std::move(value));
            return true;
        }
        if (parent.kind != Open::Dictionary || !parent.key) return fail("dictionary value without a key");
        // A repeated key replaces the earlier value. Moving from the optional leaves it engaged,
        // so without the reset the next key would be refused as misplaced.
        parent.dictionary.insert_or_assign(std::move(*parent.key), std::move(value));
        parent.key.reset();
        return true;
    }

    std::string* why_;
    bool failed_ = false;
    bool sawPlist_ = false;
    int collections_ = 0;
    std::vector<Open> stack_;
    std::optional<Value> root_;
};

}  // namespace

std::optional<Value> readXMLPropertyList(const char* text, size_t length, std::string* why) {
    // The <plist> element and a key or string element around leaves add two levels to the collections' nesting.
    if (xmlNestingDepth(text, length, kMaxPropertyListDepth + 2) > kMaxPropertyListDepth + 2) {
        *why = "nested too deeply";
        return std::nullopt;
    }
    // xmlReaderForMemory takes the length as an int, so larger input must stop before the cast.
    if (length > static_cast<size_t>(INT32_MAX)) {
        *why = "too large";
        return std::nullopt;
    }
    // No network, no external DTD, entities left unexpanded (an entity reference is refused below); large text
    // values are allowed, the whole input being bounded by the caller.
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(text, static_cast<int>(length), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) {
        *why = "not a property list";
        return std::nullopt;
    }
    std::string reason;
    Builder builder(&reason);
    int status;
    bool ok = true;
    while (ok && (status = xmlTextReaderRead(reader.get())) == 1) {
        // The local name leaves out any namespace prefix, so prefixes play no part in matching
        // elements.
        auto name = [&] { return std::string_view(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()))); };
        switch (xmlTextReaderNodeType(reader.get())) {
            case XML_READER_TYPE_ELEMENT:
                ok = builder.start(name(), xmlTextReaderIsEmptyElement(reader.get()) == 1);
                break;
            case XML_READER_TYPE_END_ELEMENT:
                ok = builder.end(name());
                break;
            // Blank nodes go to the builder as well: inside a string element they are part of the
            // value, and between elements text ignores them.
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
                const xmlChar* v = xmlTextReaderConstValue(reader.get());
                ok = builder.text(v ? reinterpret_cast<const char*>(v) : "");
                break;
            }
            case XML_READER_TYPE_COMMENT:
            case XML_READER_TYPE_PROCESSING_INSTRUCTION:
            case XML_READER_TYPE_DOCUMENT_TYPE:
            case XML_READER_TYPE_XML_DECLARATION:
                break;
            default:
                ok = builder.fail("unsupported XML content");
                break;
        }
    }
    // status is 0 at the end of the document and negative after a parse error. When the builder
    // has refused something, its own reason stands.
    if (ok && status != 0) ok = builder.fail("not well-formed XML");
    std::optional<Value> value = ok ? builder.finish() : std::nullopt;
    // Written only on failure; on success the caller's string keeps what it had.
    if (!value) *why = reason.empty() ? "not a property list" : reason;
    return value;
}

}  // namespace plat
