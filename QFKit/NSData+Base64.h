// Base64 text and message digests of byte data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

/// Standard Base64 with "=" padding; with newlines in lines of 64 characters joined by one line feed (no line feed
/// after the last line). base64EncodedStringWithNewlines:
std::string base64EncodedStringWithNewlines(const plat::Data& data, bool newlines);
/// base64EncodedString (with newlines)
inline std::string base64EncodedString(const plat::Data& data) { return base64EncodedStringWithNewlines(data, true); }
/// dataByEncodingBase64
inline std::string dataByEncodingBase64(const plat::Data& data) { return base64EncodedString(data); }
/// dataByEncodingBase64WithNewlines:
inline std::string dataByEncodingBase64WithNewlines(const plat::Data& data, bool newlines) {
    return base64EncodedStringWithNewlines(data, newlines);
}
/// Decodes Base64 text, skipping every character outside the alphabet (line breaks, blanks). Nil when what remains
/// is no valid Base64: a length that is not a multiple of four, or "=" anywhere but in the last two places.
/// dataFromBase64String:
std::optional<plat::Data> dataFromBase64String(std::string_view text);

/// Digests as raw bytes (16, 20, 32 and 64 bytes). md5Digest, sha1Digest, sha256Digest, sha512Digest
plat::Data md5Digest(const plat::Data& data);
plat::Data sha1Digest(const plat::Data& data);
plat::Data sha256Digest(const plat::Data& data);
plat::Data sha512Digest(const plat::Data& data);
/// Digests as lower-case hexadecimal text (32, 40, 64 and 128 characters).
/// md5DigestString, sha1DigestString, sha256DigestString, sha512DigestString
std::string md5DigestString(const plat::Data& data);
std::string sha1DigestString(const plat::Data& data);
std::string sha256DigestString(const plat::Data& data);
std::string sha512DigestString(const plat::Data& data);

namespace qf {
/// Two lower-case hexadecimal digits per byte.
std::string hexString(const uint8_t* bytes, size_t length);
}  // namespace qf
