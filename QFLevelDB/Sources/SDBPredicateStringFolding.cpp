// ICU-backed folding, ordering and matching of predicate texts.
#include "QFLevelDB/Sources/SDBPredicateStringFolding.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "QFLevelDB/Sources/SDBPredicate.h"

namespace sdb {

namespace {

// Eight bytes at a time: evaluations test every stored text of a class.
bool isASCII(std::string_view text) {
    // An ASCII byte has its top bit clear, so one AND with this mask tests eight bytes together.
    // In "é", stored as C3 A9, both bytes have the bit set.
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        // The text may start at any address, so the word is copied out instead of read through a
        // cast pointer. Byte order does not matter, since the mask is the same for each byte.
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits) return false;
    }
    // At most seven bytes are left here. An empty text skips both loops and counts as ASCII.
    for (; n > 0; ++p, --n) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

// Works by decomposing, dropping marks and composing again: "é" (U+00E9) splits into "e" and
// U+0301, and only the "e" is kept. A letter without a canonical decomposition, such as "ø", stays
// as it is. If ICU fails before the marks are dropped, the text comes back unchanged.
icu::UnicodeString removingDiacritics(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // A character above U+FFFF takes two UTF-16 units, so the step is 1 or 2. A fixed step of
        // 1 would read its second half as a character of its own.
        i += U16_LENGTH(c);
    }
    // Decomposition also splits characters that carry no mark, such as Hangul syllables. Composing
    // puts them back together, so they still match a pattern written in composed form.
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    return U_FAILURE(status) ? stripped : composed;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// `text` must not point into `out`, because `out` is overwritten before `text` is read for the
// ASCII test and the ICU conversion.
void foldString(std::string_view text, uint64_t options, std::string& out) {
    const bool caseless = options & SDBCaseInsensitivePredicateOption;
    const bool diacriticless = options & SDBDiacriticInsensitivePredicateOption;
    out.assign(text);
    if (!caseless && !diacriticless) return;
    if (isASCII(text)) {
        if (caseless) {
            for (char& c : out) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        // With only the diacritic option set, ASCII text is already finished, as it holds no
        // non-spacing marks.
        return;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // With both options "É" becomes "E" and then "e". With case folding alone nothing is
    // normalized, so a composed "é" and an "e" followed by U+0301 stay different.
    if (diacriticless) u = removingDiacritics(u);
    if (caseless) u.foldCase();
    // toUTF8String appends, so the copy assigned at the top must go first.
    out.clear();
    u.toUTF8String(out);
}

std::string foldedString(std::string_view text, uint64_t options) {
    std::string out;
    foldString(text, options, out);
    return out;
}

bool foldedTextHas(std::string_view text, std::string_view part, uint64_t options, TextPlace place) {
    if (part.empty()) return true;
    if (isASCII(text) && isASCII(part)) {
        // ASCII folds byte by byte (case folding lowers A-Z, no letter carries a mark).
        const bool caseless = options & SDBCaseInsensitivePredicateOption;
        auto same = [caseless](char a, char b) {
            if (caseless) {
                if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
                if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
            }
            return a == b;
        };
        // The comparisons below rely on this: a longer part would make them read outside the text.
        // The test holds only for ASCII, as folding can change the length of other texts ("ß"
        // becomes "ss").
        if (part.size() > text.size()) return false;
        switch (place) {
            case TextPlace::Start:
                return std::equal(part.begin(), part.end(), text.begin(), same);
            case TextPlace::End:
                return std::equal(part.begin(), part.end(), text.end() - part.size(), same);
            case TextPlace::Anywhere:
                return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
        }
    }
    // Evaluations test texts by the thousand: the folded copies reuse one pair of buffers per thread.
    thread_local std::string folded;
    thread_local std::string foldedPart;
    // Both folded texts are needed at once, hence two buffers. A part made only of marks folds to
    // nothing under the diacritic option and then matches everywhere.
    foldString(text, options, folded);
    foldString(part, options, foldedPart);
    switch (place) {
        case TextPlace::Start:
            return folded.starts_with(foldedPart);
        case TextPlace::End:
            return folded.ends_with(foldedPart);
        case TextPlace::Anywhere:
            break;
    }
    return folded.find(foldedPart) != std::string::npos;
}

int compareStrings(std::string_view a, std::string_view b, uint64_t options) {
    if (!(options & (SDBCaseInsensitivePredicateOption | SDBDiacriticInsensitivePredicateOption))) {
        // Bytes compare as unsigned values, and a text that is a prefix of the other comes first:
        // "ab" before "abc".
        return sign(a.compare(b));
    }
    // Evaluations compare texts by the thousand: the folded copies reuse one pair of buffers per thread.
    thread_local std::string left;
    thread_local std::string right;
    foldString(a, options, left);
    foldString(b, options, right);
    return sign(left.compare(right));
}

int localizedCompareStrings(std::string_view a, std::string_view b, bool caseInsensitive) {
    thread_local std::unique_ptr<icu::Collator> collator[2];
    // Each strength has its own collator, built on the thread's first use and kept. A later change
    // of the default locale does not reach a collator that already exists.
    auto& c = collator[caseInsensitive ? 1 : 0];
    if (!c) {
        UErrorCode status = U_ZERO_ERROR;
        // A process started under the C or POSIX locale would sort like bytes ("B" before "a"); people expect the
        // language-neutral collation there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        c.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) {
            // The slot stays empty, so the next call tries to create the collator again while this
            // one falls back to byte order.
            c.reset();
            return compareStrings(a, b, caseInsensitive ? uint64_t(SDBCaseInsensitivePredicateOption) : uint64_t(0));
        }
        // Case is a tertiary difference: at secondary strength "a" equals "A", but "e" and "é"
        // still differ.
        c->setStrength(caseInsensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return compareStrings(a, b, 0);
    if (r == UCOL_EQUAL) return 0;
    return r == UCOL_LESS ? -1 : 1;
}

bool stringMatchesPattern(std::string_view text, std::string_view pattern, uint64_t options) {
    UErrorCode status = U_ZERO_ERROR;
    uint32_t flags = (options & SDBCaseInsensitivePredicateOption) ? uint32_t(UREGEX_CASE_INSENSITIVE) : 0u;
    icu::UnicodeString p =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(p, flags, status));
    // The result does not tell a bad pattern from a text that does not match.
    if (U_FAILURE(status) || !compiled) return false;
    icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (options & SDBDiacriticInsensitivePredicateOption) subject = removingDiacritics(subject);
    // The matcher refers to both the compiled pattern and the subject without copying them, so
    // they must outlive it. Declaring it last makes it the first to be destroyed.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    // The pattern must cover the whole text: "b" does not match "abc", while ".*b.*" does.
    // Matching can itself fail, so the status is tested once more afterwards.
    bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

}  // namespace sdb
