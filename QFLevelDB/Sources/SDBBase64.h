// SDBBase64: the Base64 text of binary values in JSON records (standard alphabet, "=" padding), with the store's own
// line rule (a carriage return and line feed after every 64 characters when asked) and a lenient decoder that skips
// every byte outside the alphabet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Value.h"

class SDBBase64 {
public:
    /// The Base64 text of the bytes, without line breaks. base64EncodedString:
    static std::string base64EncodedString(const plat::Data& data);
    /// The bytes of Base64 text; text that is not pure ASCII decodes to empty data. dataFromBase64String:
    static plat::Data dataFromBase64String(std::string_view text);
};

/// A NUL-terminated Base64 text buffer the caller frees with free(); null when it cannot be allocated. With
/// `separateLines`, "\r\n" follows every 64 characters that are not the end. `outLength` (optional) receives the
/// text length without the NUL. SDBNewBase64Encode
char* SDBNewBase64Encode(const void* bytes, size_t length, bool separateLines, size_t* outLength);
/// A byte buffer the caller frees with free(); bytes outside the alphabet are skipped; a length of SIZE_MAX means
/// the text is NUL-terminated. `outLength` (optional) receives the number of bytes. SDBNewBase64Decode
void* SDBNewBase64Decode(const char* text, size_t length, size_t* outLength);
