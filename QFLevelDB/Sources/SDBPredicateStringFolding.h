// Text comparison under the predicate options: case folding and diacritic folding through ICU, literal and
// localized string order, and whole-string regular-expression matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sdb {

/// The text folded for comparison: with SDBCaseInsensitivePredicateOption Unicode case folding ("Straße" and
/// "STRASSE" fold alike), with SDBDiacriticInsensitivePredicateOption every non-spacing mark removed after canonical
/// decomposition ("café" becomes "cafe"). Without options the text is returned unchanged. Invalid UTF-8 is folded
/// as far as ICU reads it (bad bytes become U+FFFD).
std::string foldedString(std::string_view text, uint64_t options);
/// The same into `out`, replacing its contents and reusing its storage (no allocation for ASCII text once `out` is
/// large enough).
void foldString(std::string_view text, uint64_t options, std::string& out);

/// Where foldedTextHas looks for the part.
enum class TextPlace { Start, End, Anywhere };
/// Whether the folded `part` stands at that place of the folded `text` (an empty part everywhere). Texts in ASCII
/// are compared in place, with no folded copy.
bool foldedTextHas(std::string_view text, std::string_view part, uint64_t options, TextPlace place);

/// -1, 0 or 1: the folded texts in code-point order (UTF-8 byte order).
int compareStrings(std::string_view a, std::string_view b, uint64_t options);

/// -1, 0 or 1 by the current locale's collation (ICU Collator, one per thread; the root collation under the C or
/// POSIX locale); `caseInsensitive` compares at secondary strength.
int localizedCompareStrings(std::string_view a, std::string_view b, bool caseInsensitive);

/// Whether the whole text matches the ICU regular expression; a pattern that does not compile matches nothing.
bool stringMatchesPattern(std::string_view text, std::string_view pattern, uint64_t options);

}  // namespace sdb
