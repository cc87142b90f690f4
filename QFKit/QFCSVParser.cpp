// QFCSVParser: a recursive-descent reader over the UTF-8 text, moving one byte position.
#include "QFKit/QFCSVParser.h"

#include "platform/Format.h"
#include "platform/QFError.h"

namespace {

/// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
    // The tests run from the longest sequence down, so their order matters: 0xE2 stops at the
    // second test and gives 3, while a comma (0x2C) falls through to 1.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

QFCSVParser::QFCSVParser(std::string csvString, std::string separator, bool hasHeader,
                         const std::optional<std::vector<std::string>>& fieldNames)
    : hasHeader_(hasHeader), csvString_(std::move(csvString)), separator_(std::move(separator)) {
    QF_PARAM_ASSERT(!separator_.empty());
    // The minimum keeps a truncated sequence within the separator. For "||" the first length is 1
    // and the size 2, so the separator is not a single character; for ";" both are 1.
    size_t firstLength = std::min(sequenceLength(static_cast<unsigned char>(separator_[0])), separator_.size());
    separatorFirst_ = separator_.substr(0, firstLength);
    separatorIsSingleChar_ = firstLength == separator_.size();
    if (fieldNames) fieldNames_ = *fieldNames;
    // 0xC2 and 0xE2 begin the multi-byte newlines but also other characters, such as the euro sign
    // (E2 82 AC). A hit in the table is therefore only a hint, which endsTextAt confirms.
    for (int b : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2, int('"')}) stopBytes_[b] = true;
    stopBytes_[static_cast<unsigned char>(separator_[0])] = true;
}

// "\r\n" counts as two newlines of one byte each here; parseLineSeparator joins them. The bounds
// are checked before each following byte is read, so a sequence cut off by the end of the text is
// no newline.
size_t QFCSVParser::newlineLengthAt(size_t pos) const {
    if (pos >= csvString_.size()) return 0;
    auto c = static_cast<unsigned char>(csvString_[pos]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2 && pos + 1 < csvString_.size() && static_cast<unsigned char>(csvString_[pos + 1]) == 0x85) {
        return 2;  // U+0085
    }
    if (c == 0xE2 && pos + 2 < csvString_.size() && static_cast<unsigned char>(csvString_[pos + 1]) == 0x80) {
        auto third = static_cast<unsigned char>(csvString_[pos + 2]);
        if (third == 0xA8 || third == 0xA9) return 3;  // U+2028, U+2029
    }
    return 0;
}

// Looks only for the separator's first character; whether the whole separator follows is decided
// in parseTextData.
bool QFCSVParser::endsTextAt(size_t pos) const {
    return csvString_[pos] == '"' || newlineLengthAt(pos) > 0 || matchesAt(pos, separatorFirst_);
}

std::optional<std::vector<QFCSVParser::Row>> QFCSVParser::runParse() {
    // Only the position starts afresh. Field names read or generated by an earlier parse stay in
    // fieldNames_ for the next one.
    position_ = 0;
    auto rows = parseFile();
    position_.reset();
    return rows;
}

std::optional<std::vector<QFCSVParser::Row>> QFCSVParser::arrayOfParsedRows() {
    receiver_ = nullptr;
    return runParse();
}

void QFCSVParser::parseRowsForReceiver(const Receiver& receiver) {
    // Only the address is stored, which suffices because the receiver outlives this call; it is
    // cleared on return so that no later parse uses it.
    receiver_ = &receiver;
    runParse();
    receiver_ = nullptr;
}

std::optional<std::string> QFCSVParser::parseSeparator() {
    if (!position_ || !matchesAt(*position_, separator_)) return std::nullopt;
    *position_ += separator_.size();
    return separator_;
}

// Takes a whole run of newline characters as one match, so blank lines between records disappear:
// "a\n\n\nb" gives two records. Inside quotes the same run is kept unchanged as part of the field.
std::optional<std::string> QFCSVParser::parseLineSeparator() {
    if (!position_) return std::nullopt;
    size_t start = *position_;
    while (size_t n = newlineLengthAt(*position_)) *position_ += n;
    if (*position_ == start) return std::nullopt;
    return csvString_.substr(start, *position_ - start);
}

std::optional<std::string> QFCSVParser::parseDoubleQuote() {
    if (!position_ || atEnd() || csvString_[*position_] != '"') return std::nullopt;
    ++*position_;
    return "\"";
}

std::optional<std::string> QFCSVParser::parseTwoDoubleQuotes() {
    if (!position_ || !matchesAt(*position_, "\"\"")) return std::nullopt;
    *position_ += 2;
    return "\"\"";
}

// With the separator "::", the text "a:b::c" is read as "a", then ":" as ordinary text, then "b",
// and the loop stops before "::" with "a:b". Nothing read answers nil rather than "", which lets
// parseEscaped go on to its other rules.
std::optional<std::string> QFCSVParser::parseTextData() {
    if (!position_) return std::nullopt;
    std::string text;
    size_t& pos = *position_;
    for (;;) {
        // 1. Text up to the next end character (UTF-8 continuation bytes never match one).
        size_t start = pos;
        const size_t size = csvString_.size();
        while (pos < size && !(stopBytes_[static_cast<unsigned char>(csvString_[pos])] && endsTextAt(pos))) ++pos;
        text.append(csvString_, start, pos - start);
        // 2.-3. A one-character separator, or anything but the separator's first character, ends the text.
        if (separatorIsSingleChar_ || pos >= csvString_.size() || !matchesAt(pos, separatorFirst_)) break;
        // 4. The whole separator starts here: leave it unread.
        if (matchesAt(pos, separator_)) break;
        // 5. Only its first character: ordinary text.
        text += separatorFirst_;
        pos += separatorFirst_.size();
    }
    if (text.empty()) return std::nullopt;
    return text;
}

// Within quotes, separators and newlines are ordinary text, and a doubled quote stands for one.
// The pair is tried before the closing quote, so a lone quote ends the loop: "a,""b" in quotes as
// written gives a,"b.
std::optional<std::string> QFCSVParser::parseEscaped() {
    if (!parseDoubleQuote()) return std::nullopt;
    std::string text;
    for (;;) {
        if (auto data = parseTextData()) {
            text += *data;
        } else if (auto separator = parseSeparator()) {
            text += *separator;
        } else if (auto lines = parseLineSeparator()) {
            text += *lines;
        } else if (parseTwoDoubleQuotes()) {
            text += '"';
        } else {
            break;
        }
    }
    if (!parseDoubleQuote()) return std::nullopt;  // the consumed text stays consumed
    return text;
}

std::optional<std::string> QFCSVParser::parseField() {
    if (!position_) return std::nullopt;
    if (auto quoted = parseEscaped()) return quoted;
    if (auto text = parseNonEscaped()) return text;
    // Neither rule above matches an empty field, so one is recognised by what follows it: "a,,b"
    // gives "a", "" and "b".
    if (atEnd() || matchesAt(*position_, separator_) || newlineLengthAt(*position_) > 0) return std::string();
    return std::nullopt;
}

std::optional<std::vector<std::string>> QFCSVParser::parseHeader() {
    // Names go through the field rule, so a header name may be quoted or empty.
    auto first = parseName();
    if (!first) return std::nullopt;
    std::vector<std::string> names{std::move(*first)};
    while (parseSeparator()) {
        auto name = parseName();
        if (!name) break;
        names.push_back(std::move(*name));
    }
    return names;
}

std::optional<QFCSVParser::Row> QFCSVParser::parseRecord() {
    if (!position_) return std::nullopt;
    // Runs of newlines between records are already taken by parseFile, so in its loop this happens
    // only when a text without a header begins with a newline; such a text gives no rows.
    if (parseLineSeparator()) return std::nullopt;
    // Needed because parseField answers "" at the end of the text; without this test a final
    // newline would add a record with one empty field.
    if (atEnd()) return std::nullopt;
    auto field = parseField();
    if (!field) return std::nullopt;
    Row row;
    for (size_t i = 0;; ++i) {
        // Missing names are generated once and then shared by later records: with one given name,
        // the second field (i = 1) becomes "FIELD_2". A record with fewer fields simply lacks the
        // remaining keys.
        if (i >= fieldNames_.size()) fieldNames_.push_back(plat::format("FIELD_%ld", static_cast<int64_t>(i + 1)));
        // When two fields have the same name, the later value replaces the earlier one.
        row[fieldNames_[i]] = plat::Value(std::move(*field));
        if (!parseSeparator()) break;
        field = parseField();
        if (!field) break;
    }
    return row;
}

std::optional<std::vector<QFCSVParser::Row>> QFCSVParser::parseFile() {
    if (!position_) return std::nullopt;
    if (hasHeader_) {
        auto header = parseHeader();
        if (!header) return std::nullopt;
        // The header replaces names given by the caller.
        fieldNames_ = std::move(*header);
        if (!parseLineSeparator()) return std::nullopt;
    }
    std::vector<Row> rows;
    while (auto row = parseRecord()) {
        if (receiver_) {
            (*receiver_)(*row);
        } else {
            rows.push_back(std::move(*row));
        }
        // Anything other than a newline after a record, such as text following a closing quote,
        // ends the parse; the record just read still counts.
        if (!parseLineSeparator()) break;
    }
    if (receiver_ || rows.empty()) return std::nullopt;
    return rows;
}
