// Base64 and digests (OpenSSL EVP).
#include "QFKit/NSData+Base64.h"

#include <openssl/evp.h>

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kDecode = decodeTable();

plat::Data digest(const EVP_MD* md, const plat::Data& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) return {};
    return plat::Data(out, out + length);
}

std::string digestString(const EVP_MD* md, const plat::Data& data) {
    plat::Data d = digest(md, data);
    return qf::hexString(d.data(), d.size());
}

}  // namespace

namespace qf {
std::string hexString(const uint8_t* bytes, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}
}  // namespace qf

std::string base64EncodedStringWithNewlines(const plat::Data& data, bool newlines) {
    std::string out;
    size_t encodedLength = (data.size() + 2) / 3 * 4;
    out.reserve(encodedLength + (newlines ? encodedLength / 64 : 0));
    size_t lineLength = 0;
    auto put = [&](char c) {
        if (newlines && lineLength == 64) {
            out += '\n';
            lineLength = 0;
        }
        out += c;
        ++lineLength;
    };
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (size_t rest = data.size() - i) {
        uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::optional<plat::Data> dataFromBase64String(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c == '=' || kDecode[static_cast<uint8_t>(c)] >= 0) clean += c;
    if (clean.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
    if (padding > 2 || clean.find('=') < clean.size() - padding) return std::nullopt;
    plat::Data out;
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 6 | (clean[i + k] == '=' ? 0 : kDecode[uint8_t(clean[i + k])]);
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    out.resize(out.size() - padding);
    return out;
}

plat::Data md5Digest(const plat::Data& data) { return digest(EVP_md5(), data); }
plat::Data sha1Digest(const plat::Data& data) { return digest(EVP_sha1(), data); }
plat::Data sha256Digest(const plat::Data& data) { return digest(EVP_sha256(), data); }
plat::Data sha512Digest(const plat::Data& data) { return digest(EVP_sha512(), data); }
std::string md5DigestString(const plat::Data& data) { return digestString(EVP_md5(), data); }
std::string sha1DigestString(const plat::Data& data) { return digestString(EVP_sha1(), data); }
std::string sha256DigestString(const plat::Data& data) { return digestString(EVP_sha256(), data); }
std::string sha512DigestString(const plat::Data& data) { return digestString(EVP_sha512(), data); }
