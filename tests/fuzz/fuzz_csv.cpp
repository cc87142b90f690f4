// Delimited text from arbitrary bytes. The first byte picks the separator (one or two characters) and whether the
// first line is a header, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QFKit/QFCSVParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kSeparators[] = {",", ";", "\t", "|", "::", ", ", "\"", "\n"};
    const std::string separator = kSeparators[data[0] & 7];
    const bool hasHeader = data[0] & 8;
    QFCSVParser parser(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), separator, hasHeader);
    parser.arrayOfParsedRows();
    return 0;
}
