// The predicate format parser: a lexer that binds the format's arguments as values while it reads, and a recursive
// descent over the token list. Argument text never becomes syntax.
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "QFLevelDB/Sources/SDBPredicate.h"
#include "platform/Format.h"

namespace {

// Turns a format string and its arguments into a predicate tree in two complete passes. The Lexer
// walks the format once, takes an argument for each specifier in order and returns a token list
// closed by an End token. The Parser then moves one cursor over that list, descending from parseOr
// through parseAnd, parseNot and parsePrimary to parseComparison, so that the call order expresses
// operator precedence. Both passes give up by throwing a ParseError with an offset into the
// format, which predicateWithFormatArguments converts to a QFError; predicateWithFormatList raises
// instead of returning null.
constexpr int kMaxDepth = 100;

// A key path from %K has its own kind so that its text is never tested against reserved words: an
// argument "AND" or "self" stays a key path. Constant covers literals as well as bound values.
enum class TokenKind { Word, KeyPathArgument, Constant, Punct, End };

// A default token is an End token, which tokens() relies on when it closes the list.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;     // Word: the identifier or key path; Punct: the symbol; KeyPathArgument: the key path
    plat::Value value;    // Constant
    size_t position = 0;  // offset in the format, for error messages
};

// Thrown by both passes and caught in predicateWithFormatArguments, so it does not leave this
// parser.
struct ParseError {
    size_t position;
    std::string reason;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Equal length is required first, which makes the shared index valid for both views.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII
        // text can be where char is signed.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Accepting '@' here lets an operator such as "@count" form part of a key path word.
bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '$'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '$'; }

class Lexer {
public:
    Lexer(std::string_view format, const std::vector<plat::Value>& arguments) : s_(format), args_(arguments) {}

    // Reads the whole format. For "a == 1" the result is a Word at 0, a Punct at 2, a Constant at
    // 5 and End at 6.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        while (true) {
            skipSpace();
            Token t;
            // Taken before the token is read, so that errors point at its start.
            t.position = i_;
            if (i_ >= s_.size()) {
                // The End token is added even for an empty format; Parser::peek depends on the
                // list never being empty.
                out.push_back(t);
                break;
            }
            char c = s_[i_];
            if (c == '%') {
                readArgument(t);
            } else if (c == '\'' || c == '"') {
                t.kind = TokenKind::Constant;
                t.value = plat::Value(readQuoted(c));
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '-' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
                // A minus sign comes here only when a digit follows directly. Any other '-'
                // reaches readPunct and is rejected, as the grammar has no arithmetic.
                t.kind = TokenKind::Constant;
                t.value = readNumber();
            } else if (isWordStart(c)) {
                t.kind = TokenKind::Word;
                t.text = readWord();
            } else {
                t.kind = TokenKind::Punct;
                t.text = readPunct();
            }
            out.push_back(std::move(t));
        }
        // Too few arguments fail earlier, in nextArgument; this catches too many. "a == %d" with
        // two arguments reports 2 given and 1 used, positioned at the end of the format.
        if (next_ != args_.size()) {
            throw ParseError{s_.size(), plat::format("%lu arguments given, %lu used", args_.size(), next_)};
        }
        return out;
    }

private:
    void skipSpace() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }

    // Hands out arguments strictly in order. The reference points into the caller's vector.
    const plat::Value& nextArgument(size_t position) {
        if (next_ >= args_.size()) throw ParseError{position, "missing argument"};
        return args_[next_++];
    }

    void readArgument(Token& t) {
        // The loop below skips C length modifiers, so %d, %ld and %lld all read the same way. It
        // tests for a zero byte because strchr also finds the terminator of its search string and
        // would take that byte for a modifier.
        size_t start = i_++;
        while (i_ < s_.size() && s_[i_] != '\0' && std::strchr("hlqLjzt", s_[i_])) ++i_;
        if (i_ >= s_.size()) throw ParseError{start, "incomplete argument specifier"};
        char conversion = s_[i_++];
        // True when nothing stands between '%' and the conversion. "%@" spans two characters and
        // passes, while "%l@" spans three and ends as an unknown specifier.
        const bool bare = i_ - start == 2;
        if (conversion == '@' && bare) {
            t.kind = TokenKind::Constant;
            t.value = nextArgument(start);
        } else if (conversion == 'K' && bare) {
            const plat::Value& key = nextArgument(start);
            if (!key.isString() || key.string()->empty()) throw ParseError{start, "%K needs a key path string"};
            t.kind = TokenKind::KeyPathArgument;
            // The text is taken whole, without the splitting or "SELF." removal that words in the
            // format go through.
            t.text = *key.string();
        } else if (conversion != '\0' && std::strchr("diuoxXc", conversion)) {
            const plat::Value& number = nextArgument(start);
            if (!number.isNumber()) throw ParseError{start, "an integer conversion needs a number"};
            t.kind = TokenKind::Constant;
            // u, o, x and X go through the unsigned 64-bit form, so values above the signed
            // maximum survive; d, i and c use the signed one.
            t.value = conversion == 'u' || conversion == 'o' || conversion == 'x' || conversion == 'X'
                          ? plat::Value(plat::Number::fromUInt64(number.number()->uint64Value()))
                          : plat::Value(plat::Number::fromInt64(number.number()->int64Value()));
        } else if (conversion != '\0' && std::strchr("feEgG", conversion)) {
            const plat::Value& number = nextArgument(start);
            if (!number.isNumber()) throw ParseError{start, "a floating conversion needs a number"};
            t.kind = TokenKind::Constant;
            t.value = plat::Value(number.number()->doubleValue());
        } else {
            throw ParseError{start, "unknown argument specifier"};
        }
    }

    std::string readQuoted(char quote) {
        size_t start = i_++;
        std::string out;
        // Only the quote that opened the text closes it, so "it's" needs no escape inside double
        // quotes.
        while (i_ < s_.size() && s_[i_] != quote) {
            char c = s_[i_++];
            // A backslash consumes the next character too, which is how an escaped quote avoids
            // ending the loop.
            if (c == '\\' && i_ < s_.size()) {
                char e = s_[i_++];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    default:
                        // Any other escaped character stands for itself, which covers both quotes
                        // and the backslash.
                        out += e;
                }
                continue;
            }
            out += c;
        }
        if (i_ >= s_.size()) throw ParseError{start, "unterminated string"};
        ++i_;
        return out;
    }

    // Reads an integer or floating literal. The caller has made sure that it starts with a digit,
    // or with a minus and a digit.
    plat::Value readNumber() {
        size_t start = i_;
        if (s_[i_] == '-') ++i_;
        bool floating = false;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        // The point belongs to the number only if a digit follows. In "5." it is left behind, and
        // readPunct then rejects it.
        if (i_ + 1 < s_.size() && s_[i_] == '.' && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
            floating = true;
            ++i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // Looks ahead with a separate index, so i_ stays put unless a digit confirms the
            // exponent: "2e3" is 2000, whereas "2ex" gives the number 2 and then the word "ex".
            size_t e = i_ + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            if (e < s_.size() && std::isdigit(static_cast<unsigned char>(s_[e]))) {
                floating = true;
                i_ = e;
                while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
            }
        }
        // Copied because strtod needs a terminated string, which a view into the format does not
        // provide.
        std::string text(s_.substr(start, i_ - start));
        if (!floating) {
            int64_t v = 0;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            // An integer beyond the int64 range fails here and falls through to a double:
            // 9223372036854775807 stays an integer, 9223372036854775808 does not.
            if (ec == std::errc() && ptr == text.data() + text.size()) return plat::Value(plat::Number::fromInt64(v));
        }
        return plat::Value(std::strtod(text.c_str(), nullptr));
    }

    std::string readWord() {
        size_t start = i_;
        while (true) {
            while (i_ < s_.size() && isWordChar(s_[i_])) ++i_;
            // A dot joins two parts only when a word can start after it, so "items.itemID" is one
            // token. In "a.5" the word ends at "a" and the dot is rejected as the next token.
            if (i_ + 1 < s_.size() && s_[i_] == '.' && isWordStart(s_[i_ + 1])) {
                ++i_;
                continue;
            }
            break;
        }
        return std::string(s_.substr(start, i_ - start));
    }

    std::string readPunct() {
        // Tried before single characters; otherwise "<=" would split into "<" and "=". A lone '&'
        // or '|' matches neither list and is an error.
        static const char* const kTwo[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||"};
        for (const char* two : kTwo) {
            if (s_.substr(i_, 2) == two) {
                i_ += 2;
                return two;
            }
        }
        char c = s_[i_];
        // The zero byte is excluded because strchr would find it as the terminator of the list.
        if (c != '\0' && std::strchr("()[]{},=<>!", c)) {
            ++i_;
            return std::string(1, c);
        }
        throw ParseError{i_, plat::format("unexpected character '%c'", c)};
    }

    std::string_view s_;
    // A reference, not a copy: the argument vector must outlive the lexer.
    const std::vector<plat::Value>& args_;
    size_t i_ = 0;
    size_t next_ = 0;
};

// Recursive descent over the finished tokens. The list is not modified after construction, so
// references returned by peek stay valid when the cursor moves.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    SDBPredicatePtr parse() {
        SDBPredicatePtr p = parseOr(0);
        // Without this check a valid beginning would be enough: "a == 1 b" would parse as "a == 1"
        // instead of failing at position 7.
        if (peek().kind != TokenKind::End) fail("unexpected text after the predicate");
        return p;
    }

private:
    const Token& peek() const { return t_[i_]; }
    // Returns the current token and steps on, but never past the last one, so peek needs no bounds
    // check.
    const Token& advance() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
    [[noreturn]] void fail(const std::string& reason) const { throw ParseError{peek().position, reason}; }

    bool isWord(const Token& t, std::string_view word) const {
        // The kind test keeps a quoted 'and' or a bound argument from acting as a keyword.
        return t.kind == TokenKind::Word && equalsIgnoringCase(t.text, word);
    }
    bool isPunct(const Token& t, std::string_view p) const { return t.kind == TokenKind::Punct && t.text == p; }
    void expectPunct(std::string_view p) {
        if (!isPunct(peek(), p)) fail(plat::format("expected '%@'", std::string(p)));
        advance();
    }

    // OR binds loosest, so each of its parts is a whole AND chain: "a == 1 OR b == 2 AND c == 3"
    // becomes OR(a, AND(b, c)).
    SDBPredicatePtr parseOr(int depth) {
        std::vector<SDBPredicatePtr> parts{parseAnd(depth)};
        while (isWord(peek(), "OR") || isPunct(peek(), "||")) {
            advance();
            parts.push_back(parseAnd(depth));
        }
        // A single part is returned unwrapped, so a lone comparison is not buried in one-element
        // compounds. Longer chains stay flat: three alternatives make one OR of three.
        if (parts.size() == 1) return parts.front();
        return SDBCompoundPredicate::orPredicateWithSubpredicates(std::move(parts));
    }

    SDBPredicatePtr parseAnd(int depth) {
        std::vector<SDBPredicatePtr> parts{parseNot(depth)};
        while (isWord(peek(), "AND") || isPunct(peek(), "&&")) {
            advance();
            parts.push_back(parseNot(depth));
        }
        if (parts.size() == 1) return parts.front();
        return SDBCompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
    }

    SDBPredicatePtr parseNot(int depth) {
        // Both NOT and an opening parenthesis raise the depth and come back through here, so one
        // test bounds both. A hundred nested parentheses pass, and the next one fails.
        if (depth > kMaxDepth) fail("predicate nested too deeply");
        if (isWord(peek(), "NOT") || isPunct(peek(), "!")) {
            advance();
            // Recursing into parseNot rather than parseOr makes NOT bind tighter than AND: "NOT a
            // == 1 AND b == 2" is AND(NOT a, b).
            return SDBCompoundPredicate::notPredicateWithSubpredicate(parseNot(depth + 1));
        }
        return parsePrimary(depth);
    }

    SDBPredicatePtr parsePrimary(int depth) {
        // A parenthesis here always opens a nested predicate, never an operand, so "(a) == 1"
        // fails for want of an operator after "a".
        if (isPunct(peek(), "(")) {
            advance();
            SDBPredicatePtr inner = parseOr(depth + 1);
            expectPunct(")");
            return inner;
        }
        // Both constant predicates must be recognised before parseComparison, which refuses these
        // words as expressions and would require an operator after them.
        if (isWord(peek(), "TRUEPREDICATE")) {
            advance();
            return SDBPredicate::predicateWithValue(true);
        }
        if (isWord(peek(), "FALSEPREDICATE")) {
            advance();
            return SDBPredicate::predicateWithValue(false);
        }
        return parseComparison();
    }

    SDBPredicatePtr parseComparison() {
        auto modifier = SDBComparisonPredicateModifier::Direct;
        bool none = false;
        if (isWord(peek(), "ANY") || isWord(peek(), "SOME")) {
            modifier = SDBComparisonPredicateModifier::Any;
        } else if (isWord(peek(), "ALL")) {
            modifier = SDBComparisonPredicateModifier::All;
        } else if (isWord(peek(), "NONE")) {
            // NONE has no modifier of its own. It is parsed as ANY and negated at the end, so
            // "NONE items.x == 1" becomes NOT (ANY items.x == 1).
            modifier = SDBComparisonPredicateModifier::Any;
            none = true;
        }
        // Each of the modifier words leaves a value other than Direct, so this consumes the word
        // exactly when there was one.
        if (modifier != SDBComparisonPredicateModifier::Direct) advance();
        SDBExpressionPtr left = parseExpression();
        SDBPredicateOperatorType type = parseOperator();
        uint64_t options = parseOptions();
        SDBExpressionPtr right = parseExpression();
        // The bounds are checked while parsing: "{1, 10}" passes, as does an argument holding an
        // array of two, while "{1}" or a key path is refused.
        if (type == SDBPredicateOperatorType::Between) {
            const plat::Value& bounds = right->constantValue();
            if (right->expressionType() != SDBExpressionType::ConstantValue || !bounds.array() ||
                bounds.array()->size() != 2) {
                // The cursor is already beyond the right side, so the error names that side's last
                // token, such as the closing brace.
                throw ParseError{t_[i_ - 1].position, "BETWEEN needs an array of two bounds"};
            }
        }
        SDBPredicatePtr comparison = SDBComparisonPredicate::predicateWithLeftExpression(
            std::move(left), std::move(right), modifier, type, options);
        return none ? SDBCompoundPredicate::notPredicateWithSubpredicate(comparison) : comparison;
    }

    SDBPredicateOperatorType parseOperator() {
        const Token& t = peek();
        using Op = SDBPredicateOperatorType;
        static const std::pair<const char*, Op> kSymbols[] = {{"==", Op::EqualTo},
                                                              {"=", Op::EqualTo},
                                                              {"!=", Op::NotEqualTo},
                                                              {"<>", Op::NotEqualTo},
                                                              {"<", Op::LessThan},
                                                              {"<=", Op::LessThanOrEqualTo},
                                                              {"=<", Op::LessThanOrEqualTo},
                                                              {">", Op::GreaterThan},
                                                              {">=", Op::GreaterThanOrEqualTo},
                                                              {"=>", Op::GreaterThanOrEqualTo}};
        static const std::pair<const char*, Op> kWords[] = {{"CONTAINS", Op::Contains},
                                                            {"BEGINSWITH", Op::BeginsWith},
                                                            {"ENDSWITH", Op::EndsWith},
                                                            {"MATCHES", Op::Matches},
                                                            {"IN", Op::In},
                                                            {"BETWEEN", Op::Between}};
        if (t.kind == TokenKind::Punct) {
            // Plain text comparison is enough, because the lexer has already chosen the longest
            // symbol.
            for (const auto& [symbol, op] : kSymbols) {
                if (t.text == symbol) {
                    advance();
                    return op;
                }
            }
        }
        // Operator words are matched regardless of case. A word missing from the table, LIKE
        // included, ends in the error below.
        for (const auto& [word, op] : kWords) {
            if (isWord(t, word)) {
                advance();
                return op;
            }
        }
        fail("expected a comparison operator");
    }

    // Options are optional, and no bracket means 0. "[cd]" arrives as one word whose letters are
    // combined bit by bit, giving 3; order and repetition make no difference. "[]" is an error,
    // since a word must follow the bracket.
    uint64_t parseOptions() {
        if (!isPunct(peek(), "[")) return 0;
        advance();
        const Token& letters = peek();
        if (letters.kind != TokenKind::Word) fail("expected comparison options");
        uint64_t options = 0;
        for (char c : letters.text) {
            switch (std::tolower(static_cast<unsigned char>(c))) {
                case 'c':
                    options |= SDBCaseInsensitivePredicateOption;
                    break;
                case 'd':
                    options |= SDBDiacriticInsensitivePredicateOption;
                    break;
                case 'n':  // normalized: our texts are compared as they are
                    break;
                default:
                    fail("unknown comparison option");
            }
        }
        // The word is passed only after its letters have been checked, so an unknown letter is
        // reported at the word itself.
        advance();
        expectPunct("]");
        return options;
    }

    SDBExpressionPtr parseExpression() {
        const Token& t = peek();
        switch (t.kind) {
            case TokenKind::Constant: {
                plat::Value v = t.value;
                advance();
                return SDBExpression::expressionForConstantValue(std::move(v));
            }
            // Goes straight to a key path expression, bypassing the reserved-word tests in
            // parseWordExpression.
            case TokenKind::KeyPathArgument: {
                std::string keyPath = t.text;
                advance();
                return SDBExpression::expressionForKeyPath(std::move(keyPath));
            }
            case TokenKind::Word:
                return parseWordExpression();
            case TokenKind::Punct:
                if (t.text == "{") return SDBExpression::expressionForConstantValue(parseArrayLiteral());
                break;
            case TokenKind::End:
                break;
        }
        fail("expected an expression");
    }

    // Constants, SELF and CAST are tried before the word is accepted as a key path. Whole words
    // are compared, so "notes" does not collide with NOT, nor "SELF.title" with SELF.
    SDBExpressionPtr parseWordExpression() {
        const Token& t = peek();
        std::string word = t.text;
        if (isWord(t, "YES") || isWord(t, "TRUE")) {
            advance();
            return SDBExpression::expressionForConstantValue(plat::Value(true));
        }
        if (isWord(t, "NO") || isWord(t, "FALSE")) {
            advance();
            return SDBExpression::expressionForConstantValue(plat::Value(false));
        }
        if (isWord(t, "NIL") || isWord(t, "NULL")) {
            advance();
            return SDBExpression::expressionForConstantValue(plat::Value());
        }
        if (isWord(t, "SELF")) {
            advance();
            return SDBExpression::expressionForEvaluatedObject();
        }
        if (isWord(t, "CAST")) return parseCast();
        static const char* const kReserved[] = {
            "AND",      "OR",         "NOT",      "ANY",  "SOME",    "ALL",     "NONE",          "IN",
            "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE", "MATCHES", "BETWEEN", "TRUEPREDICATE", "FALSEPREDICATE"};
        // Stops a missing operand from turning an operator into a key path, as in "a == AND b ==
        // 1". A property that really has such a name has to be passed through %K.
        for (const char* reserved : kReserved) {
            if (isWord(t, reserved)) fail(plat::format("reserved word %@ where an expression belongs", word));
        }
        advance();
        // "SELF.title" and "title" give the same key path.
        if (word.size() > 5 && equalsIgnoringCase(std::string_view(word).substr(0, 5), "SELF.")) word.erase(0, 5);
        return SDBExpression::expressionForKeyPath(std::move(word));
    }

    // CAST(seconds, "NSDate"): a date constant, as the printer writes dates.
    SDBExpressionPtr parseCast() {
        advance();
        expectPunct("(");
        const Token& seconds = peek();
        // The number may be a literal or a bound argument, because both arrive as Constant tokens.
        if (seconds.kind != TokenKind::Constant || !seconds.value.isNumber()) fail("CAST needs a number");
        double value = seconds.value.number()->doubleValue();
        advance();
        expectPunct(",");
        const Token& type = peek();
        // The type name has to be a string constant, and unlike the reserved words it is compared
        // with its exact case.
        if (type.kind != TokenKind::Constant || type.value.stringValue() != "NSDate") fail("CAST supports only NSDate");
        advance();
        expectPunct(")");
        return SDBExpression::expressionForConstantValue(plat::Value(plat::Date(value)));
    }

    plat::Value parseArrayLiteral() {
        advance();
        plat::Array elements;
        // "{}" yields an empty array. After a comma another element is required, so "{1,}" fails
        // on the closing brace.
        if (!isPunct(peek(), "}")) {
            while (true) {
                SDBExpressionPtr e = parseExpression();
                // Elements are stored as plain values, so a key path or SELF cannot appear. Nested
                // arrays and CAST dates can, as both produce constants, which allows BETWEEN to
                // take two CAST dates.
                if (e->expressionType() != SDBExpressionType::ConstantValue) fail("array literals hold constants only");
                elements.push_back(e->constantValue());
                if (!isPunct(peek(), ",")) break;
                advance();
            }
        }
        expectPunct("}");
        return plat::Value(std::move(elements));
    }

    std::vector<Token> t_;
    size_t i_ = 0;
};

}  // namespace

SDBPredicatePtr SDBPredicate::predicateWithFormatArguments(std::string_view format,
                                                           const std::vector<plat::Value>& arguments, QFError* error) {
    try {
        Lexer lexer(format, arguments);
        // Lexing finishes before parsing begins, so a bad specifier or a wrong argument count is
        // reported ahead of any grammar error.
        Parser parser(lexer.tokens());
        return parser.parse();
    } catch (const ParseError& e) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 2048,
                                  plat::format("Unable to parse the format string \"%@\" at position %lu: %@",
                                               std::string(format), e.position, e.reason)));
        return nullptr;
    }
}

SDBPredicatePtr SDBPredicate::predicateWithFormatList(std::string_view format,
                                                      const std::vector<plat::Value>& arguments) {
    QFError error;
    SDBPredicatePtr p = predicateWithFormatArguments(format, arguments, &error);
    // Only the format appears in the raised message; the position and reason collected in the
    // local error are not passed on.
    if (!p) qf::raiseInconsistency(plat::format("Unable to parse the format string \"%@\"", std::string(format)));
    return p;
}
