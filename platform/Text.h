// Unicode text helpers on ICU shared by the kit and the store: UTF-8 checks, UTF-16 conversion (the platform counts
// string lengths in UTF-16 code units), case mapping and case-insensitive comparison.
#pragma once

#include <string>
#include <string_view>

namespace plat {

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool isValidUTF8(std::string_view bytes);

/// UTF-8 to UTF-16 and back; ill-formed input bytes become U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);
/// The length in UTF-16 code units.
size_t utf16Length(std::string_view utf8);

/// The text cut to at most `maxBytes` bytes of UTF-8 (at a character boundary) with "…" appended when it was cut,
/// for showing values of any size in a log line or a journal.
std::string shortenedForDisplay(std::string_view text, size_t maxBytes);

/// Full Unicode case mapping in the root locale.
std::string lowercaseString(std::string_view text);
std::string uppercaseString(std::string_view text);
/// Case folding: the form in which case-insensitive comparisons are made.
std::string foldedString(std::string_view text);

/// -1, 0 or 1 comparing the case-folded texts code point by code point.
int caseInsensitiveCompare(std::string_view a, std::string_view b);

/// The decimal separator of the locale (the process's default locale when empty), "." when ICU knows none.
std::string decimalSeparator(const std::string& locale = {});

}  // namespace plat
