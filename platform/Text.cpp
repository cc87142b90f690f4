// Unicode helpers on ICU.
#include "platform/Text.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace plat {

namespace {
// Most helpers here turn UTF-8 into an ICU string, which holds UTF-16, let ICU do the work and
// convert the result back. The validity check and the shortening work on the bytes themselves.
icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past one whole sequence and makes c negative when it is ill-formed, so the first
        // bad sequence ends the scan.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string shortenedForDisplay(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[cut] is in range because the text is longer than maxBytes. With "aé" (3 bytes) and a
    // limit of 2, text[2] is a continuation byte, so cut drops to 1 and the result is "a…". The
    // ellipsis adds 3 bytes beyond the limit.
    size_t cut = maxBytes;
    // Back up over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::u16string toUTF16(std::string_view utf8Text) {
    icu::UnicodeString u = unicode(utf8Text);
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

std::string toUTF8(std::u16string_view utf16) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    return utf8(u);
}

// A character above U+FFFF counts as 2, though it takes 4 bytes in UTF-8.
size_t utf16Length(std::string_view utf8Text) { return static_cast<size_t>(unicode(utf8Text).length()); }

// The root locale keeps results the same on every machine: "I" becomes "i" even under a Turkish
// default.
std::string lowercaseString(std::string_view text) { return utf8(unicode(text).toLower(icu::Locale::getRoot())); }
std::string uppercaseString(std::string_view text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }
// Folding can change the length: "ß" becomes "ss".
std::string foldedString(std::string_view text) { return utf8(unicode(text).foldCase()); }

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    int8_t r = unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

std::string decimalSeparator(const std::string& locale) {
    // Must start as success, since ICU calls do nothing when handed a failed status.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    icu::DecimalFormatSymbols symbols(loc, status);
    if (U_FAILURE(status)) return ".";
    std::string out = utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    return out.empty() ? "." : out;
}

}  // namespace plat
