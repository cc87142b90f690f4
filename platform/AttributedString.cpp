// Attributed text and its RTF form.
#include "platform/AttributedString.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "platform/Format.h"

namespace plat {

namespace {

// Converts attributed text from RTF and to it. Reading is one pass: control words change the group
// state on top of a stack, and characters gather in a buffer that goes to append() as a run when
// the attributes change. Writing first collects the distinct fonts and colours, then emits both
// tables and the runs that refer to them by index. Runs hold byte offsets into UTF-8 text in
// ascending order, and a stretch with no run is plain text, which both append() and toRTF() rely
// on.
void appendUTF8(std::string& out, uint32_t cp) {
    // Lone surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
    // well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/// Windows-1252 bytes 0x80-0x9F; the other bytes are Latin-1.
uint32_t fromCP1252(uint8_t b) {
    static const uint16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b;
}

/// Decodes one code point from UTF-8 at i (advancing i); U+FFFD for ill-formed bytes.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    // Needs i < s.size(). The lead byte gives the number of continuation bytes, or -1 for a
    // continuation byte found out of place.
    auto b = static_cast<uint8_t>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra > s.size()) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte, fewer for longer sequences. For C3 A9,
    // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        auto c = static_cast<uint8_t>(s[i]);
        // i stays on the byte that broke the sequence, so it is read afresh: C3 41 gives U+FFFD
        // and then "A".
        if ((c & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (c & 0x3F);
        ++i;
    }
    return cp;
}

// Where the characters of a group go. A nested group starts with its parent's destination, so a
// skipped group silences the groups inside it as well.
enum class Destination { Text, FontTable, ColorTable, Skip, FieldInstruction };

/// The address of a field instruction 'HYPERLINK "address"' (quotes optional); empty for any other field.
std::string hyperlinkAddress(std::string_view instruction) {
    size_t start = instruction.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || instruction.compare(start, 9, "HYPERLINK") != 0) return {};
    std::string_view rest = instruction.substr(start + 9);
    size_t open = rest.find('"');
    if (open != std::string_view::npos) {
        size_t close = rest.find('"', open + 1);
        // With no closing quote, the address runs to the end of the instruction.
        return std::string(rest.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
    }
    // Without quotes the address is the first word: "HYPERLINK abc def" gives "abc".
    size_t first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    size_t end = rest.find(' ', first);
    return std::string(rest.substr(first, end == std::string_view::npos ? end : end - first));
}

struct Group {
    TextAttributes attributes;
    Destination destination = Destination::Text;
    int unicodeSkip = 1;
};

/// Deepest nesting of RTF groups read; word processors write a few levels, a dozen at most.
constexpr size_t kMaxRTFGroupDepth = 1000;

/// The RTF reader: a single pass over the bytes with a stack of group states.
class RTFReader {
public:
    // Keeps a view of the bytes, not a copy, so the data must outlive the reader.
    explicit RTFReader(const Data& data) : s_(reinterpret_cast<const char*>(data.data()), data.size()) {}

    std::optional<AttributedString> read() {
        size_t start = s_.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos || s_.compare(start, 5, "{\\rtf") != 0) return std::nullopt;
        pos_ = start;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '{') {
                // Each open group copies its parent's state (a link's address included): the nesting is bounded
                // so that a document of braces cannot cost memory out of proportion to its size.
                if (stack_.size() >= kMaxRTFGroupDepth) {
                    tooDeep_ = true;
                    return std::nullopt;
                }
                stack_.push_back(stack_.empty() ? Group{} : stack_.back());
            } else if (c == '}') {
                endGroup();
                // The brace that closes the outermost group ends the document, and anything after
                // it is ignored. Input that runs out before that brace still yields the text read
                // so far.
                if (stack_.empty()) break;
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks just lay out the file; a line break in the text comes from \par,
                // \line or a backslash before the break.
                continue;
            } else if (!stack_.empty()) {
                text(static_cast<uint8_t>(c));
            }
        }
        flush();
        return std::move(out_);
    }

    /// Whether the last read failed because groups nest deeper than kMaxRTFGroupDepth.
    bool tooDeep() const { return tooDeep_; }

private:
    Group& group() { return stack_.back(); }

    void endGroup() {
        if (stack_.empty()) return;
        // Stores a font whose name lacks its closing ';'. After a ';' fontNumber_ is already -1,
        // so the entry is not stored again.
        if (group().destination == Destination::FontTable && fontNumber_ >= 0) finishFont();
        flush();
        stack_.pop_back();
    }

    void text(uint8_t byte) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        switch (group().destination) {
            case Destination::Skip:
                return;
            case Destination::FieldInstruction:
                fieldInstruction_.push_back(static_cast<char>(byte));
                return;
            case Destination::FontTable:
                if (byte == ';') {
                    finishFont();
                } else {
                    fontName_.push_back(static_cast<char>(byte));
                }
                return;
            case Destination::ColorTable:
                if (byte == ';') {
                    // An entry with no components stands for the default colour but still takes an
                    // index. "\colortbl;\red255\green0\blue0;" gives nil at 0 and 0xFF0000 at 1,
                    // so \cf1 is red.
                    colors_.push_back(colorDefined_ ? std::optional<uint32_t>(color_) : std::nullopt);
                    color_ = 0;
                    colorDefined_ = false;
                }
                return;
            case Destination::Text:
                if (byte < 0x80) {
                    emit(byte);
                } else {
                    // Raw 8-bit text is read in the ANSI code page (RTF writers escape it, so this is rare).
                    emit(fromCP1252(byte));
                }
                return;
        }
    }

    void emit(uint32_t cp) {
        if (group().destination != Destination::Text) return;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            highSurrogate_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF && highSurrogate_) {
            cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
        }
        // A first half that no second half follows is dropped here; a second half on its own
        // becomes U+FFFD in appendUTF8.
        highSurrogate_ = 0;
        // Attributes are compared when a character arrives, not when a control word changes them,
        // so changes with no text between them make no run.
        if (!(pendingAttributes_ == group().attributes)) {
            flush();
            pendingAttributes_ = group().attributes;
        }
        appendUTF8(pending_, cp);
    }

    // Flushing at the end of a group does not split runs, because append() merges equal
    // neighbours: {\b a}{\b b} becomes one bold run of two bytes.
    void flush() {
        if (!pending_.empty()) out_.append(pending_, pendingAttributes_);
        pending_.clear();
    }

    void finishFont() {
        while (!fontName_.empty() && fontName_.front() == ' ') fontName_.erase(0, 1);
        // A name gathered while no \f number is open is discarded.
        if (fontNumber_ >= 0) fonts_[fontNumber_] = fontName_;
        fontName_.clear();
        fontNumber_ = -1;
    }

    void controlSequence() {
        // pos_ stands just after the backslash here; a lone backslash at the end of the input is
        // ignored.
        if (pos_ >= s_.size()) return;
        char c = s_[pos_];
        if (!isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        size_t start = pos_;
        while (pos_ < s_.size() && isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        std::string_view word = s_.substr(start, pos_ - start);
        std::optional<int64_t> param;
        size_t numberStart = pos_;
        // At most twelve characters are taken as the number, sign included, so strtoll stays well
        // within 64 bits.
        if (pos_ < s_.size() && (s_[pos_] == '-' || isdigit(static_cast<unsigned char>(s_[pos_])))) {
            ++pos_;
            while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - numberStart < 12) ++pos_;
            param = strtoll(std::string(s_.substr(numberStart, pos_ - numberStart)).c_str(), nullptr, 10);
        }
        // One space ends a control word and belongs to it. A second one is text, so "\b  x" gives
        // " x".
        if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
        controlWord(word, param);
    }

    void controlSymbol(char c) {
        switch (c) {
            case '\\':
            case '{':
            case '}':
                // Goes through text() rather than emit(), so that an escaped brace or backslash
                // also reaches a font name or a field instruction.
                text(static_cast<uint8_t>(c));
                break;
            case '~':
                emitSymbol(0x00A0);
                break;
            case '_':
                emitSymbol(0x2011);
                break;
            case '-':
                break;
            case '*':
                // Marks a group that readers may ignore. It stays skipped unless a following word
                // such as \fldinst chooses another destination.
                if (!stack_.empty()) group().destination = Destination::Skip;
                break;
            case '\n':
            case '\r':
                // A backslash before a line break is a paragraph break; writeEscaped writes
                // newlines in this form.
                emitSymbol('\n');
                break;
            case '\'': {
                if (pos_ + 2 > s_.size()) break;
                // Two hex digits name one byte in the ANSI code page: \'e9 is 0xE9 and gives
                // U+00E9.
                auto byte = static_cast<uint8_t>(strtol(std::string(s_.substr(pos_, 2)).c_str(), nullptr, 16));
                pos_ += 2;
                if (pendingSkip_ > 0) {
                    --pendingSkip_;
                } else if (!stack_.empty() && group().destination == Destination::FontTable) {
                    fontName_.push_back(static_cast<char>(byte));
                } else {
                    emitSymbol(fromCP1252(byte));
                }
                break;
            }
            default:
                break;
        }
    }

    void emitSymbol(uint32_t cp) {
        if (stack_.empty()) return;
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        emit(cp);
    }

    void controlWord(std::string_view word, std::optional<int64_t> param) {
        if (stack_.empty()) return;
        auto& g = group();
        // A missing number counts as 1, so \b turns bold on and \b0 turns it off.
        const int64_t n = param.value_or(1);
        if (g.destination == Destination::ColorTable) {
            // Each component replaces its own byte of 0xRRGGBB and leaves the other two, so their
            // order in the entry does not matter.
            if (word == "red") color_ = (color_ & 0x00FFFF) | (static_cast<uint32_t>(n & 0xFF) << 16);
            if (word == "green") color_ = (color_ & 0xFF00FF) | (static_cast<uint32_t>(n & 0xFF) << 8);
            if (word == "blue") color_ = (color_ & 0xFFFF00) | static_cast<uint32_t>(n & 0xFF);
            if (word == "red" || word == "green" || word == "blue") colorDefined_ = true;
            return;
        }
        if (g.destination == Destination::FontTable) {
            if (word == "f") {
                // A new \f closes an entry that was left without its ';'.
                if (fontNumber_ >= 0) finishFont();
                fontNumber_ = static_cast<int>(n);
            }
            return;
        }
        static const std::map<std::string_view, uint32_t> symbols = {
            {"par", '\n'},         {"line", '\n'},        {"tab", '\t'},         {"emdash", 0x2014},
            {"endash", 0x2013},    {"bullet", 0x2022},    {"lquote", 0x2018},    {"rquote", 0x2019},
            {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},   {"enspace", 0x2002}};
        if (auto it = symbols.find(word); it != symbols.end()) {
            emitSymbol(it->second);
            return;
        }
        if (word == "u") {
            int64_t unit = param.value_or(0);
            if (unit < 0) unit += 65536;
            emitSymbol(static_cast<uint32_t>(unit & 0xFFFF));
            pendingSkip_ = g.unicodeSkip;
            return;
        }
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (word == "fldinst") {
            // Follows \* (which would skip it): the instruction of a field, read for the address of a link.
            g.destination = Destination::FieldInstruction;
            // The quoted text often sits in a group of its own, which inherits this destination
            // and adds to the same string.
            fieldInstruction_.clear();
        } else if (word == "fldrslt") {
            g.destination = Destination::Text;
            // The link belongs to the result's group, so the closing brace ends it. An instruction
            // that is no hyperlink leaves the link empty.
            g.attributes.link = hyperlinkAddress(fieldInstruction_);
        } else if (word == "uc") {
            g.unicodeSkip = static_cast<int>(std::max<int64_t>(0, param.value_or(1)));
        } else if (word == "fonttbl") {
            g.destination = Destination::FontTable;
        } else if (word == "colortbl") {
            g.destination = Destination::ColorTable;
        } else if (word == "stylesheet" || word == "info" || word == "pict" || word == "header" ||
                   word == "footer" || word == "headerl" || word == "headerr" || word == "footerl" ||
                   word == "footerr" || word == "listtable" || word == "listoverridetable" || word == "object" ||
                   word == "themedata" || word == "colorschememapping" || word == "latentstyles") {
            g.destination = Destination::Skip;
        } else if (word == "plain") {
            // This clears the link too, which is why toRTF writes \plain before it opens a field
            // and not inside the field's result.
            g.attributes = TextAttributes{};
        } else if (word == "b") {
            g.attributes.bold = n != 0;
        } else if (word == "i") {
            g.attributes.italic = n != 0;
        } else if (word == "ul") {
            g.attributes.underline = n != 0;
        } else if (word == "ulnone") {
            g.attributes.underline = false;
        } else if (word == "fs") {
            // RTF gives sizes in half-points: \fs24 is 12 points.
            g.attributes.fontSize = static_cast<double>(n) / 2.0;
        } else if (word == "f") {
            // The font table has to come before the text that uses it; an unknown number leaves
            // the font unset.
            auto it = fonts_.find(static_cast<int>(n));
            g.attributes.fontName = it == fonts_.end() ? std::string() : it->second;
        } else if (word == "cf") {
            // Index 0 and indexes outside the table mean the default colour.
            g.attributes.color = n > 0 && static_cast<size_t>(n) < colors_.size() ? colors_[n] : std::nullopt;
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::vector<Group> stack_;
    bool tooDeep_ = false;
    AttributedString out_;
    // Text not yet in out_, all of it with pendingAttributes_; flush() moves it over.
    std::string pending_;
    TextAttributes pendingAttributes_;
    int pendingSkip_ = 0;
    uint32_t highSurrogate_ = 0;
    std::map<int, std::string> fonts_;
    std::string fieldInstruction_;
    // Number of the font entry being read, or -1 between entries.
    int fontNumber_ = -1;
    std::string fontName_;
    std::vector<std::optional<uint32_t>> colors_;
    uint32_t color_ = 0;
    bool colorDefined_ = false;
};

void writeEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = nextCodePoint(text, i);
        if (cp == '\\' || cp == '{' || cp == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n') {
            // A bare newline would be ignored on reading, so the backslash is what keeps the
            // break.
            out += "\\\n";
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            out += format("\\u%d ", static_cast<int>(static_cast<int16_t>(cp)));
        } else {
            // Splits the character into the surrogate pair that emit() joins again, ten bits in
            // each half.
            uint32_t v = cp - 0x10000;
            out += format("\\u%d \\u%d ", static_cast<int>(static_cast<int16_t>(0xD800 + (v >> 10))),
                          static_cast<int>(static_cast<int16_t>(0xDC00 + (v & 0x3FF))));
        }
    }
}

}  // namespace

AttributedString::AttributedString(std::string text) : text_(std::move(text)) {}

void AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    if (text.empty()) return;
    // Plain text before the first run gets no run, so it compares equal to text given to the
    // constructor. Appending "ab" plain, "cd" bold and "ef" plain leaves two runs: bold at 2 and
    // plain at 4.
    const bool plain = attributes == TextAttributes{};
    if (!runs_.empty() && runs_.back().attributes == attributes &&
        runs_.back().location + runs_.back().length == text_.size()) {
        runs_.back().length += text.size();
    } else if (!plain || !runs_.empty()) {
        runs_.push_back(Run{text_.size(), text.size(), attributes});
    }
    // Added last, because the code above takes the old size as the start of the new text.
    text_ += text;
}

std::optional<AttributedString> AttributedString::fromRTF(const Data& rtf, QFError* error) {
    RTFReader reader(rtf);
    auto result = reader.read();
    if (!result) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 259,
                                  reader.tooDeep() ? "The RTF document nests its groups too deeply."
                                                   : "The data is not an RTF document."));
    }
    return result;
}

Data AttributedString::toRTF() const {
    std::vector<std::string> fonts;
    std::vector<uint32_t> colors;
    for (const auto& run : runs_) {
        // Fonts and colours are listed in order of first use, and the runs below find their index
        // by the same search.
        if (!run.attributes.fontName.empty() &&
            std::find(fonts.begin(), fonts.end(), run.attributes.fontName) == fonts.end()) {
            fonts.push_back(run.attributes.fontName);
        }
        if (run.attributes.color && std::find(colors.begin(), colors.end(), *run.attributes.color) == colors.end()) {
            colors.push_back(*run.attributes.color);
        }
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc0\n";
    out += "{\\fonttbl";
    // The table gets an entry even when no run names a font. Such runs write no \f, so reading the
    // result back leaves the font name empty.
    if (fonts.empty()) out += "\\f0\\fswiss\\fcharset0 Helvetica;";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += format("\\f%zu\\fnil\\fcharset0 ", i);
        writeEscaped(out, fonts[i]);
        out += ";";
    }
    // The first ';' is an empty entry 0 for the default colour, so listed colours start at 1 and
    // \cf below adds 1 to the position.
    out += "}\n{\\colortbl;";
    for (uint32_t c : colors) out += format("\\red%u\\green%u\\blue%u;", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    out += "}\n\\pard\\pardirnatural\n";

    size_t written = 0;
    // Writes the text between the last run and end, which no run covers. Plain "ab" before bold
    // "cd" comes out as "\plain ab\plain\b cd".
    auto writePlain = [&](size_t end) {
        if (end <= written) return;
        out += "\\plain ";
        writeEscaped(out, std::string_view(text_).substr(written, end - written));
        written = end;
    };
    for (const auto& run : runs_) {
        writePlain(run.location);
        const auto& a = run.attributes;
        out += "\\plain";
        if (!a.fontName.empty()) {
            out += format("\\f%zu", std::find(fonts.begin(), fonts.end(), a.fontName) - fonts.begin());
        }
        // Half-points; a size read from a damaged or hostile file can exceed what an int holds.
        if (a.fontSize > 0) {
            // Adding 0.5 rounds to the nearest half-point: 10.25 points become \fs21. The limit is
            // applied before the cast, since converting a double too large for an int is
            // undefined.
            out += format("\\fs%d",
                          static_cast<int>(std::min(a.fontSize * 2 + 0.5, double{std::numeric_limits<int>::max()})));
        }
        if (a.bold) out += "\\b";
        if (a.italic) out += "\\i";
        if (a.underline) out += "\\ul";
        if (a.color) out += format("\\cf%zu", std::find(colors.begin(), colors.end(), *a.color) - colors.begin() + 1);
        // Ends the last control word; without it, \b before "cat" would read as the word \bcat.
        out += " ";
        if (!a.link.empty()) {
            out += "{\\field{\\*\\fldinst{HYPERLINK \"";
            writeEscaped(out, a.link);
            out += "\"}}{\\fldrslt ";
        }
        writeEscaped(out, std::string_view(text_).substr(run.location, run.length));
        if (!a.link.empty()) out += "}}";
        written = run.location + run.length;
    }
    // Text after the last run, or the whole text when there are no runs.
    writePlain(text_.size());
    out += "}";
    return Data(out.begin(), out.end());
}

}  // namespace plat
