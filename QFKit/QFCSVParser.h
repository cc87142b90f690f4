// QFCSVParser: delimited text (a separator of one or more characters, quoted fields with doubled quotes, fields
// spanning lines) read into rows, each a dictionary from field names to field strings. The names come from a header
// line, from the caller, or are generated as "FIELD_<position from 1>".
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

/// Parses one text; an object may parse it again. Used by one thread at a time. Reports no errors: malformed text
/// ends the parse, and the rows read up to there are the result.
class QFCSVParser {
public:
    using Row = plat::Dictionary;
    /// Receives each row as it is parsed.
    using Receiver = std::function<void(const Row& row)>;

    /// REQUIRES: `separator` is not empty. `fieldNames` names the fields by position.
    /// initWithString:separator:hasHeader:fieldNames:
    QFCSVParser(std::string csvString, std::string separator, bool hasHeader,
                const std::optional<std::vector<std::string>>& fieldNames = std::nullopt);

    /// Every row; nil when there is none or the header cannot be read. arrayOfParsedRows
    std::optional<std::vector<Row>> arrayOfParsedRows();
    /// Hands each row to the receiver; no row is kept. parseRowsForReceiver:selector:
    void parseRowsForReceiver(const Receiver& receiver);

    // The grammar. Each rule answers what it matched (nil for no match) and moves past it; outside a parse (no
    // scanner) every rule answers nil.
    /// parseFile
    std::optional<std::vector<Row>> parseFile();
    /// parseHeader
    std::optional<std::vector<std::string>> parseHeader();
    /// parseRecord
    std::optional<Row> parseRecord();
    /// parseName
    std::optional<std::string> parseName() { return parseField(); }
    /// parseField
    std::optional<std::string> parseField();
    /// parseEscaped
    std::optional<std::string> parseEscaped();
    /// parseNonEscaped
    std::optional<std::string> parseNonEscaped() { return parseTextData(); }
    /// parseTwoDoubleQuotes
    std::optional<std::string> parseTwoDoubleQuotes();
    /// parseDoubleQuote
    std::optional<std::string> parseDoubleQuote();
    /// parseSeparator
    std::optional<std::string> parseSeparator();
    /// parseLineSeparator
    std::optional<std::string> parseLineSeparator();
    /// parseTextData
    std::optional<std::string> parseTextData();

    bool hasHeader() const { return hasHeader_; }
    void setHasHeader(bool v) { hasHeader_ = v; }
    bool separatorIsSingleChar() const { return separatorIsSingleChar_; }
    const std::string& csvString() const { return csvString_; }
    const std::string& separator() const { return separator_; }
    const std::vector<std::string>& fieldNames() const { return fieldNames_; }
    void setFieldNames(std::vector<std::string> names) { fieldNames_ = std::move(names); }
    /// The scanner's byte position while a parse runs; nil otherwise.
    std::optional<size_t> scanLocation() const { return position_; }

private:
    /// Runs one whole parse with a fresh scanner.
    std::optional<std::vector<Row>> runParse();
    bool atEnd() const { return *position_ >= csvString_.size(); }
    bool matchesAt(size_t pos, const std::string& text) const { return csvString_.compare(pos, text.size(), text) == 0; }
    /// The byte length of the newline character at `pos`, 0 when there is none.
    size_t newlineLengthAt(size_t pos) const;
    /// Whether unquoted text stops at `pos`: a newline, a double quote or the separator's first character.
    bool endsTextAt(size_t pos) const;

    bool hasHeader_;
    bool separatorIsSingleChar_;
    std::string csvString_;
    std::string separator_;
    /// The separator's first character (one UTF-8 sequence).
    std::string separatorFirst_;
    std::vector<std::string> fieldNames_;
    /// The first bytes of every character at which unquoted text may stop, for a fast scan.
    std::array<bool, 256> stopBytes_{};
    std::optional<size_t> position_;
    const Receiver* receiver_ = nullptr;
};
