// plat::AttributedString: text with runs of character attributes (font, size, bold, italic, underline, colour,
// link), read from and written as RTF documents (a link as a HYPERLINK field).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// The character attributes an RTF run carries. Default values mean "not set".
struct TextAttributes {
    std::string fontName;
    double fontSize = 0.0;  ///< points; 0 when not set
    bool bold = false;
    bool italic = false;
    bool underline = false;
    /// Foreground colour as 0xRRGGBB; nil for the default colour.
    std::optional<uint32_t> color;
    /// The address the characters link to; empty for none.
    std::string link;

    bool operator==(const TextAttributes&) const = default;
};

/// UTF-8 text and the attribute runs that cover it. Value type; not thread-safe while being changed.
class AttributedString {
public:
    struct Run {
        size_t location = 0;  ///< byte offset into string()
        size_t length = 0;    ///< bytes
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    /// The text with no attributes. initWithString:
    explicit AttributedString(std::string text);

    /// The plain characters. string
    const std::string& string() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    bool empty() const { return text_.empty(); }

    /// Appends text with the given attributes, merging with the last run when the attributes are the same.
    /// appendString:withAttributes:
    void append(std::string_view text, const TextAttributes& attributes = {});

    /// Reads an RTF document. Unknown control words and destinations are skipped; nil (with an error of domain
    /// "NSCocoaErrorDomain", code 259) when the data is no RTF document or nests its groups more than 1,000 deep.
    static std::optional<AttributedString> fromRTF(const Data& rtf, QFError* error = nullptr);
    /// Writes the whole string as an RTF document (ASCII only; other characters as \uN escapes).
    /// RTFFromRange:documentAttributes:
    Data toRTF() const;

    bool operator==(const AttributedString&) const = default;

private:
    std::string text_;
    std::vector<Run> runs_;
};

}  // namespace plat
