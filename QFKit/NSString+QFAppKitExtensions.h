// The kit's string vocabulary: UUID strings, escaping for URLs, mail links, CSV, AppleScript, XML and RTF, URL
// parameter strings, case-insensitive tests, cutting and replacing, money display, text fitting, and observers
// keyed by a notification name. "Character" means one UTF-16 code unit, as the platform counts string lengths.
// Drawing itself has no place in a service without a screen: the fitting searches take a measuring function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

/// A new random UUID string: 36 upper-case hexadecimal characters with hyphens. UUID
std::string UUID();

/// Percent-encodes (UTF-8, upper-case hex) everything outside the URL-query-allowed characters: letters, digits,
/// "-._~", "!$&'()*+,;=", ":@/?". stringByAddingURLPercentEscapes
std::string stringByAddingURLPercentEscapes(std::string_view s);
/// The same, keeping ":/?#[]@!$&'()*+,;=" as they are. stringByAddingURLPercentEscapesIncludingReservedCharacters
std::string stringByAddingURLPercentEscapesIncludingReservedCharacters(std::string_view s);
/// Decodes every percent escape; nil when an escape is malformed or the bytes are no UTF-8. "+" stays "+".
/// stringByReplacingURLPercentEscapes
std::optional<std::string> stringByReplacingURLPercentEscapes(std::string_view s);
/// "&", ":", "?" and "=" as "%26", "%3A", "%3F", "%3D"; nothing else changes. stringByAddingMailtoSavePercentEscapes
std::string stringByAddingMailtoSavePercentEscapes(std::string_view s);
/// "," and ";" to "_", a double quote to two single quotes, a tab to four blanks, line breaks removed.
/// stringByRemovingCSVUnsafeCharacters
std::string stringByRemovingCSVUnsafeCharacters(std::string_view s);
/// A backslash before every double quote and every backslash, so the text is safe inside an AppleScript string
/// literal. stringByEscapingForbiddenAppleScriptCharacters
std::string stringByEscapingForbiddenAppleScriptCharacters(std::string_view s);
/// The text as XML character-data sections, "]]" kept outside any section. cdataString
std::string cdataString(std::string_view s);
/// The text inside the character-data sections plus the text outside them; the text unchanged (and a log line)
/// when a section holds "]]>" more than once. stringByUnwrappingCData
std::string stringByUnwrappingCData(std::string_view s);
/// Characters from 128 up as "\uc0\u%04d" (unsigned), a line feed as line feed, backslash, line feed.
/// stringFormattedForRTF
std::string stringFormattedForRTF(std::string_view s);
/// Without / \ ? % * | " < >. sanitizedFileNameString
std::string sanitizedFileNameString(std::string_view s);
/// Without control and format characters, line feed and carriage return excepted.
/// stringByRemovingControlCharacters
std::string stringByRemovingControlCharacters(std::string_view s);
/// Without every character (UTF-16 unit) found in `set`. stringByRemovingCharactersInSet:
std::string stringByRemovingCharactersInSet(std::string_view s, std::u16string_view set);
/// Only the characters found in `set`, in order. stringByRemovingEverythingExceptCharactersInSet:
std::string stringByRemovingEverythingExceptCharactersInSet(std::string_view s, std::u16string_view set);
/// Only "a" to "z". stringByRemovingEverythingExceptlowercaseASCIILetters
std::string stringByRemovingEverythingExceptlowercaseASCIILetters(std::string_view s);

/// The receiver plus the component, with one "/" between unless the receiver ends with one.
/// stringByAppendingURLComponent:
std::string stringByAppendingURLComponent(std::string_view s, std::string_view component);
/// The receiver, "?" and "key=value" pairs joined with "&" (key order); the receiver when the dictionary is empty.
/// Keys and values are escaped as URL components, so "&", "=", "+", "#" and "?" inside them cannot change the
/// parameters. stringByAppendingURLParametersFromDictionary:
std::string stringByAppendingURLParametersFromDictionary(std::string_view s, const plat::Dictionary& parameters);
/// A parameter string read back: pieces at "&", key and value at "=", both decoded (a key without "=" is kept
/// as it is, with the empty string as value); a later key wins. URLParameters
plat::Dictionary URLParameters(std::string_view s);
namespace qf {
/// Percent-encodes everything but the unreserved characters (letters, digits, "-._~"): a safe URL component.
std::string urlComponentEscaped(std::string_view s);
}  // namespace qf

/// isEqualToStringIgnoringCase:
bool isEqualToStringIgnoringCase(std::string_view a, std::string_view b);
/// hasPrefixCaseInsensitive:
bool hasPrefixCaseInsensitive(std::string_view s, std::string_view prefix);
/// Case-insensitive comparison (-1, 0, 1) of the main bundle's localized strings of both. compareByLocalizedStringValue:
int compareByLocalizedStringValue(std::string_view a, std::string_view b);
/// Whether the text holds an opening html, body or script tag in any letter case. containsHTML
bool containsHTML(std::string_view s);

/// The text without `suffix` repeated at its end. substringWithoutTrailingString:
std::string substringWithoutTrailingString(std::string_view s, std::string_view suffix);
/// Pieces of `length` characters, the last one shorter. REQUIRES: length >= 1. substringsOfLength:
std::vector<std::string> substringsOfLength(std::string_view s, uint64_t length);

/// String comparison options that replacing understands.
enum QFStringCompareOptions : uint32_t { kQFCaseInsensitiveSearch = 1, kQFLiteralSearch = 2 };
/// stringByReplacingEveryOccurrenceOfString:withString:options:
std::string stringByReplacingEveryOccurrenceOfString(std::string_view s, std::string_view target,
                                                     std::string_view replacement, uint32_t options = 0);
/// The same in place. replaceEveryOccurrenceOfString:withString:options:
void replaceEveryOccurrenceOfString(std::string& s, std::string_view target, std::string_view replacement,
                                    uint32_t options = 0);
/// "name 2.ext" … "name 9999.ext": the first path where nothing exists; empty when all exist.
/// nextAvailablePathByAppendingNumber
std::string nextAvailablePathByAppendingNumber(const std::string& path);

/// "€" for "EUR", "$" for "USD", "¤" otherwise. currencyCodeToSymbol
std::string currencyCodeToSymbol(std::string_view code);
/// Hundredths as an amount: "12345" gives "123" + decimal separator + "45"; short texts are padded from their
/// integer value ("5" gives "0.05"). currencyValue
std::string currencyValue(std::string_view s, const std::string& decimalSeparator);
std::string currencyValue(std::string_view s);

/// Measures the width and height of a text at a font size.
struct QFTextSize {
    double width = 0;
    double height = 0;
};
using QFTextMeasure = std::function<QFTextSize(std::string_view text, float fontSize)>;
/// The text shortened with "…" until it fits `width` (the text itself when it fits; empty when nothing does).
/// shortenedStringWithEllipsisForDrawingInRect:font:
std::string shortenedStringWithEllipsisForDrawingInRect(std::string_view s, double width, float fontSize,
                                                        const QFTextMeasure& measure);
/// The largest size from maxSize down in steps of 0.5 at which the text fits the width and height; the first size
/// not above 0.0001 when none does. fontSizeForDrawinginRect:withFontName:maxSize:
float fontSizeForDrawinginRect(std::string_view s, double width, double height, float maxSize,
                               const QFTextMeasure& measure);

/// Observes notifications named `name` from `object` (any sender when null) on the posting thread; the token ends
/// the observation. observeObject:usingBlock:
[[nodiscard]] plat::ObserverToken observeObject(const std::string& name, const void* object,
                                                std::function<void(const plat::Notification&)> block);
/// observeUsingBlock:
[[nodiscard]] plat::ObserverToken observeUsingBlock(const std::string& name,
                                                    std::function<void(const plat::Notification&)> block);

/// A boolean from text: empty or nil gives NO; otherwise the default, overridden by "false"/"no"/"0" (NO) or
/// "true"/"yes"/"1" (YES), words compared without case. numberWithBoolByInterpretingString:defaultBool:
plat::Number numberWithBoolByInterpretingString(const std::optional<std::string>& s, bool defaultBool = false);
