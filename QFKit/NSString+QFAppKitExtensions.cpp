// String helpers.
#include "QFKit/NSString+QFAppKitExtensions.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "platform/Uuid.h"

namespace {

// Escapes, filters, cuts, compares and formats UTF-8 text, with a few helpers for file names,
// notifications and booleans. Work that concerns only ASCII characters runs directly on the bytes,
// because an ASCII byte never occurs inside a longer UTF-8 sequence; work that counts characters
// or folds case goes through UTF-16 and back. The escaping functions share one encoder with
// different sets of allowed bytes, and the fixed substitutions run through
// replaceEveryOccurrenceOfString, which is the one function that changes its argument in place.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isQueryAllowed(unsigned char c) {
    return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so "é" (C3 A9) becomes "%C3%A9". None of the sets used here allows "%", so
// text that is already escaped is escaped again: "%20" becomes "%2520".
template <class Allowed>
std::string percentEscaped(std::string_view s, Allowed allowed) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // The unsigned value keeps bytes from 128 up positive; as a negative char they would index
        // outside kHex. For 0xE9 the two lookups are 14 and 9, giving "E9".
        auto c = static_cast<unsigned char>(ch);
        if (allowed(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The rules run one after another over the whole text, so a later rule also sees what earlier ones
// inserted. Their order matters when a replacement contains a later search text.
std::string replacingAll(std::string_view s, std::initializer_list<std::pair<std::string_view, std::string_view>> rules) {
    std::string out(s);
    for (const auto& [from, to] : rules) replaceEveryOccurrenceOfString(out, from, to);
    return out;
}

// Gives one part more than there are separators, including empty ones: "a&&b" at "&" gives "a", ""
// and "b". The result therefore has at least one part. The parts are views into `s` and must not
// outlive its text; the separator must not be empty, or the search would not advance.
std::vector<std::string_view> splitAt(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(separator, start)) != std::string_view::npos; start = at + separator.size())
        parts.push_back(s.substr(start, at - start));
    parts.push_back(s.substr(start));
    return parts;
}

std::u16string folded(std::u16string_view s) {
    std::u16string out(s);
    // Simple folding maps one unit to one unit, so the result has the length of the input and
    // positions found in it also hold for the original text. "ß" stays one unit and does not
    // become "ss". Surrogates map to themselves, so letters outside the basic plane keep their
    // case.
    for (auto& u : out) u = static_cast<char16_t>(u_foldCase(u, U_FOLD_CASE_DEFAULT));
    return out;
}

// `keep` is asked about single UTF-16 units, so the two halves of a surrogate pair are judged
// separately.
template <class Keep>
std::string filterUnits(std::string_view s, Keep keep) {
    std::u16string u = plat::toUTF16(s);
    std::u16string out;
    out.reserve(u.size());
    for (char16_t c : u)
        if (keep(c)) out += c;
    return plat::toUTF8(out);
}

}  // namespace

std::string UUID() { return plat::newUUIDString(); }

std::string stringByAddingURLPercentEscapes(std::string_view s) { return percentEscaped(s, isQueryAllowed); }

std::string stringByAddingURLPercentEscapesIncludingReservedCharacters(std::string_view s) {
    return percentEscaped(s, [](unsigned char c) { return isQueryAllowed(c) || c == '#' || c == '[' || c == ']'; });
}

namespace qf {
std::string urlComponentEscaped(std::string_view s) { return percentEscaped(s, isUnreserved); }
}  // namespace qf

std::optional<std::string> stringByReplacingURLPercentEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist: "%41" passes with i + 2 = 2 and size 3, while "%4" fails with 2
        // and 2.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes: "%C3"
    // alone is rejected, "%C3%A9" is accepted.
    if (!plat::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string stringByAddingMailtoSavePercentEscapes(std::string_view s) {
    return replacingAll(s, {{"&", "%26"}, {":", "%3A"}, {"?", "%3F"}, {"=", "%3D"}});
}

std::string stringByRemovingCSVUnsafeCharacters(std::string_view s) {
    return replacingAll(s, {{",", "_"}, {"\"", "''"}, {"\t", "    "}, {";", "_"}, {"\r", ""}, {"\n", ""}});
}

std::string stringByEscapingForbiddenAppleScriptCharacters(std::string_view s) {
    // Backslashes must be doubled first. In the other order, the backslash put before a quote
    // would itself be doubled and the quote would no longer be escaped.
    return replacingAll(s, {{"\\", "\\\\"}, {"\"", "\\\""}});
}

std::string cdataString(std::string_view s) {
    // Splitting at "]]" keeps the section end mark "]]>" out of the content. "a]]>b" becomes
    // "<![CDATA[a]]>", then "]]", then "<![CDATA[>b]]>". Empty pieces get no section.
    auto pieces = splitAt(s, "]]");
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].empty()) out += plat::format("<![CDATA[%@]]>", pieces[i]);
        if (i + 1 < pieces.size()) out += "]]";
    }
    return out;
}

std::string stringByUnwrappingCData(std::string_view s) {
    std::string out;
    // Each piece after the first begins inside a section, so its part before "]]>" is content and
    // the part after it is plain text; both are kept. The pieces "a]]>]]" and "b]]>" thus join to
    // "a]]b", which undoes cdataString.
    for (auto piece : splitAt(s, "<![CDATA[")) {
        if (piece.empty()) continue;
        auto parts = splitAt(piece, "]]>");
        // Three parts mean two end marks after one start mark, so it is unclear where the section
        // ends. Whatever has been collected is dropped and the input is returned.
        if (parts.size() >= 3) {
            plat::logf("cannot unwrap cdata string '%@', will return original", s);
            return std::string(s);
        }
        for (auto part : parts) out += part;
    }
    return out;
}

std::string stringFormattedForRTF(std::string_view s) {
    std::string out;
    // Runs over UTF-16 units, so a character above U+FFFF yields two escapes, one for each
    // surrogate.
    for (char16_t c : plat::toUTF16(s)) {
        if (c >= 128)
            out += plat::format("\\uc0\\u%04d", static_cast<unsigned>(c));
        else if (c == '\n')
            out += "\n\\\n";
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string sanitizedFileNameString(std::string_view s) {
    std::string out;
    for (char c : s)
        if (std::string_view("/\\?%*|\"<>").find(c) == std::string_view::npos) out += c;
    return out;
}

std::string stringByRemovingControlCharacters(std::string_view s) {
    std::u16string u = plat::toUTF16(s);
    std::u16string out;
    for (size_t i = 0; i < u.size();) {
        UChar32 c;
        size_t start = i;
        // Reads a whole code point and moves i past it, so surrogate pairs are classified as one
        // character and copied or dropped together.
        U16_NEXT(u.data(), i, u.size(), c);
        int8_t type = u_charType(c);
        // Line feed and carriage return are control characters too and need the explicit
        // exception. A tab has none and is removed.
        if (c == '\n' || c == '\r' || (type != U_CONTROL_CHAR && type != U_FORMAT_CHAR))
            out.append(u, start, i - start);
    }
    return plat::toUTF8(out);
}

std::string stringByRemovingCharactersInSet(std::string_view s, std::u16string_view set) {
    return filterUnits(s, [set](char16_t c) { return set.find(c) == std::u16string_view::npos; });
}

std::string stringByRemovingEverythingExceptCharactersInSet(std::string_view s, std::u16string_view set) {
    return filterUnits(s, [set](char16_t c) { return set.find(c) != std::u16string_view::npos; });
}

std::string stringByRemovingEverythingExceptlowercaseASCIILetters(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= 'a' && c <= 'z') out += c;
    return out;
}

std::string stringByAppendingURLComponent(std::string_view s, std::string_view component) {
    std::string out(s);
    // Looks only at the end of the receiver: an empty one gives "/component", and a component that
    // starts with "/" after a receiver ending in "/" leaves two slashes. The component is not
    // escaped.
    if (out.empty() || out.back() != '/') out += '/';
    return out + std::string(component);
}

std::string stringByAppendingURLParametersFromDictionary(std::string_view s, const plat::Dictionary& parameters) {
    if (parameters.empty()) return std::string(s);
    std::string out(s);
    out += '?';
    bool first = true;
    for (const auto& [key, value] : parameters) {
        if (!first) out += '&';
        first = false;
        // Escaping with the unreserved set means that the only bare "&" and "=" among the
        // parameters are the separators added here.
        out += plat::format("%@=%@", qf::urlComponentEscaped(key), qf::urlComponentEscaped(value.description()));
    }
    return out;
}

plat::Dictionary URLParameters(std::string_view s) {
    plat::Dictionary result;
    for (auto piece : splitAt(s, "&")) {
        auto parts = splitAt(piece, "=");
        if (parts.size() == 1) {
            result[std::string(parts[0])] = plat::Value(std::string());
            continue;
        }
        auto key = stringByReplacingURLPercentEscapes(parts[0]);
        auto value = stringByReplacingURLPercentEscapes(parts[1]);
        // A part that cannot be decoded is kept as written, so "a=%zz" gives the value "%zz"
        // instead of losing the parameter.
        result[key.value_or(std::string(parts[0]))] = plat::Value(value.value_or(std::string(parts[1])));
    }
    return result;
}

bool isEqualToStringIgnoringCase(std::string_view a, std::string_view b) {
    return plat::lowercaseString(a) == plat::lowercaseString(b);
}

bool hasPrefixCaseInsensitive(std::string_view s, std::string_view prefix) {
    if (prefix.empty()) return true;
    std::u16string u = plat::toUTF16(s), p = plat::toUTF16(prefix);
    if (p.size() > u.size()) return false;
    // Comparing the first p.size() units is enough because folding does not change lengths.
    return folded(std::u16string_view(u).substr(0, p.size())) == folded(p);
}

int compareByLocalizedStringValue(std::string_view a, std::string_view b) {
    const auto& bundle = plat::Bundle::mainBundle();
    return plat::caseInsensitiveCompare(bundle.localizedStringForKey(std::string(a)),
                                        bundle.localizedStringForKey(std::string(b)));
}

bool containsHTML(std::string_view s) {
    std::string lower = plat::lowercaseString(s);
    // The tags are searched without the closing ">", so that tags with attributes such as "<body
    // class=..." are found as well.
    return lower.find("<html") != std::string::npos || lower.find("<body") != std::string::npos ||
           lower.find("<script") != std::string::npos;
}

std::string substringWithoutTrailingString(std::string_view s, std::string_view suffix) {
    // An empty suffix would match forever without shortening the text, so the loop must not see
    // one.
    if (suffix.empty()) return std::string(s);
    while (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix)
        s.remove_suffix(suffix.size());
    return std::string(s);
}

std::vector<std::string> substringsOfLength(std::string_view s, uint64_t length) {
    QF_PARAM_ASSERT(length >= 1);
    std::u16string u = plat::toUTF16(s);
    std::vector<std::string> pieces;
    // substr shortens the last piece by itself: "abcde" with length 2 gives "ab", "cd" and "e". An
    // empty text gives no pieces. A length of 0 would never advance, hence the precondition.
    for (size_t i = 0; i < u.size(); i += length) pieces.push_back(plat::toUTF8(std::u16string_view(u).substr(i, length)));
    return pieces;
}

void replaceEveryOccurrenceOfString(std::string& s, std::string_view target, std::string_view replacement,
                                    uint32_t options) {
    // An empty target would be found at the same position again and again, and the loops below
    // would not end.
    if (target.empty()) return;
    if (!(options & kQFCaseInsensitiveSearch)) {
        std::string out;
        size_t start = 0;
        // The search reads `s` while the result grows in `out`, so inserted text is not searched
        // again: replacing "a" with "aa" in "aba" gives "aabaa" and ends.
        for (size_t at; (at = s.find(target, start)) != std::string::npos; start = at + target.size()) {
            out.append(s, start, at - start);
            out += replacement;
        }
        out.append(s, start, std::string::npos);
        s = std::move(out);
        return;
    }
    std::u16string u = plat::toUTF16(s), key = folded(plat::toUTF16(target)), with = plat::toUTF16(replacement);
    // Matches are found in the folded copy but cut from `u`, so text between them keeps its letter
    // case. This relies on folded() preserving positions.
    std::u16string hay = folded(u), out;
    size_t start = 0;
    for (size_t at; (at = hay.find(key, start)) != std::u16string::npos; start = at + key.size()) {
        out.append(u, start, at - start);
        out += with;
    }
    out.append(u, start, std::u16string::npos);
    s = plat::toUTF8(out);
}

std::string stringByReplacingEveryOccurrenceOfString(std::string_view s, std::string_view target,
                                                     std::string_view replacement, uint32_t options) {
    std::string out(s);
    replaceEveryOccurrenceOfString(out, target, replacement, options);
    return out;
}

std::string nextAvailablePathByAppendingNumber(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // The dot must lie inside the last path component, neither first nor last in it. "dir.d/file",
    // ".profile" and "name." therefore count as having no extension, and the number goes at the
    // very end.
    bool hasExtension = dot != std::string::npos && dot > nameStart && dot + 1 < path.size();
    std::string stem = hasExtension ? path.substr(0, dot) : path;
    std::string extension = hasExtension ? path.substr(dot) : std::string();
    for (int n = 2; n <= 9999; ++n) {
        std::string candidate = plat::format("%@ %d", stem, n) + extension;
        // lstat does not follow links, so a symbolic link whose target is missing still counts as
        // an existing name.
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0) return candidate;
    }
    return {};
}

std::string currencyCodeToSymbol(std::string_view code) {
    if (code == "EUR") return "\u20AC";
    if (code == "USD") return "$";
    return "\u00A4";
}

std::string currencyValue(std::string_view s, const std::string& decimalSeparator) {
    std::u16string u = plat::toUTF16(s);
    // Two units or fewer leave nothing before the decimal separator, so the number is rewritten
    // with at least three digits: "5" becomes "005" and then "0" and "05". This also keeps size()
    // - 2 below from wrapping around. Longer texts are cut as they stand, without being parsed.
    if (u.size() <= 2)
        u = plat::toUTF16(plat::format("%.3ld", static_cast<long>(plat::Value(std::string(s)).int64Value())));
    std::string head = plat::toUTF8(std::u16string_view(u).substr(0, u.size() - 2));
    std::string tail = plat::toUTF8(std::u16string_view(u).substr(u.size() - 2));
    return plat::format("%@%@%@", head, decimalSeparator, tail);
}

std::string currencyValue(std::string_view s) { return currencyValue(s, plat::decimalSeparator()); }

std::string shortenedStringWithEllipsisForDrawingInRect(std::string_view s, double width, float fontSize,
                                                        const QFTextMeasure& measure) {
    if (measure(s, fontSize).width <= width) return std::string(s);
    std::u16string u = plat::toUTF16(s);
    while (!u.empty()) {
        u.pop_back();
        // When the unit just removed was the second half of a surrogate pair, its first half must
        // go too, or the text would end in half a character.
        if (!u.empty() && U16_IS_LEAD(u.back())) u.pop_back();
        std::string candidate = plat::toUTF8(u) + "\u2026";
        // The ellipsis is measured together with the text. The last candidate is the ellipsis
        // alone; if even that is too wide, the loop ends and the result is empty.
        if (measure(candidate, fontSize).width <= width) return candidate;
    }
    return {};
}

float fontSizeForDrawinginRect(std::string_view s, double width, double height, float maxSize,
                               const QFTextMeasure& measure) {
    float size = maxSize;
    // From 12 the sizes tried are 12, 11.5 and so on down to 0.5. If none fits, the result is 0,
    // and other starting sizes can end below zero, so callers must expect a size that cannot be
    // drawn. A maxSize of 0.0001 or less is returned without measuring.
    while (size > 0.0001f) {
        QFTextSize m = measure(s, size);
        if (m.width <= width && m.height <= height) return size;
        size -= 0.5f;
    }
    return size;
}

plat::ObserverToken observeObject(const std::string& name, const void* object,
                                  std::function<void(const plat::Notification&)> block) {
    return plat::NotificationCenter::defaultCenter().addObserver(name, object, std::move(block));
}

plat::ObserverToken observeUsingBlock(const std::string& name, std::function<void(const plat::Notification&)> block) {
    // A null object stands for any sender.
    return observeObject(name, nullptr, std::move(block));
}

plat::Number numberWithBoolByInterpretingString(const std::optional<std::string>& s, bool defaultBool) {
    // Nil and empty text give NO even when defaultBool is YES; the default applies only to text
    // that is present but not recognised, such as "maybe".
    if (!s || s->empty()) return plat::Number::fromBool(false);
    std::string lower = plat::lowercaseString(*s);
    bool result = defaultBool;
    if (lower == "false") result = false;
    if (lower == "true") result = true;
    if (lower == "no") result = false;
    if (lower == "yes") result = true;
    if (*s == "0") result = false;
    if (*s == "1") result = true;
    return plat::Number::fromBool(result);
}
