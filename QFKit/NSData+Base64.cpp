// Base64 and digests (OpenSSL EVP).
#include "QFKit/NSData+Base64.h"

#include <openssl/crypto.h>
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

// OpenSSL frees every thread's state from an exit handler of its own. A worker thread that is still ending while the
// process exits frees its state at the same time, which aborts the process (a double free) after its work is done.
// Asked before any other use of the library, it leaves that memory to the end of the process instead.
[[maybe_unused]] const int kNoCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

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
    size_t encodedLength = (data.size() + 2) / 3 * 4;
    size_t breaks = newlines && encodedLength > 0 ? (encodedLength - 1) / 64 : 0;
    std::string out(encodedLength + breaks, '\n');
    char* p = out.data();
    size_t lineLength = 0;
    auto put = [&](char c) {
        if (newlines && lineLength == 64) {
            ++p;  // already a line feed
            lineLength = 0;
        }
        *p++ = c;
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
    plat::Data out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    size_t count = 0, padding = 0;
    for (char ch : text) {
        if (ch == '=') {
            ++padding;
            ++count;
            continue;
        }
        int8_t v = kDecode[static_cast<uint8_t>(ch)];
        if (v < 0) continue;       // line breaks, blanks and other foreign characters
        if (padding) return std::nullopt;  // "=" only at the very end
        group = group << 6 | static_cast<uint32_t>(v);
        if (++count % 4 == 0) {
            out.push_back(uint8_t(group >> 16));
            out.push_back(uint8_t(group >> 8));
            out.push_back(uint8_t(group));
            group = 0;
        }
    }
    if (count % 4 != 0 || padding > 2) return std::nullopt;
    if (padding) {
        group <<= 6 * padding;
        out.push_back(uint8_t(group >> 16));
        if (padding == 1) out.push_back(uint8_t(group >> 8));
    }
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
