// Base64 for JSON records: the kit's encoder with the store's line rule, and a lenient decoder.
#include "QFLevelDB/Sources/SDBBase64.h"

#include <cstdlib>
#include <cstring>

#include "QFKit/NSData+Base64.h"

namespace {

// Gives 0 to 63 for a character of the alphabet and -1 for the rest. Padding "=" and line breaks
// also give -1, which is how the decoder comes to skip them.
int alphabetValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

char* SDBNewBase64Encode(const void* bytes, size_t length, bool separateLines, size_t* outLength) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    const std::string plain = base64EncodedStringWithNewlines(plat::Data(p, p + length), false);
    std::string text;
    if (separateLines) {
        text.reserve(plain.size() + plain.size() / 64 * 2);
        for (size_t i = 0; i < plain.size(); i += 64) {
            // The break goes in front of a later line, so 128 characters become 64, "\r\n", 64,
            // with no break at the end.
            if (i > 0) text += "\r\n";
            text.append(plain, i, 64);
        }
    } else {
        text = plain;
    }
    // The memory comes from malloc because the caller releases it with free(). The extra byte
    // holds the NUL that c_str() supplies.
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (outLength) *outLength = text.size();
    return buffer;
}

void* SDBNewBase64Decode(const char* text, size_t length, size_t* outLength) {
    if (length == SIZE_MAX) length = text ? std::strlen(text) : 0;
    // Three bytes for each started group of four characters, so a length of 5 reserves 7. The
    // added byte keeps the request above zero for empty text, where malloc could otherwise return
    // null.
    uint8_t* out = static_cast<uint8_t*>(std::malloc((length + 3) / 4 * 3 + 1));
    if (!out) return nullptr;
    size_t n = 0;
    int group[4];
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        const int v = alphabetValue(static_cast<unsigned char>(text[i]));
        if (v < 0) continue;
        group[count++] = v;
        if (count == 4) {
            out[n++] = static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4));
            out[n++] = static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2));
            out[n++] = static_cast<uint8_t>((group[2] << 6) | group[3]);
            count = 0;
        }
    }
    // Two characters left over carry one whole byte and three carry two, so "TWE=" gives the two
    // bytes of "Ma". A single one holds just 6 bits and is dropped.
    if (count >= 2) out[n++] = static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4));
    if (count == 3) out[n++] = static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2));
    if (outLength) *outLength = n;
    return out;
}

std::string SDBBase64::base64EncodedString(const plat::Data& data) {
    return base64EncodedStringWithNewlines(data, false);
}

plat::Data SDBBase64::dataFromBase64String(std::string_view text) {
    for (unsigned char c : text) {
        // One byte outside ASCII rejects the whole text, whereas the decoder by itself would skip
        // that byte and go on.
        if (c >= 128) return {};
    }
    size_t length = 0;
    void* bytes = SDBNewBase64Decode(text.data(), text.size(), &length);
    if (!bytes) return {};
    const auto* p = static_cast<const uint8_t*>(bytes);
    plat::Data data(p, p + length);
    std::free(bytes);
    return data;
}
