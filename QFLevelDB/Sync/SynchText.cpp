// Text rules of the sync databases.
#include "QFLevelDB/Sync/SynchText.h"

#include <cctype>
#include <cstring>

#include <unicode/utf8.h>

namespace synch {

std::optional<std::string> textFromBytes(const std::string& bytes) {
    const size_t end = bytes.find('\0');
    std::string text = end == std::string::npos ? bytes : bytes.substr(0, end);
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    while (i < length) {
        // Steps past one whole sequence and sets c negative for an ill-formed one, including one
        // cut short by the end of the text.
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return std::nullopt;
    }
    return text;
}

std::optional<std::string> textFromBytes(const plat::Data& bytes) {
    return textFromBytes(std::string(bytes.begin(), bytes.end()));
}

int64_t parseInt32(const std::optional<std::string>& text) {
    if (!text) return 0;
    const char* p = text->c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // Takes one sign at most; in "+-5" the second sign fails the digit test and gives 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value cannot overflow 64 bits. The bound is one above the
        // positive maximum to let "-2147483648" through; the same digits without the sign are
        // turned into 0 after the loop.
        if (value > 2147483648LL) return 0;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return 0;
    return value;
}

std::optional<std::string> textOfValue(const plat::Value& value) {
    if (auto s = value.string()) return *s;
    if (auto n = value.number()) return n->description();
    return std::nullopt;
}

}  // namespace synch
